// A test file system that loses what was not synced, as a power cut does. Mounted through
// FUSE (libfuse3) in this process, it passes every call on to a backing folder and keeps
// beside it what the disk would hold after a cut: the bytes of each file as of its last
// fsync, and the names of each folder as of that folder's last fsync. cut() throws the
// rest away: the backing folder is made what the disk would hold.
//
// cut_at(n) makes the n-th change from then on (a write, truncate, create, mkdir, rename,
// link, unlink, rmdir, fsync of a file or a folder) and every change after it fail with
// EIO without reaching the backing folder: the program sees the disk go away at that
// point, and cut() then gives what the disk kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace tamsel::testing {

class CutFs {
 public:
  // Mounts a new file system at a new folder under `work` (a backing folder is made
  // beside it). mounted() says whether the mount worked and why_not() why it did not.
  explicit CutFs(const std::filesystem::path& work);
  ~CutFs();
  CutFs(const CutFs&) = delete;
  CutFs& operator=(const CutFs&) = delete;

  bool mounted() const;
  const std::string& why_not() const;
  // Where the program under test reads and writes.
  const std::filesystem::path& root() const;
  // The folder behind it (the test may set it up directly, then settle()).
  const std::filesystem::path& backing() const;

  // Takes everything there now as on the disk (as after a sync of the whole system).
  void settle();
  // The changes counted since settle() or the last cut.
  std::uint64_t changes() const;
  // From the `n`-th change on (1 is the next one) nothing reaches the disk; 0 turns it off.
  void cut_at(std::uint64_t n);
  // The `n`-th change from now (1 is the next one) is not made: the process making it is
  // killed with SIGKILL instead, as a kill -9 at that write would; 0 turns it off.
  void kill_at(std::uint64_t n);
  // What a power cut leaves: every unsynced byte and name is gone. The file system then
  // counts from 0 again with nothing pending.
  void cut();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Every regular file below `root` with its bytes, by '/'-separated name below it.
std::map<std::string, std::string> files_below(const std::filesystem::path& root);

}  // namespace tamsel::testing
