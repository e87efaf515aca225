// The session of the open book: the Book the page has open, held from open_project to
// stop_watching (or until another opens), and the books the program opens for its
// commands, each wired the same way (a save's snapshots go into the book's own store, an
// outside change is told to the page). A closed book's state goes with its Book once the
// last command using it ends: its prunes are stopped and joined, its caches dropped.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "book/book.h"
#include "core/app_error.h"
#include "core/clock.h"

namespace tamsel::app {

class Shell;

class BookSession {
 public:
  BookSession() = default;
  BookSession(const BookSession&) = delete;
  BookSession& operator=(const BookSession&) = delete;

  // A book opened for the program at `path` (Book::open's errors), wired.
  AppResult<std::shared_ptr<book::Book>> open_book(const std::string& path) const;

  // The page opened `path`: it becomes the book held open (its chapter texts kept between
  // reads). The same book again (a path that leads to its folder, Book::named_by) keeps
  // what is held; another book closes the one held first; a path where no book opens
  // leaves the book held, and its watcher, as they were.
  AppResult<std::shared_ptr<book::Book>> open(const std::string& path);
  // The two steps of open: the book at `path` (the one held when it is the same, else one
  // opened and wired, not yet held), then that book made the one held open.
  AppResult<std::shared_ptr<book::Book>> opening(const std::string& path) const;
  void hold(std::shared_ptr<book::Book> book);
  // The book closed: nothing is held any more.
  void close();
  // The book held open, none when none.
  std::shared_ptr<book::Book> held() const;
  // The path of the book open now, empty when none.
  std::string project() const;

  // Tells the page through `shell` about a chapter another program changed, once its text
  // is kept in the history ("chapter-changed-elsewhere" {projectPath, path}).
  void tell_outside_changes_through(Shell& shell);
  // The clock of the chapter texts of the books opened from now on (tests).
  void set_texts_clock(std::shared_ptr<core::Clock> clock);

 private:
  void wire(book::Book& book) const;

  mutable std::mutex mutex_;
  std::shared_ptr<book::Book> open_;
  Shell* shell_ = nullptr;
  std::shared_ptr<core::Clock> texts_clock_;
};

}  // namespace tamsel::app
