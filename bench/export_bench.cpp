// Export of a long book (1,189 chapters, about 793,000 words) to each format. For scale,
// on this book pandoc 2.17 takes about 10.4 s for Markdown to EPUB and 6.1 s for Markdown
// to DOCX, and LibreOffice about 14.0 s for that DOCX to PDF; the goal is a tenth of that
// or less: EPUB under 1.0 s, DOCX under 0.6 s, PDF under 1.4 s.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "export/export.h"
#include "gen_book.h"

namespace {

using namespace tamsel;

struct ExportBook {
  std::filesystem::path path;
  bool ok = false;
  ExportBook() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tamsel-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path = tmpl;
    bench::BookShape shape;
    shape.chapters = 1189;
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

void run_export(benchmark::State& state, const char* format, bool compiled) {
  if (!book().ok) {
    state.SkipWithError("could not write the book");
    return;
  }
  std::uintmax_t size = 0;
  for (auto _ : state) {
    auto r = compiled ? exporter::compile_manuscript(book().path.string(), format, std::nullopt, std::nullopt)
                      : exporter::export_project(book().path.string(), format, std::nullopt);
    if (!r) {
      state.SkipWithError(r.error().display().c_str());
      return;
    }
    size = std::filesystem::file_size(r->path);
  }
  state.counters["bytes"] = static_cast<double>(size);
}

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

}  // namespace
