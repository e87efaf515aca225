#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/folder.h"
#include "core/fs.h"
#include "core/unicode.h"
#include "project/chapter_texts.h"
#include "search/search.h"
#include "search/search_internal.h"

namespace tamsel::search {

namespace stdfs = std::filesystem;

namespace detail {

AppError pattern_error(const regex::Error& e) {
  return AppError::invalid_argument("invalid search pattern: " + e.message);
}

AppResult<void> require_project(const stdfs::path& project) {
  std::error_code ec;
  const auto type = stdfs::symlink_status(project / "project.json", ec).type();
  if (ec || type == stdfs::file_type::not_found)
    return fail(AppError::invalid_argument("not a Tamsel project (missing project.json): " +
                                           project.string()));
  return {};
}

}  // namespace detail

AppResult<regex::Regex> build_search_regex(std::string_view query, const SearchOptions& options) {
  std::string pattern = options.regex ? std::string(query) : regex::escape(query);
  if (options.whole_word) pattern = regex::whole_word(pattern);
  regex::Options o;
  o.case_insensitive = !options.case_sensitive;
  o.multi_line = true;
  auto re = regex::Regex::compile(pattern, o);
  if (!re) return fail(detail::pattern_error(re.error()));
  return std::move(*re);
}

namespace {

void collect_files(const std::vector<project::StructureNode>& nodes, std::vector<std::string>& out) {
  for (const auto& n : nodes) {
    if (n.is_part())
      collect_files(n.part().children, out);
    else
      out.push_back(n.chapter().file);
  }
}

}  // namespace

std::vector<std::string> list_chapter_files(const std::vector<project::StructureNode>& structure) {
  std::vector<std::string> out;
  collect_files(structure, out);
  return out;
}

namespace {

// What one chapter gave: its hits (at most one more than the cap, which is all the reply
// can ever take from a single chapter) and, when the engine gave up on it after those
// hits, the error.
struct ChapterScan {
  std::vector<SearchHit> hits;
  std::optional<regex::Error> error;
};

// Below this many chapters the search stays on the calling thread.
constexpr std::size_t kThreadedFromChapters = 8;
constexpr unsigned kMaxSearchThreads = 8;

void scan_chapter(const project::ChapterTexts::Book& book, const std::string& file,
                  const regex::Regex& re, ChapterScan& out) {
  // The project's own files are never searched as chapters, nor files outside it: every
  // chapter is opened beneath the book's folder. An open book's text is read again only
  // when its file changed.
  auto text = book.text(file);
  if (!text) return;
  const std::string_view t = **text;

  // The line of the latest match: a later match on the same line takes its start, end and
  // preview as they are; one further on moves the line forward, so no line end is ever
  // looked for twice (a text of one long line is not walked again for every match).
  std::size_t index = 0;
  std::size_t start = 0;
  std::size_t end = std::min(t.find('\n'), t.size());
  std::size_t preview_line = static_cast<std::size_t>(-1);
  auto walked = re.for_each_valid(t, [&](const regex::Captures& caps) {
    const regex::Span m = caps.whole();
    while (m.start > end) {
      start = end + 1;
      end = std::min(t.find('\n', start), t.size());
      ++index;
    }
    SearchHit hit;
    hit.file = file;
    hit.line = index + 1;
    hit.col = m.start - start;
    hit.match_start = m.start;
    hit.match_end = m.end;
    hit.matched = std::string(t.substr(m.start, m.end - m.start));
    if (preview_line == index)
      hit.preview = out.hits.back().preview;
    else
      hit.preview = std::string(unicode::truncate_chars(t.substr(start, end - start),
                                                        SEARCH_PREVIEW_CHARS));
    preview_line = index;
    out.hits.push_back(std::move(hit));
    return out.hits.size() <= SEARCH_MAX_HITS;
  });
  if (!walked) out.error = std::move(walked.error());
}

}  // namespace

namespace {

// The chapters of one search and what the threads scanning them have found. Threads take
// the next chapter in order; finished chapters are counted in structure order, and once
// the chapters counted so far hold more than the cap (or one of them failed), no later
// chapter is started. The caller waits only for the chapters the reply needs: a thread
// still busy with a later one (started before the cap was known) finishes on its own,
// keeping this state alive until then.
struct SearchRun {
  SearchRun(fs::Folder opened, std::vector<std::string> chapter_files, regex::Regex re,
            std::size_t ahead)
      : folder(std::move(opened)), book(project::chapter_texts().book(this->folder)),
        files(std::move(chapter_files)), regex(std::move(re)), scans(files.size()),
        done(files.size(), 0), window(ahead), last_needed(files.empty() ? 0 : files.size() - 1) {}

