// Which documents of a book become chapters, their titles, and the text passes around the
// HTML-to-Markdown conversion. The passes are linear scans that match exactly what their
// patterns (given in each comment) match: a backtracking engine takes quadratic time on
// many unfinished openings (a document of "&lt;a x" runs for minutes).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/unique_fd.h"
#include "core/unicode.h"
#include "core/words.h"
#include "epub_import/epub_import.h"
#include "epub_import/reader.h"
#include "project/registry.h"

namespace tamsel::epub_import {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_alnum(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9'); }

// The end of `name` (ASCII lower case) matched case-insensitively at `pos`, as a caseless
// Unicode pattern matches it: "s" also matches U+017F LATIN SMALL LETTER LONG S.
std::size_t match_name(std::string_view s, std::size_t pos, std::string_view name) {
  for (char want : name) {
    if (pos < s.size() && lower(s[pos]) == want) {
      ++pos;
    } else if (want == 's' && s.substr(pos, 2) == "\xC5\xBF") {
      pos += 2;
    } else {
      return std::string_view::npos;
    }
  }
  return pos;
}

// "(?is)<{name}[^>]*>.*?</{name}>" replaced by nothing; `text` is left as it is when
// nothing matches.
void remove_element(std::string& text, std::string_view name) {
  const std::string_view s = text;
  std::string out;
  std::size_t copied = 0;
  std::size_t search = 0;
  while (true) {
    std::size_t lt = s.find('<', search);
    if (lt == std::string_view::npos) break;
    std::size_t e = match_name(s, lt + 1, name);
    if (e == std::string_view::npos) {
      search = lt + 1;
      continue;
    }
    // Without a ">" or a closing tag after this opening, no later opening matches either.
    std::size_t gt = s.find('>', e);
    if (gt == std::string_view::npos) break;
    std::size_t end = std::string_view::npos;
    for (std::size_t c = s.find("</", gt + 1); c != std::string_view::npos; c = s.find("</", c + 1)) {
      std::size_t ce = match_name(s, c + 2, name);
      if (ce != std::string_view::npos && ce < s.size() && s[ce] == '>') {
        end = ce + 1;
        break;
      }
    }
    if (end == std::string_view::npos) break;
    out.append(s.substr(copied, lt - copied));
    copied = search = end;
  }
  if (copied == 0) return;
  out.append(s.substr(copied));
  text = std::move(out);
}

// White space as "\s" matches it in a Unicode pattern: the horizontal and vertical
// spaces of the engine's own list.
bool is_pattern_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x180E: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Calls `fn` with each line of a text: each ends at a line feed, which goes with a carriage
// return just before it; a final line feed starts no further line.
template <class F>
void for_each_line(std::string_view s, F&& fn) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t nl = s.find('\n', i);
    if (nl == std::string_view::npos) {
      fn(s.substr(i));
      break;
    }
    std::string_view line = s.substr(i, nl - i);
    if (line.ends_with('\r')) line.remove_suffix(1);
    fn(line);
    i = nl + 1;
  }
}

bool only_of(std::string_view trimmed, char32_t mark) {
  for (unicode::CodePoint c : unicode::code_points(trimmed))
    if (c.cp != mark && !unicode::is_white_space(c.cp)) return false;
  return true;
}

// A scene-break line, read as the converter may have written it: a mark escaped with a
// backslash ("\\* \\* \\*", "\\- - -") counts as the mark itself, an escaped backslash
// does not. A paragraph of its own (`alone`) may also be "⁂" or hashes ("\\#", as the
// converter escapes a paragraph's first one).
bool is_scene_break_line(std::string_view trimmed, bool alone) {
  std::string plain;
  plain.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    if (trimmed[i] == '\\' && i + 1 < trimmed.size() &&
        (trimmed[i + 1] == '*' || trimmed[i + 1] == '-' || (alone && trimmed[i + 1] == '#')))
      ++i;
    plain += trimmed[i];
  }
  if (only_of(plain, '*')) return true;
  if (only_of(plain, '-') && plain.size() >= 3) return true;
  if (!alone) return false;
  if (only_of(plain, U'\u2042')) return true;
  return trimmed.starts_with("\\#") && only_of(plain, '#');
}

