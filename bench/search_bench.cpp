// Word count, search and replace over a generated book of 300 chapters and about 500,000
// words, and warm searches of the large book and of one ten times as large. The searches
// also report how long ripgrep takes for the same search over the chapter files, as a
// reference (when rg is installed).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/fs.h"
#include "core/json.h"
#include "gen_book.h"
#include "search_fresh.h"
#include "project/chapter_texts.h"
#include "project/project.h"
#include "book/book.h"
#include "search/search.h"
#include "snapshots/snapshots.h"

namespace {

using namespace tamsel;

struct BenchBook {
  bench::TempBook book;
  std::filesystem::path root = book.root;
  std::vector<std::string> texts;
  uint64_t words = 0;
  BenchBook() {
    for (const auto& file : search::list_chapter_files(book.project.structure)) {
      auto text = fs::read_text(root / file);
      if (!text) std::abort();
      words += search::count_words(*text).words;
      texts.push_back(std::move(*text));
    }
  }
};

BenchBook& book() {
  static BenchBook b;
  return b;
}

// A three-word phrase of the generated prose: rare enough that the search walks the whole
// book instead of stopping at the hit cap.
constexpr const char* kPhrase = "Lamp Night Salt";

void BM_CountWordsBook(benchmark::State& state) {
  auto& b = book();
  for (auto _ : state) {
    uint64_t words = 0;
    for (const auto& t : b.texts) words += search::count_words(t).words;
    benchmark::DoNotOptimize(words);
  }
  state.counters["words"] = static_cast<double>(b.words);
}
BENCHMARK(BM_CountWordsBook)->Unit(benchmark::kMillisecond);

// Milliseconds ripgrep needs for the same case-insensitive literal search (best of 3),
// or -1 without rg.
double ripgrep_ms() {
  if (std::system("command -v rg >/dev/null 2>&1") != 0) return -1;
  const std::string cmd = "rg -i -F -c --no-config '" + std::string(kPhrase) + "' '" +
                          (book().root / "chapters").string() + "' >/dev/null";
  double best = -1;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) return -1;
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (best < 0 || ms < best) best = ms;
  }
  return best;
}

using bench::search_fresh;

// The book's folder, opened for one replace as a command opens it.
fs::Folder open_folder(const std::filesystem::path& root) {
  auto opened = project::open_book(root);
  return opened ? std::move(*opened) : fs::Folder();
}

void BM_SearchLiteralCaseInsensitive(benchmark::State& state) {
  auto& b = book();
  std::size_t hits = 0;
  for (auto _ : state) {
    auto r = search_fresh(b.root, kPhrase, search::SearchOptions{});
    if (!r) state.SkipWithError(r.error().display().c_str());
    hits = r ? r->size() : 0;
  }
  state.counters["hits"] = static_cast<double>(hits);
  static const double rg = ripgrep_ms();
  state.counters["rg_ms"] = rg;
}
BENCHMARK(BM_SearchLiteralCaseInsensitive)->Unit(benchmark::kMillisecond);

void BM_SearchWholeWord(benchmark::State& state) {
  auto& b = book();
  std::size_t hits = 0;
  for (auto _ : state) {
    auto r = search_fresh(b.root, "salt rope", search::SearchOptions{false, true, false});
    if (!r) state.SkipWithError(r.error().display().c_str());
    hits = r ? r->size() : 0;
  }
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_SearchWholeWord)->Unit(benchmark::kMillisecond);

// Replaces a word that every chapter holds many times, back and forth, so each run
// rewrites all 300 chapters and backs each one up as a snapshot.
void BM_ReplaceAllCommonWord(benchmark::State& state) {
  auto& b = book();
  bool forward = true;
  uint64_t replaced = 0;
  snapshots::SnapshotStore store;
  for (auto _ : state) {
    auto r = search::replace_project(open_folder(b.root), forward ? "harbour" : "harbor",
                                     forward ? "harbor" : "harbour",
                                     search::SearchOptions{true, true, false}, std::nullopt,
                                     search::snapshot_backup(store));
    if (!r) state.SkipWithError(r.error().display().c_str());
    replaced = r ? r->replacements : 0;
    forward = !forward;
  }
  state.counters["replacements"] = static_cast<double>(replaced);
}
BENCHMARK(BM_ReplaceAllCommonWord)->Unit(benchmark::kMillisecond)->Iterations(4);

// The same without backups: the share of the chapter rewrites alone.
void BM_ReplaceAllCommonWordNoBackup(benchmark::State& state) {
  auto& b = book();
  bool forward = true;
  const search::BackupFn none = [](const fs::Folder&, std::string_view,
                                   std::string_view) -> AppResult<void> { return {}; };
  for (auto _ : state) {
    auto r = search::replace_project(open_folder(b.root), forward ? "harbour" : "harbor",
                                     forward ? "harbor" : "harbour",
                                     search::SearchOptions{true, true, false}, std::nullopt, none);
    if (!r) state.SkipWithError(r.error().display().c_str());
    forward = !forward;
  }
}
BENCHMARK(BM_ReplaceAllCommonWordNoBackup)->Unit(benchmark::kMillisecond)->Iterations(4);

