#include "core/fs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/folder.h"
#include "core/unicode.h"
#include "core/unique_fd.h"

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

namespace {

std::string unique_part() {
  static std::atomic<uint64_t> counter{0};
  uint32_t random = 0;
  if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random)
    random = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lx-%lx-%08x", static_cast<unsigned long>(::getpid()),
                static_cast<unsigned long>(counter.fetch_add(1)), random);
  return buf;
}

}  // namespace

std::filesystem::path unique_temp_name(const std::filesystem::path& form) {
  std::string name = form.filename().string();
  std::string tail;
  if (name.size() > 4 && name.ends_with(".tmp")) {
    tail = ".tmp";
    name.resize(name.size() - 4);
  }
  // The unique part goes before the last extension; a name that only starts with a dot
  // has none.
  std::string ext;
  auto dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) {
    ext = name.substr(dot);
    name.resize(dot);
  }
  return form.parent_path() / (name + "." + unique_part() + ext + tail);
}

namespace {

// Where the unique part of a temporary name ("{stem}.{pid}-{n}-{random}{ext}.tmp") stands
// (from its first character to the dot before it, both excluded: [dot + 1, end)), and the
// process id it names; nothing when the name has no unique part.
struct UniquePiece {
  std::size_t dot = 0;
  std::size_t end = 0;
  pid_t pid = 0;
};
std::optional<UniquePiece> unique_piece(std::string name) {
  if (!name.ends_with(".tmp")) return std::nullopt;
  name.resize(name.size() - 4);
  // The unique part is the last dotted piece that has the form of one: it stands before the
  // extension, or last when the name had none.
  std::size_t end = name.size();
  for (int pieces = 0; pieces < 2 && end != std::string::npos && end > 0; ++pieces) {
    std::size_t dot = name.rfind('.', end - 1);
    if (dot == std::string::npos) return std::nullopt;
    std::string_view piece(name.data() + dot + 1, end - dot - 1);
    std::size_t d1 = piece.find('-');
    std::size_t d2 = d1 == std::string_view::npos ? d1 : piece.find('-', d1 + 1);
    auto hex = [](std::string_view t) {
      return !t.empty() && t.size() <= 16 &&
             t.find_first_not_of("0123456789abcdef") == std::string_view::npos;
    };
    if (d2 != std::string_view::npos && piece.find('-', d2 + 1) == std::string_view::npos &&
        hex(piece.substr(0, d1)) && hex(piece.substr(d1 + 1, d2 - d1 - 1)) &&
        hex(piece.substr(d2 + 1)) && d1 <= 8) {
      return UniquePiece{dot, end, static_cast<pid_t>(std::stoul(std::string(piece.substr(0, d1)), nullptr, 16))};
    }
    end = dot;
  }
  return std::nullopt;
}

std::optional<pid_t> temp_name_pid(const std::string& name) {
  auto piece = unique_piece(name);
  if (!piece) return std::nullopt;
  return piece->pid;
}

bool process_runs(pid_t pid) {
  if (pid <= 0) return false;
  if (pid == ::getpid()) return true;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// A file system that keeps no locks answers a lock request so.
bool locks_unsupported(int error) { return error == EINVAL || error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS; }

}  // namespace

std::optional<std::string> temp_name_form(const std::string& name) {
  auto piece = unique_piece(name);
  if (!piece) return std::nullopt;
  return name.substr(0, piece->dot) + name.substr(piece->end);
}

void hold_writer_lock(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // An open file description's lock: held by the descriptor, whatever the process's pid
  // namespace, and seen by every process of the machine (and, on a network file system
  // that keeps locks, of the others). A file system without locks writes all the same.
  (void)::fcntl(fd, F_OFD_SETLK, &lock);
}

WriterState temp_file_writer(int dir_fd, const std::string& name) {
  UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return errno == ENOENT ? WriterState::Gone : WriterState::Unknown;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return WriterState::Unknown;
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd.get(), F_OFD_GETLK, &lock) == 0) return lock.l_type == F_UNLCK ? WriterState::Gone : WriterState::Writing;
  if (!locks_unsupported(errno)) return WriterState::Unknown;
  // Where the file system keeps no locks, the process id in the name is all there is.
  auto pid = temp_name_pid(name);
  if (!pid) return WriterState::Unknown;
  return process_runs(*pid) ? WriterState::Writing : WriterState::Gone;
}

