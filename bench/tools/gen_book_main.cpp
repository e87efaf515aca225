// Writes a generated book into a folder, for the window benchmarks and for measuring by
// hand (ripgrep beside the search, opening the book in the program):
//
//     build/bench/tamsel_gen_book FOLDER [--large|--kjv [--times N]]
//
// --large: 1,200 chapters in 66 parts, about 800,000 words of prose with dialogue; --kjv: a
// book of the King James Bible's shape (its 66 books as parts, 1,189 chapters of 30 to
// 2,500 words, 793,446 words in numbered verses); the default is the 300-chapter book of
// the other benchmarks. --times N: N times as many chapters and parts of the same kind (a
// book N times as large). Prints the chapter and word counts.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/fs.h"
#include "gen_book.h"
#include "search/search.h"

int main(int argc, char** argv) {
  using namespace tamsel;
  const bool kjv = argc >= 3 && std::strcmp(argv[2], "--kjv") == 0;
  const bool large = argc >= 3 && (kjv || std::strcmp(argv[2], "--large") == 0);
  const bool scaled = argc == 5 && large && std::strcmp(argv[3], "--times") == 0;
  const int times = scaled ? std::atoi(argv[4]) : 1;
  if (argc < 2 || (argc >= 3 && !large) || argc == 4 || (argc == 5 && !scaled) || argc > 5 || times < 1) {
    std::fprintf(stderr, "usage: %s FOLDER [--large|--kjv [--times N]]\n", argv[0]);
    return 2;
  }
  const bench::BookShape shape =
      bench::times_over(kjv ? bench::kjv_book() : large ? bench::large_book() : bench::BookShape{}, times);
  auto book = bench::write_book(argv[1], shape);
  if (!book) {
    std::fprintf(stderr, "%s\n", book.error().display().c_str());
    return 1;
  }
  uint64_t words = 0;
  std::size_t chapters = 0;
  for (const auto& file : search::list_chapter_files(book->structure)) {
    auto text = fs::read_text(std::filesystem::path(argv[1]) / file);
    if (!text) return 1;
    words += search::count_words(*text).words;
    ++chapters;
  }
  std::printf("%zu chapters in %zu top-level nodes, %llu words\n", chapters,
              book->structure.size(), static_cast<unsigned long long>(words));
  return 0;
}
