// Simulates a power cut for tests: a FUSE mount passes each operation on to a backing folder,
// while a model in memory holds only what was synced. An fsync of a file records its bytes, and an
// fsync of a folder records its names; a cut then rebuilds the backing folder from that model.
// Operations that alter names or bytes, and the syncs themselves, are counted, so that a test can
// refuse them from a chosen change on or kill the process making one. The request loop runs on a
// thread of its own and shares State with the test's thread under one mutex. FUSE_USE_VERSION has
// to be defined before fuse.h is included.
#define FUSE_USE_VERSION 31
#include "support/cut_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace tamsel::testing {

namespace fsys = std::filesystem;

// Handed to libfuse as private data, so it must outlive the loop thread. `mu` guards the ids, the
// kept maps and the counters; it is not recursive, and id_of, fresh_id, keep_tree and restore_tree
// expect the caller to hold it.
struct CutFs::State {
  fsys::path backing;
  fsys::path mount;
  std::string why_not;
  struct fuse* fuse = nullptr;
  std::thread loop;
  bool mounted = false;

  std::mutex mu;
  // Each file and folder of the backing folder by its inode: an id of its own, new for
  // every file created (an inode number the backing file system hands out again is a new
  // file all the same).
  std::map<ino_t, std::uint64_t> ids;
  std::uint64_t next_id = 1;
  std::uint64_t root_id = 0;
  // What the disk holds: each folder's names, each file's bytes.
  std::map<std::uint64_t, std::map<std::string, std::uint64_t>> kept_folders;
  // An id with a kept name but no entry here is a file that was never synced; it comes back empty.
  std::map<std::uint64_t, std::string> kept_bytes;
  std::uint64_t changes = 0;
  // This and kill_from are absolute values of `changes`, with 0 meaning off.
  std::uint64_t cut_from = 0;
  std::uint64_t kill_from = 0;

  // FUSE paths start with a slash, so joining the strings is enough; a null path gives the backing
  // folder itself.
  std::string at(const char* path) const { return backing.string() + (path ? path : ""); }

  std::uint64_t id_of(ino_t ino) {
    auto [it, added] = ids.try_emplace(ino, next_id);
    if (added) ++next_id;
    return it->second;
  }
  // Overwrites the id of a reused inode. If a deleted file had inode 77 and id 5, a new file on
  // inode 77 gets, say, id 9 and does not inherit the bytes kept for 5.
  std::uint64_t fresh_id(ino_t ino) {
    ids[ino] = next_id;
    return next_id++;
  }

  // Counts one change: false when it must not reach the disk. The change kill_from names
  // kills the process making it instead.
  bool change() {
    std::lock_guard l(mu);
    ++changes;
    // Equality makes this strike once; later changes go through again unless a cut is set as well.
    if (kill_from != 0 && changes == kill_from) {
      ::kill(fuse_get_context()->pid, SIGKILL);
      return false;
    }
    // From cut_from on each change is refused, as on a disk that has lost power.
    return cut_from == 0 || changes < cut_from;
  }

  // What is there now, taken as kept.
  void keep_all() {
    std::lock_guard l(mu);
    ids.clear();
    kept_folders.clear();
    kept_bytes.clear();
    struct stat st {};
    ::lstat(backing.c_str(), &st);
    root_id = id_of(st.st_ino);
    keep_tree(backing, root_id);
    // Counting starts again here, and a cut or kill set earlier is dropped.
    changes = 0;
    cut_from = 0;
    kill_from = 0;
  }
  void keep_tree(const fsys::path& dir, std::uint64_t id) {
    // The reference stays valid while the recursion adds folders, since inserting into a std::map
    // moves no elements.
    auto& names = kept_folders[id];
    for (const auto& e : fsys::directory_iterator(dir)) {
      struct stat st {};
      // lstat does not follow links. Symlinks and special files match neither branch below, so
      // they are not kept and are gone after a cut.
      if (::lstat(e.path().c_str(), &st) != 0) continue;
      std::uint64_t child = id_of(st.st_ino);
      if (S_ISDIR(st.st_mode)) {
        names[e.path().filename().string()] = child;
        keep_tree(e.path(), child);
      } else if (S_ISREG(st.st_mode)) {
        names[e.path().filename().string()] = child;
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        kept_bytes[child] = s.str();
      }
    }
  }

