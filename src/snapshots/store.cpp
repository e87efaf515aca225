// Snapshot files, their sidecars, the per-folder name index, the throttle and pruning.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <memory>
#include <system_error>
#include <unordered_map>

#include "core/folder.h"
#include "core/fs.h"
#include "core/sync_together.h"
#include "core/task_group.h"
#include "core/time_text.h"
#include "core/unicode.h"
#include "project/project.h"
#include "snapshots/snapshots.h"

namespace tamsel::snapshots {

namespace stdfs = std::filesystem;

namespace {

bool valid_utf8(std::string_view s) { return unicode::is_valid_utf8(s); }

// ---------------------------------------------------------------------------------------
// The name index. A save must not list a folder of many thousand snapshots each time, so
// the names of each folder are kept in memory, grouped by stem, and trusted for as long
// as the folder's modification time is the one seen when they were read. Changes made
// here are applied to the index directly.

struct FolderIndex {
  timespec mtime{};
  std::unordered_map<std::string, std::vector<std::string>> stems;  // stamps, ascending
};

}  // namespace

struct SnapshotStore::Impl {
  std::mutex index_mutex;
  std::map<std::string, FolderIndex> indexes;
  // The folders a prune of this store is unlinking in, and how many prunes each: their
  // index is kept by the prunes as they go (a folder's time moves with every unlink, and
  // listing a folder of a hundred thousand names while it shrinks would hold up the prune).
  std::map<std::string, int> pruning;
  // Folder and stem of the prunes under way on a task of their own.
  std::mutex running_mutex;
  std::set<std::string> running;
  // Declared last: its tasks use the members above, so it is joined before they go.
  core::TaskGroup prunes;
};

namespace {

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// "{stem}.{stamp}.md" with a stamp in form: the stem and the stamp, else nothing. A stamp
// is "YYYYMMDD-HHMMSS", or that with "-NN" for a second snapshot of the same second.
std::optional<std::pair<std::string, std::string>> split_snapshot_name(std::string_view name) {
  if (!name.ends_with(".md")) return std::nullopt;
  for (std::size_t stamp_size : {std::size_t{18}, std::size_t{15}}) {
    if (name.size() < stamp_size + 5) continue;
    auto stamp = name.substr(name.size() - 3 - stamp_size, stamp_size);
    auto dot = name.size() - 3 - stamp_size - 1;
    if (name[dot] == '.' && is_snapshot_stamp(stamp))
      return std::pair{std::string(name.substr(0, dot)), std::string(stamp)};
  }
  return std::nullopt;
}

AppResult<FolderIndex> build_index(const fs::Folder& folder, const timespec& mtime) {
  FolderIndex index;
  index.mtime = mtime;
  // Read with readdir: a folder of a hundred thousand snapshots is listed without a path
  // object or a stat call per entry (the entry type comes with the name).
  auto entries = folder.list();
  if (!entries) return fail(entries.error());
  for (auto& e : *entries) {
    if (e.type != fs::FolderEntry::Type::Regular || !valid_utf8(e.name)) continue;
    if (auto parts = split_snapshot_name(e.name))
      index.stems[parts->first].push_back(std::move(parts->second));
  }
  for (auto& [stem, stamps] : index.stems) std::sort(stamps.begin(), stamps.end());
  return index;
}

std::optional<timespec> folder_mtime(const fs::Folder& folder) {
  struct stat st {};
  if (::fstat(folder.fd(), &st) != 0) return std::nullopt;
  return st.st_mtim;
}

std::string index_key(const fs::Folder& folder) { return folder.path().string(); }

// The stamps of one stem, ascending.
AppResult<std::vector<std::string>> stamps_of(SnapshotStore::Impl& store, const fs::Folder& folder,
                                              std::string_view stem) {
  const std::string key = index_key(folder);
  std::lock_guard lock(store.index_mutex);
  auto& indexes = store.indexes;
  auto mtime = folder_mtime(folder);
  if (!mtime) {
    indexes.erase(key);
    return std::vector<std::string>{};
  }
  auto found = indexes.find(key);
  const bool kept_by_prune = found != indexes.end() && store.pruning.contains(key);
  if (found == indexes.end() || (!kept_by_prune && !same_time(found->second.mtime, *mtime))) {
    auto built = build_index(folder, *mtime);
    if (!built) {
      indexes.erase(key);
      return fail(built.error());
    }
    found = indexes.insert_or_assign(key, std::move(*built)).first;
  }
  auto s = found->second.stems.find(std::string(stem));
  if (s == found->second.stems.end()) return std::vector<std::string>{};
  return s->second;
}

// Records a change made by this module. The index stays trusted only when it matched the
// folder just before the change (`before`), so an outside change in between is not
// hidden: the next lookup then lists the folder again.
// One stem's stamps added and removed by a change made here.
struct StemChange {
  std::string stem;
  std::vector<std::string> added;
  std::vector<std::string> removed;
};

// Records changes made by this module. The index stays trusted only when it matched the
// folder just before the changes (`before`), so an outside change in between is not
// hidden: the next lookup then lists the folder again.
void note_changes(SnapshotStore::Impl& store, const fs::Folder& folder, const timespec& before,
                  const std::vector<StemChange>& changes) {
  const std::string key = index_key(folder);
  std::lock_guard lock(store.index_mutex);
  auto& indexes = store.indexes;
  auto found = indexes.find(key);
  if (found == indexes.end()) return;
  struct stat st {};
  const bool kept_by_prune = store.pruning.contains(key);
  if ((!kept_by_prune && !same_time(found->second.mtime, before)) || ::fstat(folder.fd(), &st) != 0) {
    indexes.erase(found);
    return;
  }
  for (const StemChange& change : changes) {
    auto& stamps = found->second.stems[change.stem];
    for (const auto& a : change.added) {
      auto at = std::lower_bound(stamps.begin(), stamps.end(), a);
      if (at == stamps.end() || *at != a) stamps.insert(at, a);
    }
    if (!change.removed.empty()) {
      // One pass over both sorted lists: erasing one by one would move the rest of the list
      // for every removed stamp.
      std::vector<std::string> gone = change.removed;
      std::sort(gone.begin(), gone.end());
      std::vector<std::string> kept;
      kept.reserve(stamps.size());
      std::set_difference(std::make_move_iterator(stamps.begin()), std::make_move_iterator(stamps.end()),
                          gone.begin(), gone.end(), std::back_inserter(kept));
      stamps = std::move(kept);
    }
  }
  found->second.mtime = st.st_mtim;
}

void note_change(SnapshotStore::Impl& store, const fs::Folder& folder, const timespec& before,
                 std::string_view stem, const std::vector<std::string>& added,
                 const std::vector<std::string>& removed) {
  note_changes(store, folder, before, {StemChange{std::string(stem), added, removed}});
}

std::string snapshot_name(std::string_view stem, std::string_view stamp) {
  return std::string(stem) + "." + std::string(stamp) + ".md";
}

std::string sidecar_name(std::string_view snapshot) {
  std::string p(snapshot);
  if (p.ends_with(".md")) p.resize(p.size() - 3);
  return p + ".json";
}

enum class Mode { Throttled, Unthrottled };

AppResult<void> prune(SnapshotStore::Impl& store, const fs::Folder& folder, std::string_view stem,
                      const std::stop_token& stop);
AppResult<std::vector<SnapshotFile>> list_files(SnapshotStore::Impl& store, const fs::Folder& folder,
                                                std::string_view stem);
void prune_over_limit(SnapshotStore::Impl& store, const fs::Folder& folder, const std::string& stem,
                      std::size_t count);

AppResult<std::optional<stdfs::path>> record(SnapshotStore::Impl& store, const fs::Folder& book,
                                             std::string_view chapter_path,
                                             std::string_view text, Mode mode) {
  // The hidden folder and the snapshots folder are opened beneath the book's own handle:
  // neither may be a link leading elsewhere, and every file below is created through it.
  auto made = project::data_folder(book, "snapshots", fs::Create::Yes);
  if (!made) return fail(made.error());
  fs::Folder folder = std::move(**made);
  const std::string stem = snapshot_stem(chapter_path);

  auto stamps = stamps_of(store, folder, stem);
  if (!stamps) return fail(stamps.error());
  auto before = folder_mtime(folder);
  const auto now = timetext::now();

  if (mode == Mode::Throttled && !stamps->empty()) {
    auto st = folder.stat(snapshot_name(stem, stamps->back()));
    if (st && *st) {
      const auto& m = (*st)->st_mtim;
      auto modified = timetext::SystemTime(
          std::chrono::duration_cast<timetext::SystemTime::duration>(
              std::chrono::seconds(m.tv_sec) + std::chrono::nanoseconds(m.tv_nsec)));
      auto age = now - modified;
      if (age >= timetext::SystemTime::duration::zero() && age < kSnapshotThrottle)
        return std::optional<stdfs::path>{};
    }
  }

  // A snapshot of the same second is never replaced: the next free "-NN" of that second
  // is taken, so the names still sort in time order. Each is written whole to a
  // temporary file first and renamed only to a free name, so a kill or a full disk never
  // leaves a short or empty snapshot.
  const std::string second = timetext::local_stamp_text(now);
  std::string stamp = second;
  std::string name = snapshot_name(stem, stamp);
  for (int n = 2;; ++n) {
    auto written = folder.write_new(name, text);
    if (!written) return fail(written.error());
    if (*written) break;
    if (n > kSnapshotsPerSecond)
      return fail(AppError::io("no free snapshot name in this second for " + stem));
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "-%02d", n);
    stamp = second + suffix;
    name = snapshot_name(stem, stamp);
  }
  auto meta = write_snapshot_meta(folder, name, text);
  if (before) note_change(store, folder, *before, stem, {stamp}, {});
  if (!meta) return fail(meta.error());
  auto count = stamps_of(store, folder, stem);
  if (count) prune_over_limit(store, folder, stem, count->size());
  return std::optional<stdfs::path>(folder.full(name));
}

// Removes the stem's snapshots over the limit once it holds `count`. A folder far over the
// limit (snapshots piled up outside this program) would keep the save waiting for
// thousands of unlinks: those are done on a task of the store, which stops between two
// unlinks when the book closes.
void prune_over_limit(SnapshotStore::Impl& store, const fs::Folder& folder, const std::string& stem,
                      std::size_t count) {
  if (count <= kMaxSnapshotsPerStem) return;
  if (count > kMaxSnapshotsPerStem + kInlinePruneLimit) {
    const std::string key = index_key(folder) + "\n" + stem;
    std::lock_guard lock(store.running_mutex);
    auto own = folder.duplicate();
    if (own && store.running.insert(key).second) {
      auto dir = std::make_shared<fs::Folder>(std::move(*own));
      SnapshotStore::Impl* at = &store;
      if (!store.prunes.spawn([at, dir, stem, key](std::stop_token stop) {
            (void)prune(*at, *dir, stem, stop);
            std::lock_guard done(at->running_mutex);
            at->running.erase(key);
          }))
        store.running.erase(key);
    }
  } else {
    (void)prune(store, folder, stem, {});
  }
}

// One batch of record_batch: the name and the two temporary files of each text, the
// stamps each chapter has taken this second, and each text's outcome.
class SnapshotBatch {
 public:
  struct Stem {
    std::set<std::string> taken;  // stamps of this second, in the folder or this batch
    std::size_t count = 0;        // snapshots of the stem in all
  };

