// The checked text of the open book's chapters, kept in memory between reads, and their
// word counts. The search, the count of the whole book and the recent list's count read a
// chapter through here: each file is opened once beneath the book's folder handle and
// looked at with one fstat on that descriptor; while the file is the same one (device and
// inode) with the same size, modification and change times (to the nanosecond), its text
// is not read again. Text whose file changed is never given out: a file is compared on
// every read, and one changed so recently that a later change could leave the same times
// behind is read but not kept.
//
// Each open book has its own (book::Book); only the book the window holds open keeps its
// texts between reads (hold, release); another book's chapters are read as they are each
// time. On a local file system the held book's folders and the
// files whose texts are kept are watched with inotify, which the kernel tells of every
// write, truncation, change of times or links, and every entry made, removed or renamed
// in a watched folder, before the call that made it returns (the reports come through the
// book's one reader, project::WatchReader, which the cache catches up with before it
// trusts a text): a text looked at after its watch began and with no change reported since is given out by known_texts without a
// look at its file (a search of a large book makes no system call per chapter). Any change
// reported, or a lost report (the queue overflowed), sends the file back to the look on
// every read. Writes through a shared memory mapping go unreported; no editor saves so.
// The texts kept are bounded by a byte budget (the least recently used go first); the
// counts stay while their file does not change.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/app_error.h"
#include "core/clock.h"
#include "core/folder.h"
#include "core/json.h"
#include "project/watch_reader.h"

namespace tamsel::project {

// What tells a file's contents apart without reading them.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  static FileStamp of(const struct stat& st);
  bool operator==(const FileStamp& o) const;
  // Whether the file was last changed long enough before `now` (taken before the stat)
  // that any later change gives it other times.
  bool settled(const timespec& now) const;
};

// A chapter's words as the page counts them (words::count_words) and as the recent list
// counts them (runs of characters that are not white space).
struct ChapterCounts {
  uint64_t words = 0;
  uint64_t plain_words = 0;
  bool operator==(const ChapterCounts&) const = default;
};

class ChapterTexts {
 public:
  static constexpr std::size_t kDefaultBudget = 128 * 1024 * 1024;

  // `clock` is for tests: a file's times are compared with the system's time moved on by
  // as far as `clock` has moved since the cache was made (none: the system's time).
  explicit ChapterTexts(std::size_t budget = kDefaultBudget, std::shared_ptr<core::Clock> clock = nullptr);
  ChapterTexts(const ChapterTexts&) = delete;
  ChapterTexts& operator=(const ChapterTexts&) = delete;

  // The texts known_texts gives for a list of files, in its order.
  struct KnownTexts {
    std::shared_ptr<const std::vector<std::string>> files;
    std::vector<std::shared_ptr<const std::string>> texts;
    std::size_t count = 0;  // texts given
    uint64_t version = 0;   // of what was kept when they were taken
  };

  // A book as one search or count sees it: its folder, and whether it is the book held.
  class BookView {
   public:
    const fs::Folder& folder() const { return *folder_; }
    // The checked UTF-8 text of the chapter `file` names (project::chapter_name), with the
    // errors of fs::Folder::read_text.
    AppResult<std::shared_ptr<const std::string>> text(std::string_view file) const;
    // Its counts.
    AppResult<ChapterCounts> counts(std::string_view file) const;
    // The counts of each file, in order (nothing for one that cannot be read). Counts of a
    // whole book are taken one book at a time, so that two callers at once (the page's
    // count and the recent list's) read each file once between them.
    std::vector<std::optional<ChapterCounts>> counts_of(const std::vector<std::string>& files) const;
    // For each of `files`, its text when it can be given out without looking at the file
    // (kept, watched since it was last looked at, no change reported since), else empty.
    // While nothing kept changes, the same list is answered with the same result.
    std::shared_ptr<const KnownTexts> known_texts(const std::shared_ptr<const std::vector<std::string>>& files) const;

