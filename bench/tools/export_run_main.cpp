// One export of a book folder, for bench/export_formats.py: the back end alone, in a
// process of its own so that its peak memory is the export's.
//
//     build/bench/tamsel_export_run FOLDER FORMAT [COMPRESS_THREADS [LAYOUT_THREADS]]
//
// COMPRESS_THREADS: the PDF's compression threads (0: on the thread setting the pages, as
// on a machine of one or two processors); LAYOUT_THREADS: the threads setting its chapters
// (0: on the exporting thread); by default (or "-") the writer's own choice.
// Prints one line of JSON: the format, the wall time in seconds, the resident set at the
// start and at its peak (MiB, /proc/self/status VmRSS and VmHWM), the file's size and path.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "core/allocator.h"
#include "book/book.h"
#include "export/export.h"
#include "export/pdf_doc.h"

namespace {

// A /proc/self/status figure in MiB.
double status_mib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024.0;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: %s FOLDER FORMAT [COMPRESS_THREADS [LAYOUT_THREADS]]\n", argv[0]);
    return 2;
  }
  auto threads = [&](int i) -> std::optional<unsigned> {
    if (argc <= i || std::string_view(argv[i]) == "-") return std::nullopt;
    return static_cast<unsigned>(std::stoul(argv[i]));
  };
  tamsel::exporter::pdf::set_compress_threads(threads(3));
  tamsel::exporter::pdf::set_layout_threads(threads(4));
  // The allocator as the program sets it up at its start.
  tamsel::core::keep_large_buffers_in_heap();
  auto book = tamsel::book::Book::open(argv[1]);
  if (!book) {
    std::fprintf(stderr, "%s\n", book.error().display().c_str());
    return 1;
  }
  const double start = status_mib("VmRSS");
  const auto t0 = std::chrono::steady_clock::now();
  auto out = tamsel::exporter::export_project(**book, argv[2], std::nullopt);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!out) {
    std::fprintf(stderr, "%s\n", out.error().display().c_str());
    return 1;
  }
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(out->path, ec);
  std::printf("{\"format\": \"%s\", \"seconds\": %.3f, \"start_mib\": %.1f, \"peak_mib\": %.1f, \"file_bytes\": %llu, \"path\": \"%s\"}\n",
              argv[2], seconds, start, status_mib("VmHWM"), static_cast<unsigned long long>(ec ? 0 : bytes),
              out->path.c_str());
  return 0;
}
