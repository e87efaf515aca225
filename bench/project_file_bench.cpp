// Reading and writing a large project.json: every structure and metadata command does
// one read and one write of the whole file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "core/fs.h"
#include "gen_book.h"
#include "project/project.h"

namespace {

using namespace tamsel;

struct BenchFolder {
  std::filesystem::path path;
  BenchFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tamsel-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path = tmpl;
  }
  ~BenchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

void BM_ProjectReadWrite(benchmark::State& state) {
  BenchFolder dir;
  auto p = bench::generate_project();
  if (!project::write_project(dir.path, p)) {
    state.SkipWithError("write failed");
    return;
  }
  state.counters["file_bytes"] =
      static_cast<double>(std::filesystem::file_size(dir.path / "project.json"));
  for (auto _ : state) {
    auto r = project::read_project(dir.path);
    if (!r) {
      state.SkipWithError(r.error().display().c_str());
      return;
    }
    if (!project::write_project(dir.path, *r)) {
      state.SkipWithError("write failed");
      return;
    }
  }
}
BENCHMARK(BM_ProjectReadWrite)->Unit(benchmark::kMillisecond);

// The safe writer alone with the same bytes (temporary file, fsync, rename): the part of
// BM_ProjectReadWrite that is the disk's, shown in its wall time rather than its CPU time.
void BM_ProjectSafeWriteOnly(benchmark::State& state) {
  BenchFolder dir;
  const std::string text = project::project_to_file_text(bench::generate_project());
  for (auto _ : state) {
    if (!fs::write_atomic(dir.path / "project.json", text)) {
      state.SkipWithError("write failed");
      return;
    }
  }
}
BENCHMARK(BM_ProjectSafeWriteOnly)->Unit(benchmark::kMillisecond);

void BM_ProjectRead(benchmark::State& state) {
  BenchFolder dir;
  if (!project::write_project(dir.path, bench::generate_project())) {
    state.SkipWithError("write failed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(project::read_project(dir.path));
}
BENCHMARK(BM_ProjectRead)->Unit(benchmark::kMillisecond);

void BM_ProjectReply(benchmark::State& state) {
  auto p = bench::generate_project();
  for (auto _ : state) benchmark::DoNotOptimize(project::project_to_reply_json(p));
}
BENCHMARK(BM_ProjectReply)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
void BM_ProjectFileText(benchmark::State& state) {
  auto p = tamsel::bench::generate_project();
  for (auto _ : state) benchmark::DoNotOptimize(tamsel::project::project_to_file_text(p));
}
BENCHMARK(BM_ProjectFileText)->Unit(benchmark::kMillisecond);
}  // namespace
