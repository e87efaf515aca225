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

bool only_of(std::string_view trimmed, char mark) {
  for (unicode::CodePoint c : unicode::code_points(trimmed))
    if (c.cp != static_cast<char32_t>(mark) && !unicode::is_white_space(c.cp)) return false;
  return true;
}

// A scene-break line, read as the converter may have written it: a mark escaped with a
// backslash ("\\* \\* \\*", "\\- - -") counts as the mark itself, an escaped backslash
// does not.
bool is_scene_break_line(std::string_view trimmed) {
  std::string plain;
  plain.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    if (trimmed[i] == '\\' && i + 1 < trimmed.size() && (trimmed[i + 1] == '*' || trimmed[i + 1] == '-')) ++i;
    plain += trimmed[i];
  }
  if (only_of(plain, '*')) return true;
  return only_of(plain, '-') && plain.size() >= 3;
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
  std::string body;
  body.reserve(prepared.size() + 1);
  bool met = false;
  std::size_t blank_run = 0;
  std::size_t blanks_due = 0;  // blank lines written once a non-blank line follows
  for_each_line(prepared, [&](std::string_view line) {
    std::string_view trimmed = unicode::trim(line);
    if (trimmed.empty()) {
      if (++blank_run <= 2) ++blanks_due;
      return;
    }
    if (!met) {
      met = true;
      if (drop) return;  // the first heading repeats the title
    }
    blank_run = 0;
    body.append(blanks_due, '\n');
    blanks_due = 0;
    if (is_scene_break_line(trimmed))
      body += "***";
    else
      body += line;
    body += '\n';
  });
  if (body.empty()) body = "\n";
  return body;
}

