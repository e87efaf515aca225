// HTML to Markdown over gumbo's tree, walked with an explicit stack, after a linear scan
// that refuses documents nested too deeply for gumbo to parse and free safely.
#include <gumbo.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "epub_import/epub_import.h"

namespace tamsel::epub_import {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_ascii_punctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_void(std::string_view n) {
  return one_of(n, {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta",
                    "param", "source", "track", "wbr", "keygen", "basefont", "bgsound", "frame",
                    "image", "menuitem"});
}

bool is_optional_end(std::string_view n) {
  return one_of(n, {"html", "head", "body", "p", "li", "dt", "dd", "rt", "rp", "rb", "rtc",
                    "optgroup", "option", "colgroup", "caption", "thead", "tbody", "tfoot", "tr",
                    "td", "th"});
}

bool is_raw_text(std::string_view n) {
  return one_of(n, {"script", "style", "textarea", "title", "xmp", "iframe", "noembed",
                    "noframes", "plaintext"});
}

// Position of the first case-insensitive (ASCII) occurrence of `needle` at or after `from`.
std::size_t find_ci(std::string_view s, std::string_view needle, std::size_t from) {
  if (needle.empty()) return from;
  const char first = lower(needle[0]);
  for (std::size_t i = from; i + needle.size() <= s.size(); ++i) {
    if (lower(s[i]) != first) continue;
    std::size_t k = 1;
    while (k < needle.size() && lower(s[i + k]) == lower(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

}  // namespace

namespace {

// What the linear scan finds: the deepest nesting, and the start tags, each of which the
// parser makes an element of (or drops).
struct HtmlShape {
  std::size_t depth = 0;
  std::size_t start_tags = 0;
};

HtmlShape scan_html(std::string_view s, std::size_t stop_above) {
  std::size_t start_tags = 0;
  std::vector<std::string> open;
  std::unordered_map<std::string, std::size_t> open_count;
  std::size_t deepest = 0;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    if (s[i] != '<') {
      ++i;
      continue;
    }
    if (s.substr(i, 4) == "<!--") {
      auto end = s.find("-->", i + 4);
      i = end == std::string_view::npos ? n : end + 3;
      continue;
    }
    if (i + 1 < n && (s[i + 1] == '!' || s[i + 1] == '?')) {
      auto end = s.find('>', i + 2);
      i = end == std::string_view::npos ? n : end + 1;
      continue;
    }
    const bool closing = i + 1 < n && s[i + 1] == '/';
    std::size_t j = i + 1 + (closing ? 1 : 0);
    if (j >= n || !is_letter(s[j])) {
      ++i;
      continue;
    }
    std::string name;
    while (j < n && !is_html_space(s[j]) && s[j] != '/' && s[j] != '>') name += lower(s[j++]);
    // The rest of the tag: attribute values may be quoted and hold ">".
    bool self_closed = false;
    char quote = 0;
    bool after_equals = false;
    while (j < n) {
      char c = s[j];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '>') {
        break;
      } else if ((c == '"' || c == '\'') && after_equals) {
        quote = c;
      }
      if (!quote) {
        if (c == '=') after_equals = true;
        else if (!is_html_space(c)) after_equals = false;
      }
      self_closed = !quote && c == '/';
      ++j;
    }
    if (j >= n) break;  // an unfinished tag ends the document
    i = j + 1;
    if (!closing) ++start_tags;
    if (closing) {
      auto it = open_count.find(name);
      if (it == open_count.end() || it->second == 0) continue;
      while (!open.empty()) {
        std::string top = std::move(open.back());
        open.pop_back();
        --open_count[top];
        if (top == name) break;
      }
      continue;
    }
    if (is_raw_text(name)) {
      auto end = find_ci(s, "</" + name, i);
      i = end == std::string_view::npos ? n : end;
      continue;
    }
    if (self_closed || is_void(name) || is_optional_end(name)) continue;
    open.push_back(name);
    ++open_count[name];
    deepest = std::max(deepest, open.size());
    if (deepest > stop_above) break;
  }
  return {deepest, start_tags};
}

// The least one element takes of the parser's memory: its node (128 bytes with gumbo
// 0.10), the allocator's header and the block's own.
constexpr std::size_t kLeastElementBytes = 160;

}  // namespace

std::size_t html_nesting_depth(std::string_view s, std::size_t stop_above) {
  return scan_html(s, stop_above).depth;
}

namespace {

// One Markdown container being written: the document, a block quote or a list item.
struct Container {
  enum class Kind { Root, Quote, Item, Pre } kind = Kind::Root;
  std::string out;          // finished blocks
  bool last_tight = false;  // the last block was a list item
  std::string line;         // the paragraph being written
  std::string pending_open; // emphasis markers waiting for the first visible character
  bool space = false;       // a collapsed blank is due before the next character
  bool line_break = false;  // a <br> is due before the next character
  bool apart = false;       // a blank is due before the next letter or digit (not punctuation)
  int heading = 0;          // the level of the heading being written
  std::string marker;       // a list item's marker
};

class Writer {
 public:
  Writer() { stack_.emplace_back(); }

  Container& top() { return stack_.back(); }

  void text(std::string_view t) {
    Container& c = top();
    if (c.kind == Container::Kind::Pre) {
      c.line += t;
      return;
    }
    for (char ch : t) {
      if (is_html_space(ch)) {
        c.space = true;
        continue;
      }
      if (c.line_break && !c.line.empty()) {
        c.line += c.heading ? ' ' : '\n';
        c.space = false;
      } else if ((c.space || (c.apart && !is_ascii_punctuation(ch))) && !c.line.empty()) {
        c.line += ' ';
      }
      c.line_break = false;
      c.space = false;
      c.apart = false;
      c.line += c.pending_open;
      c.pending_open.clear();
      if (ch == '\\' || ch == '*' || ch == '_' || ch == '`') c.line += '\\';
      c.line += ch;
    }
  }

  void line_break() {
    Container& c = top();
    if (c.kind == Container::Kind::Pre) {
      c.line += '\n';
      return;
    }
    if (c.line.empty()) return;
    // A second break in a row leaves an empty line: the paragraph ends there.
    if (c.line_break && !c.heading) {
      flush();
      return;
    }
    c.line_break = true;
  }

  // Keeps what follows apart from the text before it, as a space would.
  void separate() { top().space = true; }
  // Keeps the next word apart from the text before it; punctuation still joins it.
  void separate_word() { top().apart = true; }

  // The blocks the document holds so far, taken out of it: what a cut at a fragment
  // target ends. Blocks still open (a quote, a list item) go to the part after the cut.
  std::string take_root() {
    flush();
    Container& root = stack_.front();
    std::string out = std::move(root.out);
    root.out.clear();
    root.last_tight = false;
    return out;
  }

  void open_emphasis(std::string_view marker) { top().pending_open += marker; }

  void close_emphasis(std::string_view marker) {
    Container& c = top();
    if (c.pending_open.ends_with(marker)) {
      c.pending_open.resize(c.pending_open.size() - marker.size());
      return;
    }
    c.line += marker;
  }

  void flush() {
    Container& c = top();
    if (c.kind == Container::Kind::Pre) return;
    std::string text = std::move(c.line);
    c.line.clear();
    c.pending_open.clear();
    c.space = false;
    c.line_break = false;
    c.apart = false;
    int heading = c.heading;
    c.heading = 0;
    if (text.empty()) return;
    if (heading) {
      text = std::string(static_cast<std::size_t>(heading), '#') + " " + text;
    } else {
      escape_line_starts(text);
    }
    add_block(c, text, false);
  }

  void heading(int level) {
    flush();
    top().heading = level;
  }

  void rule() {
    flush();
    add_block(top(), "* * *", false);
  }

  void push(Container::Kind kind, std::string marker = {}) {
    flush();
    Container c;
    c.kind = kind;
    c.marker = std::move(marker);
    stack_.push_back(std::move(c));
  }

  void pop() {
    flush();
    Container c = std::move(stack_.back());
    stack_.pop_back();
    std::string block;
    switch (c.kind) {
      case Container::Kind::Root:
        return;
      case Container::Kind::Pre: {
        std::string body = c.line;
        if (body.starts_with('\n')) body.erase(0, 1);
        while (body.ends_with('\n')) body.pop_back();
        if (body.empty()) return;
        flush();
        add_block(top(), "```\n" + body + "\n```", false);
        return;
      }
      case Container::Kind::Quote:
        if (c.out.empty()) return;
        block = prefix_lines(c.out, "> ", ">");
        add_block(top(), block, false);
        return;
      case Container::Kind::Item: {
        std::string indent(c.marker.size(), ' ');
        block = c.marker + prefix_lines(c.out, indent, "").substr(indent.size());
        if (c.out.empty()) block = c.marker.substr(0, c.marker.size() - 1);
        add_block(top(), block, true);
        return;
      }
    }
  }

  std::string finish() {
    while (stack_.size() > 1) pop();
    flush();
    return std::move(stack_.back().out);
  }

 private:
  static void add_block(Container& c, const std::string& block, bool tight) {
    // List items follow one another, and a nested list its item's text, without a blank.
    const bool close = tight && (c.last_tight || c.kind == Container::Kind::Item);
    if (!c.out.empty()) c.out += close ? "\n" : "\n\n";
    c.out += block;
    c.last_tight = tight;
  }

  // Each line of `text` after `prefix`; empty lines get `blank` instead.
  static std::string prefix_lines(const std::string& text, const std::string& prefix,
                                  const std::string& blank) {
    std::string out;
    std::size_t i = 0;
    while (true) {
      auto nl = text.find('\n', i);
      std::string_view line = std::string_view(text).substr(i, nl == std::string::npos ? std::string::npos : nl - i);
      out += line.empty() ? blank : prefix;
      out += line;
      if (nl == std::string::npos) break;
      out += '\n';
      i = nl + 1;
    }
    return out;
  }

  // No line of a paragraph may read as the start of a heading, quote, list item or
  // fence, nor (after the first) as a heading's underline.
  static void escape_line_starts(std::string& text) {
    if (text.find('\n') == std::string::npos) {
      escape_block_start(text, false);
      return;
    }
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t at = 0;
    while (true) {
      std::size_t nl = text.find('\n', at);
      std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      escape_block_start(line, at > 0);
      out += line;
      if (nl == std::string::npos) break;
      out += '\n';
      at = nl + 1;
    }
    text = std::move(out);
  }

  static void escape_block_start(std::string& text, bool continuation) {
    if (text.empty()) return;
    // A line of "=" under another reads as a heading's underline. (A line of dashes is
    // read as a scene break, as before.)
    if (continuation && text[0] == '=' && text.find_first_not_of("= ") == std::string::npos) {
      text.insert(0, 1, '\\');
      return;
    }
    if (text.starts_with("~~~")) {
      text.insert(0, 1, '\\');
      return;
    }
    char c = text[0];
    if (c == '#' || c == '>') {
      text.insert(0, 1, '\\');
    } else if ((c == '-' || c == '+') && (text.size() == 1 || text[1] == ' ')) {
      text.insert(0, 1, '\\');
    } else if (c >= '0' && c <= '9') {
      std::size_t k = 0;
      while (k < text.size() && text[k] >= '0' && text[k] <= '9') ++k;
      if (k < text.size() && (text[k] == '.' || text[k] == ')') &&
          (k + 1 == text.size() || text[k + 1] == ' '))
        text.insert(k, 1, '\\');
    }
  }

  std::vector<Container> stack_;
};

bool is_block(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_ADDRESS: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_ASIDE: case GUMBO_TAG_BODY:
    case GUMBO_TAG_CENTER: case GUMBO_TAG_DD: case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_DIR: case GUMBO_TAG_DIV: case GUMBO_TAG_DL: case GUMBO_TAG_DT:
    case GUMBO_TAG_FIELDSET: case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FOOTER: case GUMBO_TAG_FORM: case GUMBO_TAG_HEADER: case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_MAIN: case GUMBO_TAG_MENU: case GUMBO_TAG_NAV: case GUMBO_TAG_P:
    case GUMBO_TAG_SECTION: case GUMBO_TAG_SUMMARY: case GUMBO_TAG_TABLE:
    case GUMBO_TAG_CAPTION: case GUMBO_TAG_TR: case GUMBO_TAG_THEAD: case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TFOOT: case GUMBO_TAG_HTML: case GUMBO_TAG_LEGEND: case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
      return true;
    default:
      return false;
  }
}

bool is_skipped(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_HEAD: case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_TITLE: case GUMBO_TAG_SVG: case GUMBO_TAG_MATH: case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_IFRAME:
    // A ruby's readings and the parentheses around them: the base text is the text.
    case GUMBO_TAG_RT: case GUMBO_TAG_RP:
      return true;
    default:
      return false;
  }
}

int heading_level(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_H1: return 1;
    case GUMBO_TAG_H2: return 2;
    case GUMBO_TAG_H3: return 3;
    case GUMBO_TAG_H4: return 4;
    case GUMBO_TAG_H5: return 5;
    case GUMBO_TAG_H6: return 6;
    default: return 0;
  }
}

