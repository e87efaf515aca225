// Which documents of a book become chapters, their titles, and the text passes around the
// HTML-to-Markdown conversion. The passes are linear scans that match exactly what their
// patterns (given in each comment) match: a backtracking engine takes quadratic time on
// many unfinished openings (a document of "&lt;a x" runs for minutes).
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/unicode.h"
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
  std::string trimmed(unicode::trim(text));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::string prepare_markdown(std::string_view markdown) {
  const std::string text = remove_tags(remove_comments(markdown));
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
      return std::string(unicode::trim(trimmed));
    }
    if (nl == std::string_view::npos) break;
    i = nl + 1;
  }
  return std::nullopt;
}

bool heading_is_title(const std::optional<std::string>& heading, std::string_view title) {
  return heading && equal_ascii_ci(*heading, unicode::trim(title));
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
  return static_cast<uint32_t>(project::count_whitespace_words(text));
}

namespace {

// What one manifest item gave, kept while later spine entries name the item again: the
// item is read and converted once, and each further entry is counted against the cap on
// unpacked bytes as if it were read again.
struct ItemResult {
  bool seen = false;
  std::size_t inflated = 0;  // bytes its reading inflated
  bool readable = false;
  std::optional<std::string> chosen;   // the table-of-contents label or the first heading
  std::string prepared;                // the converted text before its title-dependent steps
  std::optional<std::string> first_heading;  // the heading its first line holds
  std::size_t uses_left = 0;                 // later spine entries naming the item
  // The finished bodies: [0] keeps the first line, [1] drops it as the title's repeat.
  struct Body {
    std::shared_ptr<const std::string> text;
    uint32_t words = 0;
  };
  std::optional<Body> bodies[2];
};

}  // namespace

AppResult<ImportedBook> parse_epub(const std::string& path, const Limits& limits, ChapterBodies keep) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0)
    return fail(AppError::invalid_argument("EPUB file does not exist: " + path));
  if (!S_ISREG(st.st_mode)) return fail(AppError::invalid_argument("not a regular file: " + path));
  const int fd = open_book_file(path);
  if (fd < 0) return fail(AppError::invalid_argument("not a valid EPUB: Can't open file"));
  // What was opened may have been swapped for something else since the stat.
  if (struct stat opened{}; ::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return fail(AppError::invalid_argument("not a regular file: " + path));
  }
  auto opened = EpubBook::open(fd, limits);
  if (!opened) return fail(AppError::invalid_argument("not a valid EPUB: " + opened.error()));
  EpubBook& book = *opened;

  ImportedBook out;
  out.title = epub_metadata_value(book.metadata(), "title").value_or("");
  out.author = epub_metadata_value(book.metadata(), "creator").value_or("");
  out.language = epub_metadata_value(book.metadata(), "language").value_or("en");
  out.description = epub_metadata_value(book.metadata(), "description").value_or("");

  // Top-level entries only; a later entry for the same document replaces the label.
  std::vector<std::pair<std::string, std::string>> labels;
  std::unordered_map<std::string, std::size_t> label_index;
  for (const TocEntry& entry : book.toc()) {
    if (entry.target.empty()) continue;
    std::string key(strip_fragment(entry.target));
    auto [it, added] = label_index.try_emplace(key, labels.size());
    if (added)
      labels.emplace_back(key, entry.label);
    else
      labels[it->second].second = entry.label;
  }

  // The item path of each spine entry (none when it names no item), and how often each
  // path is named.
  std::vector<const std::string*> spine_paths;
  spine_paths.reserve(book.spine().size());
  std::unordered_map<std::string, ItemResult> items;
  for (const std::string& id : book.spine()) {
    auto item = book.manifest().find(id);
    if (item == book.manifest().end() || item->second.path.empty()) {
      spine_paths.push_back(nullptr);
      continue;
    }
    spine_paths.push_back(&item->second.path);
    auto [it, added] = items.try_emplace(item->second.path);
    if (!added) ++it->second.uses_left;
  }
  auto too_much = [&]() -> AppResult<ImportedBook> {
    return fail(AppError::invalid_argument("not a valid EPUB: " + book.overrun_text()));
  };

  std::size_t n = 0;
  for (const std::string* item_path : spine_paths) {
    ++n;
    if (!item_path) continue;
    ItemResult& r = items.find(*item_path)->second;
    if (!r.seen) {
      r.seen = true;
      // Read, title, convert; the document's text and its Markdown go once converted.
      auto text = book.read_text(*item_path, limits.max_document_bytes);
      r.inflated = book.last_inflated();
      if (!text) {
        if (text.error() == ReadFailure::TooMuch) return too_much();
      } else {
        if (auto it = label_index.find(std::string(strip_fragment(*item_path))); it != label_index.end()) {
          r.chosen = labels[it->second].second;
        } else {
          const std::string_view name = file_name(strip_fragment(*item_path));
          bool from_toc = false;
          for (const auto& [key, label] : labels) {
            if (file_name(key) == name) {
              r.chosen = label;
              from_toc = true;
              break;
            }
          }
          if (!from_toc) r.chosen = first_heading_title(*text);
        }
        auto markdown = html_to_markdown(remove_elements(*text), limits.max_html_depth, limits.max_html_tree_bytes);
        text = std::string();
        if (markdown) {
          r.prepared = prepare_markdown(*markdown);
          r.first_heading = first_line_heading(r.prepared);
          r.readable = true;
        }
      }
    } else {
      --r.uses_left;
      if (!book.charge(r.inflated)) return too_much();
    }
    if (!r.readable) continue;

    std::string title = (!r.chosen || unicode::trim(*r.chosen).empty()) ? "Chapter " + std::to_string(n) : *r.chosen;
    std::optional<ItemResult::Body>& body = r.bodies[heading_is_title(r.first_heading, title) ? 1 : 0];
    if (!body) {
      std::string text = finish_markdown(r.prepared, title);
      body.emplace();
      body->words = count_words(text);
      if (keep == ChapterBodies::Keep) body->text = std::make_shared<const std::string>(std::move(text));
    }
    ItemResult::Body chosen_body = *body;
    if (r.uses_left == 0) {  // no later entry names the item
      r = ItemResult();
      r.seen = true;
    }
    if (chosen_body.words < 20) continue;
    if (out.chapters.size() == limits.max_chapters)
      return fail(AppError::invalid_argument("EPUB has more than " + std::to_string(limits.max_chapters) + " chapters"));
    out.chapters.push_back({std::move(title), std::move(chosen_body.text), chosen_body.words});
  }
  if (out.chapters.empty())
    return fail(AppError::invalid_argument("EPUB contained no readable chapters"));
  return out;
}

}  // namespace tamsel::epub_import