bool equal_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string_view file_name(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<std::string> epub_metadata_value(const std::vector<MetadataItem>& items,
                                               std::string_view name) {
  for (const MetadataItem& item : items)
    if (item.name == name) return item.value;
  return std::nullopt;
}

std::string_view strip_fragment(std::string_view target) {
  return target.substr(0, target.find('#'));
}

std::string remove_elements(std::string_view html) {
  std::string text(html);
  for (std::string_view name : {"script", "style", "nav", "head"}) remove_element(text, name);
  return text;
}

// "(?s)\\?<!--.*?-->" replaced by nothing.
std::string remove_comments(std::string_view s) {
  std::string out;
  std::size_t copied = 0;
  std::size_t search = 0;
  while (true) {
    std::size_t lt = s.find("<!--", search);
    if (lt == std::string_view::npos) break;
    std::size_t end = s.find("-->", lt + 4);
    if (end == std::string_view::npos) break;
    std::size_t start = (lt > search && s[lt - 1] == '\\') ? lt - 1 : lt;
    out.append(s.substr(copied, start - copied));
    copied = search = end + 3;
  }
  out.append(s.substr(copied));
  return out;
}

// "\\?</?[a-zA-Z][a-zA-Z0-9]*(?:\s[^>]*?)?/?\\?>" replaced by nothing. After a blank the
// match runs to the first ">"; once no ">" follows, no later opening can match.
std::string remove_tags(std::string_view s) {
  std::string out;
  std::size_t copied = 0;
  std::size_t search = 0;
  std::size_t next_gt = 0;  // the first ">" at or after some point, cached
  bool gt_known = false;
  while (true) {
    std::size_t lt = s.find('<', search);
    if (lt == std::string_view::npos) break;
    std::size_t start = (lt > search && s[lt - 1] == '\\') ? lt - 1 : lt;
    std::size_t j = lt + 1;
    if (j < s.size() && s[j] == '/') ++j;
    if (j >= s.size() || !is_ascii_letter(s[j])) {
      search = lt + 1;
      continue;
    }
    while (j < s.size() && is_ascii_alnum(s[j])) ++j;
    std::size_t end = std::string_view::npos;
    if (j < s.size() && is_pattern_space(unicode::decode_at(s, j).cp)) {
      if (!gt_known || next_gt < j) {
        next_gt = s.find('>', j);
        gt_known = true;
      }
      if (next_gt == std::string_view::npos) break;
      end = next_gt + 1;
    } else {
      std::string_view rest = s.substr(j, 3);
      if (rest.starts_with(">")) end = j + 1;
      else if (rest.starts_with("/>") || rest.starts_with("\\>")) end = j + 2;
      else if (rest.starts_with("/\\>")) end = j + 3;
    }
    if (end == std::string_view::npos) {
      search = lt + 1;
      continue;
    }
    out.append(s.substr(copied, start - copied));
    copied = search = end;
  }
  out.append(s.substr(copied));
  return out;
}

// "(?is)<h[1-3][^>]*>(.*?)</h[1-3]>": when the first opening has no ">" or no closing
// after it, no later one has.
std::optional<std::string> first_heading_title(std::string_view s) {
  std::size_t lt = 0;
  while (true) {
    lt = s.find('<', lt);
    if (lt == std::string_view::npos) return std::nullopt;
    if (lt + 2 < s.size() && lower(s[lt + 1]) == 'h' && s[lt + 2] >= '1' && s[lt + 2] <= '3') break;
    ++lt;
  }
  std::size_t gt = s.find('>', lt + 3);
  if (gt == std::string_view::npos) return std::nullopt;
  std::size_t close = std::string_view::npos;
  for (std::size_t c = s.find("</", gt + 1); c != std::string_view::npos; c = s.find("</", c + 1)) {
    if (c + 4 < s.size() && lower(s[c + 2]) == 'h' && s[c + 3] >= '1' && s[c + 3] <= '3' && s[c + 4] == '>') {
      close = c;
      break;
    }
  }
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view inner = s.substr(gt + 1, close - gt - 1);
  // "<[^>]*>" replaced by nothing.
  std::string text;
  std::size_t i = 0;
  while (i < inner.size()) {
    std::size_t open = inner.find('<', i);
    std::size_t shut = open == std::string_view::npos ? open : inner.find('>', open);
    if (shut == std::string_view::npos) {
      text.append(inner.substr(i));
      break;
    }
    text.append(inner.substr(i, open - i));
    i = shut + 1;
  }
  std::string collapsed = unicode::collapse_white_space(text);
  if (collapsed.empty()) return std::nullopt;
  return collapsed;
}

std::string prepare_markdown(std::string_view markdown) {
  const std::string_view text = markdown;
  std::string joined;
  joined.reserve(text.size());
  bool first = true;
  for_each_line(text, [&](std::string_view line) {
    if (!first) joined += '\n';
    first = false;
    if (unicode::trim(line) != "\\") joined += line;
  });
  return joined;
}

namespace {

// The text of the first non-blank line when it is a heading, its "#" marks and white space
// taken off; nothing when that line is no heading.
std::optional<std::string> first_line_heading(std::string_view prepared) {
  std::size_t i = 0;
  while (i < prepared.size()) {
    std::size_t nl = prepared.find('\n', i);
    std::string_view line = prepared.substr(i, nl == std::string_view::npos ? std::string_view::npos : nl - i);
    std::string_view trimmed = unicode::trim(line);
    if (!trimmed.empty()) {
      if (!trimmed.starts_with('#')) return std::nullopt;
      while (trimmed.starts_with('#')) trimmed.remove_prefix(1);
      return unicode::collapse_white_space(trimmed);
    }
    if (nl == std::string_view::npos) break;
    i = nl + 1;
  }
  return std::nullopt;
}

bool heading_is_title(const std::optional<std::string>& heading, std::string_view title) {
  return heading && equal_ascii_ci(unicode::collapse_white_space(*heading), unicode::collapse_white_space(title));
}

}  // namespace

std::string finish_markdown(std::string_view prepared, std::string_view title) {
  const bool drop = heading_is_title(first_line_heading(prepared), title);
  std::vector<std::string_view> lines;
  for_each_line(prepared, [&](std::string_view line) { lines.push_back(line); });
  auto blank = [&](std::size_t i) { return i >= lines.size() || unicode::trim(lines[i]).empty(); };
  std::string body;
  body.reserve(prepared.size() + 1);
  bool met = false;
  std::size_t blank_run = 0;
  std::size_t blanks_due = 0;  // blank lines written once a non-blank line follows
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    std::string_view trimmed = unicode::trim(line);
    if (trimmed.empty()) {
      if (++blank_run <= 2) ++blanks_due;
      continue;
    }
    if (!met) {
      met = true;
      if (drop) continue;  // the first heading repeats the title
    }
    blank_run = 0;
    body.append(blanks_due, '\n');
    blanks_due = 0;
    const bool alone = (i == 0 || blank(i - 1)) && blank(i + 1);
    if (is_scene_break_line(trimmed, alone))
      body += "***";
    else
      body += line;
    body += '\n';
  }
  if (body.empty()) body = "\n";
  return body;
}