AppResult<bool> remove_regular_file(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return fail(AppError::io_errno(errno));
  }
  if (!S_ISREG(st.st_mode)) return fail(AppError::io("not a regular file: " + path_text(path)));
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return false;
    return fail(AppError::io_errno(errno));
  }
  return true;
}

namespace {

// Removes the temporary files of `dir` whose writer has certainly let go of them (see
// temp_file_writer); with `unnamed_too`, also those with no unique part at all (the older
// fixed temporary names). Without `unnamed_too` a chapter's temporary file ("*.md.tmp")
// stays too: it may hold a text kept nowhere else, which the book's opening keeps in the
// history before it removes it.
void remove_temp_files_of_the_dead(const Folder& dir, bool unnamed_too) {
  auto entries = dir.list();
  if (!entries) return;
  for (const auto& e : *entries) {
    if (e.type != FolderEntry::Type::Regular || !e.name.ends_with(".tmp")) continue;
    if (!unnamed_too && e.name.ends_with(".md.tmp")) continue;
    // A name made by this process stays, whatever its lock says.
    auto pid = temp_name_pid(e.name);
    if (!pid ? !unnamed_too : *pid == ::getpid() || temp_file_writer(dir.fd(), e.name) != WriterState::Gone) continue;
    // unlinkat in this folder's descriptor: a name swapped for a link meanwhile removes
    // the link, never what it points at.
    (void)::unlinkat(dir.fd(), e.name.c_str(), 0);
  }
}

}  // namespace

void Folder::remove_stale_temp_files() const { remove_temp_files_of_the_dead(*this, true); }

void Folder::remove_dead_writers_temp_files() const { remove_temp_files_of_the_dead(*this, false); }

void remove_stale_temp_files(const std::filesystem::path& folder) {
  // The folder itself, opened by path: the parent folder of a name inside it.
  auto dir = open_parent_folder(folder / "x", false);
  if (dir) dir->remove_stale_temp_files();
}

AppResult<void> sync_folder(int dir_fd) {
  // fsync needs a descriptor that is really open (a folder handle is O_PATH): the folder
  // is opened again through the descriptor itself, never by path.
  UniqueFd dir(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return fail(AppError::io_errno(errno));
  while (::fsync(dir.get()) != 0) {
    if (errno == EINTR) continue;
    // A file system that cannot sync a folder keeps its names as it keeps them.
    if (errno == EINVAL) return {};
    return fail(AppError::io_errno(errno));
  }
  return {};
}

AppResult<void> sync_folder(const std::filesystem::path& folder) {
  UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return fail(AppError::io_errno(errno));
  return sync_folder(dir.get());
}

AppResult<void> make_folders(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  for (std::filesystem::path at = folder; !at.empty() && !std::filesystem::exists(at, ec);
       at = at.parent_path()) {
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) return fail(AppError::io_errno(errno));
    if (auto s = sync_folder(it->has_parent_path() ? it->parent_path() : std::filesystem::path(".")); !s)
      return s;
  }
  if (!std::filesystem::is_directory(folder, ec)) return fail(AppError::io_errno(ENOTDIR));
  return {};
}

AppResult<TempFile> create_temp_file(const std::filesystem::path& form, mode_t mode) {
  for (int tries = 0;; ++tries) {
    std::filesystem::path tmp = unique_temp_name(form);
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd) {
      hold_writer_lock(fd.get());
      return TempFile{std::move(fd), std::move(tmp)};
    }
    if (errno != EEXIST || tries >= 100) return fail(AppError::io_errno(errno));
  }
}