  // The backing folder made what the disk holds.
  void restore() {
    std::lock_guard l(mu);
    // Only the contents are removed; the backing folder itself stays and is filled again.
    for (const auto& e : fsys::directory_iterator(backing)) fsys::remove_all(e.path());
    restore_tree(backing, root_id);
  }
  // Rebuilds names and bytes only: modes and times are not restored, and a file with two hard
  // links comes back as two separate files.
  void restore_tree(const fsys::path& dir, std::uint64_t id) {
    auto it = kept_folders.find(id);
    if (it == kept_folders.end()) return;
    for (const auto& [name, child] : it->second) {
      // An entry in kept_folders is what marks an id as a folder, even when it has no names.
      if (kept_folders.contains(child)) {
        fsys::create_directory(dir / name);
        restore_tree(dir / name, child);
      } else {
        std::ofstream out(dir / name, std::ios::binary);
        auto b = kept_bytes.find(child);
        if (b != kept_bytes.end()) out << b->second;
      }
    }
  }
};

namespace {

// Works only inside a FUSE callback, where libfuse supplies the context of the current request.
CutFs::State& self() { return *static_cast<CutFs::State*>(fuse_get_context()->private_data); }

// Turns the -1 of a system call into the negative errno that FUSE expects; call it directly on the
// result, before anything else can change errno.
int err(int r) { return r < 0 ? -errno : r; }

void* on_init(struct fuse_conn_info*, struct fuse_config* cfg) {
  // Nothing cached in the kernel: the backing folder changes under it at a cut.
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  // Reads and writes bypass the page cache, so a read after a cut sees the rebuilt file and not
  // old pages.
  cfg->direct_io = 1;
  cfg->kernel_cache = 0;
  // Otherwise libfuse renames a deleted file that is still open to a hidden name, which would show
  // up in the folder and in its kept names.
  cfg->hard_remove = 1;
  // Handlers that work on an open handle may get a null path, so they use fi->fh.
  cfg->nullpath_ok = 1;
  cfg->use_ino = 0;
  // What init returns becomes the private data of later requests, and self() depends on it.
  return fuse_get_context()->private_data;
}

int on_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  if (fi != nullptr) return err(::fstat(static_cast<int>(fi->fh), st));
  return err(::lstat(self().at(path).c_str(), st));
}

int on_access(const char* path, int mask) { return err(::access(self().at(path).c_str(), mask)); }

// readlink adds no terminator, so one byte of the buffer is held back for it.
int on_readlink(const char* path, char* buf, size_t size) {
  ssize_t n = ::readlink(self().at(path).c_str(), buf, size - 1);
  if (n < 0) return -errno;
  buf[n] = '\0';
  return 0;
}

// The DIR pointer travels in fi->fh; on_readdir and on_fsyncdir cast it back, and on_releasedir
// closes it.
int on_opendir(const char* path, struct fuse_file_info* fi) {
  DIR* d = ::opendir(self().at(path).c_str());
  if (d == nullptr) return -errno;
  fi->fh = reinterpret_cast<std::uint64_t>(d);
  return 0;
}

