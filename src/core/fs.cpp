#include "core/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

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

AppResult<void> write_atomic(const std::filesystem::path& path, std::string_view data,
                             const WriteOptions& options) {
  if (options.create_parents && path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(AppError::io_code(ec));
  }
  const std::filesystem::path tmp = options.temp_path.value_or(temp_sibling(path));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, options.mode.value_or(0666));
  if (fd < 0) return fail(AppError::io_errno(errno));
  // The mode given at creation is reduced by the umask, and an existing temporary file
  // keeps its old mode: set it explicitly.
  if (options.mode && ::fchmod(fd, *options.mode) != 0) {
    int e = errno;
    ::close(fd);
    return fail(AppError::io_errno(e));
  }
  if (auto r = write_all(fd, data); !r) {
    ::close(fd);
    return r;
  }
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return fail(AppError::io_errno(e));
  }
  if (::close(fd) != 0) return fail(AppError::io_errno(errno));
  if (std::rename(tmp.c_str(), path.c_str()) != 0) return fail(AppError::io_errno(errno));
  return {};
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
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return fail(AppError::io_errno(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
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