std::string clean_markdown(std::string_view markdown, std::string_view title) {
  return finish_markdown(prepare_markdown(markdown), title);
}

namespace {

// The start of a line's own text: past the marks of the quotes and the indent of the list
// items it stands in.
std::size_t past_containers(std::string_view line) {
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == '>' || line[i] == ' ')) ++i;
    // A list item's marker, as the converter writes it: "- " or a number and ". ".
    std::size_t k = i;
    while (k < line.size() && line[k] >= '0' && line[k] <= '9') ++k;
    if (k > i && line.substr(k, 2) == ". ") i = k + 2;
    else if (line.substr(i, 2) == "- ") i += 2;
    else return i;
  }
}

// The level of an ATX heading at `at` ("## " gives 2), 0 for none.
int heading_at(std::string_view line, std::size_t at) {
  std::size_t k = at;
  while (k < line.size() && line[k] == '#') ++k;
  const std::size_t level = k - at;
  if (level == 0 || level > 6 || (k < line.size() && line[k] != ' ')) return 0;
  return static_cast<int>(level);
}

}  // namespace

std::string shift_headings(std::string_view body) {
  constexpr int kFirstLevel = 2;
  std::string out;
  out.reserve(body.size() + 16);
  std::vector<std::pair<int, int>> open;  // (level in the book, level written), outermost first
  std::string fence;                      // the fence of the code block the line is in
  std::size_t i = 0;
  while (i < body.size()) {
    std::size_t nl = body.find('\n', i);
    if (nl == std::string_view::npos) nl = body.size();
    const std::string_view line = body.substr(i, nl - i);
    i = nl + 1;
    const std::size_t at = past_containers(line);
    const std::string_view rest = line.substr(at);
    if (!fence.empty()) {
      if (rest.starts_with(fence) && rest.find_first_not_of('`') == std::string_view::npos) fence.clear();
    } else if (rest.starts_with("```")) {
      fence = std::string(rest.substr(0, rest.find_first_not_of('`')));
    } else if (int level = heading_at(line, at)) {
      while (!open.empty() && open.back().first >= level) open.pop_back();
      const int written = std::min(6, open.empty() ? kFirstLevel : open.back().second + 1);
      open.emplace_back(level, written);
      out.append(line.substr(0, at));
      out.append(static_cast<std::size_t>(written), '#');
      out.append(rest.substr(static_cast<std::size_t>(level)));
      if (nl < body.size()) out += '\n';
      continue;
    }
    out.append(line);
    if (nl < body.size()) out += '\n';
  }
  return out;
}