int on_readdir(const char*, void* buf, fuse_fill_dir_t fill, off_t, struct fuse_file_info* fi,
               enum fuse_readdir_flags) {
  DIR* d = reinterpret_cast<DIR*>(fi->fh);
  ::rewinddir(d);
  while (dirent* e = ::readdir(d)) {
    struct stat st {};
    st.st_ino = e->d_ino;
    st.st_mode = static_cast<mode_t>(DTTOIF(e->d_type));
    // Offset 0 asks libfuse to take the whole listing in one call; a nonzero result means that its
    // buffer is full.
    if (fill(buf, e->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  return 0;
}

int on_releasedir(const char*, struct fuse_file_info* fi) {
  ::closedir(reinterpret_cast<DIR*>(fi->fh));
  return 0;
}

// Files are opened for reading too, so that an fsync can take their bytes.
int open_flags(int flags) {
  // on_fsync reads back through this same descriptor, which a write-only one would refuse. The
  // other flags are kept.
  if ((flags & O_ACCMODE) == O_WRONLY) flags = (flags & ~O_ACCMODE) | O_RDWR;
  return flags;
}

int on_create(const char* path, mode_t mode, struct fuse_file_info* fi) {
  auto& s = self();
  if (!s.change()) return -EIO;
  const std::string at = s.at(path);
  struct stat before {};
  // Asked before the open, because O_CREAT does not tell whether the file was already there. An
  // existing file keeps its id and synced bytes; a new one starts with none.
  const bool existed = ::lstat(at.c_str(), &before) == 0;
  int fd = ::open(at.c_str(), open_flags(fi->flags) | O_CREAT, mode);
  if (fd < 0) return -errno;
  struct stat st {};
  ::fstat(fd, &st);
  {
    std::lock_guard l(s.mu);
    if (existed) s.id_of(st.st_ino);
    else s.fresh_id(st.st_ino);
  }
  fi->fh = static_cast<std::uint64_t>(fd);
  return 0;
}

int on_open(const char* path, struct fuse_file_info* fi) {
  auto& s = self();
  // Only a truncating open alters the file, so a plain open is not counted.
  if ((fi->flags & O_TRUNC) != 0 && !s.change()) return -EIO;
  int fd = ::open(s.at(path).c_str(), open_flags(fi->flags));
  // A file may allow writing but not reading; then it is opened just as the caller asked.
  if (fd < 0 && errno == EACCES) fd = ::open(s.at(path).c_str(), fi->flags);
  if (fd < 0) return -errno;
  fi->fh = static_cast<std::uint64_t>(fd);
  return 0;
}

int on_read(const char*, char* buf, size_t size, off_t off, struct fuse_file_info* fi) {
  ssize_t n = ::pread(static_cast<int>(fi->fh), buf, size, off);
  return n < 0 ? -errno : static_cast<int>(n);
}

// The bytes reach the backing file at once and can be read back, but they survive a cut only after
// an fsync.
int on_write(const char*, const char* buf, size_t size, off_t off, struct fuse_file_info* fi) {
  if (!self().change()) return -EIO;
  ssize_t n = ::pwrite(static_cast<int>(fi->fh), buf, size, off);
  return n < 0 ? -errno : static_cast<int>(n);
}

int on_release(const char*, struct fuse_file_info* fi) {
  ::close(static_cast<int>(fi->fh));
  return 0;
}

// Closing a file is no sync: nothing is kept here, so data written and closed without fsync is
// lost at a cut.
int on_flush(const char*, struct fuse_file_info*) { return 0; }

// Takes a copy of the whole file as its kept content. A refused sync leaves the earlier copy in
// place, and the file's name is not kept by this, only by a sync of its folder.
int on_fsync(const char*, int, struct fuse_file_info* fi) {
  auto& s = self();
  if (!s.change()) return -EIO;
  const int fd = static_cast<int>(fi->fh);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -errno;
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0) return -errno;
    // The file became shorter after fstat; the resize below drops the unread tail.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  std::lock_guard l(s.mu);
  // Stored by id, so the bytes follow the file through a rename.
  s.kept_bytes[s.id_of(st.st_ino)] = std::move(bytes);
  return 0;
}

// Takes the folder's present names as kept. Say a.json is kept as id 5, and a synced temporary
// file with id 9 is renamed over it: a cut before this call brings back the bytes of 5, a cut
// after it those of 9.
int on_fsyncdir(const char*, int, struct fuse_file_info* fi) {
  auto& s = self();
  if (!s.change()) return -EIO;
  // The folder as it is open (its path may be gone or another's by now).
  const int dir_fd = ::dirfd(reinterpret_cast<DIR*>(fi->fh));
  struct stat dst {};
  if (::fstat(dir_fd, &dst) != 0) return -errno;
  // A second descriptor with its own read position, so that listing does not disturb the caller's
  // open handle.
  const int list_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return -errno;
  DIR* d = ::fdopendir(list_fd);
  // On success the stream owns list_fd and closedir closes it; on failure it must be closed by
  // hand.
  if (d == nullptr) {
    ::close(list_fd);
    return -errno;
  }
  std::map<std::string, std::uint64_t> names;
  std::vector<std::uint64_t> new_folders;
  std::lock_guard l(s.mu);
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(list_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    std::uint64_t id = s.id_of(st.st_ino);
    names[name] = id;
    if (S_ISDIR(st.st_mode) && !s.kept_folders.contains(id)) new_folders.push_back(id);
  }
  ::closedir(d);
  // A folder made since the last sync is kept empty until it is synced itself.
  for (auto id : new_folders) s.kept_folders[id];
  // Replaces the list as a whole, so names removed or renamed away since the last sync disappear
  // from it.
  s.kept_folders[s.id_of(dst.st_ino)] = std::move(names);
  return 0;
}

int on_mkdir(const char* path, mode_t mode) {
  auto& s = self();
  if (!s.change()) return -EIO;
  const std::string at = s.at(path);
  if (::mkdir(at.c_str(), mode) != 0) return -errno;
  struct stat st {};
  ::lstat(at.c_str(), &st);
  std::lock_guard l(s.mu);
  // A reused inode would otherwise bring along the kept names of a deleted folder.
  s.fresh_id(st.st_ino);
  return 0;
}

// The kept maps are not touched, so the file returns at a cut unless its folder is synced
// afterwards.
int on_unlink(const char* path) {
  if (!self().change()) return -EIO;
  return err(::unlink(self().at(path).c_str()));
}

int on_rmdir(const char* path) {
  if (!self().change()) return -EIO;
  return err(::rmdir(self().at(path).c_str()));
}

// `from` is the text of the link and is stored as given; only `to` is a path below the mount.
int on_symlink(const char* from, const char* to) {
  if (!self().change()) return -EIO;
  return err(::symlink(from, self().at(to).c_str()));
}

// renameat2 carries the flags, such as refusing to replace an existing target, which plain rename
// cannot.
int on_rename(const char* from, const char* to, unsigned int flags) {
  if (!self().change()) return -EIO;
  return err(::renameat2(AT_FDCWD, self().at(from).c_str(), AT_FDCWD, self().at(to).c_str(), flags));
}

int on_link(const char* from, const char* to) {
  if (!self().change()) return -EIO;
  return err(::link(self().at(from).c_str(), self().at(to).c_str()));
}

// Not counted as a change, and neither are on_chown and on_utimens: owners, modes and times are
// not part of what is kept.
int on_chmod(const char* path, mode_t mode, struct fuse_file_info* fi) {
  if (fi != nullptr) return err(::fchmod(static_cast<int>(fi->fh), mode));
  return err(::chmod(self().at(path).c_str(), mode));
}

int on_chown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi) {
  if (fi != nullptr) return err(::fchown(static_cast<int>(fi->fh), uid, gid));
  return err(::lchown(self().at(path).c_str(), uid, gid));
}

int on_truncate(const char* path, off_t size, struct fuse_file_info* fi) {
  if (!self().change()) return -EIO;
  if (fi != nullptr) return err(::ftruncate(static_cast<int>(fi->fh), size));
  return err(::truncate(self().at(path).c_str(), size));
}

int on_utimens(const char* path, const struct timespec tv[2], struct fuse_file_info* fi) {
  if (fi != nullptr) return err(::futimens(static_cast<int>(fi->fh), tv));
  return err(::utimensat(AT_FDCWD, self().at(path).c_str(), tv, AT_SYMLINK_NOFOLLOW));
}

int on_statfs(const char* path, struct statvfs* st) { return err(::statvfs(self().at(path).c_str(), st)); }

struct fuse_operations operations() {
  struct fuse_operations ops {};
  ops.init = on_init;
  ops.getattr = on_getattr;
  ops.access = on_access;
  ops.readlink = on_readlink;
  ops.opendir = on_opendir;
  ops.readdir = on_readdir;
  ops.releasedir = on_releasedir;
  ops.create = on_create;
  ops.open = on_open;
  ops.read = on_read;
  ops.write = on_write;
  ops.release = on_release;
  ops.flush = on_flush;
  ops.fsync = on_fsync;
  ops.fsyncdir = on_fsyncdir;
  ops.mkdir = on_mkdir;
  ops.unlink = on_unlink;
  ops.rmdir = on_rmdir;
  ops.symlink = on_symlink;
  ops.rename = on_rename;
  ops.link = on_link;
  ops.chmod = on_chmod;
  ops.chown = on_chown;
  ops.truncate = on_truncate;
  ops.utimens = on_utimens;
  ops.statfs = on_statfs;
  return ops;
}

}  // namespace

