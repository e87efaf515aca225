// The export and compile commands: read the project, assemble the chapter list, make the
// exports folder, name the file and hand the list to the writer of the chosen format.
// Markdown and plain text are written here, streaming one chapter at a time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "core/fs.h"
#include "core/time_text.h"
#include "core/unicode.h"
#include "book/book.h"
#include "export/export.h"
#include "export/markdown.h"
#include "export/output_file.h"

namespace tamsel::exporter {
namespace {

namespace stdfs = std::filesystem;

// An output file with an 8 KiB buffer in front of it.
class BufferedFile {
 public:
  explicit BufferedFile(detail::OutputFile file) : file_(std::move(file)) { buf_.reserve(kSize); }
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  AppResult<void> write(std::string_view data) {
    if (buf_.size() + data.size() > kSize) {
      if (auto r = flush(); !r) return r;
      if (data.size() >= kSize) return file_.write(data);
    }
    buf_.append(data);
    return {};
  }

  AppResult<void> flush() {
    if (buf_.empty()) return {};
    auto r = file_.write(buf_);
    buf_.clear();
    return r;
  }

  // Flushes and puts the file in place of the output name, reporting both. Dropped
  // without it, the file is not put in place.
  AppResult<void> commit() {
    if (auto r = flush(); !r) return r;
    return file_.commit();
  }

 private:
  static constexpr std::size_t kSize = 8192;

