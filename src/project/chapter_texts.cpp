#include "project/chapter_texts.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <functional>
#include <set>
#include <utility>

#include "core/unicode.h"
#include "core/words.h"
#include "project/project.h"
#include "project/registry.h"

namespace tamsel::project {

namespace {

// A file changed this short a time before it was looked at could change again and keep
// the same times (a file system stamps times from a clock that moves in ticks), so its
// text is not kept. Where the times carry no part below the millisecond the file system
// stamps coarser ones (down to two seconds), and the wait is longer.
constexpr int64_t kSettledNs = 100'000'000;
constexpr int64_t kSettledCoarseNs = 3'000'000'000;

int64_t ns_of(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }


// From this many chapters on, a whole book's count runs on up to this many threads.
constexpr std::size_t kThreadedCountFrom = 64;
constexpr unsigned kCountThreads = 4;

ChapterCounts count(std::string_view text) { return {words::count_words(text), count_whitespace_words(text)}; }

}  // namespace

bool FileStamp::settled(const timespec& now) const {
  const bool coarse = modified.tv_nsec % 1'000'000 == 0 && changed.tv_nsec % 1'000'000 == 0;
  return ns_of(changed) < ns_of(now) - (coarse ? kSettledCoarseNs : kSettledNs);
}

FileStamp FileStamp::of(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool FileStamp::operator==(const FileStamp& o) const {
  return device == o.device && inode == o.inode && size == o.size &&
         modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
         changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
}

// A chapter file opened for one read: its name below the book, its descriptor and what its
// fstat said.
struct ChapterTexts::Opened {
  std::string name;
  int fd = -1;
  FileStamp stamp;
  bool keepable = false;  // settled, and in the book held
  Opened() = default;
  Opened(Opened&& o) noexcept
      : name(std::move(o.name)), fd(std::exchange(o.fd, -1)), stamp(o.stamp), keepable(o.keepable) {}
  Opened& operator=(Opened&&) = delete;
  ~Opened() {
    if (fd >= 0) ::close(fd);
  }
};

ChapterTexts::Book ChapterTexts::book(const fs::Folder& folder) {
  struct stat st {};
  const bool known = folder.is_open() && ::fstat(folder.fd(), &st) == 0;
  std::lock_guard lock(m_);
  if (known && held_ && held_->first == st.st_dev && held_->second == st.st_ino)
    return Book(this, &folder, generation_);
  return Book(this, &folder, std::nullopt);
}

void ChapterTexts::hold(const fs::Folder& folder) {
  struct stat st {};
  if (!folder.is_open() || ::fstat(folder.fd(), &st) != 0) return release();
  std::lock_guard lock(m_);
  if (held_ && held_->first == st.st_dev && held_->second == st.st_ino) return;
  clear();
  held_.emplace(st.st_dev, st.st_ino);
}

void ChapterTexts::release() {
  std::lock_guard lock(m_);
  clear();
  held_.reset();
}

void ChapterTexts::clear() {
  entries_.clear();
  recent_.clear();
  bytes_ = 0;
  ++generation_;
}

void ChapterTexts::forget(const fs::Folder& folder, std::string_view file) {
  auto name = chapter_name(folder, file);
  if (!name) return;
  std::lock_guard lock(m_);
  auto it = entries_.find(*name);
  if (it == entries_.end()) return;
  drop_text(it->second);
  entries_.erase(it);
}

void ChapterTexts::set_budget(std::size_t bytes) {
  std::lock_guard lock(m_);
  budget_ = bytes;
  while (bytes_ > budget_ && !recent_.empty()) drop_text(entries_.at(recent_.back()));
}

ChapterTexts::Tally ChapterTexts::tally() const {
  std::lock_guard lock(m_);
  return {reads_, hits_, bytes_, recent_.size()};
}

void ChapterTexts::drop_text(Entry& e) {
  if (!e.text) return;
  bytes_ -= e.text->size();
  recent_.erase(e.recent);
  e.text.reset();
}

void ChapterTexts::keep(uint64_t generation, const std::string& name, const FileStamp& stamp,
                        const std::shared_ptr<const std::string>* text, const ChapterCounts* counts) {
  std::lock_guard lock(m_);
  if (generation != generation_) return;
  Entry& e = entries_[name];
  if (!(e.stamp == stamp)) {
    drop_text(e);
    e.counts.reset();
    e.stamp = stamp;
  }
  if (counts) e.counts = *counts;
  if (text && !e.text && (*text)->size() <= budget_) {
    e.text = *text;
    bytes_ += (*text)->size();
    recent_.push_front(name);
    e.recent = recent_.begin();
    while (bytes_ > budget_) drop_text(entries_.at(recent_.back()));
  }
}

AppResult<ChapterTexts::Opened> ChapterTexts::open(const Book& book, std::string_view file) {
  auto name = chapter_name(book.folder(), file);
  if (!name) return fail(std::move(name.error()));
  auto fd = book.folder().open_at(*name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) return fail(std::move(fd.error()));
  Opened o;
  o.name = std::move(*name);
  o.fd = *fd;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct stat st {};
  if (::fstat(o.fd, &st) != 0) return fail(AppError::io_errno(errno));
  if (!S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return fail(AppError::io_errno(EISDIR));
    return fail(AppError::io("not a regular file: " + fs::path_text(book.folder().full(o.name))));
  }
  o.stamp = FileStamp::of(st);
  o.keepable = book.generation_.has_value() && o.stamp.settled(now);
  return o;
}

AppResult<std::shared_ptr<const std::string>> ChapterTexts::text_of(const Book& book, Opened& o) {
  if (o.keepable) {
    std::lock_guard lock(m_);
    auto it = entries_.find(o.name);
    if (*book.generation_ == generation_ && it != entries_.end() && it->second.text &&
        it->second.stamp == o.stamp) {
      ++hits_;
      recent_.splice(recent_.begin(), recent_, it->second.recent);
      return it->second.text;
    }
  }
  const auto cap = fs::caps::kChapter;
  if (static_cast<uint64_t>(o.stamp.size) > cap) return fail(fs::too_large_error(book.folder().full(o.name), cap));
  // The file is read straight into a buffer one byte larger than its size: a regular file
  // that gives fewer bytes than asked is at its end, so one read is enough; one that grew
  // meanwhile is read on to its end (or one byte past the cap).
  const auto size = static_cast<std::size_t>(o.stamp.size);
  std::string out;
  int error = 0;
  bool at_end = false;
  out.resize_and_overwrite(size + 1, [&](char* p, std::size_t n) {
    std::size_t used = 0;
    while (used < n) {
      ssize_t r = ::read(o.fd, p + used, n - used);
      if (r < 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      used += static_cast<std::size_t>(r);
      if (r == 0 || (used < n && used >= size)) {
        at_end = true;
        break;
      }
    }
    return used;
  });
  char buf[65536];
  while (error == 0 && !at_end) {
    ssize_t r = ::read(o.fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (r == 0) break;
    if (out.size() + static_cast<std::size_t>(r) > cap) return fail(fs::too_large_error(book.folder().full(o.name), cap));
    out.append(buf, static_cast<std::size_t>(r));
  }
  if (error != 0) return fail(AppError::io_errno(error));
  if (!unicode::is_valid_utf8(out)) return fail(AppError::io("stream did not contain valid UTF-8"));
  auto text = std::make_shared<const std::string>(std::move(out));
  {
    std::lock_guard lock(m_);
    ++reads_;
  }
  // A file that is not the size it said when it was looked at is changing: not kept.
  if (o.keepable && text->size() == size) keep(*book.generation_, o.name, o.stamp, &text, nullptr);
  return text;
}

AppResult<std::shared_ptr<const std::string>> ChapterTexts::Book::text(std::string_view file) const {
  auto opened = texts_->open(*this, file);
  if (!opened) return fail(std::move(opened.error()));
  return texts_->text_of(*this, *opened);
}

AppResult<ChapterCounts> ChapterTexts::Book::counts(std::string_view file) const {
  auto opened = texts_->open(*this, file);
  if (!opened) return fail(std::move(opened.error()));
  if (opened->keepable) {
    std::lock_guard lock(texts_->m_);
    auto it = texts_->entries_.find(opened->name);
    if (*generation_ == texts_->generation_ && it != texts_->entries_.end() && it->second.counts &&
        it->second.stamp == opened->stamp) {
      ++texts_->hits_;
      return *it->second.counts;
    }
  }
  auto text = texts_->text_of(*this, *opened);
  if (!text) return fail(std::move(text.error()));
  const ChapterCounts counted = count(**text);
  if (opened->keepable && (*text)->size() == static_cast<std::size_t>(opened->stamp.size))
    texts_->keep(*generation_, opened->name, opened->stamp, nullptr, &counted);
  return counted;
}

std::vector<std::optional<ChapterCounts>> ChapterTexts::Book::counts_of(const std::vector<std::string>& files) const {
  std::lock_guard one_at_a_time(texts_->counting_);
  std::vector<std::optional<ChapterCounts>> out(files.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
      auto c = counts(files[i]);
      if (c) out[i] = *c;
    }
  };
  // A large book is read and counted on a few threads; the calling thread takes its share.
  const unsigned helpers = files.size() < kThreadedCountFrom ? 0
                           : std::min(kCountThreads, std::max(1u, std::thread::hardware_concurrency())) - 1;
  std::vector<std::thread> threads;
  for (unsigned k = 0; k < helpers; ++k) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (auto& t : threads) t.join();
  return out;
}

void hold_open_book(const std::filesystem::path& root) {
  auto book = fs::Folder::open(root);
  if (!book) return chapter_texts().release();
  chapter_texts().hold(*book);
}

AppResult<json::Value> count_chapter_words(const std::string& project_path) {
  auto book = open_book(project_path);
  if (!book) return fail(std::move(book.error()));
  auto project = read_project(project_path);
  if (!project) return fail(std::move(project.error()));
  std::vector<std::string> files;
  std::function<void(const std::vector<StructureNode>&)> walk = [&](const std::vector<StructureNode>& nodes) {
    for (const auto& n : nodes) {
      if (n.is_part())
        walk(n.part().children);
      else
        files.push_back(n.chapter().file);
    }
  };
  walk(project->structure);
  const auto counts = chapter_texts().book(*book).counts_of(files);
  json::Value out = json::Value::object();
  std::set<std::string_view> given;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (counts[i] && given.insert(files[i]).second) out.add(files[i], json::Value(counts[i]->words));
  return out;
}

ChapterTexts& chapter_texts() {
  // Never destroyed: a search thread may still be reading a chapter when the program exits.
  static auto* texts = new ChapterTexts;
  return *texts;
}

}  // namespace tamsel::project
