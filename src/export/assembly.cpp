#include <fcntl.h>
#include <unistd.h>
// Assembly of the chapter list: the whole-project flavour (every chapter, wikilinks
// replaced by their labels) and the compiled flavour (filtered, with part headings and
// normalised scene breaks).
#include <sys/stat.h>

#include <algorithm>

#include "core/folder.h"
#include "core/fs.h"
#include "core/regex.h"
#include "core/unicode.h"
#include "core/unique_fd.h"
#include "export/export.h"
#include "export/markdown.h"
#include "project/structure_walk.h"

namespace tamsel::exporter {
namespace {

const regex::Regex& wikilink_regex() {
  static const regex::Regex re =
      *regex::Regex::compile(R"(\[\[([^\[\]\n|]+)(?:\|([^\[\]\n]+))?\]\])");
  return re;
}

// Whether the chapter `name` may be read beneath the book: it is there and reached
// without a link, or it is missing (and reads as empty).
bool reachable(const fs::Folder& book, const std::string& name) {
  auto probe = book.open_at(name, O_PATH);
  if (probe) {
    const UniqueFd opened(*probe);  // only looked for, never read
    return true;
  }
  return probe.error().kind() != AppError::Kind::InvalidArgument;
}

// With `parts`, each part's heading goes before its chapters (none for a part left empty).
// Without `parts`, every chapter stands at depth 0.
void collect(const fs::Folder& book, const std::vector<project::StructureNode>& nodes,
             std::vector<ExportChapterFile>& out, bool parts = false) {
  project::walk_structure(
      nodes,
      [&](const project::ChapterNode& ch, unsigned depth) {
        auto name = project::chapter_name(book, ch.file);
        if (!name || !reachable(book, *name)) return;
        out.push_back({ch.title, book.full(*name), std::move(*name), false, parts ? depth : 0});
      },
      [&](const project::PartNode& part, unsigned depth, const auto& below) {
        if (!parts) {
          below();
          return;
        }
        out.push_back({part.title, book.path(), {}, true, depth});
        const std::size_t mark = out.size();
        below();
        if (out.size() == mark) out.pop_back();
      });
}

// The chapter's text, or empty when it does not exist (or is not reached without a link). A
// chapter that cannot be read (its bytes not UTF-8, say) stops the export with its name, when
// the reason does not give it already.
AppResult<std::string> read_if_present(const fs::Folder& book, const std::string& name) {
  auto st = book.stat(name);
  if (!st || !*st) return std::string();
  auto text = book.read_text(name, fs::caps::kChapter);
  if (!text && text.error().kind() == AppError::Kind::InvalidArgument) return std::string();
  if (!text && text.error().kind() == AppError::Kind::Io && text.error().text().find(name) == std::string::npos)
    return fail(AppError::io(name + ": " + text.error().text()));
  return text;
}

// True when the line (without its line feed) is a scene-break mark with optional white
// space around it: three "*" or three "#" with white space between them, or three or
// more "-".
bool is_mark_line(std::string_view line) {
  std::u32string cps;
  for (auto c : unicode::code_points(line)) {
    if (!unicode::is_white_space(c.cp)) cps.push_back(c.cp);
    else if (!cps.empty() && cps.back() != U' ') cps.push_back(U' ');
  }
  // `cps` now holds the marks with single blanks where white space stood between them.
  std::u32string marks;
  for (char32_t c : cps)
    if (c != U' ') marks.push_back(c);
  if (marks == U"***" || marks == U"###") return true;
  if (marks.size() >= 3 && std::all_of(marks.begin(), marks.end(), [](char32_t c) { return c == U'-'; })) {
    // Hyphens must touch: no white space between them.
    std::u32string inner = cps;
    while (!inner.empty() && inner.back() == U' ') inner.pop_back();
    return inner.find(U' ') == std::u32string::npos;
  }
  return false;
}

// Every scene-break line written "* * *"; the lines of fenced code stay as written.
std::string replace_mark_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  std::optional<detail::CodeFence> fence;
  while (true) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (fence) {
      if (std::string_view bare = line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
          detail::closes_code_fence(bare, *fence))
        fence.reset();
      out += line;
    } else if (is_mark_line(line)) {
      out += "* * *";
    } else {
      fence = detail::code_fence(line);
      out += line;
    }
    if (nl == std::string_view::npos) break;
    out += '\n';
    pos = nl + 1;
  }
  return out;
}

void flatten(const std::vector<project::StructureNode>& nodes,
             const std::optional<std::vector<project::ChapterStatus>>& statuses,
             const std::set<std::string>* files, std::vector<CompileEntry>& out) {
  project::walk_structure(
      nodes,
      [&](const project::ChapterNode& ch, unsigned depth) {
        if (statuses && !statuses->empty() &&
            std::find(statuses->begin(), statuses->end(), ch.status) == statuses->end())
          return;
        if (files && !files->contains(ch.file)) return;
        out.push_back({ch.title, ch.file, depth});
      },
      [&](const project::PartNode& part, unsigned depth, const auto& below) {
        out.push_back({"Part: " + part.title, std::nullopt, depth});
        const std::size_t mark = out.size();
        below();
        if (out.size() == mark) out.pop_back();
      });
}

}  // namespace

