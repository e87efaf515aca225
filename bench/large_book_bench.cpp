// The project-wide search on the large book (1,200 chapters in 66 parts, about 800,000
// words), each case beside ripgrep over the same chapter files in the same run:
//
//   "lamb", case-insensitive, every chapter read     target: at most `rg -c -i -F`
//   "the", stops at the hit cap                        target: at most `rg -c -i -F`
//   whole word "light"                                 target: at most `rg -c -i -w`
//
// The same searches on the book held open (its texts kept between searches), and every
// chapter's count for the page, read afresh and from memory.
//
// Each benchmark's rg_ms counter is ripgrep's median of 9 runs (-1 without rg). The
// folder lies in the temporary folder, so both read from the page cache after the first
// run. Beside them: the reply of "the" as the bridge sends it, and the back end's share of
// opening the book (its project file read into the record, the reply written from it).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "core/fs.h"
#include "gen_book.h"
#include "search_fresh.h"
#include "search/search.h"
#include "book/book.h"
#include "chapters/chapters.h"
#include "project/chapter_texts.h"
#include "project/project.h"
#include "project/project_commands.h"

namespace {

using namespace tamsel;

struct LargeBook {
  bench::TempBook book{bench::large_book()};
  std::filesystem::path root = book.root;
  uint64_t words = 0;
  std::size_t chapters = 0;
  LargeBook() {
    for (const auto& file : search::list_chapter_files(book.project.structure)) {
      auto text = fs::read_text(root / file);
      if (!text) std::abort();
      words += search::count_words(*text).words;
      ++chapters;
    }
  }
};

LargeBook& large_book() {
  static LargeBook b;
  return b;
}

// ripgrep's median of 9 runs with these flags over the chapter folder, in milliseconds.
double ripgrep_median_ms(const std::string& flags, const std::string& query) {
  if (std::system("command -v rg >/dev/null 2>&1") != 0) return -1;
  const std::string cmd = "rg --no-config " + flags + " '" + query + "' '" +
                          (large_book().root / "chapters").string() + "' >/dev/null";
  std::vector<double> ms;
  for (int i = 0; i < 9; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) return -1;
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// With `held`, the book is the one the window holds open: its chapter texts stay in memory
// between searches, and only a chapter that changed is read again.
void run_search(benchmark::State& state, const char* query, search::SearchOptions options,
                const std::string& rg_flags, bool held = false,
                search::Previews previews = search::Previews::Line) {
  auto& b = large_book();
  // The book opened once, as a command's book is; held open, its texts kept too.
  auto opened = book::Book::open(b.root.string());
  if (!opened) {
    state.SkipWithError(opened.error().display().c_str());
    return;
  }
  if (held) (*opened)->keep_texts();
  std::size_t hits = 0;
  for (auto _ : state) {
    auto r = search::search_project(**opened, query, options, previews);
    if (!r) {
      state.SkipWithError(r.error().display().c_str());
      return;
    }
    hits = r->size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["chapters"] = static_cast<double>(b.chapters);
  state.counters["words"] = static_cast<double>(b.words);
  // ripgrep runs once per case, not again for every repetition.
  static std::map<std::string, double> rg;
  const std::string key = rg_flags + " " + query;
  if (!rg.contains(key)) rg[key] = ripgrep_median_ms(rg_flags, query);
  state.counters["rg_ms"] = rg[key];
}

void BM_LargeBookSearchLamb(benchmark::State& state) {
  run_search(state, "lamb", search::SearchOptions{}, "-c -i -F");
}
BENCHMARK(BM_LargeBookSearchLamb)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly();

void BM_LargeBookSearchTheToCap(benchmark::State& state) {
  run_search(state, "the", search::SearchOptions{}, "-c -i -F");
}
BENCHMARK(BM_LargeBookSearchTheToCap)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly();

// The same with the previews the find panel draws (the command's form).
void BM_LargeBookSearchTheToCapPanel(benchmark::State& state) {
  run_search(state, "the", search::SearchOptions{}, "-c -i -F", false, search::Previews::AroundMatch);
}
BENCHMARK(BM_LargeBookSearchTheToCapPanel)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly();

void BM_LargeBookSearchWholeWordLight(benchmark::State& state) {
  run_search(state, "light", search::SearchOptions{false, true, false}, "-c -i -w");
}
BENCHMARK(BM_LargeBookSearchWholeWordLight)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly();

void BM_LargeBookSearchLambHeldOpen(benchmark::State& state) {
  run_search(state, "lamb", search::SearchOptions{}, "-c -i -F", true);
}
BENCHMARK(BM_LargeBookSearchLambHeldOpen)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly();

void BM_LargeBookSearchWholeWordLightHeldOpen(benchmark::State& state) {
  run_search(state, "light", search::SearchOptions{false, true, false}, "-c -i -w", true);
}
BENCHMARK(BM_LargeBookSearchWholeWordLightHeldOpen)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly();

// Every chapter's words for the page, as the window asks for them once the book is open:
// read and counted (the first time), and from memory (the book held open, unchanged).
void BM_LargeBookCountChapterWords(benchmark::State& state) {
  const std::string path = large_book().root.string();
  const bool held = state.range(0) != 0;
  std::unique_ptr<book::Book> opened;
  for (auto _ : state) {
    if (!held || !opened) {
      state.PauseTiming();
      opened.reset();
      auto b = book::Book::open(path);
      if (!b) {
        state.SkipWithError(b.error().display().c_str());
        return;
      }
      opened = std::move(*b);
      opened->keep_texts();
      state.ResumeTiming();
    }
    auto r = project::count_chapter_words(opened->book_texts());
    if (!r) {
      state.SkipWithError(r.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_LargeBookCountChapterWords)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly();

using bench::search_fresh;

// The reply of "the" (5,001 hits) as the bridge sends it: written straight from the hits
// (with whole-line previews, and with the panel's, as the command sends them), and, for
// comparison, through a Value as before. reply_bytes is its size.
void reply_text(benchmark::State& state, search::Previews previews) {
  auto hits = search_fresh(large_book().root, "the", search::SearchOptions{}, previews);
  if (!hits) {
    state.SkipWithError(hits.error().display().c_str());
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = json::to_text(*hits);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
void BM_LargeBookTheReplyText(benchmark::State& state) { reply_text(state, search::Previews::Line); }
void BM_LargeBookTheReplyTextPanel(benchmark::State& state) { reply_text(state, search::Previews::AroundMatch); }
BENCHMARK(BM_LargeBookTheReplyTextPanel)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly();
BENCHMARK(BM_LargeBookTheReplyText)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly();

void BM_LargeBookTheReplyThroughValue(benchmark::State& state) {
  auto hits = search_fresh(large_book().root, "the", search::SearchOptions{});
  if (!hits) {
    state.SkipWithError(hits.error().display().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(json::write(json::encode(*hits)));
}
BENCHMARK(BM_LargeBookTheReplyThroughValue)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly();

// The back end's share of opening the large book: the project file read into the record,
// and the reply's text written from it.
void BM_LargeBookOpenProjectRecord(benchmark::State& state) {
  const std::string path = large_book().root.string();
  for (auto _ : state) {
    auto r = project::open_project_record(path);
    if (!r) {
      state.SkipWithError(r.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_LargeBookOpenProjectRecord)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly();

// What the window's opening of the book adds for the temporary files killed writers may
// have left beside its chapters: the look into every chapter folder (here none is left).
void BM_LargeBookKeepLeftChapterTexts(benchmark::State& state) {
  auto book = book::Book::open(large_book().root.string());
  if (!book) {
    state.SkipWithError(book.error().display().c_str());
    return;
  }
  auto& memory = (*book)->chapter_memory.get();
  memory.set_outside_edit_snapshot_function([](const fs::Folder&, std::string_view, std::string_view) {
    return AppResult<std::optional<std::filesystem::path>>(std::nullopt);
  });
  memory.set_history_holds_function([](const fs::Folder&, std::string_view, std::string_view) { return false; });
  auto project = project::read_project((*book)->folder());
  if (!project) {
    state.SkipWithError(project.error().display().c_str());
    return;
  }
  for (auto _ : state) chapters::keep_left_chapter_texts(**book, project->structure);
}
BENCHMARK(BM_LargeBookKeepLeftChapterTexts)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly();

void BM_LargeBookOpenProjectReply(benchmark::State& state) {
  auto r = project::open_project_record(large_book().root.string());
  if (!r) {
    state.SkipWithError(r.error().display().c_str());
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = project::project_to_reply_json(*r);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LargeBookOpenProjectReply)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly();

}  // namespace