std::string_view emphasis_marker(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_EM: case GUMBO_TAG_I: case GUMBO_TAG_CITE: case GUMBO_TAG_DFN:
      return "*";
    case GUMBO_TAG_STRONG: case GUMBO_TAG_B:
      return "**";
    default:
      return {};
  }
}

// The parser's memory for one document: every block it takes is linked into one list, so
// that all of them go at once whatever state the parse was left in, and counted, so that
// the parse is given up once the tree would take more than the budget. Giving up jumps
// out of the parser from inside its allocation call; it holds nothing but these blocks.
class TreeMemory {
 public:
  explicit TreeMemory(std::size_t budget) : budget_(budget) {}
  TreeMemory(const TreeMemory&) = delete;
  TreeMemory& operator=(const TreeMemory&) = delete;
  ~TreeMemory() {
    while (head_) {
      Block* next = head_->next;
      std::free(head_);
      head_ = next;
    }
  }

  // The parse of `html`, or null when it needed more than the budget.
  GumboOutput* parse(GumboOptions& options, const char* data, std::size_t size) {
    options.allocator = &TreeMemory::allocate;
    options.deallocator = &TreeMemory::deallocate;
    options.userdata = this;
    return parse_or_escape(options, data, size);
  }

 private:
  struct alignas(16) Block {
    Block* prev;
    Block* next;
  };