// A chapter of 50 MB, one line (argument 1) or the same text in lines of about 80 bytes
// (argument 0): every match's line is found from the line starts gathered once, never by
// looking for the line end again, so both take the same time. Target: under 300 ms.
void BM_SearchFiftyMegabytes(benchmark::State& state) {
  const bool one_line = state.range(0) == 1;
  std::string tmpl = (std::filesystem::temp_directory_path() / "tamsel-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  const std::filesystem::path root = tmpl;
  {
    std::ofstream(root / "project.json")
        << R"({"title":"Line","structure":[{"type":"chapter","title":"L","file":"long.md"}]})";
    std::string text;
    text.reserve(50u << 20);
    for (int n = 0; text.size() < (50u << 20); ++n)
      text += (!one_line && n % 3 == 2) ? "the salt road runs on and on,\n" : "the salt road runs on and on, ";
    std::ofstream(root / "long.md", std::ios::binary) << text;
  }
  for (auto _ : state) {
    auto hits = search_fresh(root, "salt", std::nullopt);
    if (!hits || hits->size() <= search::SEARCH_MAX_HITS) {
      state.SkipWithError("the search did not reach the hit cap");
      break;
    }
    benchmark::DoNotOptimize(hits);
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}
BENCHMARK(BM_SearchFiftyMegabytes)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

// A warm search of the large book (1,200 chapters, "times" 1) and of one ten times as
// large ("times" 10), held open as the window holds it: "lamb" (query 0, every chapter
// read), "the" (query 1, stops at the hit cap) and whole word "light" (query 2); the search
// alone, and with its reply written as the bridge writes it. rg_ms is ripgrep's median of
// 5 for the same search over the chapter files.
struct LargeQuery {
  const char* query;
  search::SearchOptions options;
  const char* rg_flags;
};

constexpr LargeQuery kLargeQueries[] = {
    {"lamb", {}, "-c -i -F"},
    {"the", {}, "-c -i -F"},
    {"light", {false, true, false}, "-c -i -w"},
};

bench::BookShape large_shape(int times) {
  bench::BookShape shape = bench::large_book();
  shape.chapters *= times;
  shape.parts *= times;
  return shape;
}

struct LargeBook {
  bench::TempBook book;
  explicit LargeBook(int times) : book(large_shape(times)) {
    // Files written a moment ago are read but not kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
};

LargeBook& large(int times) {
  static std::map<int, std::unique_ptr<LargeBook>> books;
  auto& b = books[times];
  if (!b) b = std::make_unique<LargeBook>(times);
  return *b;
}

double large_ripgrep_ms(const LargeBook& b, const LargeQuery& q) {
  if (std::system("command -v rg >/dev/null 2>&1") != 0) return -1;
  const std::string cmd = std::string("rg --no-config ") + q.rg_flags + " '" + q.query + "' '" +
                          (b.book.root / "chapters").string() + "' >/dev/null";
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) < 0) return -1;
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[2];
}

void run_large(benchmark::State& state, bool reply) {
  const int times = static_cast<int>(state.range(0));
  const LargeQuery& q = kLargeQueries[state.range(1)];
  auto& b = large(times);
  auto opened = book::Book::open(b.book.root.string());
  if (!opened) {
    state.SkipWithError(opened.error().display().c_str());
    return;
  }
  book::Book& held = **opened;
  held.keep_texts();
  // The first search reads the chapters; the ones timed find them kept.
  (void)search::search_project(held, q.query, q.options);
  std::size_t hits = 0, chars = 0;
  for (auto _ : state) {
    auto r = search::search_project(held, q.query, q.options);
    if (!r) {
      state.SkipWithError(r.error().display().c_str());
      break;
    }
    hits = r->size();
    if (reply) {
      std::string text = json::gather(json::kCompact, [&](json::TextWriter& w) {
        w.begin_object();
        w.key("ok");
        w.boolean(true);
        w.key("value");
        json::write_text(w, *r);
        w.end_object();
      });
      chars = text.size();
      benchmark::DoNotOptimize(text);
    }
  }
  state.counters["hits"] = static_cast<double>(hits);
  if (reply) state.counters["chars"] = static_cast<double>(chars);
  state.counters["rg_ms"] = large_ripgrep_ms(b, q);
}

void BM_SearchLargeBook(benchmark::State& state) { run_large(state, false); }
void BM_SearchLargeBookReply(benchmark::State& state) { run_large(state, true); }

BENCHMARK(BM_SearchLargeBook)
    ->ArgsProduct({{1, 10}, {0, 1, 2}})
    ->ArgNames({"times", "query"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SearchLargeBookReply)
    ->ArgsProduct({{1, 10}, {0, 1, 2}})
    ->ArgNames({"times", "query"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
