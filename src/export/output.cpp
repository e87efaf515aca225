// The output file write (through the safe writer), the ZIP archive written entry by entry, and the XML text helpers.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <deque>

#include "core/folder.h"
#include "core/fs.h"
#include "core/unicode.h"
#include "export/markdown.h"
#include "export/output_file.h"
#include "export/xml.h"
#include "export/zip.h"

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

// ---------------------------------------------------------------------------------------
// The ZIP archive.

namespace {

// 2024-01-01 00:00 as DOS time and date: the one time of every entry, so that the same book
// gives the same archive.
constexpr uint16_t kDosTime = 0;
constexpr uint16_t kDosDate = ((2024 - 1980) << 9) | (1 << 5) | 1;
// The fastest deflate level: a book's text shrinks nearly as well, at a third of the time.
constexpr int kZipLevel = 1;

void put16(std::string& o, uint32_t v) {
  o += static_cast<char>(v & 0xFF);
  o += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& o, uint32_t v) {
  put16(o, v & 0xFFFF);
  put16(o, v >> 16);
}

// An entry's general-purpose flags: its name marked UTF-8 when it is not ASCII, and with
// `descriptor` its sizes and checksum in a data descriptor after its data.
uint16_t entry_flags(std::string_view name, bool descriptor = false) {
  const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return static_cast<uint16_t>((ascii ? 0 : 0x0800) | (descriptor ? 0x0008 : 0));
}

// The fields a local header and a central directory record share, from the version needed
// to extract to the extra field's length.
void entry_fields(std::string& o, uint16_t flags, uint16_t method, uint32_t c, uint64_t csize, uint64_t usize,
                  std::size_t name_size) {
  put16(o, 20);
  put16(o, flags);
  put16(o, method);
  put16(o, kDosTime);
  put16(o, kDosDate);
  put32(o, c);
  put32(o, static_cast<uint32_t>(csize));
  put32(o, static_cast<uint32_t>(usize));
  put16(o, static_cast<uint32_t>(name_size));
  put16(o, 0);
}

}  // namespace

struct ZipBuilder::State {
  Sink sink;
  std::string buffer;        // bytes not yet given to the sink
  std::string directory;     // the central directory's records so far
  uint64_t offset = 0;       // bytes of the archive so far
  std::size_t entries = 0;
  z_stream z{};
  bool z_ok = false;
  bool failed = false;
  // The entry being written in pieces.
  bool open = false;
  std::string name;
  uint64_t start = 0;
  uint32_t crc = 0;
  uint64_t in = 0, out = 0;

  AppResult<void> emit(std::string_view bytes) {
    buffer.append(bytes);
    offset += bytes.size();
    if (buffer.size() >= (std::size_t{1} << 16)) return flush();
    return {};
  }
  AppResult<void> flush() {
    if (buffer.empty()) return {};
    auto w = sink(buffer);
    buffer.clear();
    if (!w) failed = true;
    return w;
  }
  AppResult<void> too_large() {
    failed = true;
    return std::unexpected(AppError::other("the archive is too large for a ZIP file without ZIP64"));
  }
  // The local header; sizes and checksum zero when a data descriptor follows the data.
  AppResult<void> local_header(std::string_view entry, uint16_t flags, uint16_t method, uint32_t c, uint64_t csize,
                               uint64_t usize) {
    if (entries >= 0xFFFF || offset >= 0xFFFFFFFFu || csize >= 0xFFFFFFFFu || usize >= 0xFFFFFFFFu) return too_large();
    std::string h;
    h.reserve(30 + entry.size());
    put32(h, 0x04034b50);
    entry_fields(h, flags, method, c, csize, usize, entry.size());
    h += entry;
    return emit(h);
  }
  void directory_record(std::string_view entry, uint16_t flags, uint16_t method, uint32_t c, uint64_t csize,
                        uint64_t usize, uint64_t at) {
    std::string& d = directory;
    put32(d, 0x02014b50);
    put16(d, 20);  // made by
    entry_fields(d, flags, method, c, csize, usize, entry.size());
    put16(d, 0);  // comment length
    put16(d, 0);  // disk
    put16(d, 0);  // internal attributes
    put32(d, 0);  // external attributes
    put32(d, static_cast<uint32_t>(at));
    d += entry;
    ++entries;
  }
  // Deflates `data` into the archive (the whole input when `finish`).
  AppResult<void> deflate_into(std::string_view data, bool finish) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    char chunk[1 << 15];
    while (true) {
      z.next_out = reinterpret_cast<Bytef*>(chunk);
      z.avail_out = sizeof chunk;
      const int rc = ::deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) {
        failed = true;
        return std::unexpected(AppError::other("deflate failed"));
      }
      const std::size_t n = sizeof chunk - z.avail_out;
      out += n;
      if (auto e = emit(std::string_view(chunk, n)); !e) return e;
      if (finish ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) break;
    }
    return {};
  }
};