namespace {

// A word as the title page test compares it: ASCII letters lowered, ASCII punctuation at
// either end taken off.
std::string plain_word(std::string_view w) {
  auto punct = [](char c) { return static_cast<unsigned char>(c) < 0x80 && !is_ascii_alnum(c); };
  while (!w.empty() && punct(w.front())) w.remove_prefix(1);
  while (!w.empty() && punct(w.back())) w.remove_suffix(1);
  std::string out(w);
  for (char& c : out) c = lower(c);
  return out;
}

template <class F>
void for_each_word(std::string_view text, F&& fn) {
  std::size_t start = std::string_view::npos;
  for (unicode::CodePoint c : unicode::code_points(text)) {
    const bool space = unicode::is_white_space(c.cp);
    if (space && start != std::string_view::npos) {
      fn(text.substr(start, c.offset - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = c.offset;
    }
  }
  if (start != std::string_view::npos) fn(text.substr(start));
}

}  // namespace

bool is_title_page(std::string_view body, std::string_view title, std::string_view author) {
  constexpr std::size_t kMostOtherWords = 5;
  std::unordered_set<std::string> known;
  for (std::string_view source : {title, author})
    for_each_word(source, [&](std::string_view w) { known.insert(plain_word(w)); });
  // The body's first heading is the page's own: only the words under it count.
  std::string_view text = body;
  if (auto heading = first_line_heading(text)) {
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    const std::size_t nl = text.find('\n', start);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  std::size_t others = 0;
  for_each_word(text, [&](std::string_view w) {
    const std::string p = plain_word(w);
    if (!p.empty() && !known.contains(p)) ++others;
  });
  return others <= kMostOtherWords;
}

std::optional<std::string> document_to_markdown(std::string_view html, std::string_view title,
                                                std::size_t max_depth, std::size_t max_tree_bytes) {
  auto markdown = html_to_markdown(remove_elements(html), max_depth, max_tree_bytes);
  if (!markdown) return std::nullopt;
  return clean_markdown(*markdown, title);
}

uint32_t count_words(std::string_view text) {
  return static_cast<uint32_t>(words::count_words(text));
}

namespace {

// The fewest words a document (or a part of one) needs to become a chapter when no
// navigation entry names it and it begins with no heading of its own (covers, title pages
// and the like), or when the book marks it as its cover or title page. One that an entry
// names, or that begins with its own heading, is a chapter whatever its length (a poem,
// an epigraph, an interlude), once it has a word.
constexpr uint32_t kMinChapterWords = 20;

// Parts nested deeper than this hold their entries in the deepest part kept.
constexpr std::size_t kMaxPartDepth = 8;

// The title this program's EPUB writer gives a part's page in a flat navigation.
constexpr std::string_view kFlatPartPrefix = "Part: ";

// One part of an item's converted text, with what its chapters need.
struct PieceResult {
  std::size_t entry = kNoEntry;      // the entry naming its start; none for the first part
  std::string prepared;              // the converted text before its title-dependent steps
  std::optional<std::string> first_heading;  // the heading its first line holds
  // The finished bodies: [0] keeps the first line, [1] drops it as the title's repeat.
  struct Body {
    std::shared_ptr<const std::string> text;
    uint32_t words = 0;
  };
  std::optional<Body> bodies[2];
};

// What one manifest item gave, kept while later spine entries name the item again: the
// item is read and converted once, and each further entry is counted against the cap on
// unpacked bytes as if it were read again.
struct ItemResult {
  bool seen = false;
  std::size_t inflated = 0;  // bytes its reading inflated
  bool readable = false;
  std::optional<std::string> chosen;   // the first part's table-of-contents label or heading
  std::size_t chosen_entry = kNoEntry;  // the entry of the navigation naming the first part
  bool front_matter = false;           // the book marks it as its cover or title page
  std::vector<PieceResult> pieces;
  uint32_t images = 0;
  std::size_t uses_left = 0;  // later spine entries naming the item
};

// The table-of-contents entries naming one document, in their order.
struct DocumentEntries {
  std::vector<std::pair<std::string, std::size_t>> entries;  // fragment ("" for none), entry
};

bool is_fixed_layout(std::string_view item_properties, bool book_fixed) {
  if (item_properties.find("rendition:layout-pre-paginated") != std::string_view::npos) return true;
  if (item_properties.find("rendition:layout-reflowable") != std::string_view::npos) return false;
  return book_fixed;
}

// Whether a document marks itself as a cover or a title page (an epub:type naming one).
bool marks_front_matter(std::string_view text) {
  static constexpr std::string_view kAttr = "epub:type=";
  for (std::size_t at = text.find(kAttr); at != std::string_view::npos; at = text.find(kAttr, at + 1)) {
    std::size_t q = at + kAttr.size();
    if (q >= text.size() || (text[q] != '"' && text[q] != '\'')) continue;
    const std::size_t end = text.find(text[q], q + 1);
    if (end == std::string_view::npos) break;
    const std::string_view value = text.substr(q + 1, end - q - 1);
    if (has_token(value, "cover") || has_token(value, "titlepage")) return true;
  }
  return false;
}

bool has_vertical_writing(std::string_view text) {
  return text.find("vertical-rl") != std::string_view::npos || text.find("vertical-lr") != std::string_view::npos;
}

// The text of every "style" element of a document.
std::string style_elements(std::string_view s) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    std::size_t lt = s.find('<', at);
    if (lt == std::string_view::npos) break;
    std::size_t e = match_name(s, lt + 1, "style");
    at = lt + 1;
    if (e == std::string_view::npos) continue;
    const std::size_t gt = s.find('>', e);
    if (gt == std::string_view::npos) break;
    std::size_t close = gt + 1;
    for (; (close = s.find("</", close)) != std::string_view::npos; close += 2)
      if (match_name(s, close + 2, "style") != std::string_view::npos) break;
    if (close == std::string_view::npos) break;
    out.append(s.substr(gt + 1, close - gt - 1));
    out += '\n';
    at = close + 2;
  }
  return out;
}

std::string join_creators(const std::vector<MetadataItem>& items) {
  std::vector<std::string_view> names;
  std::unordered_set<std::string_view> seen;
  const MetadataItem* only = nullptr;
  for (const MetadataItem& item : items) {
    if (item.name != "creator") continue;
    std::string_view name = unicode::trim(item.value);
    if (name.empty() || !seen.insert(name).second) continue;
    if (names.empty()) only = &item;
    names.push_back(name);
  }
  // One creator stays exactly as the book writes it.
  if (names.size() == 1) return only->value;
  if (names.empty()) return epub_metadata_value(items, "creator").value_or("");
  std::string out;
  for (std::string_view name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

std::string left_out_summary(const std::vector<LeftOut>& left_out) {
  std::vector<std::pair<std::string_view, std::size_t>> counts;
  for (const LeftOut& l : left_out) {
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == l.reason; });
    if (it == counts.end()) counts.emplace_back(l.reason, 1);
    else ++it->second;
  }
  std::string out;
  for (const auto& [reason, count] : counts) {
    if (!out.empty()) out += ", ";
    out += std::to_string(count) + " ";
    if (reason == "too_short")
      out += count == 1 ? "document" : "documents", out += " under " + std::to_string(kMinChapterWords) + " words";
    else if (reason == "title_page")
      out += count == 1 ? "title page" : "title pages";
    else if (reason == "no_text")
      out += count == 1 ? "document without text" : "documents without text";
    else if (reason == "image")
      out += count == 1 ? "image page" : "image pages";
    else if (reason == "fixed_layout")
      out += count == 1 ? "fixed-layout page" : "fixed-layout pages";
    else if (reason == "missing")
      out += count == 1 ? "spine entry naming no file" : "spine entries naming no file";
    else
      out += count == 1 ? "unreadable document" : "unreadable documents";
  }
  return out;
}

// The book opened from `path`, checked to be a regular file at the open.
AppResult<EpubBook> open_book(const std::string& path, const Limits& limits) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0)
    return fail(AppError::invalid_argument("EPUB file does not exist: " + path));
  if (!S_ISREG(st.st_mode)) return fail(AppError::invalid_argument("not a regular file: " + path));
  UniqueFd fd(open_book_file(path));
  if (!fd) return fail(AppError::invalid_argument("not a valid EPUB: Can't open file"));
  // What was opened may have been swapped for something else since the stat.
  if (struct stat opened{}; ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
    return fail(AppError::invalid_argument("not a regular file: " + path));
  auto opened = EpubBook::open(fd.release(), limits);
  if (!opened) return fail(AppError::invalid_argument("not a valid EPUB: " + opened.error()));
  return std::move(*opened);
}

// The reading of one book: its spine walked in order, each document's pieces made
// chapters, parts or left out.
class BookReading {
 public:
  BookReading(EpubBook& book, const Limits& limits, ChapterBodies keep) : book_(book), limits_(limits), keep_(keep) {}

