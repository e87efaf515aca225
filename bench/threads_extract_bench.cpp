// The thread extraction estimate over the generated 300-chapter book (target: under
// 300 ms, since it runs on the main thread) and the splitting of one 1 MB paragraph at the
// small local budget (target: under 20 ms).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "extract/extract.h"
#include "extract_runs/thread_pass.h"
#include "gen_book.h"

namespace {

using namespace tamsel;

void BM_EstimateThreadsExtractCost(benchmark::State& state) {
  static bench::TempBook book;
  extract_runs::ExtractThreadsArgs args{book.root.string(), "groq", "llama-3.1-8b-instant"};
  auto opened = project::open_book(book.root);
  if (!opened) std::abort();
  uint64_t calls = 0;
  for (auto _ : state) {
    auto estimate = extract_runs::estimate_threads_extract_cost(args, *opened);
    if (!estimate) std::abort();
    calls = estimate->find("call_count")->as_uint();
    benchmark::DoNotOptimize(estimate);
  }
  state.counters["calls"] = static_cast<double>(calls);
}
BENCHMARK(BM_EstimateThreadsExtractCost)->Unit(benchmark::kMillisecond);

void BM_SplitMegabyteParagraph(benchmark::State& state) {
  // One paragraph of sentences, no blank line anywhere.
  std::string text;
  text.reserve(1 << 20);
  const std::string sentence = "The rider crossed the bridge at dawn and did not look back. ";
  while (text.size() + sentence.size() <= (1u << 20)) text += sentence;
  std::size_t parts = 0;
  for (auto _ : state) {
    auto out = extract::split_by_budget(text, extract::kSmallLocalBudget);
    parts = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["parts"] = static_cast<double>(parts);
}
BENCHMARK(BM_SplitMegabyteParagraph)->Unit(benchmark::kMillisecond);

}  // namespace
