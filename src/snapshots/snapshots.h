// Chapter snapshots: complete copies of a chapter's text under
// <project>/.tamsel/snapshots, named "{stem}.{YYYYMMDD-HHMMSS}.md", each with a compact
// JSON sidecar ("{stem}.{stamp}.json") of its word and byte counts.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/app_error.h"
#include "core/folder.h"
#include "core/json.h"

namespace tamsel::book {
class Book;
}

namespace tamsel::snapshots {

struct SnapshotMeta {
  uint64_t words = 0;
  uint64_t bytes = 0;
};

struct SnapshotFile {
  std::filesystem::path path;  // for messages
  std::string name;            // in the snapshots folder
  std::string stamp;
};

struct SnapshotInfo {
  std::string stamp;
  std::string iso;
  uint64_t words = 0;
  uint64_t bytes = 0;
};

// One text a batch of snapshots keeps: the chapter's name, its text, and its words as
// count_tokens counts them when the caller knows them already (else they are counted).
struct SnapshotText {
  std::string_view chapter_path;
  std::string_view text;
  std::optional<uint64_t> words;
};

// Snapshots kept per chapter stem, and the quiet time between two throttled snapshots.
inline constexpr std::size_t kMaxSnapshotsPerStem = 200;
// A save removes up to this many snapshots over the limit itself; more are removed by a
// thread of their own, so that the save does not wait for them.
inline constexpr std::size_t kInlinePruneLimit = 1000;
inline constexpr std::chrono::seconds kSnapshotThrottle{10};
// Snapshots of one stem that one second can hold ("{stamp}", then "{stamp}-02" to "-99").
inline constexpr int kSnapshotsPerSecond = 99;

std::filesystem::path snapshots_dir(const std::filesystem::path& project);
// The chapter's file name without its last extension; "chapter" when there is no usable
// file name. Folders are ignored: equal file names share one history.
std::string snapshot_stem(std::string_view chapter_path);
// "YYYYMMDD-HHMMSS", or "YYYYMMDD-HHMMSS-NN" for a later snapshot of the same second, in
// form (digits and the dashes; the values are not checked).
bool is_snapshot_stamp(std::string_view stamp);
// The stamp of a snapshot's file name ("{stem}.{stamp}.md"), else nothing.
std::optional<std::string> snapshot_stamp_of(std::string_view file_name);

// The snapshots of the open book as its session holds them: the names of each snapshots
// folder, kept in memory by stem and trusted for as long as the folder's modification
// time is the one seen when they were read (a save must not list a folder of many
// thousand snapshots each time), and the tasks that prune folders far over the limit.
// close() (and the destructor) stops those tasks between two unlinks, waits for them and
// forgets every index.
class SnapshotStore {
 public:
  SnapshotStore();
  ~SnapshotStore();
  SnapshotStore(const SnapshotStore&) = delete;
  SnapshotStore& operator=(const SnapshotStore&) = delete;

  void close();
  // Waits until the prunes under way have finished by themselves.
  void wait_for_prunes();

  // The chapter's snapshots, oldest first, from the folder's index.
  AppResult<std::vector<SnapshotFile>> list_snapshot_files(const fs::Folder& folder, std::string_view stem);

  // Records `text` for the chapter unless its newest snapshot file was modified less than
  // 10 seconds ago (by the process clock). The new file's path, or nothing when skipped.
  // `root` is the folder holding project.json whose history it joins, as a handle opened
  // beneath the book.
  AppResult<std::optional<std::filesystem::path>> take_snapshot(const fs::Folder& root, std::string_view chapter_path,
                                                                std::string_view text);
  AppResult<std::optional<std::filesystem::path>> take_unthrottled_snapshot(const fs::Folder& root,
                                                                            std::string_view chapter_path,
                                                                            std::string_view text);

  // take_unthrottled_snapshot records `text` without the throttle, as backups before a
  // restore or a replace do. An existing snapshot of the same second is never replaced: the
  // new one takes the next free name of that second. The result is the new file's path.

  // The same for several texts at once, as one batch: every file is written first, their
  // bytes are synced together and the folder once. For each text, in order, the stamp of
  // its snapshot (on the disk, name and bytes) or why none was made; the whole fails only
  // when the snapshots folder cannot be opened.
  AppResult<std::vector<AppResult<std::string>>> take_unthrottled_snapshots(const fs::Folder& root,
                                                                           std::span<const SnapshotText> texts);

  // Whether a snapshot of the chapter under `root` (the folder holding project.json) holds
  // exactly `text`.
  bool holds(const fs::Folder& root, std::string_view chapter_path, std::string_view text);

  // Deletes the oldest snapshots (and sidecars) of the stem beyond 200.
  AppResult<void> prune_snapshots(const fs::Folder& folder, std::string_view stem);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The sidecar of the snapshot `snapshot` of `folder`: its size and words.
AppResult<void> write_snapshot_meta(const fs::Folder& folder, std::string_view snapshot,
                                    std::string_view text);
// Maximal runs of characters outside Unicode White_Space.
uint64_t count_tokens(std::string_view text);

// The commands on an open book, with its own store (book.snapshot_store.get()).
AppResult<json::Value> list_snapshots_command(book::Book& book, const std::string& file);
AppResult<json::Value> read_snapshot_command(book::Book& book, const std::string& file, const std::string& stamp);
AppResult<json::Value> restore_snapshot_command(book::Book& book, const std::string& file, const std::string& stamp);

// The same beneath a book's folder handle, with the store named.
// list_snapshots {projectPath, file}: SnapshotInfo list, newest first.
AppResult<json::Value> list_snapshots_command(SnapshotStore& store, const fs::Folder& book,
                                              const std::string& file);
// read_snapshot {projectPath, file, stamp}: the snapshot's text.
AppResult<json::Value> read_snapshot_command(const fs::Folder& book, const std::string& file,
                                             const std::string& stamp);
// restore_snapshot {projectPath, file, stamp}: backs up the chapter, writes the snapshot's
// text over it, replies the text.
AppResult<json::Value> restore_snapshot_command(SnapshotStore& store, const fs::Folder& book,
                                                const std::string& file, const std::string& stamp);

}  // namespace tamsel::snapshots

namespace tamsel::json {

template <>
struct Record<snapshots::SnapshotMeta> {
  using T = snapshots::SnapshotMeta;
  static constexpr std::string_view name = "SnapshotMeta";
  static constexpr auto fields = std::tuple{required("words", &T::words), required("bytes", &T::bytes)};
};

template <>
struct Record<snapshots::SnapshotInfo> {
  using T = snapshots::SnapshotInfo;
  static constexpr std::string_view name = "SnapshotInfo";
  static constexpr auto fields = std::tuple{required("stamp", &T::stamp), required("iso", &T::iso),
                                            required("words", &T::words),
                                            required("bytes", &T::bytes)};
};

}  // namespace tamsel::json