  SnapshotBatch(SnapshotStore::Impl& store, const fs::Folder& book, const fs::Folder& folder,
                std::span<const SnapshotText> texts, std::string second)
      : out(texts.size()), store_(store), book_(book), folder_(folder), texts_(texts), second_(std::move(second)),
        items_(texts.size()) {}

  // The names taken are looked up before any file is made here: each file made changes
  // the folder, and the index would be read again.
  void look_up_names() {
    for (std::size_t i = 0; i < texts_.size(); ++i) {
      Item& item = items_[i];
      item.stem = snapshot_stem(texts_[i].chapter_path);
      auto [at, fresh] = stems.try_emplace(item.stem);
      if (!fresh) continue;
      auto stamps = stamps_of(store_, folder_, item.stem);
      if (!stamps) {
        out[i] = fail(stamps.error());
        stems.erase(at);
        continue;
      }
      at->second.count = stamps->size();
      for (auto& s : *stamps)
        if (s.starts_with(second_)) at->second.taken.insert(std::move(s));
    }
  }

  // Each text given a free name and written to its temporary files; the files to sync.
  std::vector<fs::AtomicFile*> write_temporaries() {
    std::vector<fs::AtomicFile*> to_sync;
    for (std::size_t i = 0; i < texts_.size(); ++i) {
      if (!take_name(i) || !write_item(i)) continue;
      to_sync.push_back(&*items_[i].snapshot);
      to_sync.push_back(&*items_[i].sidecar);
    }
    return to_sync;
  }