  const fs::Folder folder;
  const project::ChapterTexts::Book book;
  const std::vector<std::string> files;
  const regex::Regex regex;
  std::vector<ChapterScan> scans;

  std::mutex m;
  // Workers wait on `moved` while the window is full; the caller waits on `finished` until
  // the run is complete. Workers are woken only when the count has moved and the caller
  // only once, so a search of a thousand chapters does not wake every thread per chapter.
  std::condition_variable moved;
  std::condition_variable finished;
  std::vector<char> done;
  std::size_t taken = 0;    // chapters [0, taken) are finished and counted, in order
  std::size_t counted = 0;  // their hits
  std::size_t next = 0;     // the next chapter to start
  // No chapter more than this many past the first unfinished one is started, so that
  // threads never run far ahead of a cap that may come soon.
  const std::size_t window;
  std::atomic<std::size_t> last_needed;

  bool complete() const { return taken >= files.size() || taken > last_needed.load(); }

  void work() {
    for (;;) {
      std::size_t i;
      {
        std::unique_lock lock(m);
        moved.wait(lock, [&] { return complete() || next < taken + window; });
        if (complete() || next >= files.size() || next > last_needed.load()) return;
        i = next++;
      }
      scan_chapter(book, files[i], regex, scans[i]);
      std::lock_guard lock(m);
      done[i] = 1;
      const std::size_t before = taken;
      while (!complete() && done[taken]) {
        counted += scans[taken].hits.size();
        if (counted > SEARCH_MAX_HITS || scans[taken].error) last_needed.store(taken);
        ++taken;
      }
      if (taken == before) continue;
      moved.notify_all();
      if (complete()) finished.notify_one();
    }
  }
};

// Threads kept from one search to the next: starting eight threads costs a search of a large
// book a few milliseconds on its own. A job handed out waits for an idle thread, and a new
// thread is started for each one no idle thread can take at once, so a thread still held
// by a file that blocks its reader never holds up a later search. The pool keeps every
// thread it started; destroying it lets the idle ones go and waits for all.
class SearchThreads {
 public:
  SearchThreads() = default;
  SearchThreads(const SearchThreads&) = delete;
  SearchThreads& operator=(const SearchThreads&) = delete;
  ~SearchThreads() {
    {
      std::lock_guard lock(m_);
      closing_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }

  // Hands `job` to `count` threads; the number that will run it (0 when none could start,
  // and then nothing was handed out).
  unsigned run(unsigned count, const std::function<void()>& job) {
    std::unique_lock lock(m_);
    for (unsigned k = 0; k < count; ++k) jobs_.push_back(job);
    // Each job waiting needs a thread that is idle or about to be.
    while (jobs_.size() > idle_ + starting_) {
      try {
        threads_.emplace_back([this] { serve(); });
        ++starting_;
      } catch (const std::system_error&) {
        break;
      }
    }
    const std::size_t able = std::min<std::size_t>(count, idle_ + starting_);
    if (able == 0) {
      for (unsigned k = 0; k < count; ++k) jobs_.pop_back();
      return 0;
    }
    lock.unlock();
    wake_.notify_all();
    return static_cast<unsigned>(able);
  }

 private:
  void serve() {
    std::unique_lock lock(m_);
    --starting_;
    for (;;) {
      if (jobs_.empty()) {
        ++idle_;
        wake_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty()) return;
      }
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // the search's state goes with its last thread
      lock.lock();
    }
  }

