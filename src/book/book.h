// The open book as one object: the book's folder opened once and held, by its descriptor,
// with the identity (device and inode) it had when it was opened; and everything the
// program keeps in memory for that book: the chapter texts cache, and the state each
// subsystem keeps of it (what this copy last read or wrote of each chapter, the snapshot
// store, the search's chapter list, the statistics baseline), made on first use and gone
// with the book. Every file of the book is reached beneath folder(); nothing of a book is
// held anywhere else, so two books open in one process share nothing. The book's changes
// are read from one inotify instance of its own (made on first use), which the chapter
// texts cache and the book's watcher share.
//
// A command names its book by the path the page sends. For the book the window holds
// open that path is looked at once more (check_still_at): when it no longer leads to the
// folder that was opened (the folder was moved and something else, a link to another
// book, put in its place), the command is refused and nothing is read or written.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/app_error.h"
#include "core/folder.h"
#include "project/chapter_texts.h"
#include "project/project.h"
#include "project/watcher.h"

namespace tamsel::snapshots {
class SnapshotStore;
}
namespace tamsel::chapters {
class ChapterMemory;
}
namespace tamsel::search {
struct SearchedChapters;
}
namespace tamsel::stats {
struct StatsBaseline;
}
namespace tamsel::sys {
class InotifyReader;
}

namespace tamsel::book {

class Book {
 public:
  // Opens the book at `path` (project::open_book: the folder must hold project.json), with
  // open_book's errors.
  // `clock` is the chapter texts' (ChapterTexts), for tests.
  static AppResult<std::unique_ptr<Book>> open(const std::string& path, std::shared_ptr<core::Clock> clock = nullptr);
  // The book of an already opened folder (tests, and callers that opened it themselves);
  // `clock` is the chapter texts' (ChapterTexts), for tests.
  static AppResult<std::unique_ptr<Book>> of(fs::Folder folder, std::shared_ptr<core::Clock> clock = nullptr);

  Book(const Book&) = delete;
  Book& operator=(const Book&) = delete;
  // The subsystems' state goes (their threads stopped and joined), then the folder is
  // closed.
  ~Book();

  // The path as it was given, for messages and replies; never opened again.
  const std::string& path() const { return path_; }
  const fs::Folder& folder() const { return folder_; }
  dev_t device() const { return device_; }
  ino_t inode() const { return inode_; }

  // Whether `path` still leads to this book's folder: InvalidArgument "the book folder
  // {path} is no longer the folder that was opened (it was moved or replaced); open it
  // again" when it leads elsewhere or nowhere.
  AppResult<void> check_still_at(const std::string& path) const;

  // Whether `path`, however it is spelled, names this book: the folder it leads to is
  // looked at once, and a path that leads to this book's folder is this book (the spelling
  // is then known as one of its own). Its own path, its spelling written another way ("/"
  // or "/." at the end, "//", relative parts) or a spelling known as its own that leads
  // elsewhere now is refused with book_moved_error; anything else names another folder
  // (false).
  AppResult<bool> named_by(const std::string& path) const;

  // The chapter texts and counts of this book. Kept between reads only once keep_texts()
  // was called (the book the window holds open); otherwise read each time.
  project::ChapterTexts& texts() { return *texts_; }
  // The same, for work that may end after the book closed (a search's last threads).
  std::shared_ptr<project::ChapterTexts> shared_texts() { return texts_; }
  project::ChapterTexts::BookView book_texts() { return texts_->book(folder_); }
  void keep_texts();

  // The book's inotify reader, opened on first use (the errno when none opens; the next
  // call tries again).
  std::expected<std::shared_ptr<sys::InotifyReader>, int> reader();
  // The notifiers of the book's watcher: on the book's reader, or each on one of its own
  // when the book's cannot be opened (and their own failure then reported as ever).
  project::NotifierFactory notifier_factory();

  // The state a subsystem keeps of this book, default-made on first use (or by `make`
  // when given) where its type is known, owned by the book. They go in the reverse order
  // of their declaration here (the watcher's thread first, the snapshot store last: the
  // chapters' memory hooks point at it), before the folder is closed.
  template <class T>
  class Part {
   public:
    T& get() {
      return get([] { return std::make_shared<T>(); });
    }
    template <class Make>
    T& get(Make&& make) {
      std::lock_guard lock(mutex_);
      if (!value_) value_ = make();
      return *value_;
    }
    // The part when it was made, else none.
    T* find() {
      std::lock_guard lock(mutex_);
      return value_.get();
    }

   private:
    friend class Book;
    // Taken out under the lock, then let go outside it.
    void let_go() {
      std::shared_ptr<T> value;
      {
        std::lock_guard lock(mutex_);
        value.swap(value_);
      }
      value.reset();
    }
    std::mutex mutex_;
    std::shared_ptr<T> value_;
  };
  Part<snapshots::SnapshotStore> snapshot_store;
  Part<chapters::ChapterMemory> chapter_memory;
  Part<search::SearchedChapters> searched_chapters;
  Part<stats::StatsBaseline> stats_baseline;
  Part<project::WatcherState> watcher;

 private:
  Book(fs::Folder folder, std::string path, dev_t device, ino_t inode, std::shared_ptr<core::Clock> clock);
  static AppResult<std::unique_ptr<Book>> make(fs::Folder folder, std::string path,
                                               std::shared_ptr<core::Clock> clock = nullptr);
  fs::Folder folder_;
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::shared_ptr<project::ChapterTexts> texts_;
  std::mutex reader_mutex_;
  std::shared_ptr<sys::InotifyReader> reader_;
  // The book's path in one form whatever its spelling, and the other spellings seen
  // leading to its folder.
  std::string spelling_;
  mutable std::mutex spellings_mutex_;
  mutable std::set<std::string> spellings_;
};

// The error of a book whose path no longer leads to the folder that was opened.
using project::book_moved_error;

}  // namespace tamsel::book
