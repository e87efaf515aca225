// Stream framing throughput: many small delta events in 16 KiB pieces, and one large
// block in 1 KiB pieces (targets: above 200 MB/s; the large block under 50 ms).
#include <benchmark/benchmark.h>

#include "models/models.h"

namespace {

using tamsel::AppResult;
using namespace tamsel::models;

// Measures how fast read_sse_stream turns pieces of a byte stream into events. Each benchmark
// builds a body in memory, split cuts it into pieces, and run_framing replays them through a fresh
// source per iteration, so no network or disk is timed.
std::vector<std::string> split(const std::string& body, std::size_t piece) {
  std::vector<std::string> pieces;
  // Cuts by byte count, so a dash of several bytes may straddle two pieces; the last piece may be
  // shorter.
  for (std::size_t i = 0; i < body.size(); i += piece) pieces.push_back(body.substr(i, piece));
  return pieces;
}

void run_framing(benchmark::State& state, const std::vector<std::string>& pieces, std::size_t bytes,
                 SseDelivery delivery) {
  std::size_t delivered = 0;
  for (auto _ : state) {
    // Starts again at zero for each iteration, since a source is used up after one pass.
    std::size_t next = 0;
    PieceSource source = [&]() -> AppResult<std::optional<std::string>> {
      if (next >= pieces.size()) return std::optional<std::string>();
      // Hands out a copy, leaving the pieces intact for the next iteration.
      return std::optional<std::string>(pieces[next++]);
    };
    auto r = read_sse_stream(
        source,
        [&](std::string_view, std::string_view data) {
          delivered += data.size();
          return true;
        },
        SseOptions{delivery, {}});
    benchmark::DoNotOptimize(r);
  }
  benchmark::DoNotOptimize(delivered);
  // Counts the whole body, field names and blank lines included, not just the delivered data.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_SseDeltaEvents16MiB(benchmark::State& state) {
  std::string body;
  const std::string event =
      "event: content_block_delta\n"
      "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\","
      "\"text\":\"The harbour lay still — \"}}\n\n";
  while (body.size() < (16u << 20)) body += event;
  auto pieces = split(body, 16 << 10);
  run_framing(state, pieces, body.size(), SseDelivery::Block);
}
BENCHMARK(BM_SseDeltaEvents16MiB)->Unit(benchmark::kMillisecond);

void BM_SseOneBlock4MiB(benchmark::State& state) {
  std::string text;
  while (text.size() < (4u << 20)) text += "Mara walked to the harbour — slowly. ";
  // The only blank line comes at the very end, so the event stays incomplete across more than
  // 4,096 pieces.
  std::string body = "event: message\ndata: " + text + "\n\n";
  auto pieces = split(body, 1 << 10);
  run_framing(state, pieces, body.size(), SseDelivery::Line);
}
BENCHMARK(BM_SseOneBlock4MiB)->Unit(benchmark::kMillisecond);

}  // namespace
