// The most frequent chapter commands: the autosave of a chapter and a metadata patch on a
// large book (one read and one write of the whole project.json).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "chapters/chapters.h"
#include "gen_book.h"

namespace {

using namespace tamsel;

// Gives one benchmark a fresh directory of its own and removes it, with all that was written
// there, when the benchmark ends, also by an early return.
struct ChapterBenchFolder {
  std::filesystem::path path;
  ChapterBenchFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tamsel-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path = tmpl;
  }
  ~ChapterBenchFolder() {
    std::error_code ec;
    // The error_code overload reports a failure instead of throwing, which in a destructor would
    // end the program.
    std::filesystem::remove_all(path, ec);
  }
};

void BM_SaveChapter10kWords(benchmark::State& state) {
  ChapterBenchFolder dir;
  if (!project::write_project(dir.path, bench::generate_project())) {
    state.SkipWithError("write failed");
    return;
  }
  const std::string text = bench::generate_prose(10000, 7);
  const std::string path = (dir.path / "chapters" / "001-chapter.md").string();
  chapters::ChapterMemory memory;
  auto book = project::open_book(dir.path);
  if (!book) {
    state.SkipWithError(book.error().display().c_str());
    return;
  }
  for (auto _ : state) {
    // One ChapterMemory and one text serve all iterations, so each save after the first is given
    // the same text as the one before.
    auto r = chapters::save_chapter(memory, *book, path, text);
    if (!r) {
      state.SkipWithError(r.error().display().c_str());
      return;
    }
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_SaveChapter10kWords)->Unit(benchmark::kMillisecond);

void BM_UpdateChapterMetadata300(benchmark::State& state) {
  ChapterBenchFolder dir;
  auto p = bench::generate_project();
  if (!project::write_project(dir.path, p)) {
    state.SkipWithError("write failed");
    return;
  }
  // The last chapter: the walk passes every other node first.
  std::string file;
  // A part gives its children, and a chapter at the top level is wrapped in a vector of one, so a
  // single inner loop serves both. Each chapter overwrites file, and the final value is the one
  // used.
  for (const auto& n : p.structure)
    for (const auto& c : n.is_part() ? n.part().children : std::vector{n})
      if (c.is_chapter()) file = c.chapter().file;
  auto opened = project::open_book(dir.path);
  if (!opened) {
    state.SkipWithError(opened.error().display().c_str());
    return;
  }
  chapters::ChapterMetaPatch patch;
  int i = 0;
  for (auto _ : state) {
    // A new synopsis each time (synopsis 1, synopsis 2 and so on), so that no patch repeats the
    // one before.
    patch.synopsis = "synopsis " + std::to_string(++i);
    auto r = chapters::update_chapter_metadata(*opened, file, patch);
    if (!r) {
      state.SkipWithError(r.error().display().c_str());
      return;
    }
  }
}
BENCHMARK(BM_UpdateChapterMetadata300)->Unit(benchmark::kMillisecond);

}  // namespace
