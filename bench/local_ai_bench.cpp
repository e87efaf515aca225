// The local runtime's status computation over a model cache holding four partly downloaded
// repositories of 500 files each (target: under 5 ms).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "local_ai/local_ai.h"

namespace {

namespace fsys = std::filesystem;
using namespace tamsel;

// Times compute_local_ai_status against a throwaway cache tree. The files are written once before
// the timed loop, the host's callbacks point into that tree, and it is removed after the last
// iteration.
void BM_ComputeLocalAiStatus(benchmark::State& st) {
  char tmpl[] = "/tmp/tamsel-bench-localai-XXXXXX";
  const fsys::path root = ::mkdtemp(tmpl);
  // Has to lie under the folder local_data_dir returns below, root/data.
  const fsys::path cache = root / "data" / "local-ai" / "llama-cache";
  for (const auto& row : local_ai::local_model_catalogue()) {
    const fsys::path repo = cache / local_ai::repo_folder_name(row.repo);
    for (int i = 0; i < 500; ++i) {
      // Spreads the files over ten subfolders of 50: part 123 goes to blobs-3.
      const fsys::path file = repo / ("blobs-" + std::to_string(i % 10)) / ("part-" + std::to_string(i) + ".bin");
      fsys::create_directories(file.parent_path());
      std::ofstream(file) << "x";
    }
  }
  local_ai::LocalAiHost host;
  host.emit = [](std::string_view, const json::Value&) {};
  host.config_dir = [root]() -> AppResult<fsys::path> { return root / "config"; };
  host.local_data_dir = [root]() -> AppResult<fsys::path> { return root / "data"; };
  local_ai::LocalAiDeps deps;
  // A fixed size keeps the result independent of the machine's own memory.
  deps.total_memory = [] { return 32 * local_ai::kGiB; };
  local_ai::LocalAiState state(std::move(deps));
  for (auto _ : st) {
    auto s = local_ai::compute_local_ai_status(host, state, std::nullopt);
    // Each file holds one byte, so 500 is one repository's total, not the whole cache's.
    if (!s || s->downloaded_bytes != 500u) st.SkipWithError("unexpected status");
    benchmark::DoNotOptimize(s);
  }
  std::error_code ec;
  fsys::remove_all(root, ec);
}
BENCHMARK(BM_ComputeLocalAiStatus)->Unit(benchmark::kMillisecond);

}  // namespace
