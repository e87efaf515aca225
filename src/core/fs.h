// File helpers shared by every module: whole-file reads, the safe write (a new temporary
// sibling of a unique name, fsync, rename) that every rewritten JSON or Markdown file goes
// through, the folder lock that serialises read-modify-writes between running copies of
// the program, and the checks of names handed in from outside.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "core/unique_fd.h"

namespace tamsel::fs {

struct WriteOptions {
  // Create missing parent folders first (project.json is written without this).
  bool create_parents = true;
  // Permission bits of the written file (0600 for files that may hold secrets); when
  // unset, the process default (0666 less the umask).
  std::optional<mode_t> mode = std::nullopt;
  // The form of the temporary name instead of temp_sibling(path) (a chapter always goes
  // through "<stem>.md.tmp", whatever its own extension); the unique part is put in
  // before its extensions all the same ("<stem>.{unique}.md.tmp").
  std::optional<std::filesystem::path> temp_path = std::nullopt;
};

// The form of the name a safe write goes through: the extension replaced by "<ext>.tmp"
// ("project.json" -> "project.json.tmp", "a.md" -> "a.md.tmp", "x" -> "x.tmp"). No file
// of this exact name is ever opened: see unique_temp_name.
std::filesystem::path temp_sibling(const std::filesystem::path& path);

// A fresh name of the form `form` with a unique part (process id, counter, random bits)
// before its extensions: "project.json.tmp" -> "project.{unique}.json.tmp",
// "001-one.md.tmp" -> "001-one.{unique}.md.tmp", "x.tmp" -> "x.{unique}.tmp".
std::filesystem::path unique_temp_name(const std::filesystem::path& form);

// The form a temporary name was made from, its unique part taken out
// ("001-one.{unique}.md.tmp" -> "001-one.md.tmp"); nothing for a name without one.
std::optional<std::string> temp_name_form(const std::string& name);

// A writer holds a lock on its temporary file (an open file description's write lock)
// from its creation until the temporary name is gone: renamed into place, swapped out and
// let go, or removed. hold_writer_lock takes it on a descriptor open for writing (a file
// system without locks is written to all the same).
void hold_writer_lock(int fd);
// Whether the temporary file `name` in the folder `dir_fd` is still in a writer's hands:
// Writing while some process (of any pid namespace, and of any machine where the file
// system keeps locks across them) holds its lock; Gone when none does, or when the file is
// gone; Unknown when it cannot be told (not a regular file, cannot be opened). Where the
// file system keeps no locks, the process id in its name is asked instead.
enum class WriterState { Writing, Gone, Unknown };
WriterState temp_file_writer(int dir_fd, const std::string& name);

// Creates a new temporary sibling of the form `form` (unique_temp_name) with
// O_CREAT | O_EXCL | O_NOFOLLOW, trying a new unique part while the name is taken: the
// open descriptor and its path. Nothing already at any name is ever opened or followed.
struct TempFile {
  UniqueFd fd;
  std::filesystem::path path;
};
AppResult<TempFile> create_temp_file(const std::filesystem::path& form, mode_t mode = 0666);

// Makes the names in a folder last: what was created, renamed or removed in it is on the
// disk when this returns, as fsync does for a file's bytes. `dir_fd` may be an O_PATH
// descriptor (a readable one is opened through it). A file system that cannot sync a
// folder (EINVAL) counts as done.
AppResult<void> sync_folder(int dir_fd);
AppResult<void> sync_folder(const std::filesystem::path& folder);

// Makes `folder` and any missing folder above it (as create_directories does), each new
// one lasting: the folder that holds it is synced after it is made.
AppResult<void> make_folders(const std::filesystem::path& folder);

// Whether the last component of a read may be a symbolic link.
enum class Links { Follow, Refuse };

// Removes `path` when it is a regular file: false when nothing is there; a link, a folder
// or anything else of that name is left in place with Io "not a regular file: {path}".
AppResult<bool> remove_regular_file(const std::filesystem::path& path);

// Removes the temporary files that a write killed midway left in `folder`: the regular
// files (never links, never folders) whose name ends in ".tmp" and whose writer has
// certainly let go of them (temp_file_writer says Gone), or that have no unique part (the
// older fixed temporary names). The temporary files of running writers, in any process
// namespace, this process's own among them, stay. Failures are ignored: a leftover costs
// space, not data.
void remove_stale_temp_files(const std::filesystem::path& folder);

// Writes `data` whole to a new temporary sibling (create_temp_file of temp_sibling(path) or
// options.temp_path), fsyncs it, renames it over `path` and syncs the folder. Failures
// are Io; a failed write or rename removes its temporary file.
AppResult<void> write_atomic(const std::filesystem::path& path, std::string_view data,
                             const WriteOptions& options = {});

// The safe write in pieces, for data produced as it is written: open() creates the
// temporary file (as write_atomic chooses it), append() adds bytes, commit() fsyncs, closes and renames it over
// `path`, then syncs the folder so that the new name lasts. Dropped without commit(), the temporary file is closed and left where it is
// (as write_atomic leaves it after a failure).
class Folder;
// Whether a commit syncs its folder itself, or leaves that to its caller, who commits a
// batch of files and then syncs each folder once (sync_folder(folder_fd())).
enum class FolderSync { Now, ByCaller };

class AtomicFile {
 public:
  static AppResult<AtomicFile> open(const std::filesystem::path& path,
                                    const WriteOptions& options = {});
  AtomicFile(AtomicFile&& o) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile();
  AppResult<void> append(std::string_view data);
  // Starts writing the bytes so far back to the disk without waiting for it, so that the
  // writes of several files overlap.
  void start_writeback();
  // Waits until the bytes so far are on the disk (commit does this itself, and only once:
  // a commit after sync() with nothing appended since does not sync again).
  AppResult<void> sync();
  AppResult<void> commit(FolderSync folder = FolderSync::Now);
  // As commit, but only onto a free name: false (and the temporary file removed) when the
  // name is taken.
  AppResult<bool> commit_new(FolderSync folder = FolderSync::Now);
  // As commit, but the new file is swapped with the one at the name (renameat2
  // RENAME_EXCHANGE), so that a change another program made up to that moment is never
  // overwritten unseen: the text swapped out (read up to `cap` bytes), which stays at the
  // temporary name, held by this writer (see hold_writer_lock), until remove_swapped() or
  // keep_swapped(); nothing when the name was free, or on a file system that cannot swap
  // names (a plain rename there).
  AppResult<std::optional<std::string>> commit_exchange(std::uint64_t cap, FolderSync folder = FolderSync::Now);
  // Removes the file swapped out (and lets go of it).
  void remove_swapped();
  // Lets go of the file swapped out, left at the temporary name.
  void keep_swapped();
  // What commit_exchange found at the name: nothing (the name was free), a file swapped
  // out (SwappedUnread when it could not be read: it stays at the temporary name), or a
  // file replaced by the plain rename.
  enum class Placed { None, Free, Swapped, SwappedUnread, Replaced };
  Placed placed() const { return placed_; }
  // The temporary name, in the destination's folder.
  const std::string& temp_name() const { return tmp_; }
  // The destination's folder (an O_PATH descriptor this object owns).
  int folder_fd() const { return dir_.get(); }