  AppResult<ImportedBook> run() {
    read_metadata();
    index_entries();
    if (auto r = read_styles(); !r) return fail(r.error());
    if (auto r = walk_spine(); !r) return fail(r.error());
    place_unnamed();
    keep_used_parts();
    if (out_.chapters.empty()) {
      std::string text = "EPUB contained no readable chapters";
      if (!out_.left_out.empty()) text += ": " + left_out_summary(out_.left_out);
      return fail(AppError::invalid_argument(text));
    }
    return std::move(out_);
  }

 private:
  AppError too_much() const { return AppError::invalid_argument("not a valid EPUB: " + book_.overrun_text()); }

  void read_metadata() {
    // Labels, titles and metadata read as a reading system shows them: each run of white
    // space one space, none at either end.
    const auto& metadata = book_.metadata();
    out_.title = unicode::collapse_white_space(epub_metadata_value(metadata, "title").value_or(""));
    out_.author = unicode::collapse_white_space(join_creators(metadata));
    out_.language = epub_metadata_value(metadata, "language").value_or("en");
    if (!unicode::trim(out_.language).empty()) out_.language = unicode::collapse_white_space(out_.language);
    out_.description = unicode::collapse_white_space(epub_metadata_value(metadata, "description").value_or(""));
    out_.notes.page_direction = book_.page_direction();
    for (const MetadataItem& m : metadata)
      if (m.name == "meta" && unicode::trim(m.value) == "pre-paginated") book_fixed_ = true;
  }

  // The entries naming each document, nested ones included.
  void index_entries() {
    const std::vector<TocEntry>& toc = book_.toc();
    labels_.reserve(toc.size());
    for (std::size_t i = 0; i < toc.size(); ++i) {
      const TocEntry& entry = toc[i];
      labels_.push_back(unicode::collapse_white_space(entry.label));
      if (entry.has_children) nested_ = true;
      if (entry.target.empty()) continue;
      std::string key(strip_fragment(entry.target));
      std::string fragment = entry.target.size() > key.size() ? entry.target.substr(key.size() + 1) : "";
      auto [it, added] = entries_of_.try_emplace(key);
      if (added) entry_paths_.push_back(key);
      it->second.entries.emplace_back(std::move(fragment), i);
    }
  }

