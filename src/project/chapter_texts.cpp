#include "project/chapter_texts.h"
#include "project/structure_walk.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <functional>
#include <set>
#include <unordered_set>
#include <utility>

#include "core/processors.h"
#include "core/unicode.h"
#include "core/unique_fd.h"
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

// What a watched folder and a watched file report: every entry made, removed or renamed in
// the folder and a change to the folder itself; every write, truncation, change of times,
// mode or links of the file, and its rename or removal.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                   IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;
constexpr uint32_t kFileEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF;

// File systems whose every change goes through this kernel, which reports it to inotify
// (not so a network or FUSE file system, whose files another machine or process changes
// unseen, nor an overlay, whose lower layers change unseen).
bool reports_every_change(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case RAMFS_MAGIC:
      return true;
    default:
      return false;
  }
}

// How far the folder's file system tells a change apart: every change reported, or at
// least its times and inode moved by each write (network file systems), or neither (FUSE,
// FAT and the like, where a write may leave size, times and inode as they were).
ChapterTexts::Trust trust_of(int fd) {
  if (reports_every_change(fd)) return ChapterTexts::Trust::Reports;
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return ChapterTexts::Trust::None;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
      return ChapterTexts::Trust::Stamps;
    default:
      return ChapterTexts::Trust::None;
  }
}

// The name by which inotify_add_watch reaches what the descriptor has open (never the
// name the file has in its folder, which may since have been changed).
std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Whether `name` is `folder` or lies below it ("" is the book's folder).
bool lies_below(std::string_view name, std::string_view folder) {
  if (folder.empty()) return true;
  return name.starts_with(folder) && (name.size() == folder.size() || name[folder.size()] == '/');
}

}  // namespace

// The held book's watches, through the book's reader: the folders watched (the book's own
// as "") and the names read through each watched file. Its maps and count are used under
// the cache's lock; the reports the reader hands on wait in its inbox until the cache
// reads them (drain_changes), under the inbox's own lock, so that the reader may hand them
// on from any thread, the cache's lock held or not.
struct ChapterTexts::Notify {
  struct Report {
    int watch;
    uint32_t mask;
    std::string name;
  };
  struct Inbox {
    std::mutex m;
    std::vector<Report> reports;
    bool lost = false;
  };
  // Past this many reports waiting, they stand for a lost report as an overflow of the
  // kernel's queue does: every text goes back to the look.
  static constexpr std::size_t kInboxCap = 16384;

  std::shared_ptr<WatchReader> reader;
  WatchReader::Client client = 0;
  std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
  dev_t device = 0;       // the book's file system: files on another one are not trusted
  uint64_t changes = 0;   // reports read so far
  std::unordered_map<int, std::string> folders;
  std::unordered_set<std::string> folder_names;
  std::unordered_map<int, std::vector<std::string>> files;

  explicit Notify(std::shared_ptr<WatchReader> r) : reader(std::move(r)) {
    client = reader->join([inbox = inbox](const WatchReport& report) {
      std::lock_guard lock(inbox->m);
      if (report.lost || (report.mask & IN_Q_OVERFLOW) || inbox->reports.size() >= kInboxCap) {
        inbox->reports.clear();
        inbox->reports.push_back({-1, IN_Q_OVERFLOW, {}});
        inbox->lost = inbox->lost || report.lost;
        return;
      }
      inbox->reports.push_back({report.watch, report.mask, std::string(report.name)});
    });
  }
  ~Notify() { reader->leave(client); }
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;
};

ChapterTexts::ChapterTexts(std::size_t budget, std::shared_ptr<core::Clock> clock)
    : clock_(std::move(clock)), clock_start_(clock_ ? clock_->now() : core::Clock::TimePoint{}), budget_(budget) {}

timespec ChapterTexts::now() const {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (!clock_) return now;
  const int64_t ns = ns_of(now) + std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->now() - clock_start_).count();
  return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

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
  UniqueFd fd;
  FileStamp stamp;
  bool keepable = false;  // settled, and in the book held
  // The held book's watches, when the file is watched: its watch and the count of reports
  // read before it was opened.
  std::shared_ptr<Notify> notify;
  int watch = -1;
  uint64_t quiet_since = 0;
  Opened() = default;
  Opened(Opened&& o) noexcept = default;
  Opened& operator=(Opened&&) = delete;
};

