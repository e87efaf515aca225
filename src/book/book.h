// The open book as one object: the book's folder opened once and held, by its descriptor,
// with the identity (device and inode) it had when it was opened; and everything the
// program keeps in memory for that book: the chapter texts cache, and the state each
// subsystem keeps of it (what this copy last read or wrote of each chapter, the snapshot
// store, the search's chapter list, the statistics baseline), made on first use and gone
// with the book. Every file of the book is reached beneath folder(); nothing of a book is
// held anywhere else, so two books open in one process share nothing.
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
#include <typeindex>
#include <utility>
#include <vector>

#include "core/app_error.h"
#include "core/folder.h"
#include "project/chapter_texts.h"
#include "project/project.h"

namespace tamsel::book {

class Book {
 public:
  // Opens the book at `path` (project::open_book: the folder must hold project.json), with
  // open_book's errors.
  static AppResult<std::unique_ptr<Book>> open(const std::string& path);
  // The book of an already opened folder (tests, and callers that opened it themselves).
  static AppResult<std::unique_ptr<Book>> of(fs::Folder folder);

  Book(const Book&) = delete;
  Book& operator=(const Book&) = delete;
  // The subsystems' state goes in the reverse order it was made (their threads stopped
  // and joined), then the folder is closed.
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
  project::ChapterTexts::Book book_texts() { return texts_->book(folder_); }
  void keep_texts() { texts_->hold(folder_); }

  // The state a subsystem keeps of this book, of its own type T (default-constructed on
  // first use, and by `make` when given), owned by the book.
  template <class T>
  T& part() {
    return *static_cast<T*>(part_of(typeid(T), [] { return erased(std::make_shared<T>()); }));
  }
  // The part of type T when one was made, else none.
  template <class T>
  T* find_part() {
    return static_cast<T*>(part_of(typeid(T), nullptr));
  }
  template <class T, class Make>
  T& part(Make&& make) {
    return *static_cast<T*>(part_of(typeid(T), [&] { return erased(make()); }));
  }

 private:
  Book(fs::Folder folder, std::string path, dev_t device, ino_t inode);
  static AppResult<std::unique_ptr<Book>> make(fs::Folder folder, std::string path);
  template <class T>
  static std::shared_ptr<void> erased(std::shared_ptr<T> p) {
    return std::static_pointer_cast<void>(std::move(p));
  }
  void* part_of(std::type_index type, const std::function<std::shared_ptr<void>()>& make);

  fs::Folder folder_;
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::shared_ptr<project::ChapterTexts> texts_ = std::make_shared<project::ChapterTexts>();
  // The book's path in one form whatever its spelling, and the other spellings seen
  // leading to its folder.
  std::string spelling_;
  mutable std::mutex spellings_mutex_;
  mutable std::set<std::string> spellings_;
  std::recursive_mutex parts_mutex_;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> parts_;
};

// The error of a book whose path no longer leads to the folder that was opened.
using project::book_moved_error;

}  // namespace tamsel::book
