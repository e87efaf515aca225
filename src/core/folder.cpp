#include "core/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

#include "core/unicode.h"

namespace tamsel::fs {

namespace fsys = std::filesystem;

namespace {

constexpr std::uint64_t kResolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;

// `shown` as the book names it: relative to the book's folder when it lies there (by its
// text), else as it stands. The error goes to services as well as to the page, and the
// folder's own place on this machine is no business of theirs.
fsys::path named_in(const fsys::path& shown, const fsys::path& book) {
  if (book.empty()) return shown;
  auto s = shown.begin();
  for (auto b = book.begin(); b != book.end() && !b->empty(); ++b, ++s)  // empty: a trailing "/"
    if (s == shown.end() || *s != *b) return shown;
  fsys::path rest;
  for (; s != shown.end(); ++s) rest /= *s;
  return rest.empty() ? fsys::path(".") : rest;
}

AppError escapes(const fsys::path& shown, const fsys::path& book = {}) {
  return AppError::invalid_argument("path escapes project root: " + path_text(named_in(shown, book)));
}

AppError no_openat2() {
  return AppError::io("this system cannot open files safely inside a folder (openat2 needs Linux 5.6 or later)");
}

// openat2 beneath `dir`; -1 with errno set on failure. A rename elsewhere on the system
// while the kernel resolves may ask for a retry (EAGAIN).
int openat2_beneath(int dir, const char* name, int flags, mode_t mode) {
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = kResolve;
  for (int tries = 0;; ++tries) {
    long fd = ::syscall(SYS_openat2, dir, name, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if ((errno == EAGAIN || errno == EINTR) && tries < 100) continue;
    return -1;
  }
}

// The error of a failed open beneath the folder: a link on the way or a way out is the
// escape error, a missing kernel call fails closed, the rest is the system's own.
AppError open_error(int e, const fsys::path& shown, const fsys::path& book) {
  if (e == ELOOP || e == EXDEV) return escapes(shown, book);
  if (e == ENOSYS) return no_openat2();
  return AppError::io_errno(e);
}

// The plain components of a relative name; an error for "..", an absolute name, a NUL or
// a name the file system cannot hold.
AppResult<std::vector<std::string>> components(std::string_view name, const fsys::path& shown,
                                               const fsys::path& book) {
  if (auto t = check_path_text(name); !t) return fail(std::move(t.error()));
  if (!name.empty() && name.front() == '/') return fail(escapes(shown, book));
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= name.size()) {
    std::size_t j = name.find('/', i);
    if (j == std::string_view::npos) j = name.size();
    std::string_view c = name.substr(i, j - i);
    i = j + 1;
    if (c.empty() || c == ".") continue;
    if (c == "..") return fail(escapes(shown, book));
    out.emplace_back(c);
  }
  if (out.empty())
    return fail(AppError::invalid_argument("empty or invalid path: " + std::string(name)));
  return out;
}

std::string join(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (!out.empty()) out += '/';
    out += parts[i];
  }
  return out;
}

// Where a resolution that met a link (ELOOP) met it: the first component, walked from
// `dir` without following anything, that is a link. The path up to it names it in the
// error; when none is found any more (it changed meanwhile), the whole path does.
AppError escape_at(int dir, const fsys::path& base, const std::vector<std::string>& parts,
                   const fsys::path& whole, const fsys::path& book) {
  UniqueFd cur(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  fsys::path shown = base;
  for (const auto& c : parts) {
    if (!cur) break;
    shown /= c;
    struct stat st {};
    if (::fstatat(cur.get(), c.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) break;
    if (S_ISLNK(st.st_mode)) return escapes(shown, book);
    cur = UniqueFd(openat2_beneath(cur.get(), c.c_str(), O_PATH, 0));
  }
  return escapes(whole, book);
}

// The answers of a file system that keeps no modes to fchmod.
bool mode_unsupported(int e) { return e == ENOSYS || e == EPERM || e == EOPNOTSUPP || e == ENOTSUP; }

std::string mib_text(std::uint64_t cap) {
  const std::uint64_t mib = 1024 * 1024;
  if (cap % mib == 0) return std::to_string(cap / mib) + " MiB";
  return std::to_string(cap) + " bytes";
}

}  // namespace

AppError too_large_error(const fsys::path& path, std::uint64_t cap) {
  return AppError::io(path_text(path) + " is too large to read (the limit is " + mib_text(cap) + ")");
}

AppResult<Folder> Folder::open(const fsys::path& root) {
  if (auto t = check_no_nul(root.native()); !t) return fail(std::move(t.error()));
  std::error_code ec;
  // The registered path is resolved once; from here on only the descriptor is used.
  auto canonical = fsys::canonical(root, ec);
  const fsys::path& at = ec ? root : canonical;
  UniqueFd fd(::open(at.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fail(AppError::io_errno(errno));
  // Where the kernel has no openat2 nothing below could be opened safely: refuse now,
  // with a text that says why, rather than fall back to names resolved by path.
  UniqueFd probe(openat2_beneath(fd.get(), ".", O_PATH | O_DIRECTORY, 0));
  if (!probe) {
    if (errno == ENOSYS) return fail(no_openat2());
    return fail(AppError::io_errno(errno));
  }
  probe.reset();
  Folder f(std::move(fd), root);
  f.book_ = root;
  if (!ec) f.canonical_ = std::move(canonical);
  return f;
}

std::optional<FolderId> folder_id_at(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  UniqueFd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0) return std::nullopt;
  return FolderId{st.st_dev, st.st_ino};
}

AppResult<FolderId> Folder::id() const {
  struct stat st {};
  if (!is_open() || ::fstat(fd_.get(), &st) != 0) return fail(AppError::io_errno(errno));
  return FolderId{st.st_dev, st.st_ino};
}

AppResult<Folder> Folder::duplicate() const {
  UniqueFd fd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (!fd) return fail(AppError::io_errno(errno));
  Folder f(std::move(fd), path_);
  f.canonical_ = canonical_;
  f.book_ = book_;
  return f;
}

AppError Folder::escape_error(std::string_view name) const { return escapes(full(name), book_); }

fsys::path Folder::full(std::string_view name) const {
  if (name.empty()) return path_;
  return path_ / fsys::path(std::string(name));
}

AppResult<std::string> Folder::relative_name(const fsys::path& path) const {
  for (const auto& c : path)
    if (c == "..") return fail(escapes(path));
  if (path.is_relative()) return path.lexically_normal().generic_string();
  auto below = [&](const fsys::path& root) -> std::optional<std::string> {
    auto rel = path.lexically_normal().lexically_relative(root.lexically_normal());
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    return rel.generic_string();
  };
  if (auto r = below(path_)) return *r;
  if (canonical_)
    if (auto r = below(*canonical_)) return *r;
  return fail(escapes(path));
}

AppResult<int> Folder::open_at(std::string_view name, int flags, mode_t mode) const {
  if (!fd_) return fail(AppError::io_errno(EBADF));
  auto parts = components(name, full(name), book_);
  if (!parts) return fail(std::move(parts.error()));
  const std::string joined = join(*parts, 0, parts->size());
  int fd = openat2_beneath(fd_.get(), joined.c_str(), flags, mode);
  if (fd < 0) {
    if (errno == ELOOP) return fail(escape_at(fd_.get(), path_, *parts, full(name), book_));
    return fail(open_error(errno, full(name), book_));
  }
  return fd;
}

AppResult<Folder> Folder::folder(std::string_view name, Create create) const {
  if (!fd_) return fail(AppError::io_errno(EBADF));
  const fsys::path shown = full(name);
  auto parts = components(name, shown, book_);
  if (!parts) return fail(std::move(parts.error()));
  if (create == Create::No) {
    UniqueFd fd(openat2_beneath(fd_.get(), join(*parts, 0, parts->size()).c_str(), O_PATH | O_DIRECTORY, 0));
    if (!fd) {
      if (errno == ELOOP) return fail(escape_at(fd_.get(), path_, *parts, shown, book_));
      return fail(open_error(errno, shown, book_));
    }
    Folder sub(std::move(fd), shown);
    sub.book_ = book_;
    return sub;
  }
  // One level at a time: each is made (mkdirat never follows anything at the new name)
  // and then opened beneath the one before it, so a link put in its place is refused.
  UniqueFd cur(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (!cur) return fail(AppError::io_errno(errno));
  fsys::path reached = path_;
  for (const auto& c : *parts) {
    reached /= c;
    UniqueFd next(openat2_beneath(cur.get(), c.c_str(), O_PATH | O_DIRECTORY, 0));
    if (!next && errno == ENOENT) {
      int made = ::mkdirat(cur.get(), c.c_str(), 0777);
      if (made != 0 && errno != EEXIST) return fail(AppError::io_errno(errno));
      // A new folder lasts once its parent is synced.
      if (made == 0)
        if (auto s = sync_folder(cur.get()); !s) return fail(std::move(s.error()));
      next = UniqueFd(openat2_beneath(cur.get(), c.c_str(), O_PATH | O_DIRECTORY, 0));
    }
    if (!next) {
      int e = errno;
      return fail(open_error(e, e == ELOOP ? reached : shown, book_));
    }
    cur = std::move(next);
  }
  Folder sub(std::move(cur), shown);
  sub.book_ = book_;
  return sub;
}

AppResult<Folder::Parent> Folder::parent_of(std::string_view name, Create create) const {
  const fsys::path shown = full(name);
  auto parts = components(name, shown, book_);
  if (!parts) return fail(std::move(parts.error()));
  std::string last = parts->back();
  if (parts->size() == 1) {
    UniqueFd fd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (!fd) return fail(AppError::io_errno(errno));
    Folder here(std::move(fd), path_);
    here.canonical_ = canonical_;
    here.book_ = book_;
    return Parent{std::move(here), std::move(last)};
  }
  auto dir = folder(join(*parts, 0, parts->size() - 1), create);
  if (!dir) return fail(std::move(dir.error()));
  return Parent{std::move(*dir), std::move(last)};
}

AppResult<std::optional<struct stat>> Folder::stat(std::string_view name) const {
  if (!fd_) return fail(AppError::io_errno(EBADF));
  const fsys::path shown = full(name);
  auto parts = components(name, shown, book_);
  if (!parts) return fail(std::move(parts.error()));
  struct stat st {};
  UniqueFd below;  // the folder on the way, when the entry is not directly in this one
  if (parts->size() > 1) {
    below.reset(openat2_beneath(fd_.get(), join(*parts, 0, parts->size() - 1).c_str(), O_PATH | O_DIRECTORY, 0));
    // A folder on the way that is missing means the entry is missing too.
    if (!below && (errno == ENOENT || errno == ENOTDIR)) return std::optional<struct stat>{};
    if (!below && errno == ELOOP) return fail(escape_at(fd_.get(), path_, *parts, shown, book_));
    if (!below) return fail(open_error(errno, shown, book_));
  }
  const int dir = below ? below.get() : fd_.get();
  const int r = ::fstatat(dir, parts->back().c_str(), &st, AT_SYMLINK_NOFOLLOW);
  const int e = errno;
  below.reset();
  if (r != 0) {
    if (e == ENOENT || e == ENOTDIR) return std::optional<struct stat>{};
    return fail(AppError::io_errno(e));
  }
  return std::optional<struct stat>(st);
}

bool Folder::exists(std::string_view name) const {
  auto st = stat(name);
  return st && st->has_value();
}

AppResult<std::string> Folder::read(std::string_view name, std::uint64_t cap) const {
  auto opened = open_at(name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!opened) return fail(std::move(opened.error()));
  UniqueFd fd(*opened);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(AppError::io_errno(errno));
  if (!S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return fail(AppError::io_errno(EISDIR));
    return fail(AppError::io("not a regular file: " + path_text(full(name))));
  }
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return read_descriptor(fd.get(), full(name), cap);
}

AppResult<std::string> Folder::read_text(std::string_view name, std::uint64_t cap) const {
  auto bytes = read(name, cap);
  if (!bytes) return bytes;
  if (!unicode::is_valid_utf8(*bytes)) return fail(AppError::io("stream did not contain valid UTF-8"));
  return bytes;
}

AppResult<AtomicFile> Folder::atomic_file(std::string_view name, const WriteOptions& options) const {
  auto parent = parent_of(name, options.create_parents ? Create::Yes : Create::No);
  if (!parent) return fail(std::move(parent.error()));
  const fsys::path form =
      options.temp_path ? fsys::path(options.temp_path->filename()) : temp_sibling(fsys::path(parent->name));
  const mode_t mode = options.mode.value_or(0666);
  // The copies that writers killed midway left in this folder go before its first write
  // of this run (each is a whole copy of some file).
  {
    static std::mutex m;
    // By identity and by name: a folder removed and another made in its place may reuse
    // the inode number.
    static std::set<std::tuple<dev_t, ino_t, std::string>> cleaned;
    struct stat dir {};
    if (::fstat(parent->folder.fd(), &dir) == 0) {
      bool first;
      {
        std::lock_guard lock(m);
        first = cleaned.insert({dir.st_dev, dir.st_ino, parent->folder.path().string()}).second;
      }
      if (first) parent->folder.remove_dead_writers_temp_files();
    }
  }
  // A link at the destination is refused as a link on the way is. (Were one put there
  // after this look, the rename would replace the link itself, never what it points at.)
  struct stat there {};
  if (::fstatat(parent->folder.fd(), parent->name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(there.st_mode))
    return fail(escapes(full(name), book_));
  // The temporary file is created in the destination's own folder, by descriptor: a link
  // or anything else already at a name is never opened (O_EXCL), and the rename at commit
  // stays in that folder.
  for (int tries = 0;; ++tries) {
    const std::string tmp = unique_temp_name(form).native();
    UniqueFd fd(::openat(parent->folder.fd(), tmp.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) {
      if (errno == EEXIST && tries < 100) continue;
      return fail(AppError::io_errno(errno));
    }
    hold_writer_lock(fd.get());
    // The mode given at creation is reduced by the umask: set it explicitly. A file
    // system without modes (FAT, several network and FUSE ones) refuses that; the file is
    // written all the same, as the file system keeps it.
    if (options.mode && ::fchmod(fd.get(), *options.mode) != 0 && !mode_unsupported(errno)) {
      int e = errno;
      fd.reset();
      ::unlinkat(parent->folder.fd(), tmp.c_str(), 0);
      return fail(AppError::io_errno(e));
    }
    return AtomicFile(parent->folder.fd_.release(), parent->name, tmp, fd.release(), full(name));
  }
}

AppResult<void> Folder::write_atomic(std::string_view name, std::string_view data,
                                     const WriteOptions& options) const {
  auto f = atomic_file(name, options);
  if (!f) return fail(std::move(f.error()));
  if (auto r = f->append(data); !r) return r;
  return f->commit();
}

AppResult<bool> Folder::write_new(std::string_view name, std::string_view data) const {
  // Written whole to a temporary file first and then renamed only onto a free name
  // (RENAME_NOREPLACE): the name never holds part of the text, and a file or link already
  // there is left exactly as it is.
  auto parent = parent_of(name, Create::No);
  if (!parent) return fail(std::move(parent.error()));
  if (::faccessat(parent->folder.fd(), parent->name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) return false;
  auto f = atomic_file(name, {.create_parents = false});
  if (!f) return fail(std::move(f.error()));
  if (auto a = f->append(data); !a) return fail(a.error());
  if (auto s = f->sync(); !s) return fail(s.error());
  return f->commit_new();
}

AppResult<bool> Folder::remove_file(std::string_view name) const {
  auto there = stat(name);
  if (!there) return fail(std::move(there.error()));
  if (!there->has_value()) return false;
  auto parent = parent_of(name, Create::No);
  if (!parent) return fail(std::move(parent.error()));
  struct stat st;
  if (::fstatat(parent->folder.fd(), parent->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    return fail(AppError::io_errno(errno));
  }
  if (!S_ISREG(st.st_mode)) return fail(AppError::io("not a regular file: " + path_text(full(name))));
  // unlinkat removes the entry of this folder, whatever it became meanwhile: a link put
  // in its place is removed itself, never followed.
  if (::unlinkat(parent->folder.fd(), parent->name.c_str(), 0) != 0) {
    if (errno == ENOENT) return false;
    return fail(AppError::io_errno(errno));
  }
  if (auto s = sync_folder(parent->folder.fd()); !s) return fail(std::move(s.error()));
  return true;
}

AppResult<void> Folder::rename(std::string_view from, std::string_view to) const {
  auto a = parent_of(from, Create::No);
  if (!a) return fail(std::move(a.error()));
  auto b = parent_of(to, Create::No);
  if (!b) return fail(std::move(b.error()));
  if (::renameat(a->folder.fd(), a->name.c_str(), b->folder.fd(), b->name.c_str()) != 0)
    return fail(AppError::io_errno(errno));
  // The new name lasts once its folder is synced, and the old one is gone for good once
  // its own is.
  if (auto s = sync_folder(b->folder.fd()); !s) return s;
  struct stat sa {}, sb {};
  if (::fstat(a->folder.fd(), &sa) == 0 && ::fstat(b->folder.fd(), &sb) == 0 &&
      sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino)
    return {};
  return sync_folder(a->folder.fd());
}

AppResult<std::vector<FolderEntry>> Folder::list() const {
  if (!fd_) return fail(AppError::io_errno(EBADF));
  UniqueFd fd(::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(AppError::io_errno(errno));
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return fail(AppError::io_errno(errno));
  // The stream owns the descriptor from here; closedir closes it.
  (void)fd.release();
  std::vector<FolderEntry> out;
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    FolderEntry entry{std::string(name), FolderEntry::Type::Other};
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISREG(st.st_mode)) type = DT_REG;
        else if (S_ISDIR(st.st_mode)) type = DT_DIR;
        else if (S_ISLNK(st.st_mode)) type = DT_LNK;
      }
    }
    if (type == DT_REG) entry.type = FolderEntry::Type::Regular;
    else if (type == DT_DIR) entry.type = FolderEntry::Type::Directory;
    else if (type == DT_LNK) entry.type = FolderEntry::Type::Link;
    out.push_back(std::move(entry));
    errno = 0;
  }
  const int read_error = errno;
  ::closedir(dir);
  if (read_error != 0) return fail(AppError::io_errno(read_error));
  return out;
}

AppResult<FolderLock> Folder::lock(std::chrono::milliseconds wait) const {
  if (!fd_) return fail(AppError::io_errno(EBADF));
  return lock_descriptor(fd_.get(), wait);
}

AppResult<Folder> open_parent_folder(const fsys::path& path, bool create_parents) {
  fsys::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  if (create_parents) {
    std::error_code ec;
    fsys::create_directories(parent, ec);
    if (ec) return fail(AppError::io_code(ec));
  }
  UniqueFd fd(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(AppError::io_errno(errno));
  return Folder(std::move(fd), path.parent_path());
}

}  // namespace tamsel::fs