   private:
    friend class ChapterTexts;
    BookView(ChapterTexts* texts, const fs::Folder* folder, std::optional<uint64_t> generation)
        : texts_(texts), folder_(folder), generation_(generation) {}
    ChapterTexts* texts_;
    const fs::Folder* folder_;
    // The holding this view belongs to; nothing for a book that is not held.
    std::optional<uint64_t> generation_;
  };

  // `folder` (which must outlive the result) as this cache sees it.
  BookView book(const fs::Folder& folder);

  // Makes `folder`'s book the one whose texts are kept; another book's go first. Its
  // changes are learnt from `reader`'s reports (the book's own); with none, no text is
  // given out unlooked at.
  void hold(const fs::Folder& folder, std::shared_ptr<WatchReader> reader = nullptr);
  // Keeps nothing more, and drops everything kept.
  void release();
  // Drops what is kept of the chapter `file` names in the held book (after a write).
  void forget(const fs::Folder& folder, std::string_view file);
  void set_budget(std::size_t bytes);

  // What tells the held book's changes apart, found from its file system when it is held:
  // inotify reports (local file systems), the files' times and inodes alone (network file
  // systems), or nothing (FUSE, FAT and the like: a same-size write may leave every stamp
  // as it was, and then every read reads the file again). Tests set it to see each way.
  enum class Trust { Reports, Stamps, None };
  void set_trust(Trust trust);
  Trust trust() const {
    std::lock_guard lock(m_);
    return trust_;
  }

  // For tests and benchmarks: files read from disk, reads answered from memory, and what
  // is kept.
  struct Tally {
    uint64_t reads = 0;
    uint64_t hits = 0;
    std::size_t bytes = 0;
    std::size_t texts = 0;
    bool operator==(const Tally&) const = default;
  };
  Tally tally() const;

  // The time a file's times are compared with (to tell whether a file has settled).
  timespec now() const;

 private:
  struct Entry {
    FileStamp stamp;
    std::shared_ptr<const std::string> text;
    std::optional<ChapterCounts> counts;
    std::list<std::string>::iterator recent;  // in recent_ while it holds a text
    // Watched since the text was last looked at, and no change reported since.
    bool trusted = false;
  };
  struct Opened;
  struct Notify;

  AppResult<Opened> open(const BookView& book, std::string_view file);
  AppResult<std::shared_ptr<const std::string>> text_of(const BookView& book, Opened& opened);
  void keep(uint64_t generation, const std::string& name, const FileStamp& stamp,
            const std::shared_ptr<const std::string>* text, const ChapterCounts* counts,
            const Opened* watched = nullptr);
  void watch(const BookView& book, Opened& o);
  void trust(Entry& e, const std::string& name, const Opened& o);
  void drain_changes();
  void untrust_below(std::string_view name);
  void untrust(Entry& e);
  void drop_text(Entry& e);
  void clear();

  std::shared_ptr<core::Clock> clock_;
  core::Clock::TimePoint clock_start_{};
  mutable std::mutex m_;
  std::mutex counting_;  // one whole-book count at a time
  std::size_t budget_;
  std::optional<std::pair<dev_t, ino_t>> held_;
  Trust trust_ = Trust::Reports;
  uint64_t generation_ = 0;  // moves on whenever what is kept is dropped
  std::unordered_map<std::string, Entry> entries_;
  // The held book's watches; empty when it is not on a local file system.
  std::shared_ptr<Notify> notify_;
  // Each chapter `file` of the held book as given, and its name below the book.
  std::unordered_map<std::string, std::string> names_;
  // Moves on whenever a kept text or its trust changes; the last answer of known_texts.
  uint64_t version_ = 0;
  std::shared_ptr<const KnownTexts> known_;
  std::list<std::string> recent_;  // names holding a text, most recently used first
  std::size_t bytes_ = 0;
  uint64_t reads_ = 0;
  uint64_t hits_ = 0;
};

// count_chapter_words {projectPath}: every chapter's words as the page counts them, as an
// object from each `file` of the structure to its count; a chapter that cannot be read is
// left out. Read through the book's texts (those of the book held open keep what they
// read; another book's read as they are).
AppResult<json::Value> count_chapter_words(const ChapterTexts::BookView& book);

}  // namespace tamsel::project
