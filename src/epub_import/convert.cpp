// Which documents of a book become chapters, their titles, and the text passes around the
// HTML-to-Markdown conversion. The passes are linear scans that match exactly what their
// patterns (given in each comment) match: a backtracking engine takes quadratic time on
// many unfinished openings (a document of "&lt;a x" runs for minutes).
#include <sys/stat.h>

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

// The lines of a text: each ends at a line feed, which goes with a carriage return just
// before it; a final line feed starts no further line.
std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t nl = s.find('\n', i);
    if (nl == std::string_view::npos) {
      lines.push_back(s.substr(i));
      break;
    }
    std::string_view line = s.substr(i, nl - i);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    i = nl + 1;
  }
  return lines;
}

bool only_of(std::string_view trimmed, char mark) {
  for (unicode::CodePoint c : unicode::code_points(trimmed))
    if (c.cp != static_cast<char32_t>(mark) && !unicode::is_white_space(c.cp)) return false;
  return true;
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

std::string clean_markdown(std::string_view markdown, std::string_view title) {
  std::string text = remove_tags(remove_comments(markdown));

  std::string joined;
  {
    bool first = true;
    for (std::string_view line : split_lines(text)) {
      if (!first) joined += '\n';
      first = false;
      if (unicode::trim(line) == "\\") continue;
      joined += line;
    }
  }

  const std::string_view want = unicode::trim(title);
  std::vector<std::string> lines;
  bool tested = false;
  for (std::string_view line : split_lines(joined)) {
    std::string_view trimmed = unicode::trim(line);
    if (!tested && !trimmed.empty()) {
      tested = true;
      if (trimmed.starts_with('#')) {
        std::string_view heading = trimmed;
        while (heading.starts_with('#')) heading.remove_prefix(1);
        if (equal_ascii_ci(unicode::trim(heading), want)) continue;
      }
    }
    if (!trimmed.empty() && only_of(trimmed, '*'))
      lines.emplace_back("***");
    else if (!trimmed.empty() && only_of(trimmed, '-') && trimmed.size() >= 3)
      lines.emplace_back("***");
    else
      lines.emplace_back(line);
  }

  std::vector<std::string> kept;
  std::size_t blank_run = 0;
  for (std::string& line : lines) {
    if (unicode::trim(line).empty()) {
      if (++blank_run > 2) continue;
      kept.emplace_back();
    } else {
      blank_run = 0;
      kept.push_back(std::move(line));
    }
  }
  while (!kept.empty() && kept.back().empty()) kept.pop_back();

  std::string body;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) body += '\n';
    body += kept[i];
  }
  body += '\n';
  return body;
}

std::optional<std::string> document_to_markdown(std::string_view html, std::string_view title,
                                                std::size_t max_depth) {
  auto markdown = html_to_markdown(remove_elements(html), max_depth);
  if (!markdown) return std::nullopt;
  return clean_markdown(*markdown, title);
}

uint32_t count_words(std::string_view text) {
  return static_cast<uint32_t>(project::count_whitespace_words(text));
}

AppResult<ImportedBook> parse_epub(const std::string& path, const Limits& limits) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0)
    return fail(AppError::invalid_argument("EPUB file does not exist: " + path));
  auto opened = EpubBook::open(path, limits);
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

  std::size_t n = 0;
  for (const std::string& id : book.spine()) {
    ++n;
    auto item = book.manifest().find(id);
    if (item == book.manifest().end() || item->second.path.empty()) continue;
    const std::string& item_path = item->second.path;
    auto text = book.read_text(item_path, limits.max_document_bytes);
    if (!text) {
      if (text.error() == ReadFailure::TooMuch)
        return fail(AppError::invalid_argument("not a valid EPUB: " + book.overrun_text()));
      continue;
    }

    std::optional<std::string> chosen;
    bool from_toc = false;
    if (auto it = label_index.find(std::string(strip_fragment(item_path))); it != label_index.end()) {
      chosen = labels[it->second].second;
      from_toc = true;
    } else {
      const std::string_view name = file_name(strip_fragment(item_path));
      for (const auto& [key, label] : labels) {
        if (file_name(key) == name) {
          chosen = label;
          from_toc = true;
          break;
        }
      }
    }
    if (!from_toc) chosen = first_heading_title(*text);
    std::string title = (!chosen || unicode::trim(*chosen).empty()) ? "Chapter " + std::to_string(n)
                                                                     : std::move(*chosen);

    auto body = document_to_markdown(*text, title, limits.max_html_depth);
    if (!body) continue;
    if (count_words(*body) < 20) continue;
    out.chapters.push_back({std::move(title), std::move(*body)});
  }
  if (out.chapters.empty())
    return fail(AppError::invalid_argument("EPUB contained no readable chapters"));
  return out;
}

}  // namespace tamsel::epub_import
