// The session of the open book: what the program holds in memory for the book the page
// has open, beside the files. A book opens with watch_project and closes with
// stop_watching (or when another opens); each change drops what was held of the book
// before, and a closing session stops and waits for the work it started (the snapshot
// prunes). The App closes it as it goes too.
#pragma once

#include <mutex>
#include <string>

#include "chapters/chapters.h"
#include "snapshots/snapshots.h"

namespace tamsel::app {

class Shell;

class BookSession {
 public:
  // Saves take their snapshots in the session's own store.
  BookSession();
  BookSession(const BookSession&) = delete;
  BookSession& operator=(const BookSession&) = delete;

  // The page opened `project_path`: a session of another book closes first; the same book
  // again keeps what is held.
  void open(const std::string& project_path);
  // The book closed: prunes are stopped and waited for, the chapters and indexes forgotten.
  void close();
  // The book open now, empty when none.
  std::string project() const;

  // Tells the page through `shell` about a chapter another program changed, once its text
  // is kept in the history ("chapter-changed-elsewhere" {projectPath, path}).
  void tell_outside_changes_through(Shell& shell);

  chapters::ChapterMemory chapters;
  snapshots::SnapshotStore snapshots;

 private:
  mutable std::mutex mutex_;
  std::string project_;
};

}  // namespace tamsel::app