ChapterTexts::BookView ChapterTexts::book(const fs::Folder& folder) {
  struct stat st {};
  const bool known = folder.is_open() && ::fstat(folder.fd(), &st) == 0;
  std::lock_guard lock(m_);
  if (known && held_ && held_->first == st.st_dev && held_->second == st.st_ino)
    return BookView(this, &folder, generation_);
  return BookView(this, &folder, std::nullopt);
}

void ChapterTexts::hold(const fs::Folder& folder, std::shared_ptr<WatchReader> reader) {
  struct stat st {};
  if (!folder.is_open() || ::fstat(folder.fd(), &st) != 0) return release();
  std::lock_guard lock(m_);
  if (held_ && held_->first == st.st_dev && held_->second == st.st_ino) return;
  clear();
  held_.emplace(st.st_dev, st.st_ino);
  trust_ = trust_of(folder.fd());
  if (trust_ != Trust::Reports) return;
  if (!reader) return;
  notify_ = std::make_shared<Notify>(std::move(reader));
  notify_->device = st.st_dev;
}

void ChapterTexts::set_trust(Trust trust) {
  std::lock_guard lock(m_);
  trust_ = trust;
  if (trust != Trust::Reports) notify_.reset();
  if (trust == Trust::None) {
    known_.reset();
    ++version_;
    entries_.clear();
    recent_.clear();
    bytes_ = 0;
  }
}

void ChapterTexts::release() {
  std::lock_guard lock(m_);
  clear();
  held_.reset();
}