// Does not throw when mounting fails: it leaves mounted() false and the reason in why_not(), for
// the caller to check.
CutFs::CutFs(const fsys::path& work) : state_(std::make_unique<State>()) {
  auto& s = *state_;
  s.backing = work / "cutfs-backing";
  s.mount = work / "cutfs";
  fsys::create_directories(s.backing);
  fsys::create_directories(s.mount);
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    s.why_not = std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
    return;
  }
  const char* argv[] = {"tamsel-cutfs", "-o", "fsname=tamsel-cutfs,subtype=cutfs"};
  struct fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
  static const struct fuse_operations ops = operations();
  // The State is held by a unique_ptr, so this address stays the same for the life of the mount.
  s.fuse = fuse_new(&args, &ops, sizeof ops, &s);
  if (s.fuse == nullptr) {
    s.why_not = "fuse_new failed";
    return;
  }
  if (fuse_mount(s.fuse, s.mount.c_str()) != 0) {
    s.why_not = "the FUSE mount at " + s.mount.string() + " failed";
    fuse_destroy(s.fuse);
    s.fuse = nullptr;
    return;
  }
  s.mounted = true;
  // Runs before the loop starts and reads the backing folder directly, so it needs no answer from
  // the mount.
  s.keep_all();
  // fuse_loop serves one request at a time on this thread.
  s.loop = std::thread([f = s.fuse] { fuse_loop(f); });
}

