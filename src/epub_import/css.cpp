// The little of a book's style sheets the import keeps: which simple selectors make text
// italic or bold, and which float an element. Read in one linear pass; everything the
// pass does not understand (descendant and attribute selectors, pseudo-classes, at-rules
// other than @media and @supports) is passed over.
#include <string>

#include "epub_import/epub_import.h"

namespace tamsel::epub_import {

namespace {

// Maps ASCII only, whatever the locale, so the bytes of a UTF-8 sequence come through unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
// Bytes from 0x80 up count as name characters, which keeps a class name with non-ASCII letters in
// one piece. A backslash does not, so a selector with an escape in it is not kept.
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The result is a view into the caller's text, so that text has to outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// The text with its comments blanked.
std::string without_comments(std::string_view css) {
  std::string out;
  out.reserve(css.size());
  std::size_t i = 0;
  while (i < css.size()) {
    // At the last character substr gives one character, so the comparison fails without reading
    // past the end.
    if (css.substr(i, 2) == "/*") {
      const std::size_t end = css.find("*/", i + 2);
      out += ' ';
      if (end == std::string_view::npos) break;
      i = end + 2;
      continue;
    }
    out += css[i++];
  }
  return out;
}

// Flags are only ever set here; a value such as "normal" clears nothing. `property` must come
// trimmed and in lower case, while the value's words are lowered below.
void add_value_words(StyleEffect& e, std::string_view property, std::string_view value) {
  // Each word of the value: the shorthand "font" names its style and weight among others.
  std::size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && (is_space(value[i]) || value[i] == ',')) ++i;
    std::size_t j = i;
    while (j < value.size() && !is_space(value[j]) && value[j] != ',') ++j;
    // For "font: Italic 700 1em serif" the words are "italic", "700", "1em" and "serif"; the first
    // sets italic, the second bold.
    const std::string word = lowered(value.substr(i, j - i));
    i = j;
    if (word.empty()) continue;
    const bool style = property == "font-style" || property == "font";
    const bool weight = property == "font-weight" || property == "font";
    if (style && (word == "italic" || word == "oblique")) e.italic = true;
    if (weight && (word == "bold" || word == "bolder" || word == "600" || word == "700" || word == "800" ||
                   word == "900"))
      e.bold = true;
    if (property == "float" && (word == "left" || word == "right" || word == "inline-start" || word == "inline-end"))
      e.floated = true;
  }
}

// Whether `selector` is one this reading keeps: "name", ".class" or "name.class".
bool simple_selector(std::string_view selector, std::string& key) {
  if (selector.empty()) return false;
  std::size_t i = 0;
  while (i < selector.size() && is_name_char(selector[i])) ++i;
  const std::string_view element = selector.substr(0, i);
  std::string_view klass;
  if (i < selector.size()) {
    // Stops at whatever follows the element name: the space in "p em", the colon in "a:hover", the
    // "#" in "#top".
    if (selector[i] != '.') return false;
    std::size_t j = i + 1;
    while (j < selector.size() && is_name_char(selector[j])) ++j;
    // Refuses "p.a.b", where the scan halts at the second dot, and "p.", whose class is empty.
    if (j != selector.size() || j == i + 1) return false;
    klass = selector.substr(i + 1);
  }
  if (element.empty() && klass.empty()) return false;
  // The element is lowered but the class keeps its case, so "SPAN.Note" gives "span.Note".
  // StyleRules::effect_of builds its lookup keys the same way; the two must stay in step.
  key = lowered(element);
  if (!klass.empty()) key += "." + std::string(klass);
  return true;
}

}  // namespace