AppResult<AtomicFile> AtomicFile::open(const std::filesystem::path& path,
                                       const WriteOptions& options) {
  auto folder = open_parent_folder(path, options.create_parents);
  if (!folder) return fail(std::move(folder.error()));
  WriteOptions here = options;
  here.create_parents = false;
  return folder->atomic_file(path.filename().native(), here);
}

AtomicFile::AtomicFile(AtomicFile&& o) noexcept
    : dir_(std::move(o.dir_)),
      name_(std::move(o.name_)),
      tmp_(std::move(o.tmp_)),
      fd_(std::move(o.fd_)),
      shown_(std::move(o.shown_)),
      swapped_fd_(std::move(o.swapped_fd_)),
      swapped_(std::exchange(o.swapped_, false)),
      placed_(o.placed_),
      synced_(o.synced_) {}

AtomicFile::~AtomicFile() {
  // Dropped before commit: the target is untouched, and the unique temporary name would
  // never be used again.
  if (fd_) (void)abandon(0);
}

AppResult<void> AtomicFile::abandon(int error) {
  fd_.reset();
  ::unlinkat(dir_.get(), tmp_.c_str(), 0);
  if (error == 0) return {};
  return fail(AppError::io_errno(error));
}

AppResult<void> AtomicFile::append(std::string_view data) {
  if (!fd_) return fail(AppError::io_errno(EBADF));
  synced_ = false;
  return write_all(fd_.get(), data);
}

