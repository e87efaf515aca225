// Writing the book to one file: the export and compile commands, the assembly of the
// chapter list they hand on, and the Markdown, plain-text, EPUB, DOCX and PDF writers.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/app_error.h"
#include "core/folder.h"
#include "core/json.h"
#include "project/project.h"

namespace tamsel::book {
class Book;
}

namespace tamsel::exporter {

// ---------------------------------------------------------------------------------------
// The chapter list every writer receives.

// One entry of an export: a heading and a body, in structure order.
struct ExportChapter {
  std::string title;
  std::string text;
  // A part's heading (its text is empty).
  bool part = false;
  // The parts it stands in (0: none), for the EPUB's navigation.
  unsigned depth = 0;
  bool operator==(const ExportChapter&) const = default;
};

// Where an export's file is written: a path (its folder opened by path, as for any folder
// outside a book), or a name in a folder already open (a book's exports folder, opened
// beneath the book so that nothing swapped in on the way can send the file elsewhere).
struct OutputTarget {
  OutputTarget(const std::filesystem::path& p) : path(p) {}  // NOLINT: a path is a target
  OutputTarget(const fs::Folder& dir, std::string file) : path(dir.full(file)), folder(&dir), name(std::move(file)) {}
  std::filesystem::path path;
  const fs::Folder* folder = nullptr;
  std::string name;
};

// A chapter of the whole-project export before its file is read: its file is read beneath
// the book's folder handle, never reopened by a path.
struct ExportChapterFile {
  std::string title;
  std::filesystem::path path;  // for messages: the book's folder joined with `name`
  std::string name;            // below the book's folder
  bool part = false;           // a part's heading (no file), as collect_export_entries gives it
  unsigned depth = 0;          // the parts it stands in
  bool operator==(const ExportChapterFile&) const = default;
};

// A chapter or part heading of the compiled manuscript before its file is read.
struct CompileEntry {
  std::string title;
  std::optional<std::string> file;  // as stored; none for a part heading
  unsigned depth = 0;               // the parts it stands in
  bool operator==(const CompileEntry&) const = default;
};

// The filters of compile_manuscript.
struct CompileOptions {
  std::optional<std::vector<project::ChapterStatus>> include_statuses;
  std::optional<std::string> collection_id;
  std::optional<std::string> preset;  // accepted, no effect on the output
  bool operator==(const CompileOptions&) const = default;
};

// The chosen collection: its file set and its name.
struct CompileCollection {
  std::set<std::string> files;
  std::string name;
};

// Every chapter below the nodes (parts walked in place) whose file resolves inside the
// book, beneath its folder; the others are left out.
std::vector<ExportChapterFile> collect_export_chapters(const fs::Folder& book,
                                                       const std::vector<project::StructureNode>& nodes);

// The same with each part's heading before its chapters (a part with none left out), each
// entry's depth the parts it stands in: the entries of the EPUB's nested navigation.
std::vector<ExportChapterFile> collect_export_entries(const fs::Folder& book,
                                                      const std::vector<project::StructureNode>& nodes);

// The chapter file's text, read beneath the book's folder; empty when it does not exist;
// Io when it cannot be read or is not UTF-8.
AppResult<std::string> read_export_chapter(const fs::Folder& book, const ExportChapterFile& file);

// Every [[target]] replaced by the trimmed target, every [[target|label]] by the trimmed label.
std::string resolve_wikilinks(std::string_view text);

// Every chapter's text as read_export_chapter reads it, its wikilinks resolved.
AppResult<std::vector<ExportChapter>> load_export_texts(const fs::Folder& book,
                                                        const std::vector<ExportChapterFile>& files);

// The chapters a writer sets, handed over one at a time in order: `count` of them, `get`
// giving the i-th (a source over files reads each only then, so the book is never held
// whole). A writer stops at the first that fails, and its file is then not put in place.
struct ChapterSource {
  ChapterSource(std::size_t n, std::function<AppResult<ExportChapter>(std::size_t)> fn)
      : count(n), get(std::move(fn)) {}
  std::size_t count;
  std::function<AppResult<ExportChapter>(std::size_t)> get;
  // Over a list in memory (each chapter handed over as a copy).
  static ChapterSource of(const std::vector<ExportChapter>& chapters);
};
// Over the whole-project export's files: each read beneath the book's folder (which outlives
// the source) and its wikilinks resolved when asked.
ChapterSource export_chapter_source(const fs::Folder& book, const std::vector<ExportChapterFile>& files);

// No collection when no id (or a blank one) is given; InvalidArgument
// "collection not found: {id}" when the trimmed id names none.
AppResult<std::optional<CompileCollection>> select_compile_collection(
    const project::Project& project, const std::optional<CompileOptions>& options);

// Part headings ("Part: {}") and the chapters that pass both filters, in structure order;
// a part heading stays only when a chapter below it stays.
std::vector<CompileEntry> flatten_compile_entries(
    const std::vector<project::StructureNode>& nodes,
    const std::optional<std::vector<project::ChapterStatus>>& statuses,
    const std::set<std::string>* collection_files);

// Beneath a book's folder handle, opened once for the whole export. read_compile_text: the
// entry's text with scene-break lines written "* * *", CRLF made LF, and outer white space
// removed; empty for a part, a file that does not resolve or a missing file.
// compile_chapter_source: over the compiled manuscript's entries, each text read and
// normalised when asked.
AppResult<std::string> read_compile_text(const fs::Folder& book, const CompileEntry& entry);
AppResult<std::vector<ExportChapter>> load_compile_texts(const fs::Folder& book,
                                                         const std::vector<CompileEntry>& entries);
// The source over the entries read beneath the handle (which outlives the source).
ChapterSource compile_chapter_source(const fs::Folder& book, const std::vector<CompileEntry>& entries);

// ---------------------------------------------------------------------------------------
// The commands.

// The file-name slug: ASCII letters, digits, "-" and "_" kept, each white-space character
// one "-", everything else dropped; "export" when nothing is left; cut to
// project::kMaxSlugBytes so that the file name fits.
std::string export_slug(std::string_view text);

// True for a page size that is "a4" after lowering ASCII letters (no trimming).
bool page_size_is_a4(const std::optional<std::string>& page_size);

// How far an export has come: entries written of the total. Called on the export's own
// thread, only once the export has run for a second (by the process clock), then at most
// five times a second and once with done == total at the end.
using ExportProgress = std::function<void(std::size_t done, std::size_t total)>;

// What an export answers: the written file's path and the characters its PDF draws as
// the replacement mark, no face having them (each once, in the order first drawn, at most
// 100); none for the other formats, which leave drawing to their readers.
struct ExportReply {
  std::string path;
  std::vector<std::string> missing_characters;  // one character each, UTF-8
};

// export_project {projectPath, format, pageSize?} and compile_manuscript {projectPath,
// format, options?, pageSize?}: the written file's path. On an open book: its project
// file, its chapters and the output folder reached beneath its folder handle.
AppResult<ExportReply> export_project(const book::Book& book, const std::string& format,
                                      const std::optional<std::string>& page_size, const ExportProgress& progress = {});
AppResult<ExportReply> compile_manuscript(const book::Book& book, const std::string& format,
                                          const std::optional<CompileOptions>& options,
                                          const std::optional<std::string>& page_size,
                                          const ExportProgress& progress = {});

// ---------------------------------------------------------------------------------------
// EPUB.

struct EpubOptions {
  // The language of the book; "en" when blank.
  std::string language;
  // The book identifier; a fresh random UUID when empty.
  std::string uuid;
};

// "&", "<", ">" and '"' escaped; characters that XML 1.0 cannot hold are dropped.
std::string escape_xhtml(std::string_view text);

// The XHTML content of one chapter page between its heading and "</body>": its blocks
// (detail::MdDocument) as paragraphs, headings, scene breaks, blockquote, pre and code,
// and ul or ol (with its start) elements. With the page's
// title, a first block that is a heading equal to it (case and surrounding white space
// aside) is left out, so the title stands once on the page. A paragraph or heading whose
// first strong character runs the other way from the page (`page_rtl`) carries its own dir.
std::string render_epub_blocks(std::string_view text,
                               std::optional<std::string_view> page_title = std::nullopt,
                               bool page_rtl = false);

AppResult<void> build_epub(const OutputTarget& path, std::string_view title,
                           std::string_view author, const std::vector<ExportChapter>& chapters,
                           const EpubOptions& options = {});
AppResult<void> build_epub(const OutputTarget& path, std::string_view title, std::string_view author,
                           const ChapterSource& chapters, const EpubOptions& options = {});

// The archive bytes build_epub writes.
AppResult<std::string> build_epub_bytes(std::string_view title, std::string_view author,
                                        const std::vector<ExportChapter>& chapters,
                                        const EpubOptions& options = {});

// A random version-4 UUID in its 36-character form.
std::string random_uuid();

// ---------------------------------------------------------------------------------------
// DOCX.

// What the document's properties and styles say of the book beside its title.
struct DocxOptions {
  std::string_view author;    // the core properties' creator; no author paragraph
  std::string_view language;  // a language tag; none when blank
};

AppResult<void> build_export_docx(const OutputTarget& path, std::string_view title,
                                  const std::vector<ExportChapter>& chapters,
                                  const DocxOptions& options = {});
AppResult<void> build_export_docx(const OutputTarget& path, std::string_view title, const ChapterSource& chapters,
                                  const DocxOptions& options = {});
AppResult<void> build_docx(const OutputTarget& path, std::string_view title,
                           std::string_view author, const std::vector<ExportChapter>& chapters,
                           std::string_view language = {});
AppResult<void> build_docx(const OutputTarget& path, std::string_view title, std::string_view author,
                           const ChapterSource& chapters, std::string_view language = {});

// ---------------------------------------------------------------------------------------
// PDF.

// `language`: the book's language tag; it chooses the system faces and the forms a face
// draws (Chinese or Japanese forms of Han characters). Answers the characters drawn as
// the replacement mark, no face having them: each once, in the order first drawn, at
// most 100. The chapters are read from their source on several threads at once (each
// once, any of them possibly after one that failed); a chapter that fails ends the export.
AppResult<std::vector<char32_t>> write_export_pdf(const OutputTarget& path, std::string_view title,
                                                  std::string_view author, std::string_view created,
                                                  const ChapterSource& chapters, bool a4,
                                                  std::string_view language = {});
AppResult<std::vector<char32_t>> write_pdf(const OutputTarget& path, std::string_view title,
                                           std::string_view author, std::string_view created,
                                           const ChapterSource& chapters, bool a4,
                                           std::string_view language = {});
AppResult<std::vector<char32_t>> write_export_pdf(const OutputTarget& path, std::string_view title,
                                                  std::string_view author, std::string_view created,
                                                  const std::vector<ExportChapter>& chapters, bool a4,
                                                  std::string_view language = {});
AppResult<std::vector<char32_t>> write_pdf(const OutputTarget& path, std::string_view title,
                                           std::string_view author, std::string_view created,
                                           const std::vector<ExportChapter>& chapters, bool a4,
                                           std::string_view language = {});

// Today's local date (the process clock) as in "March 5, 2024", English month names.
std::string long_date_today();

// Width in points of the text set in the regular or bold face at `size` points.
float text_width_pt(std::string_view text, float size, bool bold);

// The text's words broken into lines no wider than `max_width_mm` (a word wider than
// that stays alone on its line).
std::vector<std::string> wrap_words(std::string_view text, float size, float max_width_mm,
                                    bool bold);

}  // namespace tamsel::exporter

namespace tamsel::json {

template <>
struct Record<exporter::CompileOptions> {
  using T = exporter::CompileOptions;
  static constexpr std::string_view name = "CompileOptions";
  static constexpr bool seq_defaults = true;
  static constexpr auto fields =
      std::tuple{field("include_statuses", &T::include_statuses),
                 field("collection_id", &T::collection_id), field("preset", &T::preset)};
};

template <>
struct Record<exporter::ExportReply> {
  using T = exporter::ExportReply;
  static constexpr std::string_view name = "ExportReply";
  static constexpr auto fields =
      std::tuple{required("path", &T::path), required("missing_characters", &T::missing_characters)};
};

}  // namespace tamsel::json
