// The three snapshot commands of the interface.
#include <sys/stat.h>

#include <system_error>

#include "core/folder.h"
#include "core/fs.h"
#include "book/book.h"
#include "project/project.h"
#include "snapshots/snapshots.h"

namespace tamsel::snapshots {

namespace stdfs = std::filesystem;

namespace {

// The book and its snapshots folder (nothing when the book has none yet).
struct SnapshotFolders {
  // An owned handle, which keeps the struct usable apart from the caller's; restoring reads and
  // writes the chapter through it.
  fs::Folder book;
  std::optional<fs::Folder> snapshots;
};
// A book without a snapshots folder gives an empty optional, not an error, so each command decides
// what that means: an empty list, or "snapshot not found".
AppResult<SnapshotFolders> snapshots_of(fs::Folder book) {
  auto folder = project::data_folder(book, "snapshots", fs::Create::No);
  if (!folder) return fail(folder.error());
  return SnapshotFolders{std::move(book), std::move(*folder)};
}
// Duplicates the handle because SnapshotFolders takes ownership of its book while the caller keeps
// its own.
AppResult<SnapshotFolders> open_snapshots(const fs::Folder& book) {
  auto own = book.duplicate();
  if (!own) return fail(own.error());
  return snapshots_of(std::move(*own));
}

AppResult<std::string> read_snapshot_text(const SnapshotFolders& at, const std::string& file,
                                          const std::string& stamp) {
  // The stamp comes from the caller and becomes part of a file name, so it must pass as a single
  // name component before the name is built.
  if (auto c = project::check_name_component(stamp); !c) return fail(c.error());
  // Folders in the chapter's path are dropped: "part/intro.md" gives "intro.{stamp}.md".
  const std::string name = snapshot_stem(file) + "." + stamp + ".md";
  if (!at.snapshots)
    return fail(AppError::invalid_argument("snapshot not found: " + fs::path_text(snapshots_dir(at.book.path()) / name)));
  auto st = at.snapshots->stat(name);
  if (!st) return fail(st.error());
  if (!*st) return fail(AppError::invalid_argument("snapshot not found: " + fs::path_text(at.snapshots->full(name))));
  // A snapshot is a file this program wrote; a link in its place is not followed.
  if (S_ISLNK((*st)->st_mode))
    return fail(at.snapshots->escape_error(name));
  return at.snapshots->read_text(name, fs::caps::kChapter);
}

}  // namespace

namespace {
// Takes the result of opening the folders as it is, so a failure there becomes the command's own
// error.
AppResult<json::Value> list_snapshots_in(SnapshotStore& store, AppResult<SnapshotFolders> at, const std::string& file) {
  if (!at) return fail(at.error());
  if (!at->snapshots) return json::Value(json::Value::Array{});
  const fs::Folder& folder = *at->snapshots;
  // The store returns its own copy of the names, so sidecars written during the loop do not
  // disturb the iteration.
  auto files = store.list_snapshot_files(folder, snapshot_stem(file));
  if (!files) return fail(files.error());
  json::Value::Array out;
  out.reserve(files->size());
  // The store's list is oldest first; walking it backwards gives the newest first reply.
  for (auto it = files->rbegin(); it != files->rend(); ++it) {
    auto st = folder.stat(it->name);
    const uint64_t size = st && *st ? static_cast<uint64_t>((*st)->st_size) : 0;
    std::optional<uint64_t> words;
    // Cuts the three characters of ".md": "intro.{stamp}.md" becomes "intro.{stamp}.json".
    std::string sidecar = it->name.substr(0, it->name.size() - 3) + ".json";
    // The sidecar spares reading the whole snapshot, but its word count is used only while its
    // byte count equals the file's size: one saying 1200 beside a file of 1300 bytes is passed
    // over and the words are counted again.
    if (auto text = folder.read_text(sidecar, fs::caps::kSettings)) {
      if (auto meta = json::from_text<SnapshotMeta>(*text); meta && meta->bytes == size)
        words = meta->words;
    }
    if (!words) {
      auto text = folder.read_text(it->name, fs::caps::kChapter);
      std::string body = text ? std::move(*text) : std::string();
      words = count_tokens(body);
      (void)write_snapshot_meta(folder, it->name, body);
    }
    // The stamp fills both the stamp and the iso field of the reply.
    out.push_back(json::encode(SnapshotInfo{it->stamp, it->stamp, *words, size}));
  }
  return json::Value(std::move(out));
}

AppResult<json::Value> read_snapshot_in(AppResult<SnapshotFolders> at, const std::string& file, const std::string& stamp) {
  if (!at) return fail(at.error());
  auto text = read_snapshot_text(*at, file, stamp);
  if (!text) return fail(text.error());
  return json::Value(std::move(*text));
}

AppResult<json::Value> restore_snapshot_in(SnapshotStore& store, AppResult<SnapshotFolders> at, const std::string& file,
                                           const std::string& stamp) {
  if (!at) return fail(at.error());
  // The text must be in memory before the backup is taken: with 200 snapshots kept, the backup
  // makes 201 and pruning deletes the oldest, which may be the very one being restored.
  auto text = read_snapshot_text(*at, file, stamp);
  if (!text) return fail(text.error());
  // A file name refused here ends the command before a backup is made or the chapter is touched.
  auto chapter = project::chapter_name(at->book, file);
  if (!chapter) return fail(chapter.error());
  // The current text is kept first, so that nothing is lost by restoring: without that
  // copy the chapter is not overwritten.
  if (auto current = at->book.read_text(*chapter, fs::caps::kChapter)) {
    // Unthrottled, because take_snapshot would skip the copy when the newest snapshot is under 10
    // seconds old, and the current text would then be overwritten without one.
    if (auto kept = store.take_unthrottled_snapshot(at->book, file, *current); !kept) return fail(kept.error());
  }
  if (auto w = at->book.write_atomic(*chapter, *text); !w) return fail(w.error());
  return json::Value(std::move(*text));
}
}  // namespace

AppResult<json::Value> list_snapshots_command(SnapshotStore& store, const fs::Folder& book,
                                              const std::string& file) {
  return list_snapshots_in(store, open_snapshots(book), file);
}
AppResult<json::Value> read_snapshot_command(const fs::Folder& book, const std::string& file,
                                             const std::string& stamp) {
  return read_snapshot_in(open_snapshots(book), file, stamp);
}
AppResult<json::Value> restore_snapshot_command(SnapshotStore& store, const fs::Folder& book,
                                                const std::string& file, const std::string& stamp) {
  return restore_snapshot_in(store, open_snapshots(book), file, stamp);
}
// The overloads on an open book pass its own store, so listing and restoring share one name index
// and one set of prune tasks with the book's other snapshots.
AppResult<json::Value> list_snapshots_command(book::Book& book, const std::string& file) {
  return list_snapshots_command(book.snapshot_store.get(), book.folder(), file);
}
AppResult<json::Value> read_snapshot_command(book::Book& book, const std::string& file, const std::string& stamp) {
  return read_snapshot_command(book.folder(), file, stamp);
}
AppResult<json::Value> restore_snapshot_command(book::Book& book, const std::string& file, const std::string& stamp) {
  return restore_snapshot_command(book.snapshot_store.get(), book.folder(), file, stamp);
}

}  // namespace tamsel::snapshots