void AtomicFile::start_writeback() {
  if (fd_) ::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

AppResult<void> AtomicFile::sync() {
  if (!fd_) return fail(AppError::io_errno(EBADF));
  if (::fsync(fd_.get()) != 0) return fail(AppError::io_errno(errno));
  synced_ = true;
  return {};
}

AppResult<void> AtomicFile::commit(FolderSync folder) {
  if (!fd_) return fail(AppError::io_errno(EBADF));
  if (!synced_ && ::fsync(fd_.get()) != 0) return abandon(errno);
  // Both names are in the folder this object holds open: the rename cannot be sent
  // elsewhere by a link swapped in on the way, and a link at the destination is replaced,
  // never followed. The descriptor, and with it the writer's lock, is let go only once
  // the temporary name is gone.
  if (::renameat(dir_.get(), tmp_.c_str(), dir_.get(), name_.c_str()) != 0) return abandon(errno);
  fd_.reset();
  // Until the folder is synced, a power cut may bring back the old name (or none).
  if (folder == FolderSync::ByCaller) return {};
  return sync_folder(dir_.get());
}

AppResult<std::optional<std::string>> AtomicFile::commit_exchange(std::uint64_t cap, FolderSync folder) {
  if (!fd_) return fail(AppError::io_errno(EBADF));
  using Swapped = std::optional<std::string>;
  // The temporary file goes with a failure: nothing is left behind.
  auto given_up = [&](int error) -> AppResult<Swapped> { return fail(std::move(abandon(error).error())); };
  if (!synced_ && ::fsync(fd_.get()) != 0) return given_up(errno);
  const int dir = dir_.get();
  // Until the folder is synced, a power cut may bring back the old name (or none). The
  // new file's descriptor (its writer's lock) is let go once it is in place.
  auto placed = [&](Placed how, Swapped swapped) -> AppResult<Swapped> {
    fd_.reset();
    placed_ = how;
    if (folder == FolderSync::ByCaller) return swapped;
    if (auto synced = sync_folder(dir); !synced) return fail(synced.error());
    return swapped;
  };
  for (int tries = 0; tries < 100; ++tries) {
    // Only a regular file is swapped out: anything else at the name (a folder, a link) is
    // left to the plain rename, which refuses a folder and replaces a link, never
    // following it.
    struct stat there {};
    if (::fstatat(dir, name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(there.st_mode)) break;
    if (::renameat2(dir, tmp_.c_str(), dir, name_.c_str(), RENAME_EXCHANGE) == 0) {
      // The file that was at the name is now at the temporary name: its text as the swap
      // found it, whatever was written there up to the last moment.
      struct stat out {};
      if (::fstatat(dir, tmp_.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(out.st_mode)) {
        // Something other than a file came to the name meanwhile: it goes back there.
        if (::renameat2(dir, tmp_.c_str(), dir, name_.c_str(), RENAME_EXCHANGE) == 0)
          ::unlinkat(dir, tmp_.c_str(), 0);
        return fail(AppError::io_errno(S_ISDIR(out.st_mode) ? EISDIR : EEXIST));
      }
      // The file swapped out now has the temporary name: this writer holds it (its lock,
      // where the file can be opened for writing) until it is let go, so that no other
      // copy takes it for a dead writer's file meanwhile.
      UniqueFd old(::openat(dir, tmp_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (old)
        hold_writer_lock(old.get());
      else
        old = UniqueFd(::openat(dir, tmp_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      // A text that cannot be read is left at the temporary name, never removed unread.
      if (!old) return placed(Placed::SwappedUnread, Swapped{});
      auto text = read_descriptor(old.get(), shown_, cap);
      swapped_fd_ = std::move(old);
      if (!text) return placed(Placed::SwappedUnread, Swapped{});
      swapped_ = true;
      return placed(Placed::Swapped, Swapped(std::move(*text)));
    }
    if (errno == ENOENT) {
      // Nothing at the name: the new file goes there only while it stays free.
      if (::renameat2(dir, tmp_.c_str(), dir, name_.c_str(), RENAME_NOREPLACE) == 0)
        return placed(Placed::Free, Swapped{});
      if (errno == EEXIST) continue;
    }
    // A file system that cannot swap two names: the plain rename.
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
    return given_up(errno);
  }
  if (::renameat(dir, tmp_.c_str(), dir, name_.c_str()) != 0)
    return given_up(errno);
  return placed(Placed::Replaced, Swapped{});
}

void AtomicFile::remove_swapped() {
  if (std::exchange(swapped_, false)) ::unlinkat(dir_.get(), tmp_.c_str(), 0);
  swapped_fd_.reset();
}

void AtomicFile::keep_swapped() {
  swapped_ = false;
  swapped_fd_.reset();
}

AppResult<bool> AtomicFile::commit_new(FolderSync folder) {
  if (!fd_) return fail(AppError::io_errno(EBADF));
  const int dir = dir_.get();
  int e = 0;
  if (!synced_ && ::fsync(fd_.get()) != 0) e = errno;
  bool placed = false;
  if (e == 0 && ::renameat2(dir, tmp_.c_str(), dir, name_.c_str(), RENAME_NOREPLACE) == 0) {
    placed = true;
  } else if (e == 0) {
    e = errno;
    // A file system without the flag: a hard link is made only onto a free name too, and
    // one without hard links (FAT) is looked at first (a name taken meanwhile by another
    // writer in the same folder is then replaced: a far smaller window).
    if (e == EINVAL || e == ENOSYS) {
      if (::linkat(dir, tmp_.c_str(), dir, name_.c_str(), 0) == 0) {
        ::unlinkat(dir, tmp_.c_str(), 0);
        placed = true;
      } else {
        e = errno;
        if (e == EPERM || e == EOPNOTSUPP || e == ENOSYS) {
          if (::faccessat(dir, name_.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
            e = EEXIST;
          } else if (::renameat(dir, tmp_.c_str(), dir, name_.c_str()) == 0) {
            placed = true;
          } else {
            e = errno;
          }
        }
      }
    }
  }
  // The writer's lock goes with the descriptor, once the temporary name is gone.
  if (placed) {
    fd_.reset();
    if (folder == FolderSync::Now)
      if (auto s = sync_folder(dir); !s) return fail(std::move(s.error()));
    return true;
  }
  ::unlinkat(dir, tmp_.c_str(), 0);
  fd_.reset();
  if (e == EEXIST) return false;
  return fail(AppError::io_errno(e));
}

AppResult<void> write_atomic(const std::filesystem::path& path, std::string_view data,
                             const WriteOptions& options) {
  auto f = AtomicFile::open(path, options);
  if (!f) return fail(std::move(f.error()));
  if (auto r = f->append(data); !r) return r;
  return f->commit();
}

AppResult<bool> write_new(const std::filesystem::path& path, std::string_view data) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) {
    if (errno == EEXIST) return false;
    return fail(AppError::io_errno(errno));
  }
  auto r = write_all(fd.get(), data);
  if (::close(fd.release()) != 0 && r) return fail(AppError::io_errno(errno));
  if (!r) return fail(r.error());
  return true;
}

AppResult<void> write_direct(const std::filesystem::path& path, std::string_view data) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return fail(AppError::io_errno(errno));
  auto r = write_all(fd.get(), data);
  if (::close(fd.release()) != 0 && r) return fail(AppError::io_errno(errno));
  return r;
}

AppResult<UniqueFd> open_regular_file(const std::filesystem::path& path, Links links) {
  UniqueFd fd(::open(path.c_str(),
                     O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0)));
  if (!fd) return fail(AppError::io_errno(errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(AppError::io_errno(errno));
  if (!S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return fail(AppError::io_errno(EISDIR));
    return fail(AppError::io("not a regular file: " + path_text(path)));
  }
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(AppError::io_errno(errno));
  return fd;
}

AppResult<void> fits_read_cap(const std::filesystem::path& path, std::size_t size, std::uint64_t cap) {
  if (static_cast<std::uint64_t>(size) > cap) return fail(too_large_error(path, cap));
  return {};
}

namespace {
// The bytes of `fd` from where it stands to its end, refused past `cap`. A regular file
// whose fstat gave `size` is read straight into a buffer one byte larger (one allocation,
// no regrowth, no zero fill first): a regular file that gives fewer bytes than asked is at
// its end, so one read is enough; one that grew meanwhile is read on to its end (or one
// byte past the cap).
AppResult<std::string> read_to_end(int fd, std::optional<std::size_t> size, const std::filesystem::path& shown,
                                   std::uint64_t cap) {
  std::string out;
  int error = 0;
  bool at_end = false;
  if (size) {
    out.resize_and_overwrite(*size + 1, [&](char* p, std::size_t n) {
      std::size_t used = 0;
      while (used < n) {
        ssize_t r = ::read(fd, p + used, n - used);
        if (r < 0) {
          if (errno == EINTR) continue;
          error = errno;
          break;
        }
        used += static_cast<std::size_t>(r);
        if (r == 0 || (used < n && used >= *size)) {
          at_end = true;
          break;
        }
      }
      return used;
    });
    if (error == 0 && out.size() > cap) return fail(too_large_error(shown, cap));
  }
  char buf[65536];
  while (error == 0 && !at_end) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > cap) return fail(too_large_error(shown, cap));
    out.append(buf, static_cast<std::size_t>(n));
  }
  if (error != 0) return fail(AppError::io_errno(error));
  return out;
}
}  // namespace

AppResult<std::string> read_descriptor(int fd, const std::filesystem::path& shown, std::uint64_t cap) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(AppError::io_errno(errno));
  if (S_ISREG(st.st_mode)) return read_regular(fd, static_cast<std::uint64_t>(st.st_size), shown, cap);
  return read_to_end(fd, std::nullopt, shown, cap);
}

AppResult<std::string> read_regular(int fd, std::uint64_t size, const std::filesystem::path& shown, std::uint64_t cap) {
  if (size > cap) return fail(too_large_error(shown, cap));
  return read_to_end(fd, static_cast<std::size_t>(size), shown, cap);
}

AppResult<std::string> read_file(const std::filesystem::path& path, Links links, std::uint64_t cap) {
  auto opened = open_regular_file(path, links);
  if (!opened) return fail(std::move(opened.error()));
  return read_descriptor(opened->get(), path, cap);
}

AppResult<std::string> read_text(const std::filesystem::path& path, Links links, std::uint64_t cap) {
  auto bytes = read_file(path, links, cap);
  if (!bytes) return bytes;
  if (!unicode::is_valid_utf8(*bytes)) return fail(AppError::io("stream did not contain valid UTF-8"));
  return bytes;
}

namespace {
// The folders this thread holds the lock of, so that taking it again does not wait on
// itself.
thread_local std::set<std::string> held_folders;
}  // namespace

FolderLock make_lock(UniqueFd fd, std::string key) { return FolderLock(std::move(fd), std::move(key)); }

FolderLock::FolderLock(FolderLock&& o) noexcept : fd_(std::move(o.fd_)), key_(std::move(o.key_)) {}

FolderLock& FolderLock::operator=(FolderLock&& o) noexcept {
  std::swap(fd_, o.fd_);
  std::swap(key_, o.key_);
  return *this;
}

FolderLock::~FolderLock() {
  if (!fd_) return;
  held_folders.erase(key_);
  fd_.reset();  // closing the only descriptor releases the lock
}

namespace {

// Takes the lock on `fd` (an open descriptor of the folder), keyed by the folder's
// identity so that a lock taken by path and one taken through a handle of the same folder
// are one lock for this thread. The lock holds `fd` from here on; a folder this thread
// holds already gives an empty lock and `fd` is closed.
AppResult<FolderLock> take_lock(UniqueFd fd, std::chrono::milliseconds wait);

}  // namespace

AppResult<FolderLock> lock_folder(const std::filesystem::path& folder,
                                  std::chrono::milliseconds wait) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(AppError::io_errno(errno));
  return take_lock(std::move(fd), wait);
}

AppResult<FolderLock> lock_descriptor(int folder_fd, std::chrono::milliseconds wait) {
  // flock needs a descriptor that is really open (not O_PATH): the folder is opened
  // through the handle's descriptor, never by path again.
  UniqueFd fd(::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(AppError::io_errno(errno));
  return take_lock(std::move(fd), wait);
}

namespace {

AppResult<FolderLock> take_lock(UniqueFd fd, std::chrono::milliseconds wait) {
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(AppError::io_errno(errno));
  // The process id is part of the key: a forked child holds none of its parent's locks.
  std::string key = std::to_string(::getpid()) + ":" + std::to_string(st.st_dev) + ":" +
                    std::to_string(st.st_ino);
  if (held_folders.contains(key)) return FolderLock();
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      int e = errno;
      if (e == EWOULDBLOCK) return fail(AppError::io("project is busy in another Tamsel window"));
      return fail(AppError::io_errno(e));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  held_folders.insert(key);
  return make_lock(std::move(fd), std::move(key));
}

}  // namespace

AppResult<void> check_no_nul(std::string_view name) {
  if (name.find('\0') != std::string_view::npos)
    return fail(AppError::invalid_argument("path contains a NUL character"));
  return {};
}

AppResult<void> check_path_text(std::string_view path) {
  if (auto n = check_no_nul(path); !n) return n;
  if (path.size() > kMaxPathBytes) return fail(AppError::invalid_argument("path too long"));
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j - i > kMaxNameBytes)
      return fail(AppError::invalid_argument("name too long: " + std::string(path.substr(i, j - i))));
    i = j + 1;
  }
  return {};
}

std::string path_text(const std::filesystem::path& path) {
  return unicode::decode_lossy(path.native());
}

}  // namespace tamsel::fs
