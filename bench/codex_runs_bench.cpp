// The codex runs' hot paths: the pairing of a consolidation over 2,000 candidates (target:
// under 100 ms) and the unified estimate over the generated 300-chapter book (target: under
// 400 ms, since it runs on the main thread).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "extract_runs/codex_runs.h"
#include "gen_book.h"

namespace {

using namespace tamsel;

// 2,000 candidates of three kinds, with aliases, where about one in ten shares a name or an
// alias with another, as a long book's draft holds them.
std::vector<extract_runs::CodexExtractCandidate> pairing_candidates() {
  std::vector<extract_runs::CodexExtractCandidate> out;
  const codex::CodexKind kinds[] = {codex::CodexKind::Character, codex::CodexKind::Place, codex::CodexKind::Lore};
  for (int i = 0; i < 2000; ++i) {
    extract_runs::CodexExtractCandidate c;
    c.id = "cand-" + std::to_string(i);
    c.kind = kinds[i % 3];
    c.name = (i % 10 == 0 ? "Person " + std::to_string(i / 10) + " Smith" : "Person " + std::to_string(i));
    c.aliases = {"P" + std::to_string(i), "The Ålder " + std::to_string(i % 200)};
    c.confidence = 0.6f;
    out.push_back(std::move(c));
  }
  return out;
}

void BM_PairCodexCandidates2000(benchmark::State& state) {
  const auto candidates = pairing_candidates();
  std::size_t groups = 0;
  for (auto _ : state) {
    auto g = extract_runs::group_candidates(candidates);
    groups = g.size();
    benchmark::DoNotOptimize(g);
  }
  state.counters["groups"] = static_cast<double>(groups);
}
BENCHMARK(BM_PairCodexCandidates2000)->Unit(benchmark::kMillisecond);

void BM_EstimateUnifiedExtractCost(benchmark::State& state) {
  static bench::TempBook book;
  extract_runs::EstimateUnifiedArgs args{book.root.string(), "groq", "llama-3.1-8b-instant"};
  auto opened = project::open_book(book.root);
  if (!opened) std::abort();
  uint64_t calls = 0;
  for (auto _ : state) {
    auto estimate = extract_runs::estimate_unified_extract_cost(args, *opened);
    if (!estimate) std::abort();
    calls = estimate->find("call_count")->as_uint();
    benchmark::DoNotOptimize(estimate);
  }
  state.counters["calls"] = static_cast<double>(calls);
}
BENCHMARK(BM_EstimateUnifiedExtractCost)->Unit(benchmark::kMillisecond);

}  // namespace