  // Kept apart so that nothing of the caller lives between the jump's two ends.
  [[gnu::noinline]] GumboOutput* parse_or_escape(const GumboOptions& options, const char* data,
                                                 std::size_t size) {
    std::jmp_buf escape;
    escape_ = &escape;
    if (setjmp(escape) != 0) return nullptr;
    return gumbo_parse_with_options(&options, data, size);
  }

  // What a block costs: its usable size and the allocator's own header.
  static std::size_t cost(Block* b) { return malloc_usable_size(b) + sizeof(void*); }

  static void* allocate(void* userdata, std::size_t size) {
    auto* self = static_cast<TreeMemory*>(userdata);
    auto* b = static_cast<Block*>(std::malloc(sizeof(Block) + size));
    if (!b) std::longjmp(*self->escape_, 1);
    b->prev = nullptr;
    b->next = self->head_;
    if (self->head_) self->head_->prev = b;
    self->head_ = b;
    self->live_ += cost(b);
    if (self->live_ > self->budget_) std::longjmp(*self->escape_, 1);
    return b + 1;
  }

  static void deallocate(void* userdata, void* ptr) {
    if (!ptr) return;
    auto* self = static_cast<TreeMemory*>(userdata);
    Block* b = static_cast<Block*>(ptr) - 1;
    if (b->prev) b->prev->next = b->next;
    else self->head_ = b->next;
    if (b->next) b->next->prev = b->prev;
    self->live_ -= cost(b);
    std::free(b);
  }