  std::mutex m_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t idle_ = 0;      // threads waiting for a job
  std::size_t starting_ = 0;  // threads started that have not yet looked for one
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

SearchThreads& search_threads() {
  // Lives as long as the process and is never destroyed: its threads may still be
  // finishing a chapter (a read that blocks) when the program exits.
  static auto* threads = new SearchThreads;
  return *threads;
}

// The chapter files of the last project searched, kept with the text of its project.json
// and what its fstat said: while the file is the same one with the same size and times, a
// search of a large book starts on the chapters without reading the project file again;
// while it holds the same text, without parsing it again.
AppResult<std::vector<std::string>> searched_chapter_files(const stdfs::path& project,
                                                           const fs::Folder& book) {
  static std::mutex m;
  static stdfs::path cached_project;
  static std::string cached_text;
  static std::optional<project::FileStamp> cached_stamp;
  static std::vector<std::string> cached_files;

  std::optional<project::FileStamp> stamp;
  if (auto fd = book.open_at("project.json", O_RDONLY | O_NONBLOCK | O_NOCTTY)) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct stat st {};
    if (::fstat(*fd, &st) == 0 && S_ISREG(st.st_mode)) {
      const auto s = project::FileStamp::of(st);
      if (s.settled(now)) stamp = s;
    }
    ::close(*fd);
  }
  {
    std::lock_guard lock(m);
    if (stamp && cached_project == project && cached_stamp == stamp) return cached_files;
  }
  auto text = project::read_project_text(project);
  if (!text) return fail(text.error());
  {
    std::lock_guard lock(m);
    if (cached_project == project && cached_text == *text) {
      cached_stamp = stamp;
      return cached_files;
    }
  }
  auto proj = project::parse_project_text(project, *text);
  if (!proj) return fail(proj.error());
  std::vector<std::string> files = list_chapter_files(proj->structure);
  std::lock_guard lock(m);
  cached_project = project;
  cached_text = std::move(*text);
  cached_stamp = stamp;
  cached_files = files;
  return files;
}

}  // namespace

AppResult<std::vector<SearchHit>> search_project(const stdfs::path& project, std::string_view query,
                                                 const std::optional<SearchOptions>& options) {
  std::vector<SearchHit> hits;
  if (query.empty()) return hits;
  auto re = build_search_regex(query, options.value_or(SearchOptions{}));
  if (!re) return fail(re.error());
  if (auto c = detail::require_project(project); !c) return fail(c.error());
  auto book = fs::Folder::open(project);
  if (!book) return fail(book.error());
  auto listed = searched_chapter_files(project, *book);
  if (!listed) return fail(listed.error());
  const std::vector<std::string> files = std::move(*listed);
  const std::size_t n = files.size();
  const unsigned threads =
      n < kThreadedFromChapters
          ? 1
          : std::min({std::max(1u, std::thread::hardware_concurrency()), kMaxSearchThreads,
                      static_cast<unsigned>(n)});
  auto run = std::make_shared<SearchRun>(std::move(*book), files, std::move(*re), 2 * std::size_t{threads});
  // With threads, the calling thread only waits: a chapter it took after the cap could
  // keep it from replying (a file that blocks its reader). Without any, it scans them all.
  const unsigned started = threads > 1 ? search_threads().run(threads, [run] { run->work(); }) : 0;
  if (started == 0) run->work();

  std::unique_lock lock(run->m);
  run->finished.wait(lock, [&] { return run->complete(); });
  const std::size_t last = run->last_needed.load();
  for (std::size_t i = 0; i < n && i <= last; ++i) {
    ChapterScan& scan = run->scans[i];
    for (auto& hit : scan.hits) {
      hits.push_back(std::move(hit));
      if (hits.size() > SEARCH_MAX_HITS) return hits;
    }
    if (scan.error) return fail(detail::pattern_error(*scan.error));
  }
  return hits;
}

}  // namespace tamsel::search
