#include "app/session.h"

#include <optional>
#include <utility>

#include "app/shell.h"
#include "chapters/chapters.h"
#include "project/watcher.h"
#include "snapshots/snapshots.h"

namespace tamsel::app {

namespace {
// The stamp of the snapshot this thread last kept of a text another program wrote.
thread_local std::optional<std::string> last_outside_stamp;
}  // namespace

void BookSession::wire(book::Book& book) const {
  // The store first: it outlives the chapters' memory whose hooks point at it.
  snapshots::SnapshotStore& store = book.snapshot_store.get();
  chapters::ChapterMemory& chapters = book.chapter_memory.get();
  // Every chapter save records a snapshot of the new text.
  chapters.set_snapshot_function([&store](const fs::Folder& root, std::string_view name, std::string_view text) {
    return store.take_snapshot(root, name, text);
  });
  // A chapter changed outside since it was last read or saved is kept before a save
  // overwrites it.
  // The notice of that follows the snapshot on the same thread, and names the snapshot's
  // stamp so that the page opens that entry (none when the text could not be kept).
  chapters.set_outside_edit_snapshot_function(
      [&store](const fs::Folder& root, std::string_view name, std::string_view text) {
        auto kept = store.take_unthrottled_snapshot(root, name, text);
        last_outside_stamp = kept && *kept ? snapshots::snapshot_stamp_of(fs::path_text((*kept)->filename()))
                                           : std::nullopt;
        return kept;
      });
  chapters.set_history_holds_function([&store](const fs::Folder& root, std::string_view name, std::string_view text) {
    return store.holds(root, name, text);
  });
  if (Shell* to = shell_) {
    chapters.set_outside_change_notice([to](const chapters::OutsideChange& change) {
      using Outcome = chapters::OutsideChange::Outcome;
      json::Value payload = json::Value::object();
      payload.add("projectPath", json::Value(change.project_path));
      payload.add("path", json::Value(change.path));
      // Where another program's text is now: "kept" in the history (the snapshot `stamp`),
      // "left" in `file`, or "deleted" (the file was gone and holds the author's text only).
      payload.add("outcome", json::Value(change.outcome == Outcome::Kept   ? "kept"
                                         : change.outcome == Outcome::Left ? "left"
                                                                           : "deleted"));
      if (change.outcome == Outcome::Left) payload.add("file", json::Value(change.file));
      const std::optional<std::string> stamp = std::exchange(last_outside_stamp, std::nullopt);
      payload.add("stamp", stamp && change.outcome == Outcome::Kept ? json::Value(*stamp) : json::Value());
      to->emit("chapter-changed-elsewhere", std::move(payload));
    });
  }
}

namespace {
// A book let go: its watcher stops at once, whoever still holds the book for a command
// under way; the rest goes with the last holder.
void let_go(std::shared_ptr<book::Book> book) {
  if (!book) return;
  if (auto* watcher = book->watcher.find()) (void)project::stop_watching(*watcher);
  book.reset();
}
}  // namespace

AppResult<std::shared_ptr<book::Book>> BookSession::open_book(const std::string& path) const {
  std::shared_ptr<core::Clock> clock;
  {
    std::lock_guard lock(mutex_);
    clock = texts_clock_;
  }
  auto opened = book::Book::open(path, std::move(clock));
  if (!opened) return fail(std::move(opened.error()));
  std::shared_ptr<book::Book> book = std::move(*opened);
  wire(*book);
  return book;
}

AppResult<std::shared_ptr<book::Book>> BookSession::opening(const std::string& path) const {
  if (auto held = this->held()) {
    if (auto named = held->named_by(path); named && *named) return held;
  }
  return open_book(path);
}

void BookSession::hold(std::shared_ptr<book::Book> book) {
  std::shared_ptr<book::Book> before;
  {
    std::lock_guard lock(mutex_);
    if (open_ == book) return;
    before = std::move(open_);
    open_ = std::move(book);
    if (open_) open_->keep_texts();
  }
  // What was held of the other book goes here, outside the lock.
  let_go(std::move(before));
}

AppResult<std::shared_ptr<book::Book>> BookSession::open(const std::string& path) {
  // A book that does not open there leaves the one held, and its watcher, as they were.
  auto book = opening(path);
  if (book) hold(*book);
  return book;
}

void BookSession::close() {
  std::shared_ptr<book::Book> before;
  {
    std::lock_guard lock(mutex_);
    before = std::move(open_);
  }
  let_go(std::move(before));
}

std::shared_ptr<book::Book> BookSession::held() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::string BookSession::project() const {
  auto held = this->held();
  return held ? held->path() : std::string();
}

void BookSession::tell_outside_changes_through(Shell& shell) {
  std::lock_guard lock(mutex_);
  shell_ = &shell;
}

void BookSession::set_texts_clock(std::shared_ptr<core::Clock> clock) {
  std::lock_guard lock(mutex_);
  texts_clock_ = std::move(clock);
}

}  // namespace tamsel::app
