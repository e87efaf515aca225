// The book-folder handle: a folder opened once, and every open, create, rename, unlink,
// stat and listing below it done relative to that descriptor at the system call, with
// openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS). A name checked
// as text and then opened by the same text can be raced (a folder of the book swapped
// for a link to somewhere else between the check and the open); a name resolved by the
// kernel beneath an open folder cannot leave it, whatever is renamed meanwhile.
//
// Names are relative, '/'-separated, with no ".." and no empty result; "." and empty
// components are passed over. Any link on the way, the last component included, is
// refused with InvalidArgument "path escapes project root: {path}", the path relative to
// the book's folder.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "core/fs.h"
#include "core/unique_fd.h"

namespace tamsel::fs {

// What one read of a stored file may take. A file over its cap is refused before a byte
// is read ("{path} is too large to read (the limit is {N} MiB)"): a sparse or runaway file
// never sizes a buffer.
namespace caps {
inline constexpr std::uint64_t kMiB = 1024 * 1024;
inline constexpr std::uint64_t kChapter = 256 * kMiB;       // chapters and their snapshots
inline constexpr std::uint64_t kProjectFile = 64 * kMiB;    // project.json
inline constexpr std::uint64_t kCodexEntry = 16 * kMiB;     // one codex entry
inline constexpr std::uint64_t kChatThread = 64 * kMiB;     // one chat thread
inline constexpr std::uint64_t kDraft = 64 * kMiB;          // one extraction draft
inline constexpr std::uint64_t kDigest = 16 * kMiB;         // one chapter digest
inline constexpr std::uint64_t kSettings = 16 * kMiB;       // settings, statistics, sidecars
inline constexpr std::uint64_t kRegistry = 16 * kMiB;       // the projects registry
}  // namespace caps

// The error for a file over its cap.
AppError too_large_error(const std::filesystem::path& path, std::uint64_t cap);

// One entry of a listing: its name and what it is (never followed).
struct FolderEntry {
  enum class Type { Regular, Directory, Link, Other };
  std::string name;
  Type type = Type::Other;
};

enum class Create { No, Yes };

// What a folder is, whatever path leads to it: its device and inode.
struct FolderId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FolderId&) const = default;
};

// The identity of the folder `path` leads to now (links on the way followed, as at an
// opening); nothing when it leads to no folder. Only looked at: nothing is opened through it.
std::optional<FolderId> folder_id_at(const std::string& path);

class Folder {
 public:
  Folder() = default;

  // Opens `root` (made canonical once, then opened O_PATH | O_DIRECTORY | O_NOFOLLOW) as
  // the folder that names are resolved beneath. Fails closed with Io "this system cannot
  // open files safely inside a folder (openat2 needs Linux 5.6 or later)" where the kernel
  // lacks openat2.
  static AppResult<Folder> open(const std::filesystem::path& root);

  bool is_open() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  // The identity of the folder this handle holds.
  AppResult<FolderId> id() const;
  // The folder's path as it was given (for messages; never opened again).
  const std::filesystem::path& path() const { return path_; }
  // A second handle of the same folder (its own descriptor), for work handed to another
  // thread.
  AppResult<Folder> duplicate() const;

  // `name` joined to path(), for messages and for callers that hand a path on.
  std::filesystem::path full(std::string_view name) const;
  // InvalidArgument "path escapes project root: {name}", the name given as the book names
  // it (relative to the book's folder, the one this handle or its first parent was opened
  // on); every escape error of this handle names its path so.
  AppError escape_error(std::string_view name) const;

  // `path` as a name below this folder: a relative path as it is, an absolute one when
  // it lies (by its text) below path() or below its canonical form. Anything else, and
  // any "..", is InvalidArgument "path escapes project root: {path}".
  AppResult<std::string> relative_name(const std::filesystem::path& path) const;

  // A sub folder as a handle of its own; with Create::Yes missing levels are made first
  // (mkdirat, never following anything at the new name).
  AppResult<Folder> folder(std::string_view name, Create create = Create::No) const;

  // The descriptor of `name`, opened beneath this folder with `flags` (O_CLOEXEC added).
  AppResult<int> open_at(std::string_view name, int flags, mode_t mode = 0) const;

  // The entry's status, without following it; nothing when it does not exist.
  AppResult<std::optional<struct stat>> stat(std::string_view name) const;
  bool exists(std::string_view name) const;

  // The whole file, refused when it is not a regular file (without waiting on a FIFO or a
  // device) or when it is over `cap` bytes.
  AppResult<std::string> read(std::string_view name, std::uint64_t cap) const;
  // The same, as UTF-8 text ("stream did not contain valid UTF-8").
  AppResult<std::string> read_text(std::string_view name, std::uint64_t cap) const;

  // The safe write: a new temporary file in the destination's own folder (created with
  // O_EXCL, nothing followed), fsynced, renamed over the name. options.create_parents
  // makes missing folders on the way; options.temp_path gives the temporary name's form
  // (only its file name is used).
  AppResult<void> write_atomic(std::string_view name, std::string_view data,
                               const WriteOptions& options = {}) const;
  AppResult<AtomicFile> atomic_file(std::string_view name, const WriteOptions& options = {}) const;
  // Creates `name` with `data` only when nothing of that name exists: false when it does.
  AppResult<bool> write_new(std::string_view name, std::string_view data) const;

  // Removes `name` when it is a regular file (false when nothing is there; anything else
  // stays, with Io "not a regular file: {path}").
  AppResult<bool> remove_file(std::string_view name) const;
  AppResult<void> rename(std::string_view from, std::string_view to) const;

  // The entries of this folder (not "." and ".."), in the order the file system gives.
  AppResult<std::vector<FolderEntry>> list() const;
  // As fs::remove_stale_temp_files, in this folder.
  void remove_stale_temp_files() const;
  // Only the temporary files with a unique part whose writer has let go of them (never a
  // ".tmp" file of someone else's naming, nor a chapter's "*.md.tmp", which may hold a text
  // kept nowhere else): what the safe writer clears, once per folder and process, before
  // its first write there.
  void remove_dead_writers_temp_files() const;

  // The exclusive lock of this folder (as lock_folder).
  AppResult<FolderLock> lock(std::chrono::milliseconds wait = kFolderLockWait) const;

  // The parent's handle and the last component of `name` (checked to be a plain name).
  struct Parent;
  AppResult<Parent> parent_of(std::string_view name, Create create) const;

 private:
  Folder(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  friend AppResult<Folder> open_parent_folder(const std::filesystem::path&, bool);
  UniqueFd fd_;
  std::filesystem::path path_;
  std::optional<std::filesystem::path> canonical_;
  // The folder that names in messages are relative to; empty: they are shown whole.
  std::filesystem::path book_;
};

struct Folder::Parent {
  Folder folder;
  std::string name;
};

// The folder that holds `path`, opened by path (links followed, as for files outside a
// book), its parents made first when `create_parents`.
AppResult<Folder> open_parent_folder(const std::filesystem::path& path, bool create_parents);

}  // namespace tamsel::fs
