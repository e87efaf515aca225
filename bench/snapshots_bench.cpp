// Saving chapters of a book whose snapshot folder is full: 300 chapters with 200
// snapshots each (120,000 files with the sidecars). Every save records a snapshot and
// prunes the chapter's oldest one.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/time_text.h"
#include "snapshots/snapshots.h"

namespace {

using namespace tamsel;

struct SnapshotBenchFolder {
  std::filesystem::path path;
  SnapshotBenchFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tamsel-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path = tmpl;
  }
  ~SnapshotBenchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

constexpr int kChapters = 300;
constexpr int kPerChapter = 200;

std::string chapter_name(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%03d-chapter.md", i + 1);
  return buf;
}

void BM_SnapshotSaveInFullFolder(benchmark::State& state) {
  SnapshotBenchFolder dir;
  const auto folder = snapshots::snapshots_dir(dir.path);
  std::filesystem::create_directories(folder);
  const timetext::SystemTime base{std::chrono::seconds(1714564800)};
  const std::string text(12000, 'x');
  for (int c = 0; c < kChapters; ++c) {
    auto stem = snapshots::snapshot_stem(chapter_name(c));
    for (int j = 0; j < kPerChapter; ++j) {
      auto stamp = timetext::local_stamp_text(base - std::chrono::minutes(kPerChapter - j));
      std::ofstream(folder / (stem + "." + stamp + ".md")) << "old text";
      std::ofstream(folder / (stem + "." + stamp + ".json")) << "{\"words\":2,\"bytes\":8}";
    }
  }
  long tick = 0;
  timetext::set_clock([&] { return base + std::chrono::seconds(tick); });
  snapshots::SnapshotStore store;
  auto book = fs::Folder::open(dir.path);
  if (!book) {
    state.SkipWithError(book.error().display().c_str());
    return;
  }
  // The first save reads the folder once.
  (void)store.take_snapshot(*book, chapter_name(0), text);
  for (auto _ : state) {
    ++tick;
    auto r = store.take_snapshot(*book, chapter_name(static_cast<int>(tick % kChapters)), text);
    if (!r || !*r) {
      state.SkipWithError(r ? "throttled" : r.error().display().c_str());
      break;
    }
  }
  timetext::set_clock(nullptr);
}
BENCHMARK(BM_SnapshotSaveInFullFolder)->Unit(benchmark::kMillisecond)->Iterations(3000);

// One chapter with 120,000 snapshots (and their sidecars): the next save returns at once
// while the folder is pruned to 200 (one listing, one sort, the unlinks) on a thread of its
// own; "prune_s" is how long the unlinks took after it. Target for the save: under 1 s.
void BM_SnapshotPruneOfHugeFolder(benchmark::State& state) {
  constexpr int kHuge = 120000;
  const timetext::SystemTime base{std::chrono::seconds(1714564800)};
  for (auto _ : state) {
    state.PauseTiming();
    SnapshotBenchFolder dir;
    const auto folder = snapshots::snapshots_dir(dir.path);
    std::filesystem::create_directories(folder);
    for (int j = 0; j < kHuge; ++j) {
      auto stamp = timetext::local_stamp_text(base - std::chrono::seconds(kHuge - j));
      std::ofstream(folder / ("001-one." + stamp + ".md")) << "old text";
      std::ofstream(folder / ("001-one." + stamp + ".json")) << "{\"words\":2,\"bytes\":8}";
    }
    snapshots::SnapshotStore store;
    auto book = fs::Folder::open(dir.path);
    if (!book) {
      state.SkipWithError(book.error().display().c_str());
      return;
    }
    timetext::set_clock([&] { return base + std::chrono::hours(1); });
    state.ResumeTiming();
    auto r = store.take_snapshot(*book, "chapters/001-one.md", "new text");
    state.PauseTiming();
    timetext::set_clock(nullptr);
    // The unlinks go on after the save has returned; the folder reaches the limit.
    const auto started = std::chrono::steady_clock::now();
    std::size_t left = 0;
    while (std::chrono::steady_clock::now() - started < std::chrono::minutes(2)) {
      auto opened = fs::Folder::open(folder);
      auto files = opened ? store.list_snapshot_files(*opened, "001-one")
                          : AppResult<std::vector<snapshots::SnapshotFile>>(std::vector<snapshots::SnapshotFile>{});
      left = files ? files->size() : 0;
      if (left == snapshots::kMaxSnapshotsPerStem) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    state.counters["prune_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!r || !*r || left != snapshots::kMaxSnapshotsPerStem)
      state.SkipWithError("the folder was not pruned to the limit");
    store.close();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SnapshotPruneOfHugeFolder)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