  // Each text whose files were synced (`synced`, two results each in order) put at its
  // name; the stamps added.
  std::vector<StemChange> place(const std::vector<AppResult<void>>& synced) {
    std::size_t next = 0;
    std::vector<StemChange> changes;
    std::unordered_map<std::string, std::size_t> change_of;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      Item& item = items_[i];
      if (!item.snapshot) continue;
      const AppResult<void>& a = synced[next++];
      const AppResult<void>& b = synced[next++];
      if (!a || !b) {
        out[i] = fail(a ? b.error() : a.error());
        item.snapshot.reset();
        item.sidecar.reset();
        continue;
      }
      if (!place_item(i)) continue;
      auto [c, fresh] = change_of.try_emplace(item.stem, changes.size());
      if (fresh) changes.push_back({item.stem, {}, {}});
      changes[c->second].added.push_back(item.stamp);
    }
    return changes;
  }

  std::vector<AppResult<std::string>> out;
  std::unordered_map<std::string, Stem> stems;

 private:
  struct Item {
    std::string stem;
    std::string stamp;
    std::optional<fs::AtomicFile> snapshot;
    std::optional<fs::AtomicFile> sidecar;
  };

  // The next free "-NN" of the second, as record takes it; false when none is left.
  bool take_name(std::size_t i) {
    Item& item = items_[i];
    auto at = stems.find(item.stem);
    if (at == stems.end()) {
      if (out[i]) out[i] = fail(AppError::io("the snapshots of " + item.stem + " could not be listed"));
      return false;
    }
    Stem& stem = at->second;
    item.stamp = second_;
    for (int n = 2; stem.taken.contains(item.stamp); ++n) {
      if (n > kSnapshotsPerSecond) break;
      char suffix[8];
      std::snprintf(suffix, sizeof suffix, "-%02d", n);
      item.stamp = second_ + suffix;
    }
    if (stem.taken.contains(item.stamp)) {
      out[i] = fail(AppError::io("no free snapshot name in this second for " + item.stem));
      return false;
    }
    stem.taken.insert(item.stamp);
    return true;
  }