ZipBuilder::ZipBuilder(Sink sink) : s_(std::make_unique<State>()) {
  s_->sink = std::move(sink);
  s_->buffer.reserve(std::size_t{1} << 17);
  s_->z_ok = deflateInit2(&s_->z, kZipLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

ZipBuilder::~ZipBuilder() {
  if (s_->z_ok) deflateEnd(&s_->z);
}

AppResult<void> ZipBuilder::add(std::string_view name, std::string_view data, bool stored) {
  State& s = *s_;
  if (s.failed || s.open || !s.z_ok) return std::unexpected(AppError::other("the archive cannot take another entry"));
  const uint16_t flags = entry_flags(name);
  const uint32_t c = static_cast<uint32_t>(crc32(crc32(0L, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()),
                                                  static_cast<uInt>(data.size())));
  const uint64_t at = s.offset;
  if (stored) {
    if (auto h = s.local_header(name, flags, 0, c, data.size(), data.size()); !h) return h;
    if (auto e = s.emit(data); !e) return e;
    s.directory_record(name, flags, 0, c, data.size(), data.size(), at);
    return {};
  }
  // Deflated whole first: the header before the data holds its size.
  std::string packed(deflateBound(&s.z, static_cast<uLong>(data.size())), '\0');
  if (deflateReset(&s.z) != Z_OK) return std::unexpected(AppError::other("deflate failed"));
  s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.z.avail_in = static_cast<uInt>(data.size());
  s.z.next_out = reinterpret_cast<Bytef*>(packed.data());
  s.z.avail_out = static_cast<uInt>(packed.size());
  if (::deflate(&s.z, Z_FINISH) != Z_STREAM_END) return std::unexpected(AppError::other("deflate failed"));
  packed.resize(s.z.total_out);
  if (auto h = s.local_header(name, flags, 8, c, packed.size(), data.size()); !h) return h;
  if (auto e = s.emit(packed); !e) return e;
  s.directory_record(name, flags, 8, c, packed.size(), data.size(), at);
  return {};
}

AppResult<void> ZipBuilder::begin_entry(std::string_view name) {
  State& s = *s_;
  if (s.failed || s.open || !s.z_ok) return std::unexpected(AppError::other("the archive cannot take another entry"));
  if (deflateReset(&s.z) != Z_OK) return std::unexpected(AppError::other("deflate failed"));
  s.open = true;
  s.name = name;
  s.start = s.offset;
  s.crc = static_cast<uint32_t>(crc32(0L, nullptr, 0));
  s.in = s.out = 0;
  return s.local_header(name, entry_flags(name, true), 8, 0, 0, 0);
}

AppResult<void> ZipBuilder::write_entry(std::string_view data) {
  State& s = *s_;
  if (s.failed || !s.open) return std::unexpected(AppError::other("no entry is open"));
  s.crc = static_cast<uint32_t>(
      crc32(s.crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  s.in += data.size();
  return s.deflate_into(data, false);
}

AppResult<void> ZipBuilder::end_entry() {
  State& s = *s_;
  if (s.failed || !s.open) return std::unexpected(AppError::other("no entry is open"));
  if (auto d = s.deflate_into({}, true); !d) return d;
  s.open = false;
  if (s.in >= 0xFFFFFFFFu || s.out >= 0xFFFFFFFFu) return s.too_large();
  std::string descriptor;
  put32(descriptor, 0x08074b50);
  put32(descriptor, s.crc);
  put32(descriptor, static_cast<uint32_t>(s.out));
  put32(descriptor, static_cast<uint32_t>(s.in));
  if (auto e = s.emit(descriptor); !e) return e;
  s.directory_record(s.name, entry_flags(s.name, true), 8, s.crc, s.out, s.in, s.start);
  return {};
}

AppResult<void> ZipBuilder::finish() {
  State& s = *s_;
  if (s.failed || s.open) return std::unexpected(AppError::other("the archive cannot be finished"));
  const uint64_t at = s.offset;
  if (at >= 0xFFFFFFFFu || s.directory.size() >= 0xFFFFFFFFu) return s.too_large();
  std::string end;
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, static_cast<uint32_t>(s.entries));
  put16(end, static_cast<uint32_t>(s.entries));
  put32(end, static_cast<uint32_t>(s.directory.size()));
  put32(end, static_cast<uint32_t>(at));
  put16(end, 0);
  std::string directory = std::move(s.directory);
  if (auto e = s.emit(directory); !e) return e;
  if (auto e = s.emit(end); !e) return e;
  return s.flush();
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
