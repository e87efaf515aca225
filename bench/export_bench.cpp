// Export of a long book (1,189 chapters, about 793,000 words) to each format. For scale,
// on this book pandoc 2.17 takes about 10.4 s for Markdown to EPUB and 6.1 s for Markdown
// to DOCX, and LibreOffice about 14.0 s for that DOCX to PDF; the goal is a tenth of that
// or less: EPUB under 1.0 s, DOCX under 0.6 s, PDF under 1.4 s.
//
// The PDF export is also measured with its page streams compressed on the calling thread
// alone, and for its memory: the resident set and the heap in use (mallinfo2's uordblks +
// hblkhd) before, at the peak of and after one export of the book and of a book ten times
// its size. Against an older build: bench/tools/compare_pdf_export.py.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "book/book.h"
#include "export/export.h"
#include "export/pdf_doc.h"
#include "gen_book.h"

namespace {

using namespace tamsel;

struct ExportBook {
  std::filesystem::path path;
  bool ok = false;
  explicit ExportBook(int times = 1) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tamsel-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path = tmpl;
    bench::BookShape shape;
    shape.chapters = 1189 * times;
    shape.chapters_per_part = 29;
    shape.words_per_chapter = 667;
    shape.annotations_per_chapter = 0;
    shape.suggestions_per_chapter = 0;
    ok = bench::write_book(path, shape).has_value();
  }
  ~ExportBook() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

ExportBook& book() {
  static ExportBook b;
  return b;
}

ExportBook& big_book() {
  static ExportBook b(10);
  return b;
}

// The process's resident set and the heap's bytes in use, in MiB.
struct Memory {
  double rss = 0, heap = 0;
};
Memory memory_now() {
  Memory m;
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  m.rss = static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
  const struct mallinfo2 mi = ::mallinfo2();
  m.heap = static_cast<double>(mi.uordblks + mi.hblkhd) / (1 << 20);
  return m;
}

// The highest figures while it lives, looked at every 5 ms.
class PeakMemory {
 public:
  PeakMemory() : peak_(memory_now()), thread_([this] {
    while (!stop_.load()) {
      sample();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }) {}
  Memory stop() {
    stop_.store(true);
    thread_.join();
    sample();
    return peak_;
  }

 private:
  void sample() {
    const Memory m = memory_now();
    peak_.rss = std::max(peak_.rss, m.rss);
    peak_.heap = std::max(peak_.heap, m.heap);
  }
  Memory peak_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void run_export(benchmark::State& state, const char* format, bool compiled) {
  if (!book().ok) {
    state.SkipWithError("could not write the book");
    return;
  }
  std::uintmax_t size = 0;
  for (auto _ : state) {
    auto opened = book::Book::open(book().path.string());
    if (!opened) {
      state.SkipWithError(opened.error().display().c_str());
      return;
    }
    auto r = compiled ? exporter::compile_manuscript(**opened, format, std::nullopt, std::nullopt)
                      : exporter::export_project(**opened, format, std::nullopt);
    if (!r) {
      state.SkipWithError(r.error().display().c_str());
      return;
    }
    size = std::filesystem::file_size(r->path);
  }
  state.counters["bytes"] = static_cast<double>(size);
}

// The memory of one PDF export of the book, after one export to warm the caches that stay
// for the process (fonts, the shaper's and the line breaker's data).
void measure_pdf_memory(benchmark::State& state, ExportBook& b) {
  if (!b.ok) {
    state.SkipWithError("could not write the book");
    return;
  }
  auto opened = book::Book::open(b.path.string());
  if (!opened) {
    state.SkipWithError(opened.error().display().c_str());
    return;
  }
  if (!exporter::export_project(**opened, "pdf", std::nullopt)) {
    state.SkipWithError("the export failed");
    return;
  }
  Memory before, peak, after;
  for (auto _ : state) {
    before = memory_now();
    PeakMemory watch;
    auto r = exporter::export_project(**opened, "pdf", std::nullopt);
    peak = watch.stop();
    after = memory_now();
    if (!r) {
      state.SkipWithError(r.error().display().c_str());
      return;
    }
  }
  state.counters["rss_before_MiB"] = before.rss;
  state.counters["rss_peak_MiB"] = peak.rss;
  state.counters["rss_after_MiB"] = after.rss;
  state.counters["rss_after_vs_before"] = before.rss > 0 ? after.rss / before.rss : 0;
  state.counters["heap_before_MiB"] = before.heap;
  state.counters["heap_peak_MiB"] = peak.heap;
  state.counters["heap_after_MiB"] = after.heap;
}

// The page streams compressed on the exporting thread alone, for the share of the
// compression threads.
void BM_ExportBookPdfOneThread(benchmark::State& s) {
  exporter::pdf::set_compress_threads(0);
  run_export(s, "pdf", false);
  exporter::pdf::set_compress_threads(std::nullopt);
}
void BM_ExportBookPdfMemory(benchmark::State& s) { measure_pdf_memory(s, book()); }
void BM_ExportBigBookPdfMemory(benchmark::State& s) { measure_pdf_memory(s, big_book()); }

void BM_ExportBookEpub(benchmark::State& s) { run_export(s, "epub", false); }
void BM_ExportBookDocx(benchmark::State& s) { run_export(s, "docx", false); }
void BM_ExportBookPdf(benchmark::State& s) { run_export(s, "pdf", false); }
void BM_ExportBookMarkdown(benchmark::State& s) { run_export(s, "md", false); }
void BM_CompileBookPdf(benchmark::State& s) { run_export(s, "pdf", true); }
BENCHMARK(BM_ExportBookEpub)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportBookDocx)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportBookPdf)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportBookMarkdown)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CompileBookPdf)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportBookPdfOneThread)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportBookPdfMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ExportBigBookPdfMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