  std::size_t budget_;
  std::size_t live_ = 0;
  Block* head_ = nullptr;
  std::jmp_buf* escape_ = nullptr;
};

struct Frame {
  const GumboNode* node;
  unsigned next = 0;
  // What leaving the element undoes.
  enum class Exit { None, Block, Heading, Emphasis, Container, List, Separate } exit = Exit::None;
  std::string_view marker;
  bool ordered = false;
  unsigned items = 0;
};

const char* attribute_of(const GumboNode* node, const char* name) {
  const GumboAttribute* a = gumbo_get_attribute(&node->v.element.attributes, name);
  return a ? a->value : nullptr;
}

bool has_word(const char* list, std::string_view token) {
  if (!list) return false;
  std::string_view rest(list);
  while (!rest.empty()) {
    std::size_t i = 0;
    while (i < rest.size() && is_html_space(rest[i])) ++i;
    std::size_t j = i;
    while (j < rest.size() && !is_html_space(rest[j])) ++j;
    if (j > i && rest.substr(i, j - i) == token) return true;
    rest.remove_prefix(j);
  }
  return false;
}

bool is_element(const GumboNode* n, GumboTag tag) {
  return n->type == GUMBO_NODE_ELEMENT && n->v.element.tag == tag;
}

// A child element of `node` with the tag, when it has one.
const GumboNode* child_element(const GumboNode* node, GumboTag tag) {
  const GumboVector& children = node->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    auto* c = static_cast<const GumboNode*>(children.data[i]);
    if (is_element(c, tag)) return c;
  }
  return nullptr;
}

