// Previewing and importing a large EPUB book: 1,189 chapters and about 793,000 words,
// laid out as an EPUB 3 book with a navigation document and an NCX.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "epub_import/epub_import.h"
#include "gen_book.h"

namespace {

using namespace tamsel;
namespace stdfs = std::filesystem;

// 1,189 chapters of 667 words make 793,063 words.
constexpr int kChapters = 1189;
constexpr int kWordsPerChapter = 667;

// Writes the whole archive in its constructor and aborts if it can't be created or closed. The
// directory also takes what the import benchmark writes, so the destructor clears both.
struct LargeEpub {
  stdfs::path dir;
  std::string path;
  LargeEpub() {
    std::string tmpl = (stdfs::temp_directory_path() / "tamsel-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    path = (dir / "large.epub").string();
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) std::abort();
    // libzip reads a source only when the archive is closed, by which time the strings of the loop
    // below are gone. So each entry gets its own malloc'd copy, and the last argument, 1, hands
    // that copy to libzip to free. The extra byte keeps the request from being zero for empty
    // data.
    auto add = [&](const std::string& name, const std::string& data) {
      char* copy = static_cast<char*>(std::malloc(data.size() + 1));
      std::memcpy(copy, data.data(), data.size());
      zip_file_add(z, name.c_str(), zip_source_buffer(z, copy, data.size(), 1), ZIP_FL_ENC_UTF_8);
    };
    // The EPUB container format asks for this entry to be the first in the archive.
    add("mimetype", "application/epub+zip");
    add("META-INF/container.xml",
        "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
        "<rootfiles><rootfile full-path=\"EPUB/content.opf\" media-type=\"application/oebps-package+xml\"/>"
        "</rootfiles></container>");
    // One pass over the chapters fills all four lists; the documents that hold them can only be
    // added after the loop. An id such as ch7 ties a chapter's manifest item to its spine entry
    // and its file name.
    std::string manifest, spine, nav, ncx;
    for (int i = 1; i <= kChapters; ++i) {
      const std::string id = "ch" + std::to_string(i);
      const std::string title = "Chapter " + std::to_string(i);
      manifest += "<item id=\"" + id + "\" href=\"text/" + id + ".xhtml\" media-type=\"application/xhtml+xml\"/>";
      spine += "<itemref idref=\"" + id + "\"/>";
      nav += "<li><a href=\"text/" + id + ".xhtml\">" + title + "</a></li>";
      ncx += "<navPoint id=\"n" + id + "\"><navLabel><text>" + title + "</text></navLabel><content src=\"text/" +
             id + ".xhtml\"/></navPoint>";
      std::string prose = bench::generate_prose(kWordsPerChapter, static_cast<uint32_t>(i));
      std::string body;
      std::size_t at = 0;
      int words = 0;
      for (std::size_t k = 0; k < prose.size(); ++k) {
        // words counts spaces, and goes up only at one because && skips the rest otherwise. Every
        // 90th space ends a paragraph and is itself dropped by at = k + 1. The text needs no
        // escaping, as generate_prose puts out only letters, spaces, full stops and line breaks.
        if (prose[k] == ' ' && ++words % 90 == 0) {
          body += "<p>" + prose.substr(at, k - at) + "</p>\n";
          at = k + 1;
        }
      }
      body += "<p>" + prose.substr(at) + "</p>\n";
      add("EPUB/text/" + id + ".xhtml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>" +
              title + "</title></head><body><section><h1>" + title + "</h1>\n" + body + "</section></body></html>");
    }
    add("EPUB/content.opf",
        "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
        "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>The Large Book</dc:title>"
        "<dc:creator>Bench</dc:creator><dc:language>en</dc:language></metadata><manifest>"
        "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>"
        "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>" +
            manifest + "</manifest><spine toc=\"ncx\">" + spine + "</spine></package>");
    add("EPUB/nav.xhtml",
        "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">"
        "<body><nav epub:type=\"toc\"><ol>" + nav + "</ol></nav></body></html>");
    add("EPUB/toc.ncx", "<?xml version=\"1.0\"?><ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\"><navMap>" + ncx +
                            "</navMap></ncx>");
    // The entries are compressed and written to disk here.
    if (zip_close(z) != 0) std::abort();
  }
  ~LargeEpub() {
    std::error_code ec;
    stdfs::remove_all(dir, ec);
  }
};

// Built on the first call and shared by both benchmarks until the program exits.
LargeEpub& large_epub() {
  static LargeEpub book;
  return book;
}

void BM_PreviewLargeEpub(benchmark::State& state) {
  // Called before the loop, so that building the archive isn't timed.
  const std::string& path = large_epub().path;
  for (auto _ : state) {
    auto preview = epub_import::preview_epub(path);
    if (!preview) state.SkipWithError(preview.error().display().c_str());
    benchmark::DoNotOptimize(preview);
  }
}
BENCHMARK(BM_PreviewLargeEpub)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportLargeEpub(benchmark::State& state) {
  LargeEpub& book = large_epub();
  const stdfs::path config = book.dir / "config";
  project::ConfigDirFn config_dir = [config]() -> AppResult<stdfs::path> { return config; };
  int run = 0;
  for (auto _ : state) {
    // A new parent for each round (parent0, parent1, parent2), so that no import meets the project
    // of an earlier one.
    const stdfs::path parent = book.dir / ("parent" + std::to_string(run++));
    stdfs::create_directories(parent);
    epub_import::ImportEpubArgs args{book.path, parent.string(), std::nullopt, std::nullopt, std::nullopt};
    auto entry = epub_import::import_epub_project(config_dir, args);
    if (!entry) state.SkipWithError(entry.error().display().c_str());
    // Removing the imported project is left out of the measured time.
    state.PauseTiming();
    std::error_code ec;
    stdfs::remove_all(parent, ec);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ImportLargeEpub)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