std::vector<ExportChapterFile> collect_export_chapters(const fs::Folder& book,
                                                       const std::vector<project::StructureNode>& nodes) {
  std::vector<ExportChapterFile> out;
  collect(book, nodes, out);
  return out;
}

std::vector<ExportChapterFile> collect_export_entries(const fs::Folder& book,
                                                      const std::vector<project::StructureNode>& nodes) {
  std::vector<ExportChapterFile> out;
  collect(book, nodes, out, true);
  return out;
}

AppResult<std::string> read_export_chapter(const fs::Folder& book, const ExportChapterFile& file) {
  return read_if_present(book, file.name);
}

std::string resolve_wikilinks(std::string_view text) {
  if (text.find("[[") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  auto r = wikilink_regex().for_each(text, [&](const regex::Captures& caps) {
    auto whole = caps.whole();
    out.append(text.substr(copied, whole.start - copied));
    if (caps.group(2))
      out.append(unicode::trim(caps.text(2)));
    else
      out.append(unicode::trim(caps.text(1)));
    copied = whole.end;
    return true;
  });
  // The pattern has no nested repetition, so no limit can be hit on valid text; should
  // the engine refuse anyway, the text stays as written.
  if (!r) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

namespace {

// Every chapter of a source, read in order; the first failure ends the reading.
AppResult<std::vector<ExportChapter>> read_all(const ChapterSource& source) {
  std::vector<ExportChapter> out;
  out.reserve(source.count);
  for (std::size_t i = 0; i < source.count; ++i) {
    auto chapter = source.get(i);
    if (!chapter) return std::unexpected(chapter.error());
    out.push_back(std::move(*chapter));
  }
  return out;
}

}  // namespace

AppResult<std::vector<ExportChapter>> load_export_texts(const fs::Folder& book,
                                                        const std::vector<ExportChapterFile>& files) {
  return read_all(export_chapter_source(book, files));
}

AppResult<std::optional<CompileCollection>> select_compile_collection(
    const project::Project& project, const std::optional<CompileOptions>& options) {
  if (!options || !options->collection_id) return std::optional<CompileCollection>();
  std::string_view id = unicode::trim(*options->collection_id);
  if (id.empty()) return std::optional<CompileCollection>();
  for (const auto& c : project.collections) {
    if (c.id == id) {
      CompileCollection chosen;
      chosen.files.insert(c.files.begin(), c.files.end());
      chosen.name = c.name;
      return std::optional<CompileCollection>(std::move(chosen));
    }
  }
  return std::unexpected(AppError::invalid_argument("collection not found: " + std::string(id)));
}

std::vector<CompileEntry> flatten_compile_entries(
    const std::vector<project::StructureNode>& nodes,
    const std::optional<std::vector<project::ChapterStatus>>& statuses,
    const std::set<std::string>* collection_files) {
  std::vector<CompileEntry> out;
  flatten(nodes, statuses, collection_files, out);
  return out;
}

AppResult<std::string> read_compile_text(const fs::Folder& book, const CompileEntry& entry) {
  if (!entry.file) return std::string();
  auto name = project::chapter_name(book, *entry.file);
  if (!name) return std::string();
  auto text = read_if_present(book, *name);
  if (!text) return std::unexpected(text.error());
  std::string normal = detail::crlf_to_lf(replace_mark_lines(*text));
  return std::string(unicode::trim(normal));
}

AppResult<std::vector<ExportChapter>> load_compile_texts(const fs::Folder& book, const std::vector<CompileEntry>& entries) {
  return read_all(compile_chapter_source(book, entries));
}

ChapterSource ChapterSource::of(const std::vector<ExportChapter>& chapters) {
  return {chapters.size(), [&chapters](std::size_t i) -> AppResult<ExportChapter> { return chapters[i]; }};
}

ChapterSource export_chapter_source(const fs::Folder& book, const std::vector<ExportChapterFile>& files) {
  return {files.size(), [&book, &files](std::size_t i) -> AppResult<ExportChapter> {
            if (files[i].part) return ExportChapter{files[i].title, {}, true, files[i].depth};
            auto text = read_export_chapter(book, files[i]);
            if (!text) return std::unexpected(text.error());
            return ExportChapter{files[i].title, resolve_wikilinks(*text), false, files[i].depth};
          }};
}

ChapterSource compile_chapter_source(const fs::Folder& book, const std::vector<CompileEntry>& entries) {
  return {entries.size(), [&book, &entries](std::size_t i) -> AppResult<ExportChapter> {
            auto text = read_compile_text(book, entries[i]);
            if (!text) return std::unexpected(text.error());
            return ExportChapter{entries[i].title, std::move(*text), !entries[i].file.has_value(), entries[i].depth};
          }};
}

}  // namespace tamsel::exporter
