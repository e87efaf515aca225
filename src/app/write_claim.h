// What a queued write of a book's chapters may still write, as it tells it: at first any
// chapter of the book, then only the chapters it planned, fewer as each is written, and
// nothing once it has ended. A read of one chapter queued behind it waits only until the
// write no longer holds that chapter.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tamsel::app {

class WriteClaim {
 public:
  // A write of the book `book_path` names (the path as the page sent it).
  explicit WriteClaim(std::string book_path) : book_(std::move(book_path)) {}
  WriteClaim(const WriteClaim&) = delete;
  WriteClaim& operator=(const WriteClaim&) = delete;
  WriteClaim(WriteClaim&&) = delete;

  // From here on only these chapters (names below the book) may still be written.
  void narrow(const std::vector<std::string>& names);
  // These chapters are written (or left as they were): they are not written any more.
  void release(const std::vector<std::string>& names);
  // The write has ended.
  void finish();

  // Whether the chapter `name` (below the book; empty when the read names no chapter of
  // it that is known) of the book `book_path` may still be written; when it may and
  // `then` is given, `then` runs once it no longer may, on the thread that lets it go.
  // A book named by another path counts as possibly the same until the write ends.
  bool holds(std::string_view book_path, const std::string& name, std::function<void()> then = nullptr);

 private:
  struct Waiter {
    std::string name;  // empty: until the write ends
    std::function<void()> then;
  };
  bool holds_locked(std::string_view book_path, const std::string& name) const;
  // Takes the waiters whose chapter is no longer held, to run after the lock.
  std::vector<std::function<void()>> take_free();
  void run(std::vector<std::function<void()>> ready);

  std::mutex m_;
  const std::string book_;
  bool narrowed_ = false;
  bool done_ = false;
  std::unordered_set<std::string> names_;
  std::vector<Waiter> waiting_;
};

// A claim on nothing, as a command that writes no chapter holds (a read waiting its turn).
std::shared_ptr<WriteClaim> claim_on_nothing();

// The name below the book of the chapter a read names by `path` (absolute inside
// `book_path`, or relative to it), in the form WriteClaim keeps; empty when it names none
// there by its text.
std::string chapter_key(const std::string& book_path, const std::string& path);

}  // namespace tamsel::app