  // The snapshot and its sidecar written to temporary files.
  bool write_item(std::size_t i) {
    Item& item = items_[i];
    const std::string name = snapshot_name(item.stem, item.stamp);
    SnapshotMeta meta;
    meta.bytes = texts_[i].text.size();
    meta.words = texts_[i].words ? *texts_[i].words : count_tokens(texts_[i].text);
    auto written = [&](std::string_view file, std::string_view data) -> AppResult<fs::AtomicFile> {
      auto f = folder_.atomic_file(file, {.create_parents = false});
      if (!f) return f;
      if (auto a = f->append(data); !a) return fail(a.error());
      return f;
    };
    auto snapshot = written(name, texts_[i].text);
    if (!snapshot) {
      out[i] = fail(snapshot.error());
      return false;
    }
    auto sidecar = written(sidecar_name(name), json::write(json::encode(meta)));
    if (!sidecar) {
      out[i] = fail(sidecar.error());
      return false;
    }
    item.snapshot.emplace(std::move(*snapshot));
    item.sidecar.emplace(std::move(*sidecar));
    return true;
  }

  // The snapshot and its sidecar put at their names; false when this batch did not place
  // them (another writer's name, recorded on its own, or a failure).
  bool place_item(std::size_t i) {
    Item& item = items_[i];
    auto placed = item.snapshot->commit_new(fs::FolderSync::ByCaller);
    if (placed && !*placed) {
      // Another writer took the name meanwhile: this one is recorded on its own.
      item.sidecar.reset();
      auto alone = record(store_, book_, texts_[i].chapter_path, texts_[i].text, Mode::Unthrottled);
      if (!alone) out[i] = fail(alone.error());
      else out[i] = snapshot_stamp_of(fs::path_text((*alone)->filename())).value_or(std::string());
      return false;
    }
    auto meta = placed ? item.sidecar->commit(fs::FolderSync::ByCaller) : AppResult<void>(fail(placed.error()));
    if (!placed || !meta) {
      out[i] = fail(placed ? meta.error() : placed.error());
      return false;
    }
    out[i] = item.stamp;
    return true;
  }

  SnapshotStore::Impl& store_;
  const fs::Folder& book_;
  const fs::Folder& folder_;
  std::span<const SnapshotText> texts_;
  const std::string second_;
  std::vector<Item> items_;
};