  detail::OutputFile file_;
  std::string buf_;
};

// Makes `<project>/.tamsel/exports` and `.tamsel` when missing, beneath the book's folder:
// a symbolic link in place of `.tamsel` or `exports` is refused (Io), since writing
// through it would put the export, or overwrite a file, outside the project; the export is
// then written through the folder's own descriptor. The project folder itself may be
// reached through links.
AppResult<fs::Folder> make_output_folder(const fs::Folder& book) {
  auto own = book.duplicate();
  if (!own) return std::unexpected(own.error());
  fs::Folder dir = std::move(*own);
  for (const char* name : {".tamsel", "exports"}) {
    auto st = dir.stat(name);
    if (!st) return std::unexpected(st.error());
    if (*st && S_ISLNK((*st)->st_mode))
      return std::unexpected(AppError::io("refusing to write through a symbolic link: " + fs::path_text(dir.full(name))));
    if (*st && !S_ISDIR((*st)->st_mode)) return std::unexpected(AppError::io_errno(ENOTDIR));
    auto next = dir.folder(name, fs::Create::Yes);
    if (!next) {
      if (next.error().kind() == AppError::Kind::InvalidArgument)
        return std::unexpected(AppError::io("refusing to write through a symbolic link: " + fs::path_text(dir.full(name))));
      return std::unexpected(next.error());
    }
    dir = std::move(*next);
  }
  return dir;
}

enum class Format { Md, Txt, Pdf, Docx, Epub };

std::optional<Format> parse_format(std::string_view f) {
  if (f == "md") return Format::Md;
  if (f == "txt") return Format::Txt;
  if (f == "pdf") return Format::Pdf;
  if (f == "docx") return Format::Docx;
  if (f == "epub") return Format::Epub;
  return std::nullopt;
}

// The body of a Markdown or plain-text entry: trailing white space removed.
std::string_view body_of(std::string_view text) { return unicode::trim_end(text); }

// The body below the entry's title: a first line that is a heading repeating the title,
// alone in its block, is left out with the blank lines after it (the entry's own heading
// shows the title, as in the other formats).
std::string_view body_below_title(std::string_view text, std::string_view title) {
  std::string_view body = body_of(text);
  std::size_t at = 0;
  auto line_at = [&](std::size_t from, std::size_t& next) {
    std::size_t nl = body.find('\n', from);
    next = nl == std::string_view::npos ? body.size() : nl + 1;
    std::string_view line = body.substr(from, (nl == std::string_view::npos ? body.size() : nl) - from);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
  };
  std::size_t next = 0;
  std::string_view line;
  while (at < body.size() && unicode::trim(line = line_at(at, next)).empty()) at = next;
  if (at >= body.size() || !detail::heading_repeats_title(unicode::trim(line), title)) return body;
  std::size_t rest = next;
  if (rest < body.size() && !unicode::trim(line_at(rest, next)).empty()) return body;  // the block goes on
  while (rest < body.size() && unicode::trim(line_at(rest, next)).empty()) rest = next;
  return body.substr(rest);
}

// A plain-text entry's body: as written, but for the marks of its quotations, lists and
// code fences, which go (their lines stay).
std::string plain_body(std::string_view body) {
  if (body.find_first_of(">`~-*+0123456789 \t") == std::string_view::npos) return std::string(body);
  const std::string text = detail::crlf_to_lf(body);
  const detail::MdDocument doc(text);
  if (!doc.has_containers()) return std::string(body);
  return detail::plain_lines(doc.blocks());
}

// An entry's body below its heading in Markdown or plain text, and the blank line after it.
std::string entry_body(bool md, std::string_view text, std::string_view title) {
  const std::string_view body = body_below_title(text, title);
  return (md ? std::string(body) : plain_body(body)) + "\n\n";
}

std::string extension(Format f) {
  switch (f) {
    case Format::Md: return ".md";
    case Format::Txt: return ".txt";
    case Format::Pdf: return ".pdf";
    case Format::Docx: return ".docx";
    case Format::Epub: return ".epub";
  }
  return "";
}

// Writes a Markdown or plain-text file: the head, then the piece of each entry, each made
// only when its turn comes. A piece that fails ends the write: the earlier file of that
// name, if any, stays as it was.
AppResult<ExportReply> stream_text(const OutputTarget& out, std::string_view head, std::size_t count,
                                   const std::function<AppResult<std::string>(std::size_t)>& piece) {
  auto opened = detail::open_output_file(out);
  if (!opened) return std::unexpected(opened.error());
  BufferedFile file(std::move(*opened));
  if (auto r = file.write(head); !r) return std::unexpected(r.error());
  for (std::size_t i = 0; i < count; ++i) {
    auto p = piece(i);
    if (!p) return std::unexpected(p.error());
    if (auto r = file.write(*p); !r) return std::unexpected(r.error());
    detail::report_progress(i + 1, count);
  }
  if (auto r = file.commit(); !r) return std::unexpected(r.error());
  return ExportReply{out.path.string(), {}};
}

// A written file whose reader draws its characters itself: none is missing.
AppResult<std::vector<char32_t>> drawn_by_reader(AppResult<void> written) {
  if (!written) return std::unexpected(written.error());
  return std::vector<char32_t>{};
}

ExportReply reply_of(const OutputTarget& out, const std::vector<char32_t>& missing) {
  ExportReply reply{out.path.string(), {}};
  reply.missing_characters.reserve(missing.size());
  for (char32_t cp : missing) reply.missing_characters.push_back(unicode::to_utf8(cp));
  return reply;
}

// Which book a writer sets: the whole-project export or the compiled manuscript.
enum class Flavour { Export, Manuscript };

// The one place a DOCX, EPUB or PDF finds its writer: the book's chapters handed to the
// writer of the format and flavour, each chapter read when its turn comes (a chapter that
// cannot be read leaves the file as it was).
AppResult<ExportReply> write_book_file(Format fmt, Flavour flavour, const OutputTarget& out,
                                       const project::Project& project, const ChapterSource& chapters,
                                       const std::optional<std::string>& page_size) {
  const bool a4 = page_size_is_a4(page_size);
  const bool whole = flavour == Flavour::Export;
  AppResult<std::vector<char32_t>> written;
  if (fmt == Format::Docx) {
    written = drawn_by_reader(whole ? build_export_docx(out, project.title, chapters,
                                                        DocxOptions{project.author, project.language})
                                    : build_docx(out, project.title, project.author, chapters, project.language));
  } else if (fmt == Format::Epub) {
    written = drawn_by_reader(
        build_epub(out, project.title, project.author, chapters, EpubOptions{project.language, ""}));
  } else if (whole) {
    written = write_export_pdf(out, project.title, project.author, project.created, chapters, a4, project.language);
  } else {
    written = write_pdf(out, project.title, project.author, project.created, chapters, a4, project.language);
  }
  if (!written) return std::unexpected(written.error());
  return reply_of(out, *written);
}

// The progress sink of the export running on this thread.
struct Meter {
  const std::function<void(std::size_t, std::size_t)>* fn = nullptr;
  timetext::SystemTime start{}, last{};
  bool started = false;
};
thread_local Meter t_meter;

}  // namespace

namespace detail {

ProgressScope::ProgressScope(const std::function<void(std::size_t, std::size_t)>& fn) {
  t_meter = Meter{fn ? &fn : nullptr, timetext::now(), {}, false};
}
ProgressScope::~ProgressScope() { t_meter = Meter{}; }

void report_progress(std::size_t done, std::size_t total) {
  Meter& m = t_meter;
  if (!m.fn) return;
  const auto now = timetext::now();
  // Nothing for an export done within a second; then a step at most every 200 ms, and
  // the last one always (once reports have begun).
  if (now - m.start < std::chrono::seconds(1)) return;
  if (m.started && done < total && now - m.last < std::chrono::milliseconds(200)) return;
  m.started = true;
  m.last = now;
  (*m.fn)(done, total);
}

}  // namespace detail

std::string export_slug(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (auto c : unicode::code_points(text)) {
    char32_t cp = c.cp;
    if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
        cp == '-' || cp == '_')
      out += static_cast<char>(cp);
    else if (c.valid && unicode::is_white_space(cp))
      out += '-';
  }
  if (out.empty()) return "export";
  // Only ASCII is kept, so any byte is a character boundary.
  if (out.size() > project::kMaxSlugBytes) out.resize(project::kMaxSlugBytes);
  return out;
}