  // Every style sheet: whether it sets vertical lines, and the rules that give emphasis.
  AppResult<void> read_styles() {
    for (const auto& [id, item] : book_.manifest()) {
      if (item.media_type != "text/css" || item.path.empty()) continue;
      auto css = book_.read_text(item.path, limits_.max_package_bytes);
      if (!css && css.error() == ReadFailure::TooMuch) return fail(too_much());
      if (!css) continue;
      if (has_vertical_writing(*css)) out_.notes.vertical_writing = true;
      styles_.add_css(*css);
    }
    return {};
  }

  bool is_part_entry(std::size_t entry) const { return entry != kNoEntry && book_.toc()[entry].has_children; }

  const DocumentEntries* entries_naming(const std::string& item_path) const {
    if (auto it = entries_of_.find(std::string(strip_fragment(item_path))); it != entries_of_.end()) return &it->second;
    const std::string_view name = file_name(strip_fragment(item_path));
    for (const std::string& key : entry_paths_)
      if (file_name(key) == name) return &entries_of_.find(key)->second;
    return nullptr;
  }

  // Reads, titles and converts one item; its text and Markdown go once converted.
  AppResult<void> convert_item(const std::string& item_path, ItemResult& r) {
    auto text = book_.read_text(item_path, limits_.max_document_bytes);
    r.inflated = book_.last_inflated();
    if (!text) {
      if (text.error() == ReadFailure::TooMuch) return fail(too_much());
      return {};
    }
    const DocumentEntries* named = entries_naming(item_path);
    // The document is cut at each fragment its entries name; the first entry naming a
    // fragment (a chapter's before a part's) titles the piece it starts.
    std::vector<std::string> cut_ids;
    std::vector<std::size_t> cut_entries;
    if (named) {
      std::unordered_map<std::string_view, std::size_t> asked;
      for (const auto& [fragment, entry] : named->entries) {
        if (fragment.empty()) continue;
        auto [it, added] = asked.try_emplace(fragment, cut_ids.size());
        if (added) {
          cut_ids.push_back(fragment);
          cut_entries.push_back(entry);
        } else if (is_part_entry(cut_entries[it->second]) && !is_part_entry(entry)) {
          cut_entries[it->second] = entry;
        }
      }
    }
    if (has_vertical_writing(*text)) out_.notes.vertical_writing = true;
    r.front_matter = front_matter_.contains(std::string(strip_fragment(item_path))) || marks_front_matter(*text);
    // A document's own style elements apply over the book's sheets.
    std::optional<StyleRules> own_styles;
    if (std::string css = style_elements(*text); !css.empty()) {
      own_styles.emplace();
      own_styles->base = &styles_;
      own_styles->add_css(css);
    }
    auto converted = convert_html(remove_elements(*text), cut_ids, limits_.max_html_depth, limits_.max_html_tree_bytes,
                                  own_styles ? &*own_styles : &styles_);
    if (!converted) return {};
    if (named) choose_first_entry(*named, *converted, cut_ids, r);
    if (!r.chosen) r.chosen = first_heading_title(*text);
    r.images = converted->notes.images;
    out_.notes.images += converted->notes.images;
    out_.notes.images_with_text += converted->notes.images_with_text;
    out_.notes.footnote_refs += converted->notes.footnote_refs;
    for (MarkdownPiece& piece : converted->pieces) {
      PieceResult pr;
      if (piece.target != kNoTarget) pr.entry = cut_entries[piece.target];
      pr.prepared = prepare_markdown(piece.markdown);
      pr.first_heading = first_line_heading(pr.prepared);
      r.pieces.push_back(std::move(pr));
    }
    r.readable = true;
    return {};
  }

  // The first piece takes the last chapter entry naming the whole document, else the last
  // part entry naming it, else the last entry whose fragment starts no piece.
  void choose_first_entry(const DocumentEntries& named, const ConvertedDocument& converted,
                          const std::vector<std::string>& cut_ids, ItemResult& r) const {
    std::unordered_set<std::string_view> placed;
    for (const MarkdownPiece& p : converted.pieces)
      if (p.target != kNoTarget) placed.insert(cut_ids[p.target]);
    std::size_t whole = kNoEntry, whole_part = kNoEntry, unplaced = kNoEntry;
    for (const auto& [fragment, entry] : named.entries) {
      if (!fragment.empty())
        unplaced = placed.contains(fragment) ? unplaced : entry;
      else if (is_part_entry(entry))
        whole_part = entry;
      else
        whole = entry;
    }
    r.chosen_entry = whole != kNoEntry ? whole : whole_part != kNoEntry ? whole_part : unplaced;
    if (r.chosen_entry != kNoEntry) r.chosen = labels_[r.chosen_entry];
  }