// The batch form of record (unthrottled): every snapshot and sidecar written to its
// temporary file first, their bytes synced together, then each put at its free name and
// the folder synced once. A snapshot is on the disk, name and bytes, when its stamp is
// given back.
AppResult<std::vector<AppResult<std::string>>> record_batch(SnapshotStore::Impl& store, const fs::Folder& book,
                                                            std::span<const SnapshotText> texts) {
  auto made = project::data_folder(book, "snapshots", fs::Create::Yes);
  if (!made) return fail(made.error());
  fs::Folder folder = std::move(**made);
  auto before = folder_mtime(folder);
  SnapshotBatch batch(store, book, folder, texts, timetext::local_stamp_text(timetext::now()));
  batch.look_up_names();
  auto synced = fs::sync_together(batch.write_temporaries());
  const std::vector<StemChange> changes = batch.place(synced);
  // The names last once the folder is synced: until then no snapshot counts as kept.
  if (auto s = fs::sync_folder(folder.fd()); !s) {
    for (auto& o : batch.out)
      if (o) o = fail(s.error());
  }
  if (before) note_changes(store, folder, *before, changes);
  for (const StemChange& change : changes)
    prune_over_limit(store, folder, change.stem, batch.stems[change.stem].count + change.added.size());
  return std::move(batch.out);
}

}  // namespace

stdfs::path snapshots_dir(const stdfs::path& project) {
  return project / ".tamsel" / "snapshots";
}

std::string snapshot_stem(std::string_view chapter_path) {
  // The last component, with empty and "." components passed over.
  std::string_view name;
  std::size_t pos = 0;
  while (pos <= chapter_path.size()) {
    auto slash = chapter_path.find('/', pos);
    auto end = slash == std::string_view::npos ? chapter_path.size() : slash;
    auto part = chapter_path.substr(pos, end - pos);
    if (!part.empty() && part != ".") name = part;
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  if (name.empty() || name == "..") return "chapter";
  std::string_view stem = name;
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) stem = name.substr(0, dot);
  if (stem.empty() || !valid_utf8(stem)) return "chapter";
  return std::string(stem);
}

bool is_snapshot_stamp(std::string_view s) {
  if (s.size() == 18) {
    if (s[15] != '-' || s[16] < '0' || s[16] > '9' || s[17] < '0' || s[17] > '9') return false;
    s = s.substr(0, 15);
  }
  if (s.size() != 15 || s[8] != '-') return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (i != 8 && (s[i] < '0' || s[i] > '9')) return false;
  return true;
}

namespace {

AppResult<std::vector<SnapshotFile>> list_files(SnapshotStore::Impl& store, const fs::Folder& folder,
                                                std::string_view stem) {
  auto stamps = stamps_of(store, folder, stem);
  if (!stamps) return fail(stamps.error());
  std::vector<SnapshotFile> out;
  out.reserve(stamps->size());
  for (auto& s : *stamps) {
    std::string name = snapshot_name(stem, s);
    out.push_back({folder.full(name), std::move(name), std::move(s)});
  }
  return out;
}

// The unlinks between two updates of the folder's index by a prune.
constexpr std::size_t kPruneBatch = 4096;

AppResult<void> prune(SnapshotStore::Impl& store, const fs::Folder& folder, std::string_view stem,
                      const std::stop_token& stop) {
  auto before = folder_mtime(folder);
  auto stamps = stamps_of(store, folder, stem);
  if (!stamps) return fail(stamps.error());
  if (stamps->size() <= kMaxSnapshotsPerStem) return {};
  const std::size_t excess = stamps->size() - kMaxSnapshotsPerStem;
  const std::string key = index_key(folder);
  {
    // The index stays this prune's to keep only when it was the folder's as it began.
    std::lock_guard lock(store.index_mutex);
    auto found = store.indexes.find(key);
    if (found != store.indexes.end() && before && !store.pruning.contains(key) &&
        !same_time(found->second.mtime, *before))
      store.indexes.erase(found);
    ++store.pruning[key];
  }
  std::vector<std::string> removed;
  removed.reserve(std::min(excess, kPruneBatch));
  // The stamps unlinked so far leave the index, as one pass over its list per batch.
  auto note_removed = [&] {
    std::lock_guard lock(store.index_mutex);
    auto found = store.indexes.find(key);
    if (found != store.indexes.end() && !removed.empty()) {
      auto& kept = found->second.stems[std::string(stem)];
      std::vector<std::string> left;
      left.reserve(kept.size());
      std::set_difference(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()),
                          removed.begin(), removed.end(), std::back_inserter(left));
      kept = std::move(left);
    }
    removed.clear();
  };
  std::size_t unlinked = 0;
  for (std::size_t i = 0; i < excess && !stop.stop_requested(); ++i) {
    const std::string name = snapshot_name(stem, (*stamps)[i]);
    if (::unlinkat(folder.fd(), name.c_str(), 0) == 0 || errno == ENOENT) removed.push_back((*stamps)[i]);
    ::unlinkat(folder.fd(), sidecar_name(name).c_str(), 0);
    if (removed.size() >= kPruneBatch) note_removed();
    ++unlinked;
  }
  note_removed();
  // The unlinks reach the disk together: one sync of the folder for all of them.
  if (unlinked > 0) ::fsync(folder.fd());
  std::lock_guard lock(store.index_mutex);
  auto left = store.pruning.find(key);
  if (--left->second == 0) {
    store.pruning.erase(left);
    struct stat st {};
    auto found = store.indexes.find(key);
    if (found != store.indexes.end()) {
      if (::fstat(folder.fd(), &st) == 0) found->second.mtime = st.st_mtim;
      else store.indexes.erase(found);
    }
  }
  return {};
}

}  // namespace