bool page_size_is_a4(const std::optional<std::string>& page_size) {
  std::string s = page_size.value_or("us-letter");
  for (char& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return s == "a4";
}

namespace {

// The export of the book whose folder is `book`: its project file, its chapters and the
// output folder all reached beneath that one handle.
AppResult<ExportReply> export_from(const fs::Folder& book, const std::string& format,
                                   const std::optional<std::string>& page_size, const ExportProgress& progress) {
  // Last to go: the memory the export's buffers held goes back to the system.
  detail::MemoryGivenBack give_back;
  detail::ProgressScope scope(progress);
  auto project = project::read_project(book);
  if (!project) return std::unexpected(project.error());
  auto fmt = parse_format(format);
  // The EPUB's navigation holds the book's parts, each with its chapters below it.
  auto files = fmt == Format::Epub ? collect_export_entries(book, project->structure)
                                   : collect_export_chapters(book, project->structure);
  auto folder = make_output_folder(book);
  if (!folder) return std::unexpected(folder.error());
  const std::string slug = export_slug(project->title);
  if (!fmt) return std::unexpected(AppError::invalid_argument("unsupported export format: " + format));

  const OutputTarget out(*folder, slug + extension(*fmt));
  if (*fmt == Format::Md || *fmt == Format::Txt) {
    const bool md = *fmt == Format::Md;
    return stream_text(out, md ? "# " + project->title + "\n\n" : project->title + "\n\n", files.size(),
                       [&](std::size_t i) -> AppResult<std::string> {
                         auto text = read_export_chapter(book, files[i]);
                         if (!text) return std::unexpected(text.error());
                         return (md ? "## " : "") + files[i].title + "\n\n" +
                                entry_body(md, resolve_wikilinks(*text), files[i].title);
                       });
  }

  return write_book_file(*fmt, Flavour::Export, out, *project, export_chapter_source(book, files), page_size);
}

AppResult<ExportReply> compile_from(const fs::Folder& book, const std::string& format,
                                    const std::optional<CompileOptions>& options,
                                    const std::optional<std::string>& page_size, const ExportProgress& progress) {
  // Last to go: the memory the export's buffers held goes back to the system.
  detail::MemoryGivenBack give_back;
  detail::ProgressScope scope(progress);
  auto project = project::read_project(book);
  if (!project) return std::unexpected(project.error());
  auto collection = select_compile_collection(*project, options);
  if (!collection) return std::unexpected(collection.error());
  std::optional<std::vector<project::ChapterStatus>> statuses;
  if (options) statuses = options->include_statuses;
  auto entries = flatten_compile_entries(project->structure, statuses,
                                         *collection ? &(*collection)->files : nullptr);
  auto folder = make_output_folder(book);
  if (!folder) return std::unexpected(folder.error());
  std::string base = export_slug(project->title);
  if (*collection) base += "-" + export_slug((*collection)->name);
  // The two slugs together are cut as one, so that the name still fits with its ending.
  if (base.size() > project::kMaxSlugBytes) base.resize(project::kMaxSlugBytes);
  base += "-manuscript";
  auto fmt = parse_format(format);
  if (!fmt)
    return std::unexpected(AppError::invalid_argument("unsupported manuscript format: " + format));
  std::string_view author = unicode::trim(project->author);

  const OutputTarget out(*folder, base + extension(*fmt));
  if (*fmt == Format::Md || *fmt == Format::Txt) {
    const bool md = *fmt == Format::Md;
    std::string head;
    if (md) {
      head = "# " + project->title + "\n\n";
      if (!author.empty()) head += "**By " + std::string(author) + "**\n\n";
      head += "---\n\n";
    } else {
      head = project->title + "\n";
      if (!author.empty()) head += "By " + std::string(author) + "\n";
      head += "\n" + std::string(60, '=') + "\n\n";
    }
    return stream_text(out, head, entries.size(), [&](std::size_t i) -> AppResult<std::string> {
      auto text = read_compile_text(book, entries[i]);
      if (!text) return std::unexpected(text.error());
      return (md ? "## " + entries[i].title + "\n\n" : entries[i].title + "\n" + std::string(60, '-') + "\n\n") +
             entry_body(md, *text, entries[i].title);
    });
  }

  return write_book_file(*fmt, Flavour::Manuscript, out, *project, compile_chapter_source(book, entries), page_size);
}

}  // namespace

AppResult<ExportReply> export_project(const book::Book& book, const std::string& format,
                                      const std::optional<std::string>& page_size, const ExportProgress& progress) {
  return export_from(book.folder(), format, page_size, progress);
}

AppResult<ExportReply> compile_manuscript(const book::Book& book, const std::string& format,
                                          const std::optional<CompileOptions>& options,
                                          const std::optional<std::string>& page_size,
                                          const ExportProgress& progress) {
  return compile_from(book.folder(), format, options, page_size, progress);
}

}  // namespace tamsel::exporter