std::string clean_markdown(std::string_view markdown, std::string_view title) {
  return finish_markdown(prepare_markdown(markdown), title);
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

// The fewest words a document (or a part of one) that no navigation entry names needs to
// become a chapter (covers, title pages and the like). One that an entry names is a
// chapter whatever its length (a poem, an epigraph, an interlude), once it has a word.
constexpr uint32_t kMinChapterWords = 20;

// One part of an item's converted text, with what its chapters need.
struct PieceResult {
  std::optional<std::string> label;  // the entry naming its start; none for the first part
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
  std::optional<std::string> chosen;  // the first part's table-of-contents label or heading
  bool chosen_named = false;          // an entry of the navigation names the first part
  bool front_matter = false;          // the book marks it as its cover or title page
  std::vector<PieceResult> pieces;
  uint32_t images = 0;
  std::size_t uses_left = 0;  // later spine entries naming the item
};

// The table-of-contents entries naming one document, in their order.
struct DocumentEntries {
  std::vector<std::pair<std::string, std::string>> entries;  // fragment ("" for none), label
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

}  // namespace

AppResult<ImportedBook> parse_epub(const std::string& path, const Limits& limits, ChapterBodies keep) {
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
  EpubBook& book = *opened;

  ImportedBook out;
  // Labels, titles and metadata read as a reading system shows them: each run of white
  // space one space, none at either end.
  out.title = unicode::collapse_white_space(epub_metadata_value(book.metadata(), "title").value_or(""));
  out.author = unicode::collapse_white_space(join_creators(book.metadata()));
  out.language = epub_metadata_value(book.metadata(), "language").value_or("en");
  if (!unicode::trim(out.language).empty()) out.language = unicode::collapse_white_space(out.language);
  out.description = unicode::collapse_white_space(epub_metadata_value(book.metadata(), "description").value_or(""));
  out.notes.page_direction = book.page_direction();
  bool book_fixed = false;
  for (const MetadataItem& m : book.metadata())
    if (m.name == "meta" && unicode::trim(m.value) == "pre-paginated") book_fixed = true;

  // The entries naming each document, nested ones included.
  std::unordered_map<std::string, DocumentEntries> entries_of;
  std::vector<std::string> entry_paths;  // in order, for the match by file name
  for (const TocEntry& entry : book.toc()) {
    if (entry.target.empty()) continue;
    std::string key(strip_fragment(entry.target));
    std::string fragment = entry.target.size() > key.size() ? entry.target.substr(key.size() + 1) : "";
    auto [it, added] = entries_of.try_emplace(key);
    if (added) entry_paths.push_back(key);
    it->second.entries.emplace_back(std::move(fragment), unicode::collapse_white_space(entry.label));
  }

  // Writing in vertical lines is set by the style sheets.
  for (const auto& [id, item] : book.manifest()) {
    if (item.media_type != "text/css" || item.path.empty() || out.notes.vertical_writing) continue;
    auto css = book.read_text(item.path, limits.max_package_bytes);
    if (!css && css.error() == ReadFailure::TooMuch)
      return fail(AppError::invalid_argument("not a valid EPUB: " + book.overrun_text()));
    if (css && has_vertical_writing(*css)) out.notes.vertical_writing = true;
  }

  std::unordered_set<std::string> front_matter(book.front_matter().begin(), book.front_matter().end());

  // The item of each spine entry (none when it names no item), and how often each path is
  // named.
  struct SpineUse {
    const std::string* path = nullptr;
    bool fixed = false;
  };
  std::vector<SpineUse> uses;
  uses.reserve(book.spine().size());
  std::unordered_map<std::string, ItemResult> items;
  for (const SpineItem& ref : book.spine()) {
    auto item = book.manifest().find(ref.idref);
    if (item == book.manifest().end() || item->second.path.empty()) {
      uses.push_back({});
      continue;
    }
    uses.push_back({&item->second.path, is_fixed_layout(ref.properties, book_fixed)});
    auto [it, added] = items.try_emplace(item->second.path);
    if (!added) ++it->second.uses_left;
  }
  auto too_much = [&]() -> AppResult<ImportedBook> {
    return fail(AppError::invalid_argument("not a valid EPUB: " + book.overrun_text()));
  };

  std::size_t n = 0;
  for (const SpineUse& use : uses) {
    ++n;
    if (!use.path) {
      out.left_out.push_back({n, "", "", "missing", 0});
      continue;
    }
    const std::string& item_path = *use.path;
    ItemResult& r = items.find(item_path)->second;
    if (!r.seen) {
      r.seen = true;
      // Read, title, convert; the document's text and its Markdown go once converted.
      auto text = book.read_text(item_path, limits.max_document_bytes);
      r.inflated = book.last_inflated();
      if (!text) {
        if (text.error() == ReadFailure::TooMuch) return too_much();
      } else {
        const DocumentEntries* named = nullptr;
        if (auto it = entries_of.find(std::string(strip_fragment(item_path))); it != entries_of.end()) {
          named = &it->second;
        } else {
          const std::string_view name = file_name(strip_fragment(item_path));
          for (const std::string& key : entry_paths) {
            if (file_name(key) == name) {
              named = &entries_of.find(key)->second;
              break;
            }
          }
        }
        // The document is cut at each fragment its entries name; the first entry naming a
        // fragment titles the part it starts.
        std::vector<std::string> cut_ids;
        std::vector<std::string> cut_labels;
        if (named) {
          std::unordered_set<std::string_view> asked;
          for (const auto& [fragment, label] : named->entries) {
            if (fragment.empty() || !asked.insert(fragment).second) continue;
            cut_ids.push_back(fragment);
            cut_labels.push_back(label);
          }
        }
        if (has_vertical_writing(*text)) out.notes.vertical_writing = true;
        r.front_matter = front_matter.contains(std::string(strip_fragment(item_path))) || marks_front_matter(*text);
        auto converted = convert_html(remove_elements(*text), cut_ids, limits.max_html_depth, limits.max_html_tree_bytes);
        if (converted) {
          // The first part takes the last entry naming the whole document, else the last
          // whose fragment starts no part.
          if (named) {
            std::unordered_set<std::string_view> placed;
            for (const MarkdownPiece& p : converted->pieces)
              if (p.target != kNoTarget) placed.insert(cut_ids[p.target]);
            std::optional<std::string> whole, unplaced;
            for (const auto& [fragment, label] : named->entries) {
              if (fragment.empty())
                whole = label;
              else if (!placed.contains(fragment))
                unplaced = label;
            }
            r.chosen = whole ? whole : unplaced;
            r.chosen_named = r.chosen.has_value();
          }
          if (!r.chosen) r.chosen = first_heading_title(*text);
          r.images = converted->notes.images;
          out.notes.images += converted->notes.images;
          out.notes.images_with_text += converted->notes.images_with_text;
          out.notes.footnote_refs += converted->notes.footnote_refs;
          for (MarkdownPiece& piece : converted->pieces) {
            PieceResult pr;
            if (piece.target != kNoTarget) pr.label = cut_labels[piece.target];
            pr.prepared = prepare_markdown(piece.markdown);
            pr.first_heading = first_line_heading(pr.prepared);
            r.pieces.push_back(std::move(pr));
          }
          r.readable = true;
        }
        text = std::string();
      }
    } else {
      --r.uses_left;
      if (!book.charge(r.inflated)) return too_much();
    }
    if (!r.readable) {
      out.left_out.push_back({n, item_path, r.chosen.value_or(""), "unreadable", 0});
      if (r.uses_left == 0) {
        r = ItemResult();
        r.seen = true;
      }
      continue;
    }

    const std::string position_title = "Chapter " + std::to_string(n);
    for (std::size_t k = 0; k < r.pieces.size(); ++k) {
      PieceResult& piece = r.pieces[k];
      // Nothing stands before the first target when it starts the document.
      if (k == 0 && r.pieces.size() > 1 && unicode::trim(piece.prepared).empty()) continue;
      const std::optional<std::string>& label = k == 0 && !piece.label ? r.chosen : piece.label;
      std::string title;
      if (label && !unicode::trim(*label).empty()) title = *label;
      else if (piece.label && piece.first_heading && !piece.first_heading->empty()) title = *piece.first_heading;
      else title = position_title;
      std::optional<PieceResult::Body>& body = piece.bodies[heading_is_title(piece.first_heading, title) ? 1 : 0];
      if (!body) {
        std::string text = finish_markdown(piece.prepared, title);
        body.emplace();
        body->words = count_words(text);
        if (keep == ChapterBodies::Keep) body->text = std::make_shared<const std::string>(std::move(text));
      }
      const PieceResult::Body chosen_body = *body;
      // Named by an entry of the navigation (`label` is then the entry's), and not the book's
      // cover or title page (which the book marks, or names with the book's own title).
      const bool named_piece = (piece.label || (k == 0 && r.chosen_named)) && !(k == 0 && r.front_matter) &&
                               !(!out.title.empty() && heading_is_title(label, out.title));
      // The whole part's words, its first heading included: a named part holding only its
      // title (a part's title page) is a chapter with an empty body.
      const uint32_t all_words = count_words(piece.prepared);
      if (named_piece ? all_words == 0 : chosen_body.words < kMinChapterWords) {
        // The count shown is the one that decided.
        std::string reason = use.fixed          ? "fixed_layout"
                             : all_words > 0    ? "too_short"
                             : r.images > 0 && r.pieces.size() == 1 ? "image"
                                                : "no_text";
        // A title made from the position names nothing of the book: the file does.
        out.left_out.push_back(
            {n, item_path, title == position_title ? std::string() : title, std::move(reason), chosen_body.words});
        continue;
      }
      if (out.chapters.size() == limits.max_chapters)
        return fail(AppError::invalid_argument("EPUB has more than " + std::to_string(limits.max_chapters) + " chapters"));
      out.chapters.push_back({std::move(title), chosen_body.text, chosen_body.words, n});
    }
    if (r.uses_left == 0) {  // no later entry names the item
      r = ItemResult();
      r.seen = true;
    }
  }
  if (out.chapters.empty()) {
    std::string text = "EPUB contained no readable chapters";
    if (!out.left_out.empty()) text += ": " + left_out_summary(out.left_out);
    return fail(AppError::invalid_argument(text));
  }
  return out;
}

}  // namespace tamsel::epub_import