StyleEffect declarations_effect(std::string_view declarations) {
  StyleEffect e;
  std::size_t i = 0;
  while (i < declarations.size()) {
    std::size_t end = declarations.find(';', i);
    // The last declaration may lack its semicolon; `i` then lands one past the size and ends the
    // loop.
    if (end == std::string_view::npos) end = declarations.size();
    const std::string_view d = declarations.substr(i, end - i);
    i = end + 1;
    const std::size_t colon = d.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = trim(d.substr(colon + 1));
    // Cuts off "!important", since "bold!important" would otherwise be one word that matches
    // nothing.
    if (auto bang = value.find('!'); bang != std::string_view::npos) value = trim(value.substr(0, bang));
    add_value_words(e, lowered(trim(d.substr(0, colon))), value);
  }
  return e;
}

void StyleRules::add_css(std::string_view css_text) {
  const std::string css = without_comments(css_text);
  // Every view below points into `css`, which therefore has to live until the pass ends.
  const std::string_view s = css;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t open = s.find_first_of("{};", i);
    if (open == std::string_view::npos) break;
    const std::string_view prelude = trim(s.substr(i, open - i));
    // The brace that closes an entered @media or @supports block also arrives here, so no nesting
    // depth has to be kept for them.
    if (s[open] != '{') {  // an at-rule without a block, or a stray closing brace
      i = open + 1;
      continue;
    }
    if (prelude.starts_with('@')) {
      const std::string name = lowered(prelude.substr(0, prelude.find_first_of(" \t\n\r\f(")));
      if (name == "@media" || name == "@supports") {
        i = open + 1;  // the rules inside count as any other
        continue;
      }
      // Any other block is passed over whole, nested braces included.
      std::size_t depth = 1;
      std::size_t j = open + 1;
      for (; j < s.size() && depth > 0; ++j) {
        if (s[j] == '{') ++depth;
        else if (s[j] == '}') --depth;
      }
      i = j;
      continue;
    }
    const std::size_t close = s.find('}', open + 1);
    const std::string_view block = s.substr(open + 1, (close == std::string_view::npos ? s.size() : close) - open - 1);
    i = close == std::string_view::npos ? s.size() : close + 1;
    const StyleEffect effect = declarations_effect(block);
    // Rules without an effect never enter the map.
    if (!effect.italic && !effect.bold && !effect.floated) continue;
    std::size_t at = 0;
    // With "<=" a trailing comma or an empty prelude yields one empty selector, which
    // simple_selector refuses.
    while (at <= prelude.size()) {
      std::size_t comma = prelude.find(',', at);
      if (comma == std::string_view::npos) comma = prelude.size();
      std::string key;
      if (simple_selector(trim(prelude.substr(at, comma - at)), key)) {
        StyleEffect& e = rules[key];
        // Effects add up, so neither the order of rules nor their specificity matters, and a later
        // rule cannot undo an earlier one.
        e.italic |= effect.italic;
        e.bold |= effect.bold;
        e.floated |= effect.floated;
      }
      at = comma + 1;
    }
  }
}

StyleEffect StyleRules::effect_of(std::string_view element, std::string_view class_list) const {
  // `base` is a plain pointer that must still be valid at this call; its effects are merged with
  // those found here.
  StyleEffect out = base ? base->effect_of(element, class_list) : StyleEffect{};
  if (rules.empty()) return out;
  auto take = [&](const std::string& key) {
    auto it = rules.find(key);
    if (it == rules.end()) return;
    out.italic |= it->second.italic;
    out.bold |= it->second.bold;
    out.floated |= it->second.floated;
  };
  const std::string name = lowered(element);
  take(name);
  std::size_t i = 0;
  while (i < class_list.size()) {
    while (i < class_list.size() && is_space(class_list[i])) ++i;
    std::size_t j = i;
    while (j < class_list.size() && !is_space(class_list[j])) ++j;
    if (j > i) {
      const std::string klass(class_list.substr(i, j - i));
      // For element "SPAN" with classes "note big" the keys tried are "span", ".note",
      // "span.note", ".big" and "span.big".
      take("." + klass);
      take(name + "." + klass);
    }
    i = j;
  }
  return out;
}

}  // namespace tamsel::epub_import
