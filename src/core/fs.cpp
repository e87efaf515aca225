#include "core/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "core/unicode.h"

namespace tamsel::fs {

namespace {

AppResult<void> write_all(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(AppError::io_errno(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::filesystem::path temp_sibling(const std::filesystem::path& path) {
  std::filesystem::path tmp = path;
  std::string ext = path.extension().string();
  if (ext.empty())
    tmp += ".tmp";
  else
    tmp.replace_extension(ext.substr(1) + ".tmp");
  return tmp;
}

AppResult<AtomicFile> AtomicFile::open(const std::filesystem::path& path,
                                       const WriteOptions& options) {
  if (options.create_parents && path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(AppError::io_code(ec));
  }
  std::filesystem::path tmp = options.temp_path.value_or(temp_sibling(path));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, options.mode.value_or(0666));
  if (fd < 0) return fail(AppError::io_errno(errno));
  // The mode given at creation is reduced by the umask, and an existing temporary file
  // keeps its old mode: set it explicitly.
  if (options.mode && ::fchmod(fd, *options.mode) != 0) {
    int e = errno;
    ::close(fd);
    return fail(AppError::io_errno(e));
  }
  return AtomicFile(path, std::move(tmp), fd);
}

AtomicFile::AtomicFile(AtomicFile&& o) noexcept
    : path_(std::move(o.path_)), tmp_(std::move(o.tmp_)), fd_(std::exchange(o.fd_, -1)) {}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
}

AppResult<void> AtomicFile::append(std::string_view data) {
  if (fd_ < 0) return fail(AppError::io_errno(EBADF));
  return write_all(fd_, data);
}

AppResult<void> AtomicFile::commit() {
  if (fd_ < 0) return fail(AppError::io_errno(EBADF));
  int fd = std::exchange(fd_, -1);
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return fail(AppError::io_errno(e));
  }
  if (::close(fd) != 0) return fail(AppError::io_errno(errno));
  if (std::rename(tmp_.c_str(), path_.c_str()) != 0) return fail(AppError::io_errno(errno));
  return {};
}

AppResult<void> write_atomic(const std::filesystem::path& path, std::string_view data,
                             const WriteOptions& options) {
  auto f = AtomicFile::open(path, options);
  if (!f) return fail(std::move(f.error()));
  if (auto r = f->append(data); !r) return r;
  return f->commit();
}

AppResult<bool> write_new(const std::filesystem::path& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return fail(AppError::io_errno(errno));
  }
  auto r = write_all(fd, data);
  if (::close(fd) != 0 && r) return fail(AppError::io_errno(errno));
  if (!r) return fail(r.error());
  return true;
}

AppResult<void> write_direct(const std::filesystem::path& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(AppError::io_errno(errno));
  auto r = write_all(fd, data);
  if (::close(fd) != 0 && r) return fail(AppError::io_errno(errno));
  return r;
}

AppResult<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(AppError::io_errno(errno));
  // A regular file is read straight into a buffer of its size (one allocation, no
  // regrowth); whatever the size said, reading goes on until the end of the file.
  std::string out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t used = 0;
  char buf[65536];
  while (true) {
    const bool direct = used < out.size();
    ssize_t n = direct ? ::read(fd, out.data() + used, out.size() - used)
                       : ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return fail(AppError::io_errno(e));
    }
    if (n == 0) break;
    if (direct) {
      used += static_cast<std::size_t>(n);
    } else {
      out.append(buf, static_cast<std::size_t>(n));
      used = out.size();
    }
  }
  ::close(fd);
  out.resize(used);
  return out;
}

AppResult<std::string> read_text(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return bytes;
  if (!unicode::is_valid_utf8(*bytes)) return fail(AppError::io("stream did not contain valid UTF-8"));
  return bytes;
}

std::string path_text(const std::filesystem::path& path) {
  return unicode::decode_lossy(path.native());
}

}  // namespace tamsel::fs
