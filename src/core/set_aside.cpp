#include "core/set_aside.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/fs.h"

namespace tamsel::fs {

namespace {

std::filesystem::path copy_name(const std::filesystem::path& file, int number) {
  std::filesystem::path copy = file;
  copy.replace_extension(number == 0 ? std::string("bak") : std::to_string(number) + ".bak");
  return copy;
}

AppError errno_error(int err) { return AppError::io_code(std::error_code(err, std::generic_category())); }

// Renames without replacing what is there; where the file system has no such rename, a
// hard link and an unlink do the same, and failing that a plain rename after a look.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

AppResult<std::filesystem::path> set_aside(const std::filesystem::path& file, AsideCopies copies,
                                           std::optional<mode_t> mode) {
  std::filesystem::path copy;
  if (copies == AsideCopies::Last) {
    copy = copy_name(file, 0);
    if (::rename(file.c_str(), copy.c_str()) != 0) return fail(errno_error(errno));
  } else {
    for (int number = 1;; ++number) {
      copy = copy_name(file, number);
      int err = rename_no_replace(file, copy);
      if (err == 0) break;
      if (err != EEXIST || number == 100000) return fail(errno_error(err));
    }
  }
  if (mode) (void)::chmod(copy.c_str(), *mode);
  // The move lasts once the folder is synced (a power cut would otherwise bring the
  // damaged file back under its own name, or lose it).
  (void)sync_folder(file.has_parent_path() ? file.parent_path() : std::filesystem::path("."));
  return copy;
}

}  // namespace tamsel::fs
