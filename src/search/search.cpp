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
#include "core/processors.h"
#include "core/unicode.h"
#include "core/unique_fd.h"
#include "book/book.h"
#include "project/chapter_texts.h"
#include "project/structure_walk.h"
#include "search/search.h"
#include "search/search_internal.h"

namespace tamsel::search {

namespace stdfs = std::filesystem;

namespace detail {

AppError pattern_error(const regex::Error& e) {
  return AppError::invalid_argument("invalid search pattern: " + e.message);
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

namespace detail {

AppResult<Matcher> Matcher::build(std::string_view query, const SearchOptions& options) {
  auto re = build_search_regex(query, options);
  if (!re) return fail(re.error());
  Matcher m(std::move(*re), options.regex);
  if (options.whole_word && !options.regex) {
    regex::Options o;
    o.case_insensitive = !options.case_sensitive;
    o.multi_line = true;
    auto literal = regex::Regex::compile(regex::escape(query), o);
    o.anchored = true;
    auto anchored = regex::Regex::compile(regex::whole_word(regex::escape(query)), o);
    if (literal && anchored) {
      m.literal_ = std::move(*literal);
      m.anchored_ = std::move(*anchored);
    }
  }
  return m;
}

regex::Result<void> Matcher::for_each(std::string_view t, const std::function<bool(regex::Span)>& fn) const {
  if (!literal_) return whole_.for_each_valid(t, [&](const regex::Captures& caps) { return fn(caps.whole()); });
  return anchored_->for_each_at_valid(t, *literal_, fn);
}

regex::Result<bool> Matcher::finds(std::string_view t) const {
  bool found = false;
  auto r = for_each(t, [&](regex::Span) {
    found = true;
    return false;
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return found;
}

regex::Result<regex::Replaced> Matcher::replace_all(std::string_view t, std::string_view replacement) const {
  regex::Replaced out;
  std::size_t copied = 0;
  const auto up_to = [&](regex::Span m) {
    out.text.append(t.substr(copied, m.start - copied));
    copied = m.end;
    ++out.count;
  };
  regex::Result<void> r;
  if (expand_ && replacement.find('$') != std::string_view::npos) {
    r = whole_.for_each_valid(t, [&](const regex::Captures& caps) {
      up_to(caps.whole());
      regex::expand_replacement(replacement, caps, out.text);
      return true;
    });
  } else {
    r = for_each(t, [&](regex::Span m) {
      up_to(m);
      out.text.append(replacement);
      return true;
    });
  }
  if (!r) return std::unexpected(std::move(r.error()));
  out.text.append(t.substr(copied));
  return out;
}

}  // namespace detail

std::vector<std::string> list_chapter_files(const std::vector<project::StructureNode>& structure) {
  std::vector<std::string> out;
  project::for_each_chapter(structure, [&](const project::ChapterNode& c) { out.push_back(c.file); });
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
// The most chapters, and about the most bytes of their texts, a thread takes at once.
constexpr std::size_t kTakeChapters = 32;
constexpr std::size_t kTakeBytes = 256 * 1024;

// The start of the character `count` characters before `at` in the valid UTF-8 `line`
// (the line's start when there are fewer).
std::size_t chars_back(std::string_view line, std::size_t at, std::size_t count) {
  while (at > 0 && count > 0) {
    --at;
    while (at > 0 && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) --at;
    --count;
  }
  return at;
}

// The bytes of the line the row of a hit draws, [start, end) of `line`, for a match at
// [at, to) of it (`to` no further than the line's end): see Previews::AroundMatch.
std::pair<std::size_t, std::size_t> around_match(std::string_view line, std::size_t at, std::size_t to) {
  const std::size_t lead = 2 * SEARCH_PREVIEW_LEAD_CHARS;
  std::size_t start = 0;
  if (unicode::byte_offset_of_char(line.substr(0, at), lead) < at)
    start = chars_back(line, at, SEARCH_PREVIEW_LEAD_CHARS);
  const std::size_t after = to + unicode::byte_offset_of_char(line.substr(to), SEARCH_PREVIEW_AFTER_CHARS);
  const std::string_view shown = line.substr(start, after - start);
  return {start, start + unicode::truncate_chars(shown, SEARCH_PREVIEW_CHARS).size()};
}

void scan_chapter(const project::ChapterTexts::BookView& book, const std::string& file,
                  const std::string* kept, const detail::Matcher& matcher, Previews previews, ChapterScan& out) {
  // The project's own files are never searched as chapters, nor files outside it: every
  // chapter is opened beneath the book's folder. An open book's text is read again only
  // when its file changed.
  std::shared_ptr<const std::string> read;
  if (!kept) {
    auto text = book.text(file);
    if (!text) return;
    read = std::move(*text);
    kept = read.get();
  }
  const std::string_view t = *kept;

  // The line of the latest match: a later match on the same line takes its start, end and
  // preview as they are; one further on moves the line forward, so no line end is ever
  // looked for twice (a text of one long line is not walked again for every match).
  std::size_t index = 0;
  std::size_t start = 0;
  std::size_t end = std::min(t.find('\n'), t.size());
  std::size_t preview_line = static_cast<std::size_t>(-1);
  auto walked = matcher.for_each(t, [&](const regex::Span m) {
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
    if (previews == Previews::AroundMatch) {
      const std::string_view line = t.substr(start, end - start);
      const auto [from, to] = around_match(line, hit.col, std::min<std::size_t>(m.end, end) - start);
      hit.preview = std::string(line.substr(from, to - from));
      hit.preview_col = from;
    } else if (preview_line == index) {
      hit.preview = out.hits.back().preview;
    } else {
      hit.preview = std::string(unicode::truncate_chars(t.substr(start, end - start),
                                                        SEARCH_PREVIEW_CHARS));
    }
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
  SearchRun(fs::Folder opened, std::shared_ptr<project::ChapterTexts> held_texts,
            std::shared_ptr<const std::vector<std::string>> chapter_files, detail::Matcher m, Previews shown,
            unsigned thread_count)
      : folder(std::move(opened)), texts(std::move(held_texts)), book(texts->book(this->folder)),
        listed(std::move(chapter_files)), files(*listed), matcher(std::move(m)), previews(shown),
        kept(book.known_texts(listed)),
        scans(files.size()), done(files.size(), 0), threads(std::max(1u, thread_count)),
        window(2 * std::size_t{threads}),
        last_needed(files.empty() ? 0 : files.size() - 1) {}

  const fs::Folder folder;
  // Kept alive by the run: a thread may finish a chapter after the book closed.
  const std::shared_ptr<project::ChapterTexts> texts;
  const project::ChapterTexts::BookView book;
  const std::shared_ptr<const std::vector<std::string>> listed;
  const std::vector<std::string>& files;
  const detail::Matcher matcher;
  const Previews previews;
  // The texts the book could give without a look at their files, taken once for the
  // whole search; the others are read through `book` chapter by chapter.
  const std::shared_ptr<const project::ChapterTexts::KnownTexts> kept;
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
  const unsigned threads;   // that scan the chapters
  // No chapter further past the first unfinished one than where the cap is likely to be
  // reached (from the hits per chapter counted so far), and never fewer than this many, is
  // started: threads do not run far ahead of a cap that may come soon, nor wait on one
  // another's chapters where it will not.
  const std::size_t window;
  std::atomic<std::size_t> last_needed;

  bool complete() const { return taken >= files.size() || taken > last_needed.load(); }

  std::size_t ahead() const {
    if (taken == 0) return window;
    const double per_chapter = static_cast<double>(counted) / static_cast<double>(taken);
    const double left = static_cast<double>(SEARCH_MAX_HITS + 1 - std::min(counted, SEARCH_MAX_HITS + 1));
    const double until_cap = per_chapter > 0 ? 1.5 * left / per_chapter : static_cast<double>(files.size());
    return std::max(window, static_cast<std::size_t>(std::min(until_cap, static_cast<double>(files.size()))));
  }

  // The next chapters to scan, [first, end), once the window has room; nothing when the run
  // needs no more. A thread takes several small chapters at once, so that a book of
  // thousands of short chapters is not scanned one lock per chapter: at most kTakeChapters
  // of them and about kTakeBytes of their texts, and never more than its share of the
  // window's room, so that threads starting together, or near the cap, take one chapter
  // each. Only texts already held go together: a chapter that must be read is taken on its
  // own, so that a file that blocks its reader holds up no other chapter.
  std::optional<std::pair<std::size_t, std::size_t>> take(std::unique_lock<std::mutex>& lock) {
    moved.wait(lock, [&] { return complete() || next < taken + ahead(); });
    const std::size_t stop = std::min({files.size(), last_needed.load() + 1, taken + ahead()});
    if (complete() || next >= stop) return std::nullopt;
    const std::size_t share = std::max<std::size_t>(1, (stop - next) / threads);
    const std::size_t most = std::min({stop - next, share, kTakeChapters});
    const auto& known = kept->texts;
    const std::size_t first = next;
    std::size_t bytes = 0;
    const auto held = [&](std::size_t i) { return i < known.size() && known[i] != nullptr; };
    do {
      if (next > first && !held(next)) break;
      bytes += held(next) ? known[next]->size() : kTakeBytes;
      ++next;
    } while (next - first < most && bytes < kTakeBytes);
    return std::pair{first, next};
  }

  void work() {
    std::unique_lock lock(m);
    // Chapters finished and the next ones taken under one hold of the lock.
    for (auto range = take(lock); range; range = take(lock)) {
      lock.unlock();
      const auto& known = kept->texts;
      for (std::size_t i = range->first; i < range->second; ++i)
        scan_chapter(book, files[i], i < known.size() ? known[i].get() : nullptr, matcher, previews, scans[i]);
      lock.lock();
      for (std::size_t i = range->first; i < range->second; ++i) done[i] = 1;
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

}  // namespace

// The chapter files of a book as its last search found them, kept with the text of its
// project.json and what its fstat said: while the file is the same one with the same size
// and times, a search of a large book starts on the chapters without reading the project
// file again; while it holds the same text, without parsing it again. One is held by each
// open book.
struct SearchedChapters {
  std::mutex m;
  std::string text;
  std::optional<project::FileStamp> stamp;
  std::shared_ptr<const std::vector<std::string>> files;
};

namespace {

AppResult<std::shared_ptr<const std::vector<std::string>>> searched_chapter_files(SearchedChapters& cache,
                                                                                 const fs::Folder& book,
                                                                                 bool stamps_tell,
                                                                                 const timespec& now) {
  std::optional<project::FileStamp> stamp;
  // Where the file's times cannot show a change, the file is read each time.
  if (auto fd = stamps_tell ? book.open_at("project.json", O_RDONLY | O_NONBLOCK | O_NOCTTY)
                            : AppResult<int>(fail(AppError::other("stamps do not tell")))) {
    const UniqueFd file(*fd);
    struct stat st {};
    if (::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode)) {
      const auto s = project::FileStamp::of(st);
      if (s.settled(now)) stamp = s;
    }
  }
  {
    std::lock_guard lock(cache.m);
    if (stamp && cache.files && cache.stamp == stamp) return cache.files;
  }
  auto text = project::read_project_text(book);
  if (!text) return fail(text.error());
  {
    std::lock_guard lock(cache.m);
    if (cache.files && cache.text == *text) {
      cache.stamp = stamp;
      return cache.files;
    }
  }
  auto proj = project::parse_project_text(book.path(), *text);
  if (!proj) return fail(proj.error());
  auto files = std::make_shared<const std::vector<std::string>>(list_chapter_files(proj->structure));
  std::lock_guard lock(cache.m);
  cache.text = std::move(*text);
  cache.stamp = stamp;
  cache.files = files;
  return files;
}

AppResult<std::vector<SearchHit>> search_in(fs::Folder book, std::shared_ptr<project::ChapterTexts> texts,
                                            SearchedChapters& cache,
                                            std::string_view query, const std::optional<SearchOptions>& options,
                                            Previews previews) {
  std::vector<SearchHit> hits;
  auto matcher = detail::Matcher::build(query, options.value_or(SearchOptions{}));
  if (!matcher) return fail(matcher.error());
  auto listed = searched_chapter_files(cache, book, texts->trust() != project::ChapterTexts::Trust::None, texts->now());
  if (!listed) return fail(listed.error());
  std::shared_ptr<const std::vector<std::string>> files = std::move(*listed);
  const std::size_t n = files->size();
  const unsigned threads =
      n < kThreadedFromChapters
          ? 1
          : std::min({core::usable_processors(), kMaxSearchThreads,
                      static_cast<unsigned>(n)});
  auto run = std::make_shared<SearchRun>(std::move(book), std::move(texts), std::move(files), std::move(*matcher),
                                         previews, threads);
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

}  // namespace

AppResult<std::vector<SearchHit>> search_project(book::Book& book, std::string_view query,
                                                 const std::optional<SearchOptions>& options, Previews previews) {
  if (query.empty()) return std::vector<SearchHit>{};
  auto own = book.folder().duplicate();
  if (!own) return fail(own.error());
  return search_in(std::move(*own), book.shared_texts(), book.searched_chapters.get(), query, options, previews);
}

}  // namespace tamsel::search