CutFs::~CutFs() {
  auto& s = *state_;
  if (s.mounted) {
    // The order matters: exit sets the stop flag, unmounting ends the wait for requests, and only
    // after the join may the handle the thread uses be destroyed.
    fuse_exit(s.fuse);
    fuse_unmount(s.fuse);
    if (s.loop.joinable()) s.loop.join();
    fuse_destroy(s.fuse);
  }
  std::error_code ec;
  fsys::remove_all(s.backing, ec);
  // Not remove_all: if the unmount did not take hold, deleting must not go down through the mount.
  fsys::remove(s.mount, ec);
}

bool CutFs::mounted() const { return state_->mounted; }
const std::string& CutFs::why_not() const { return state_->why_not; }
const fsys::path& CutFs::root() const { return state_->mount; }
const fsys::path& CutFs::backing() const { return state_->backing; }

void CutFs::settle() { state_->keep_all(); }

std::uint64_t CutFs::changes() const {
  std::lock_guard l(state_->mu);
  return state_->changes;
}

// Counts from now: with 12 changes made, cut_at(3) sets 15, so 13 and 14 go through and 15 and
// later ones fail. Zero turns it off.
void CutFs::cut_at(std::uint64_t n) {
  std::lock_guard l(state_->mu);
  state_->cut_from = n == 0 ? 0 : state_->changes + n;
}

void CutFs::kill_at(std::uint64_t n) {
  std::lock_guard l(state_->mu);
  state_->kill_from = n == 0 ? 0 : state_->changes + n;
}

// The rebuilt files have new inodes, so the ids are taken afresh; this also clears the counters,
// and changes are accepted again.
void CutFs::cut() {
  state_->restore();
  state_->keep_all();
}

// Maps each regular file's path, relative to `root` and with forward slashes, to its bytes. A
// missing root gives an empty map, and an error while walking ends the list early.
std::map<std::string, std::string> files_below(const fsys::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fsys::recursive_directory_iterator(root, ec); !ec && it != fsys::recursive_directory_iterator();
       it.increment(ec)) {
    // is_regular_file follows links, so symlinks have to be ruled out separately.
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    out[it->path().lexically_relative(root).generic_string()] = s.str();
  }
  return out;
}

}  // namespace tamsel::testing