// A footnote reference: a link marked as one (EPUB 3, ARIA, pandoc's and others' class),
// a link around a superscript, or a superscript around a link.
bool is_note_reference(const GumboNode* node) {
  const GumboTag tag = node->v.element.tag;
  if (tag == GUMBO_TAG_A) {
    if (has_word(attribute_of(node, "epub:type"), "noteref") ||
        has_word(attribute_of(node, "role"), "doc-noteref") ||
        has_word(attribute_of(node, "class"), "footnote-ref") ||
        has_word(attribute_of(node, "class"), "noteref"))
      return true;
    return attribute_of(node, "href") && child_element(node, GUMBO_TAG_SUP);
  }
  if (tag == GUMBO_TAG_SUP) {
    const GumboNode* link = child_element(node, GUMBO_TAG_A);
    return link && attribute_of(link, "href");
  }
  return false;
}

// Elements whose content the parser keeps as raw text: markup inside them is the
// converter's to remove (an XHTML "<textarea/>" holds the rest of the document).
bool holds_raw_text(const GumboNode* node) {
  const GumboNode* parent = node->parent;
  if (!parent || parent->type != GUMBO_NODE_ELEMENT) return false;
  switch (parent->v.element.tag) {
    case GUMBO_TAG_TEXTAREA: case GUMBO_TAG_XMP: case GUMBO_TAG_PLAINTEXT:
    case GUMBO_TAG_NOEMBED: case GUMBO_TAG_NOFRAMES:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<ConvertedDocument> convert_html(std::string_view html, const std::vector<std::string>& cut_ids,
                                              std::size_t max_depth, std::size_t max_tree_bytes) {
  // Refused before parsing when the nesting is too deep, or when its start tags alone would
  // take more than the budget (a flat run of millions of tiny elements).
  const HtmlShape shape = scan_html(html, max_depth);
  if (shape.depth > max_depth) return std::nullopt;
  if (shape.start_tags > max_tree_bytes / kLeastElementBytes) return std::nullopt;
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  // The tree goes with `memory`, all at once and without walking it.
  TreeMemory memory(max_tree_bytes);
  GumboOutput* output = memory.parse(options, html.data(), html.size());
  if (!output) return std::nullopt;

  ConvertedDocument doc;
  std::unordered_map<std::string_view, std::size_t> cuts;
  for (std::size_t i = 0; i < cut_ids.size(); ++i) cuts.try_emplace(cut_ids[i], i);
  std::size_t piece_target = kNoTarget;
  std::size_t in_note = 0;  // open footnote references

  Writer w;
  std::vector<Frame> stack;
  stack.push_back(Frame{output->root, 0, Frame::Exit::None, {}, false, 0});
  auto cut_at = [&](const GumboNode* node) {
    if (cuts.empty()) return;
    const char* id = attribute_of(node, "id");
    auto it = id ? cuts.find(id) : cuts.end();
    if (it == cuts.end() && node->v.element.tag == GUMBO_TAG_A) {
      const char* name = attribute_of(node, "name");
      it = name ? cuts.find(name) : cuts.end();
    }
    if (it == cuts.end()) return;
    doc.pieces.push_back({piece_target, w.take_root()});
    piece_target = it->second;
    cuts.erase(it);  // an id named twice cuts once
  };
  auto enter = [&](Frame& f) {
    const GumboNode* node = f.node;
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA ||
        node->type == GUMBO_NODE_WHITESPACE) {
      if (holds_raw_text(node))
        w.text(remove_tags(remove_comments(node->v.text.text)));
      else
        w.text(node->v.text.text);
      return false;
    }
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return false;
    const GumboTag tag = node->v.element.tag;
    if (node->type == GUMBO_NODE_ELEMENT) cut_at(node);
    if (tag == GUMBO_TAG_IMG || tag == GUMBO_TAG_SVG) {
      // The picture is not imported; its alternative text stays as text of its own.
      ++doc.notes.images;
      const char* alt = tag == GUMBO_TAG_IMG ? attribute_of(node, "alt") : nullptr;
      std::string_view text = alt ? std::string_view(alt) : std::string_view();
      while (!text.empty() && is_html_space(text.front())) text.remove_prefix(1);
      while (!text.empty() && is_html_space(text.back())) text.remove_suffix(1);
      if (!text.empty()) {
        ++doc.notes.images_with_text;
        w.separate();
        w.text(text);
        w.separate_word();
      }
      return false;
    }
    if (is_skipped(tag)) return false;
    if (node->type == GUMBO_NODE_ELEMENT && is_note_reference(node)) {
      // The marker stays, apart from the words on either side of it.
      if (in_note++ == 0) ++doc.notes.footnote_refs;
      w.separate();
      f.exit = Frame::Exit::Separate;
      return true;
    }
    if (tag == GUMBO_TAG_BR) {
      w.line_break();
      return false;
    }
    if (tag == GUMBO_TAG_HR) {
      w.rule();
      return false;
    }
    if (int level = heading_level(tag)) {
      w.heading(level);
      f.exit = Frame::Exit::Heading;
    } else if (auto m = emphasis_marker(tag); !m.empty()) {
      w.open_emphasis(m);
      f.exit = Frame::Exit::Emphasis;
      f.marker = m;
    } else if (tag == GUMBO_TAG_BLOCKQUOTE) {
      w.push(Container::Kind::Quote);
      f.exit = Frame::Exit::Container;
    } else if (tag == GUMBO_TAG_PRE) {
      w.push(Container::Kind::Pre);
      f.exit = Frame::Exit::Container;
    } else if (tag == GUMBO_TAG_LI) {
      // The enclosing list frame numbers its items.
      std::string marker = "- ";
      for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        if (it->exit == Frame::Exit::List) {
          ++it->items;
          if (it->ordered) marker = std::to_string(it->items) + ". ";
          break;
        }
      }
      w.push(Container::Kind::Item, marker);
      f.exit = Frame::Exit::Container;
    } else if (tag == GUMBO_TAG_UL || tag == GUMBO_TAG_OL) {
      w.flush();
      f.exit = Frame::Exit::List;
      f.ordered = tag == GUMBO_TAG_OL;
    } else if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) {
      w.text(" ");
    } else if (is_block(tag)) {
      w.flush();
      f.exit = Frame::Exit::Block;
    }
    return true;
  };
  auto leave = [&](const Frame& f) {
    switch (f.exit) {
      case Frame::Exit::None: break;
      case Frame::Exit::Block: case Frame::Exit::Heading: case Frame::Exit::List: w.flush(); break;
      case Frame::Exit::Emphasis: w.close_emphasis(f.marker); break;
      case Frame::Exit::Container: w.pop(); break;
      case Frame::Exit::Separate:
        --in_note;
        w.separate_word();
        break;
    }
  };

  if (!enter(stack.back())) stack.pop_back();
  while (!stack.empty()) {
    Frame& f = stack.back();
    const GumboVector& children = f.node->type == GUMBO_NODE_ELEMENT || f.node->type == GUMBO_NODE_TEMPLATE
                                      ? f.node->v.element.children
                                      : f.node->v.document.children;
    if (f.next < children.length) {
      Frame child{static_cast<const GumboNode*>(children.data[f.next++]), 0, Frame::Exit::None, {}, false, 0};
      if (enter(child)) stack.push_back(child);
      continue;
    }
    leave(f);
    stack.pop_back();
  }
  doc.pieces.push_back({piece_target, w.finish()});
  for (MarkdownPiece& p : doc.pieces)
    if (!p.markdown.empty()) p.markdown += '\n';
  return doc;
}

std::optional<std::string> html_to_markdown(std::string_view html, std::size_t max_depth,
                                            std::size_t max_tree_bytes) {
  auto doc = convert_html(html, {}, max_depth, max_tree_bytes);
  if (!doc) return std::nullopt;
  return std::move(doc->pieces.front().markdown);
}

}  // namespace tamsel::epub_import