  AppResult<void> walk_spine() {
    front_matter_.insert(book_.front_matter().begin(), book_.front_matter().end());
    // The item of each spine entry (none when it names no item), and how often each path
    // is named.
    struct SpineUse {
      const std::string* path = nullptr;
      bool fixed = false;
    };
    std::vector<SpineUse> uses;
    uses.reserve(book_.spine().size());
    std::unordered_map<std::string, ItemResult> items;
    for (const SpineItem& ref : book_.spine()) {
      auto item = book_.manifest().find(ref.idref);
      if (item == book_.manifest().end() || item->second.path.empty()) {
        uses.push_back({});
        continue;
      }
      uses.push_back({&item->second.path, is_fixed_layout(ref.properties, book_fixed_)});
      auto [it, added] = items.try_emplace(item->second.path);
      if (!added) ++it->second.uses_left;
    }
    std::size_t n = 0;
    for (const SpineUse& use : uses) {
      ++n;
      if (!use.path) {
        out_.left_out.push_back({n, "", "", "missing", 0});
        continue;
      }
      ItemResult& r = items.find(*use.path)->second;
      if (!r.seen) {
        r.seen = true;
        if (auto c = convert_item(*use.path, r); !c) return c;
      } else {
        --r.uses_left;
        if (!book_.charge(r.inflated)) return fail(too_much());
      }
      if (!r.readable) {
        out_.left_out.push_back({n, *use.path, r.chosen.value_or(""), "unreadable", 0});
      } else {
        for (std::size_t k = 0; k < r.pieces.size(); ++k)
          if (auto p = place_piece(n, *use.path, use.fixed, r, k); !p) return p;
      }
      if (r.uses_left == 0) {  // no later entry names the item
        r = ItemResult();
        r.seen = true;
      }
    }
    return {};
  }

  // The part the entries of `entry`'s chain stand in: each part entry from the outermost
  // down made a part once (at most kMaxPartDepth deep).
  std::optional<std::size_t> part_of(std::size_t entry) {
    std::vector<std::size_t> chain;
    for (std::size_t e = entry; e != kNoEntry; e = book_.toc()[e].parent)
      if (is_part_entry(e)) chain.push_back(e);
    std::reverse(chain.begin(), chain.end());
    if (chain.size() > kMaxPartDepth) chain.resize(kMaxPartDepth);
    std::optional<std::size_t> parent;
    for (std::size_t e : chain) {
      auto [it, added] = part_of_entry_.try_emplace(e, out_.parts.size());
      if (added) out_.parts.push_back({part_title(labels_[e]), parent});
      parent = it->second;
    }
    return parent;
  }

  static std::string part_title(std::string_view label) {
    if (label.starts_with(kFlatPartPrefix) && label.size() > kFlatPartPrefix.size())
      return std::string(label.substr(kFlatPartPrefix.size()));
    return std::string(label);
  }

  const PieceResult::Body& body_of(PieceResult& piece, const std::string& title) {
    std::optional<PieceResult::Body>& body = piece.bodies[heading_is_title(piece.first_heading, title) ? 1 : 0];
    if (!body) {
      std::string text = shift_headings(finish_markdown(piece.prepared, title));
      body.emplace();
      body->words = count_words(text);
      if (keep_ == ChapterBodies::Keep) body->text = std::make_shared<const std::string>(std::move(text));
    }
    return *body;
  }