 private:
  friend class Folder;
  // `dir` is a descriptor of the destination's folder owned by this object; the
  // temporary file and the destination are both names in it.
  AtomicFile(int dir, std::string name, std::string tmp, int fd, std::filesystem::path shown)
      : dir_(dir), name_(std::move(name)), tmp_(std::move(tmp)), fd_(fd), shown_(std::move(shown)) {}
  // The temporary file is closed and removed: a failed commit leaves nothing behind.
  AppResult<void> abandon(int error);
  UniqueFd dir_;
  std::string name_;
  std::string tmp_;
  UniqueFd fd_;
  std::filesystem::path shown_;
  UniqueFd swapped_fd_;
  bool swapped_ = false;
  Placed placed_ = Placed::None;
  bool synced_ = false;  // nothing appended since the last sync()
};

// Creates `path` with `data` only when nothing of that name exists (a link there counts,
// and is never followed): false (and nothing written) when it does.
AppResult<bool> write_new(const std::filesystem::path& path, std::string_view data);

// Writes directly (no temporary file), creating or truncating. A symbolic link at `path`
// is not followed: the write fails with Io "Too many levels of symbolic links".
AppResult<void> write_direct(const std::filesystem::path& path, std::string_view data);


// Opens `path` for reading only when it is a regular file, without ever waiting on what
// is there: the open itself does not block (a FIFO with no writer, a device), and anything
// but a regular file is refused before a byte is read: a folder with Io "Is a directory",
// anything else with Io "not a regular file: {path}". The descriptor returned is an
// ordinary blocking one. With Links::Refuse a link at `path` fails as read_file says.
AppResult<UniqueFd> open_regular_file(const std::filesystem::path& path, Links links = Links::Follow);

// Whether `size` bytes written to `path` could be read back under `cap`: the error a read
// would give (too_large_error) when not, so that such a file is never written.
AppResult<void> fits_read_cap(const std::filesystem::path& path, std::size_t size, std::uint64_t cap);

// What a read by path takes at most where its caller names no smaller cap.
inline constexpr std::uint64_t kDefaultReadCap = std::uint64_t{256} * 1024 * 1024;

// The whole file as bytes (Io on failure), opened by open_regular_file; a file over `cap`
// bytes is refused before it is read (too_large_error). With Links::Refuse
// a link at `path` fails with Io "Too many levels of symbolic links" and is not read.
AppResult<std::string> read_file(const std::filesystem::path& path, Links links = Links::Follow,
                                 std::uint64_t cap = kDefaultReadCap);

// The whole file as UTF-8 text: bytes that are not valid UTF-8 fail with Io
// "stream did not contain valid UTF-8".
AppResult<std::string> read_text(const std::filesystem::path& path, Links links = Links::Follow,
                                 std::uint64_t cap = kDefaultReadCap);

// The whole of an open regular file (`shown` names it in errors), refused over `cap`
// bytes; the descriptor stays open.
AppResult<std::string> read_descriptor(int fd, const std::filesystem::path& shown, std::uint64_t cap);
// The same, for an open regular file whose fstat gave `size` (not looked at again).
AppResult<std::string> read_regular(int fd, std::uint64_t size, const std::filesystem::path& shown, std::uint64_t cap);

// An exclusive advisory lock (flock) on a folder, held by an open descriptor of the folder
// itself (O_RDONLY | O_DIRECTORY; nothing is created), released when dropped. Two running
// copies of the program that both take it before a read-modify-write of a file in that
// folder are serialised. Taking it again on the same thread while held is allowed and
// holds nothing more.
class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(FolderLock&& o) noexcept;
  FolderLock& operator=(FolderLock&& o) noexcept;
  ~FolderLock();

