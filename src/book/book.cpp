/*
 * Ties an open book to the device and inode its folder had on opening, so that a path can later be
 * tested against that folder and not just by its text. open and of both end in make, which reads
 * the identity from the descriptor. The chapter texts and the watcher's notifiers draw on one
 * lazily made inotify reader, and both go on without it when it cannot be made.
 */
#include "book/book.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/fs.h"
#include "core/unique_fd.h"
#include "project/project.h"
#include "sys/inotify_notifier.h"
#include "sys/inotify_reader.h"

namespace tamsel::book {

namespace {
// A path in one form whatever its spelling: made absolute, "." and empty components
// dropped, ".." taken back over the component before it, no "/" at the end.
std::string one_spelling(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) p = path;
  // Works on the text alone, so links are not resolved: "/a/./b//../c/" becomes "/a/c/", and the
  // loop then leaves "/a/c".
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}
}  // namespace

// spelling_ is built from path_, as the parameter is already moved from; path_ must stay declared
// before spelling_.
Book::Book(fs::Folder folder, std::string path, dev_t device, ino_t inode, std::shared_ptr<core::Clock> clock)
    : folder_(std::move(folder)),
      path_(std::move(path)),
      device_(device),
      inode_(inode),
      texts_(std::make_shared<project::ChapterTexts>(project::ChapterTexts::kDefaultBudget, std::move(clock))),
      spelling_(one_spelling(path_)) {}

// The parts are declared before folder_, so without these calls they would be destroyed after it,
// with the folder already closed.
Book::~Book() {
  watcher.let_go();
  stats_baseline.let_go();
  searched_chapters.let_go();
  chapter_memory.let_go();
  snapshot_store.let_go();
}

std::expected<std::shared_ptr<sys::InotifyReader>, int> Book::reader() {
  std::lock_guard lock(reader_mutex_);
  if (!reader_) {
    auto made = sys::InotifyReader::create();
    if (!made) return std::unexpected(made.error());
    reader_ = std::move(*made);
  }
  return reader_;
}

void Book::keep_texts() {
  auto r = reader();
  texts_->hold(folder_, r ? *r : nullptr);
}

project::NotifierFactory Book::notifier_factory() {
  auto r = reader();
  return sys::inotify_notifier_factory(r ? *r : nullptr);
}

AppResult<std::unique_ptr<Book>> Book::make(fs::Folder folder, std::string path, std::shared_ptr<core::Clock> clock) {
  struct stat st {};
  if (!folder.is_open() || ::fstat(folder.fd(), &st) != 0) return fail(AppError::io_errno(errno));
  return std::unique_ptr<Book>(new Book(std::move(folder), std::move(path), st.st_dev, st.st_ino, std::move(clock)));
}

AppResult<std::unique_ptr<Book>> Book::of(fs::Folder folder, std::shared_ptr<core::Clock> clock) {
  // Copied out first, since the move in the next line may empty the folder before its path is
  // read.
  std::string path = fs::path_text(folder.path());
  return make(std::move(folder), std::move(path), std::move(clock));
}

AppResult<std::unique_ptr<Book>> Book::open(const std::string& path, std::shared_ptr<core::Clock> clock) {
  auto folder = project::open_book(path);
  if (!folder) return fail(std::move(folder.error()));
  return make(std::move(*folder), path, std::move(clock));
}

AppResult<void> Book::check_still_at(const std::string& path) const {
  if (auto t = fs::check_no_nul(path); !t) return t;
  // The path as the user's system leads it now (links on the way followed, as at the
  // opening): only its identity is looked at, nothing is opened through it.
  if (fs::folder_id_at(path) != fs::FolderId{device_, inode_}) return fail(book_moved_error(path));
  return {};
}

AppResult<bool> Book::named_by(const std::string& path) const {
  if (auto t = fs::check_no_nul(path); !t) return fail(std::move(t.error()));
  const std::string spelling = one_spelling(path);
  std::lock_guard lock(spellings_mutex_);
  if (fs::folder_id_at(path) == fs::FolderId{device_, inode_}) {
    if (spelling != spelling_) spellings_.insert(spelling);
    return true;
  }
  // A known spelling that now leads elsewhere is an error, while a path never seen leading here is
  // simply another folder.
  if (spelling == spelling_ || spellings_.contains(spelling)) return fail(book_moved_error(path));
  return false;
}

}  // namespace tamsel::book