  // Makes piece `k` of item `r` (spine entry `n`) a chapter, a part's page or something
  // left out.
  AppResult<void> place_piece(std::size_t n, const std::string& item_path, bool fixed, ItemResult& r, std::size_t k) {
    PieceResult& piece = r.pieces[k];
    // Nothing stands before the first target when it starts the document.
    if (k == 0 && r.pieces.size() > 1 && unicode::trim(piece.prepared).empty()) return {};
    const std::size_t entry = k == 0 && piece.entry == kNoEntry ? r.chosen_entry : piece.entry;
    const std::optional<std::string> label =
        k == 0 && piece.entry == kNoEntry ? r.chosen : std::optional<std::string>(labels_[piece.entry]);
    const std::string position_title = "Chapter " + std::to_string(n);
    std::string title;
    if (label && !unicode::trim(*label).empty()) title = *label;
    else if (piece.entry != kNoEntry && piece.first_heading && !piece.first_heading->empty()) title = *piece.first_heading;
    else title = position_title;
    const PieceResult::Body chosen_body = body_of(piece, title);

    // The part the piece stands in, and whether it is a part's own page.
    const bool named = entry != kNoEntry;
    std::optional<std::size_t> part;
    bool own_page = false;
    if (named && is_part_entry(entry)) {
      part = part_of(entry);
      own_page = true;
    } else if (named && !nested_ && book_.toc()[entry].parent == kNoEntry && label &&
               label->starts_with(kFlatPartPrefix) && label->size() > kFlatPartPrefix.size()) {
      // The flat form: the part's page, then its chapters until the next part's page.
      flat_part_ = out_.parts.size();
      out_.parts.push_back({part_title(*label), std::nullopt});
      part = flat_part_;
      own_page = true;
    } else if (named) {
      part = book_.toc()[entry].parent != kNoEntry ? part_of(book_.toc()[entry].parent) : flat_part_;
    }
    if (named) anchors_.push_back(part);
    // A part's page holding only its title is the part, and nothing more.
    if (own_page && chosen_body.words == 0) return {};

    const bool marked = k == 0 && r.front_matter;
    const bool titled_as_book = !out_.title.empty() && heading_is_title(title, out_.title);
    // A piece no entry names that begins with its own heading and has text under it.
    const bool headed = piece.first_heading && !piece.first_heading->empty() && chosen_body.words > 0;
    // The whole piece's words, its first heading included: a named piece holding only its
    // title is a chapter with an empty body.
    const uint32_t all_words = count_words(piece.prepared);
    std::optional<std::string> reason;
    if (marked || (!titled_as_book && !named && !headed)) {
      if (chosen_body.words < kMinChapterWords)
        reason = fixed ? "fixed_layout" : all_words > 0 ? "too_short" : r.images > 0 && r.pieces.size() == 1 ? "image" : "no_text";
    } else if (titled_as_book) {
      if (is_title_page(piece.prepared, out_.title, out_.author))
        reason = fixed ? "fixed_layout" : chosen_body.words < kMinChapterWords ? "too_short" : "title_page";
    } else if (all_words == 0) {
      reason = fixed ? "fixed_layout" : r.images > 0 && r.pieces.size() == 1 ? "image" : "no_text";
    }
    if (reason) {
      // The count shown is the one that decided; a title made from the position names
      // nothing of the book: the file does.
      out_.left_out.push_back(
          {n, item_path, title == position_title ? std::string() : title, std::move(*reason), chosen_body.words});
      return {};
    }
    if (out_.chapters.size() == limits_.max_chapters)
      return fail(AppError::invalid_argument("EPUB has more than " + std::to_string(limits_.max_chapters) + " chapters"));
    if (!named && !own_page) unnamed_.push_back({out_.chapters.size(), anchors_.size()});
    out_.chapters.push_back({std::move(title), chosen_body.text, chosen_body.words, n, part});
    return {};
  }

  // The parts holding `part`, itself first.
  std::vector<std::size_t> chain_of(std::optional<std::size_t> part) const {
    std::vector<std::size_t> chain;
    for (; part; part = out_.parts[*part].parent) chain.push_back(*part);
    return chain;
  }

  // A chapter no entry names stands in the innermost part that holds both the named
  // pieces around it; at the start or the end of the book, in none.
  void place_unnamed() {
    for (const auto& [chapter, anchors_before] : unnamed_) {
      if (anchors_before == 0 || anchors_before >= anchors_.size()) continue;
      const std::vector<std::size_t> before = chain_of(anchors_[anchors_before - 1]);
      const std::vector<std::size_t> after = chain_of(anchors_[anchors_before]);
      for (std::size_t p : before) {
        if (std::find(after.begin(), after.end(), p) == after.end()) continue;
        out_.chapters[chapter].part = p;
        break;
      }
    }
  }

  // Only the parts that hold a chapter stay, in the order their first chapters come.
  void keep_used_parts() {
    if (out_.parts.empty()) return;
    std::vector<std::size_t> renumbered(out_.parts.size(), kNoEntry);
    std::vector<ImportedPart> kept;
    for (ImportedChapter& c : out_.chapters) {
      if (!c.part) continue;
      std::vector<std::size_t> chain = chain_of(c.part);
      for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (renumbered[*it] != kNoEntry) continue;
        const auto& parent = out_.parts[*it].parent;
        renumbered[*it] = kept.size();
        kept.push_back({out_.parts[*it].title, parent ? std::optional<std::size_t>(renumbered[*parent]) : std::nullopt});
      }
      c.part = renumbered[*c.part];
    }
    out_.parts = std::move(kept);
  }

  EpubBook& book_;
  const Limits& limits_;
  ChapterBodies keep_;
  ImportedBook out_;
  bool book_fixed_ = false;
  bool nested_ = false;  // an entry of the navigation holds others
  std::vector<std::string> labels_;  // each entry's label, its white space collapsed
  std::unordered_map<std::string, DocumentEntries> entries_of_;
  std::vector<std::string> entry_paths_;  // in order, for the match by file name
  std::unordered_set<std::string> front_matter_;
  StyleRules styles_;
  std::unordered_map<std::size_t, std::size_t> part_of_entry_;
  std::optional<std::size_t> flat_part_;  // the part a flat navigation's last part page opened
  // The part of each named piece in spine order, and the chapters no entry names with the
  // number of named pieces before them.
  std::vector<std::optional<std::size_t>> anchors_;
  std::vector<std::pair<std::size_t, std::size_t>> unnamed_;
};

}  // namespace

AppResult<ImportedBook> parse_epub(const std::string& path, const Limits& limits, ChapterBodies keep) {
  auto book = open_book(path, limits);
  if (!book) return fail(book.error());
  return BookReading(*book, limits, keep).run();
}

}  // namespace tamsel::epub_import