 private:
  friend FolderLock make_lock(UniqueFd, std::string);
  FolderLock(UniqueFd fd, std::string key) : fd_(std::move(fd)), key_(std::move(key)) {}
  UniqueFd fd_;
  std::string key_;
};

// Waits up to `wait` for the lock of `folder`: Io "project is busy in another Tamsel window"
// when another holder keeps it that long; the folder's own open error when it cannot be
// opened.
inline constexpr std::chrono::milliseconds kFolderLockWait{10000};
AppResult<FolderLock> lock_folder(const std::filesystem::path& folder,
                                  std::chrono::milliseconds wait = kFolderLockWait);
// The same lock taken through a descriptor of the folder (an O_PATH one will do): the
// descriptor stays the caller's.
AppResult<FolderLock> lock_descriptor(int folder_fd, std::chrono::milliseconds wait = kFolderLockWait);

// Names handed in from outside. A NUL would silently cut the name short at the system
// call: InvalidArgument "path contains a NUL character".
AppResult<void> check_no_nul(std::string_view name);
// Lengths the file system can hold: a component over 255 bytes is InvalidArgument
// "name too long: {component}", a whole path over 4,095 bytes "path too long". A NUL
// anywhere is refused as check_no_nul does.
inline constexpr std::size_t kMaxNameBytes = 255;
inline constexpr std::size_t kMaxPathBytes = 4095;
AppResult<void> check_path_text(std::string_view path);

// Display text of a path (invalid sequences replaced by U+FFFD).
std::string path_text(const std::filesystem::path& path);

}  // namespace tamsel::fs
