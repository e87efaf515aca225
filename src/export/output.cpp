// The output file write (through the safe writer), the in-memory ZIP archive over libzip, and the XML text helpers.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdlib>
#include <deque>

#include "core/folder.h"
#include "core/fs.h"
#include "core/unicode.h"
#include "export/internal.h"

namespace tamsel::exporter::detail {

namespace {

#ifdef TAMSEL_TEST_BUILD
// A test stops the writer where its first byte would go: "kill" ends the process there as
// a kill -9 would; "wait:{file}" makes "{file}.ready" and waits until {file} exists.
void stop_at_first_write() {
  const char* how = std::getenv("TAMSEL_TEST_EXPORT_FIRST_WRITE");
  if (!how) return;
  std::string_view h(how);
  if (h == "kill") ::raise(SIGKILL);
  if (h.starts_with("wait:")) {
    const std::string go(h.substr(5));
    (void)fs::write_new(go + ".ready", "");
    for (int i = 0; i < 120000 && ::access(go.c_str(), F_OK) != 0; ++i) ::usleep(1000);
  }
}
#else
void stop_at_first_write() {}
#endif

}  // namespace

MemoryGivenBack::~MemoryGivenBack() { ::malloc_trim(0); }

AppResult<OutputFile> open_output_file(const OutputTarget& target) {
  if (target.folder) {
    // A name in a folder already open: looked at, cleaned and written through its
    // descriptor only.
    const fs::Folder& dir = *target.folder;
    auto st = dir.stat(target.name);
    if (!st) return std::unexpected(st.error());
    if (*st && S_ISLNK((*st)->st_mode)) return std::unexpected(AppError::io_errno(ELOOP));
    if (*st && S_ISDIR((*st)->st_mode)) return std::unexpected(AppError::io_errno(EISDIR));
    dir.remove_stale_temp_files();
    auto file = dir.atomic_file(target.name, {.create_parents = false});
    if (!file) return std::unexpected(file.error());
    return OutputFile(std::move(*file));
  }
  const std::filesystem::path& path = target.path;
  // A link or a folder at the output name is refused as it always was: the new file is
  // renamed over regular files only.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return std::unexpected(AppError::io_errno(ELOOP));
    if (S_ISDIR(st.st_mode)) return std::unexpected(AppError::io_errno(EISDIR));
  } else if (errno != ENOENT) {
    return std::unexpected(AppError::io_errno(errno));
  }
  // What an export killed midway left behind goes before the next one.
  if (path.has_parent_path()) fs::remove_stale_temp_files(path.parent_path());
  auto file = fs::AtomicFile::open(path, {.create_parents = false});
  if (!file) return std::unexpected(file.error());
  return OutputFile(std::move(*file));
}

AppResult<void> OutputFile::write(std::string_view bytes) {
  if (!started_) {
    started_ = true;
    stop_at_first_write();
  }
  return file_.append(bytes);
}

AppResult<void> OutputFile::commit() { return file_.commit(); }

AppResult<void> write_output_file(const OutputTarget& path, std::string_view bytes) {
  auto file = open_output_file(path);
  if (!file) return std::unexpected(file.error());
  if (auto w = file->write(bytes); !w) return w;
  return file->commit();
}

struct ZipBuilder::State {
  zip_source_t* source = nullptr;
  zip_t* archive = nullptr;
  // Entry data must live until the archive is closed.
  std::deque<std::string> data;
};

ZipBuilder::ZipBuilder() : s_(std::make_unique<State>()) {
  zip_error_t err;
  zip_error_init(&err);
  s_->source = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (s_->source) {
    zip_source_keep(s_->source);
    s_->archive = zip_open_from_source(s_->source, ZIP_TRUNCATE, &err);
  }
  if (!s_->archive) error_ = zip_error_strerror(&err);
  zip_error_fini(&err);
}

ZipBuilder::~ZipBuilder() {
  if (s_->archive) zip_discard(s_->archive);
  if (s_->source) zip_source_free(s_->source);
}

