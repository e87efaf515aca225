// Word count, search and replace over a generated book of 300 chapters and about 500,000
// words. The literal search also reports how long ripgrep takes for the same search over
// the chapter files, as a reference (when rg is installed).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <cstdio>
#include <string>
#include <vector>

#include "core/fs.h"
#include "gen_book.h"
#include "search/search.h"
#include "snapshots/snapshots.h"

namespace {

using namespace tamsel;

struct BenchBook {
  std::filesystem::path root;
  std::vector<std::string> texts;
  uint64_t words = 0;
  BenchBook() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tamsel-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    root = tmpl;
    auto project = bench::write_book(root);
    if (!project) std::abort();
    for (const auto& file : search::list_chapter_files(project->structure)) {
      auto text = fs::read_text(root / file);
      if (!text) std::abort();
      words += search::count_words(*text).words;
      texts.push_back(std::move(*text));
    }
  }
  ~BenchBook() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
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

void BM_SearchLiteralCaseInsensitive(benchmark::State& state) {
  auto& b = book();
  std::size_t hits = 0;
  for (auto _ : state) {
    auto r = search::search_project(b.root, kPhrase, search::SearchOptions{});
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
    auto r = search::search_project(b.root, "salt rope", search::SearchOptions{false, true, false});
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
    auto r = search::replace_project(b.root, forward ? "harbour" : "harbor",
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
  const search::BackupFn none = [](const std::filesystem::path&, std::string_view,
                                   std::string_view) -> AppResult<void> { return {}; };
  for (auto _ : state) {
    auto r = search::replace_project(b.root, forward ? "harbour" : "harbor",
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
    auto hits = search::search_project(root, "salt", std::nullopt);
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

}  // namespace