SnapshotStore::SnapshotStore() : impl_(std::make_unique<Impl>()) {}
SnapshotStore::~SnapshotStore() { close(); }

void SnapshotStore::close() {
  impl_->prunes.stop_and_join();
  std::lock_guard lock(impl_->index_mutex);
  impl_->indexes.clear();
}

void SnapshotStore::wait_for_prunes() { impl_->prunes.join(); }

AppResult<std::vector<SnapshotFile>> SnapshotStore::list_snapshot_files(const fs::Folder& folder,
                                                                        std::string_view stem) {
  return list_files(*impl_, folder, stem);
}

AppResult<std::optional<stdfs::path>> SnapshotStore::take_snapshot(const fs::Folder& root,
                                                                   std::string_view chapter_path,
                                                                   std::string_view text) {
  return record(*impl_, root, chapter_path, text, Mode::Throttled);
}

AppResult<std::optional<stdfs::path>> SnapshotStore::take_unthrottled_snapshot(const fs::Folder& root,
                                                                               std::string_view chapter_path,
                                                                               std::string_view text) {
  return record(*impl_, root, chapter_path, text, Mode::Unthrottled);
}

bool SnapshotStore::holds(const fs::Folder& root, std::string_view chapter_path, std::string_view text) {
  auto folder = project::data_folder(root, "snapshots", fs::Create::No);
  if (!folder || !*folder) return false;
  auto files = list_files(*impl_, **folder, snapshot_stem(chapter_path));
  if (!files) return false;
  // Newest first: a text kept lately is found soonest. Only files of the same size are read.
  for (auto it = files->rbegin(); it != files->rend(); ++it) {
    auto st = (*folder)->stat(it->name);
    if (!st || !*st || !S_ISREG((*st)->st_mode) || static_cast<std::size_t>((*st)->st_size) != text.size()) continue;
    if (auto kept = (*folder)->read(it->name, fs::caps::kChapter); kept && *kept == text) return true;
  }
  return false;
}

AppResult<std::vector<AppResult<std::string>>> SnapshotStore::take_unthrottled_snapshots(
    const fs::Folder& root, std::span<const SnapshotText> texts) {
  return record_batch(*impl_, root, texts);
}

std::optional<std::string> snapshot_stamp_of(std::string_view file_name) {
  auto parts = split_snapshot_name(file_name);
  if (!parts) return std::nullopt;
  return std::move(parts->second);
}

AppResult<void> SnapshotStore::prune_snapshots(const fs::Folder& folder, std::string_view stem) {
  return prune(*impl_, folder, stem, {});
}

AppResult<void> write_snapshot_meta(const fs::Folder& folder, std::string_view snapshot,
                                    std::string_view text) {
  SnapshotMeta meta;
  auto st = folder.stat(snapshot);
  meta.bytes = st && *st ? static_cast<uint64_t>((*st)->st_size) : text.size();
  meta.words = count_tokens(text);
  return folder.write_atomic(sidecar_name(snapshot), json::write(json::encode(meta)),
                             {.create_parents = false});
}

uint64_t count_tokens(std::string_view text) {
  uint64_t count = 0;
  bool in_token = false;
  for (auto c : unicode::code_points(text)) {
    const bool ws = unicode::is_white_space(c.cp);
    if (!ws && !in_token) ++count;
    in_token = !ws;
  }
  return count;
}

}  // namespace tamsel::snapshots