void ChapterTexts::clear() {
  notify_.reset();
  known_.reset();
  ++version_;
  names_.clear();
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
  ++version_;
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

void ChapterTexts::untrust(Entry& e) {
  if (!e.trusted) return;
  e.trusted = false;
  ++version_;
}

void ChapterTexts::drop_text(Entry& e) {
  if (!e.text) return;
  ++version_;
  bytes_ -= e.text->size();
  recent_.erase(e.recent);
  e.text.reset();
}

void ChapterTexts::keep(uint64_t generation, const std::string& name, const FileStamp& stamp,
                        const std::shared_ptr<const std::string>* text, const ChapterCounts* counts,
                        const Opened* watched) {
  std::lock_guard lock(m_);
  if (generation != generation_) return;
  Entry& e = entries_[name];
  if (!(e.stamp == stamp)) {
    drop_text(e);
    e.counts.reset();
    e.stamp = stamp;
    untrust(e);
  }
  if (counts) e.counts = *counts;
  if (text && !e.text && (*text)->size() <= budget_) {
    e.text = *text;
    bytes_ += (*text)->size();
    recent_.push_front(name);
    e.recent = recent_.begin();
    while (bytes_ > budget_) drop_text(entries_.at(recent_.back()));
  }
  if (watched && e.text) trust(e, name, *watched);
}

// The entry's text (just read, or found the same by its stamp) is trusted when its file
// was watched before it was looked at and nothing has been reported since.
void ChapterTexts::trust(Entry& e, const std::string& name, const Opened& o) {
  if (!o.notify || o.notify != notify_ || o.watch < 0) return;
  drain_changes();
  if (!notify_ || notify_->changes != o.quiet_since || o.stamp.device != notify_->device) return;
  auto& names = notify_->files[o.watch];
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  if (!e.trusted) ++version_;
  e.trusted = true;
}

void ChapterTexts::untrust_below(std::string_view folder) {
  for (auto& [name, e] : entries_)
    if (lies_below(name, folder)) untrust(e);
}

void ChapterTexts::drain_changes() {
  if (!notify_) return;
  Notify& n = *notify_;
  // Every report the kernel holds now is handed on first (to the book's watcher too).
  n.reader->catch_up();
  std::vector<Notify::Report> reports;
  bool lost = false;
  {
    std::lock_guard lock(n.inbox->m);
    reports.swap(n.inbox->reports);
    lost = n.inbox->lost;
  }
  if (lost) {
    // The reports can no longer be read: nothing is trusted from now on.
    ++n.changes;
    untrust_below("");
    notify_.reset();
    return;
  }
  // Past this many reports of folder entries in one go (a whole book checked out anew),
  // every text goes back to the look at once rather than name by name.
  constexpr std::size_t kNamedReports = 64;
  std::size_t named = 0;
  bool all_untrusted = false;
  for (const Notify::Report& ev : reports) {
    ++n.changes;
    if (ev.mask & IN_Q_OVERFLOW) {
      untrust_below("");
      continue;
    }
    if (auto f = n.files.find(ev.watch); f != n.files.end()) {
      for (const auto& name : f->second)
        if (auto it = entries_.find(name); it != entries_.end()) untrust(it->second);
      if (ev.mask & IN_IGNORED) n.files.erase(f);
      continue;
    }
    if (auto d = n.folders.find(ev.watch); d != n.folders.end()) {
      // An entry of the folder (what lies below it by that name), or the folder itself.
      const std::string_view entry = ev.name;
      if (!all_untrusted && ++named > kNamedReports) {
        untrust_below("");
        all_untrusted = true;
      }
      if (!all_untrusted) {
        if (entry.empty())
          untrust_below(d->second);
        else
          untrust_below(d->second.empty() ? std::string(entry) : d->second + "/" + std::string(entry));
      }
      if (ev.mask & IN_IGNORED) {
        n.folder_names.erase(d->second);
        n.folders.erase(d);
      }
    }
  }
}

// Watches every folder on the way to `o.name` not yet watched, and takes the count of
// reports read so far: the file is opened after this, and watched as soon as it is open.
void ChapterTexts::watch(const BookView& book, Opened& o) {
  std::shared_ptr<Notify> n;
  std::vector<std::string> missing;
  {
    std::lock_guard lock(m_);
    if (!notify_ || !book.generation_ || *book.generation_ != generation_) return;
    n = notify_;
    for (std::size_t at = 0;; ++at) {
      at = o.name.find('/', at);
      const std::string folder = at == std::string::npos ? std::string() : o.name.substr(0, at);
      if (at == std::string::npos) {
        if (!n->folder_names.contains("")) missing.insert(missing.begin(), "");
        break;
      }
      if (!n->folder_names.contains(folder)) missing.push_back(folder);
    }
  }
  for (const auto& folder : missing) {
    std::expected<int, int> wd;
    if (folder.empty()) {
      wd = n->reader->add(n->client, descriptor_path(book.folder().fd()), kFolderEvents);
    } else {
      auto f = book.folder().folder(folder);
      if (!f) return;
      wd = n->reader->add(n->client, descriptor_path(f->fd()), kFolderEvents);
    }
    if (!wd) return;
    std::lock_guard lock(m_);
    if (n != notify_) return;
    n->folders[*wd] = folder;
    n->folder_names.insert(folder);
  }
  std::lock_guard lock(m_);
  if (n != notify_) return;
  drain_changes();
  if (n != notify_) return;
  o.notify = std::move(n);
  o.quiet_since = o.notify->changes;
}

AppResult<ChapterTexts::Opened> ChapterTexts::open(const BookView& book, std::string_view file) {
  auto name = chapter_name(book.folder(), file);
  if (!name) return fail(std::move(name.error()));
  Opened o;
  o.name = std::move(*name);
  if (book.generation_) {
    watch(book, o);
    std::lock_guard lock(m_);
    // A relative name means the same below any handle of the book (an absolute one is
    // taken as it lies below the path the handle was opened by).
    if (*book.generation_ == generation_ && !file.starts_with('/')) names_.try_emplace(std::string(file), o.name);
  }
  auto fd = book.folder().open_at(o.name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) return fail(std::move(fd.error()));
  o.fd.reset(*fd);
  if (o.notify) {
    auto wd = o.notify->reader->add(o.notify->client, descriptor_path(o.fd.get()), kFileEvents);
    o.watch = wd ? *wd : -1;
  }
  const timespec now = this->now();
  struct stat st {};
  if (::fstat(o.fd.get(), &st) != 0) return fail(AppError::io_errno(errno));
  if (!S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return fail(AppError::io_errno(EISDIR));
    return fail(AppError::io("not a regular file: " + fs::path_text(book.folder().full(o.name))));
  }
  o.stamp = FileStamp::of(st);
  // Where neither a report nor the file's times could show a change, nothing read is kept:
  // the file is read again each time.
  bool stamps_tell = false;
  if (book.generation_) {
    std::lock_guard lock(m_);
    stamps_tell = trust_ != Trust::None;
  }
  o.keepable = book.generation_.has_value() && o.stamp.settled(now) && stamps_tell;
  return o;
}

AppResult<std::shared_ptr<const std::string>> ChapterTexts::text_of(const BookView& book, Opened& o) {
  if (o.keepable) {
    std::lock_guard lock(m_);
    auto it = entries_.find(o.name);
    if (*book.generation_ == generation_ && it != entries_.end() && it->second.text &&
        it->second.stamp == o.stamp) {
      ++hits_;
      recent_.splice(recent_.begin(), recent_, it->second.recent);
      trust(it->second, o.name, o);
      return it->second.text;
    }
  }
  const auto size = static_cast<std::size_t>(o.stamp.size);
  auto read = fs::read_regular(o.fd.get(), size, book.folder().full(o.name), fs::caps::kChapter);
  if (!read) return fail(std::move(read.error()));
  std::string out = std::move(*read);
  if (!unicode::is_valid_utf8(out)) return fail(AppError::io("stream did not contain valid UTF-8"));
  auto text = std::make_shared<const std::string>(std::move(out));
  {
    std::lock_guard lock(m_);
    ++reads_;
  }
  // A file that is not the size it said when it was looked at is changing: not kept.
  if (o.keepable && text->size() == size) keep(*book.generation_, o.name, o.stamp, &text, nullptr, &o);
  return text;
}

AppResult<std::shared_ptr<const std::string>> ChapterTexts::BookView::text(std::string_view file) const {
  auto opened = texts_->open(*this, file);
  if (!opened) return fail(std::move(opened.error()));
  return texts_->text_of(*this, *opened);
}

AppResult<ChapterCounts> ChapterTexts::BookView::counts(std::string_view file) const {
  // Counts kept of a watched chapter with no change reported since are given out without
  // opening the file: the second count of an opening (the recent list's beside the page's)
  // opens nothing.
  if (generation_) {
    std::lock_guard lock(texts_->m_);
    auto kept = [&]() -> const Entry* {
      auto name = texts_->names_.find(std::string(file));
      if (name == texts_->names_.end()) return nullptr;
      auto it = texts_->entries_.find(name->second);
      if (it == texts_->entries_.end() || !it->second.trusted || !it->second.counts) return nullptr;
      return &it->second;
    };
    // The reports are read only for a chapter that could be answered so.
    if (*generation_ == texts_->generation_ && texts_->notify_ && kept()) {
      texts_->drain_changes();
      if (const Entry* e = kept()) {
        ++texts_->hits_;
        return *e->counts;
      }
    }
  }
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

std::vector<std::optional<ChapterCounts>> ChapterTexts::BookView::counts_of(const std::vector<std::string>& files) const {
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
                           : std::min(kCountThreads, core::usable_processors()) - 1;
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

std::shared_ptr<const ChapterTexts::KnownTexts> ChapterTexts::BookView::known_texts(
    const std::shared_ptr<const std::vector<std::string>>& files) const {
  static const auto none = std::make_shared<const KnownTexts>();
  if (!generation_ || !files) return none;
  std::lock_guard lock(texts_->m_);
  if (*generation_ != texts_->generation_ || !texts_->notify_) return none;
  texts_->drain_changes();
  // While nothing kept has changed since, the texts of the same list are those found last.
  auto& known = texts_->known_;
  if (known && known->files == files && known->version == texts_->version_) {
    texts_->hits_ += known->count;
    return known;
  }
  auto out = std::make_shared<KnownTexts>();
  out->files = files;
  out->version = texts_->version_;
  out->texts.resize(files->size());
  for (std::size_t i = 0; i < files->size(); ++i) {
    auto name = texts_->names_.find((*files)[i]);
    if (name == texts_->names_.end()) continue;
    auto it = texts_->entries_.find(name->second);
    if (it == texts_->entries_.end() || !it->second.trusted || !it->second.text) continue;
    texts_->recent_.splice(texts_->recent_.begin(), texts_->recent_, it->second.recent);
    out->texts[i] = it->second.text;
    ++out->count;
  }
  texts_->hits_ += out->count;
  known = out;
  return known;
}

AppResult<json::Value> count_chapter_words(const ChapterTexts::BookView& book) {
  auto project = read_project(book.folder());
  if (!project) return fail(std::move(project.error()));
  std::vector<std::string> files;
  for_each_chapter(project->structure, [&](const ChapterNode& c) { files.push_back(c.file); });
  const auto counts = book.counts_of(files);
  json::Value out = json::Value::object();
  std::set<std::string_view> given;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (counts[i] && given.insert(files[i]).second) out.add(files[i], json::Value(counts[i]->words));
  return out;
}

}  // namespace tamsel::project
