#include "sys/trash.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "core/unique_fd.h"

namespace tamsel::sys {

namespace {

AppError trash_error(std::string text) { return AppError::trash(std::move(text)); }

// A folder of the user's trash, made 0700 when missing; its descriptor.
UniqueFd open_trash_folder(int parent, const char* name) {
  int made = ::mkdirat(parent, name, 0700);
  if (made != 0 && errno != EEXIST) return UniqueFd();
  if (made == 0 && !fs::sync_folder(parent)) return UniqueFd();
  return UniqueFd(::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The Path key of an info file: the absolute path, each byte outside the unreserved set
// and "/" written as %XX.
std::string escaped_path(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The name the entry takes in the trash: its own, then "{stem}.{n}{ext}" while an info file
// of that name exists. The info file is created here (O_EXCL), which reserves the name.
AppResult<std::pair<std::string, UniqueFd>> reserve_name(int info_dir, std::string_view name) {
  std::string stem(name);
  std::string ext;
  if (auto dot = stem.rfind('.'); dot != std::string::npos && dot != 0) {
    ext = stem.substr(dot);
    stem.resize(dot);
  }
  for (int n = 1; n < 10000; ++n) {
    std::string candidate = n == 1 ? std::string(name) : stem + "." + std::to_string(n) + ext;
    std::string info = candidate + ".trashinfo";
    UniqueFd fd(::openat(info_dir, info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd) return std::pair{std::move(candidate), std::move(fd)};
    if (errno != EEXIST) return fail(trash_error(std::strerror(errno)));
  }
  return fail(trash_error("no free name in the trash"));
}

AppResult<void> move_into_home_trash(const fs::Folder& dir, std::string_view name, int trash) {
  UniqueFd files = open_trash_folder(trash, "files");
  UniqueFd info = files ? open_trash_folder(trash, "info") : UniqueFd();
  if (!files || !info) return fail(trash_error(std::strerror(errno)));
  auto reserved = reserve_name(info.get(), name);
  if (!reserved) return fail(std::move(reserved.error()));
  auto [trashed, info_fd] = std::move(*reserved);
  std::error_code ec;
  std::filesystem::path original = std::filesystem::absolute(dir.full(name), ec);
  if (ec) original = dir.full(name);
  char when[32];
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &local);
  const std::string text = "[Trash Info]\nPath=" + escaped_path(original.string()) +
                           "\nDeletionDate=" + when + "\n";
  // The info file is on the disk before the entry moves: after a power cut an entry in
  // the trash always has the file that says where it came from.
  bool written = ::write(info_fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
  written = ::fsync(info_fd.get()) == 0 && written;
  written = ::close(info_fd.release()) == 0 && written;
  written = written && fs::sync_folder(info.get());
  const std::string info_name = trashed + ".trashinfo";
  if (!written) {
    ::unlinkat(info.get(), info_name.c_str(), 0);
    return fail(trash_error("could not write the trash's info file"));
  }
  if (::renameat(dir.fd(), std::string(name).c_str(), files.get(), trashed.c_str()) != 0) {
    int e = errno;
    ::unlinkat(info.get(), info_name.c_str(), 0);
    return fail(trash_error(std::strerror(e)));
  }
  if (auto s = fs::sync_folder(dir.fd()); !s) return fail(trash_error(s.error().text()));
  if (auto s = fs::sync_folder(files.get()); !s) return fail(trash_error(s.error().text()));
  return {};
}

}  // namespace

AppResult<void> move_to_trash(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  // g_file_trash never falls back to deleting: without a trash on the volume it fails
  // with G_IO_ERROR_NOT_SUPPORTED and the file stays where it is.
  gboolean ok = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (ok) return {};
  std::string text = error != nullptr && error->message != nullptr ? error->message : "the trash refused the file";
  if (error != nullptr) g_error_free(error);
  return fail(AppError::trash(std::move(text)));
}

AppResult<void> move_entry_to_trash(const fs::Folder& dir, std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
    return fail(trash_error("not a name in the folder: " + std::string(name)));
  const std::string entry(name);
  struct stat st {};
  if (::fstatat(dir.fd(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return fail(trash_error(std::strerror(errno)));
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return fail(trash_error("not a regular file: " + fs::path_text(dir.full(name))));

  // The user's trash: $XDG_DATA_HOME/Trash, as GLib finds the data folder.
  const std::filesystem::path data_home = g_get_user_data_dir();
  std::error_code ec;
  // A trash made here lasts with the folders that hold it.
  if (std::filesystem::create_directories(data_home / "Trash", ec)) {
    (void)fs::sync_folder(data_home);
    (void)fs::sync_folder(data_home.parent_path());
  }
  UniqueFd trash(::open((data_home / "Trash").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat trash_st {};
  if (trash && ::fstat(trash.get(), &trash_st) == 0 && trash_st.st_dev == st.st_dev)
    return move_into_home_trash(dir, name, trash.get());

  // Another volume: its trash is GIO's to find. The path is handed over only while it
  // still names the entry found through the folder's descriptor.
  const std::filesystem::path path = dir.full(name);
  struct stat by_path {};
  if (::lstat(path.c_str(), &by_path) != 0 || by_path.st_dev != st.st_dev || by_path.st_ino != st.st_ino)
    return fail(trash_error("the file changed while it was being moved to the trash: " + fs::path_text(path)));
  return move_to_trash(path);
}

}  // namespace tamsel::sys