bool ZipBuilder::add(std::string_view name, std::string data, bool stored) {
  if (!s_->archive) return false;
  s_->data.push_back(std::move(data));
  const std::string& d = s_->data.back();
  zip_source_t* src = zip_source_buffer(s_->archive, d.data(), d.size(), 0);
  if (!src) {
    error_ = zip_strerror(s_->archive);
    return false;
  }
  zip_int64_t idx = zip_file_add(s_->archive, std::string(name).c_str(), src, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    error_ = zip_strerror(s_->archive);
    zip_source_free(src);
    return false;
  }
  // A fixed time keeps the archive the same for the same book.
  zip_file_set_mtime(s_->archive, static_cast<zip_uint64_t>(idx), 1704067200, 0);
  // The fastest deflate level: a book's text shrinks nearly as well, at a third of the time.
  int rc = stored ? zip_set_file_compression(s_->archive, idx, ZIP_CM_STORE, 0)
                  : zip_set_file_compression(s_->archive, idx, ZIP_CM_DEFLATE, 1);
  if (rc != 0) {
    error_ = zip_strerror(s_->archive);
    return false;
  }
  return true;
}

std::expected<std::string, std::string> ZipBuilder::finish() {
  if (!s_->archive) return std::unexpected(error_);
  if (zip_close(s_->archive) != 0) {
    std::string msg = zip_strerror(s_->archive);
    zip_discard(s_->archive);
    s_->archive = nullptr;
    return std::unexpected(msg);
  }
  s_->archive = nullptr;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(s_->source, &st) != 0 || zip_source_open(s_->source) != 0)
    return std::unexpected(std::string(zip_error_strerror(zip_source_error(s_->source))));
  std::string out(static_cast<std::size_t>(st.size), '\0');
  zip_int64_t n = zip_source_read(s_->source, out.data(), out.size());
  zip_source_close(s_->source);
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size)
    return std::unexpected(std::string("could not read the archive back"));
  return out;
}

std::string_view trim_block(std::string_view text) {
  text = unicode::trim_start(text);
  // From the end while the bytes are ASCII (a byte below 0x80 is a character of its own,
  // never part of a longer one): a block mostly ends in one. Only a block that ends in a
  // longer character is read through from its start.
  std::size_t end = text.size();
  while (end > 0 && static_cast<unsigned char>(text[end - 1]) < 0x80) {
    const char c = text[end - 1];
    if (c != ' ' && (c < '\t' || c > '\r')) return text.substr(0, end);
    --end;
  }
  return unicode::trim_end(text.substr(0, end));
}

std::string crlf_to_lf(std::string_view text) {
  if (text.find('\r') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

namespace {
bool xml_char(char32_t c) {
  if (c == 0x9 || c == 0xA || c == 0xD) return true;
  if (c < 0x20) return false;
  if (c == 0xFFFE || c == 0xFFFF) return false;
  return true;
}
// Any byte that can start a character XML refuses: a C0 control, or EF (U+FFFE/FFFF).
bool maybe_dirty(std::string_view text) {
  for (unsigned char b : text)
    if ((b < 0x20 && b != 0x9 && b != 0xA && b != 0xD) || b == 0xEF) return true;
  return false;
}
}  // namespace

std::string xml_clean(std::string_view text) {
  if (!maybe_dirty(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (auto c : unicode::code_points(text))
    if (xml_char(c.cp)) out.append(text.substr(c.offset, c.size));
  return out;
}

void xml_escape_into(std::string_view text, std::string& out) {
  std::string cleaned;
  if (maybe_dirty(text)) {
    cleaned = xml_clean(text);
    text = cleaned;
  }
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* rep;
    switch (text[i]) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '"': rep = "&quot;"; break;
      default: continue;
    }
    out.append(text, start, i - start);
    out += rep;
    start = i + 1;
  }
  out.append(text, start, std::string_view::npos);
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  xml_escape_into(text, out);
  return out;
}

}  // namespace tamsel::exporter::detail
