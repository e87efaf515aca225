// Generator of large, deterministic test books for the benchmarks: a project record with
// parts, chapters, annotations and thread suggestions, and optionally the chapter files.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/app_error.h"
#include "project/project.h"

namespace tamsel::bench {

struct BookShape {
  int chapters = 300;
  int chapters_per_part = 25;       // 0: no parts, chapters at the top level
  int annotations_per_chapter = 10;
  int suggestions_per_chapter = 5;
  int words_per_chapter = 1700;     // for write_book's chapter files
  uint32_t seed = 1;
  // When > 0: the chapters spread evenly over this many parts (in place of
  // chapters_per_part).
  int parts = 0;
  // When max_words > 0: each chapter's length is drawn between min_words and max_words
  // (most chapters short, a few long) in place of words_per_chapter.
  int min_words = 0;
  int max_words = 0;
  // Ordinary English prose (sentences of a large vocabulary, punctuation, dialogue) in
  // place of the short word list.
  bool story_prose = false;
};

// The large book: 1,200 chapters of 200 to 2,500 words in 66 parts, about 800,000 words of
// ordinary prose with dialogue.
BookShape large_book();

// The project record of a book of that shape (same shape, same record).
project::Project generate_project(const BookShape& shape = {});

// Words of generated prose, deterministic for the seed.
std::string generate_prose(int words, uint32_t seed);
// About `words` words of ordinary English prose in paragraphs, with punctuation and
// dialogue, deterministic for the seed.
std::string generate_story_prose(int words, uint32_t seed);

// The number of words chapter `index` of a book of that shape holds.
int chapter_words(const BookShape& shape, int index);

// Writes project.json and every chapter's Markdown file into `folder` (created).
AppResult<project::Project> write_book(const std::filesystem::path& folder,
                                       const BookShape& shape = {});

// A book written by write_book into a fresh temporary folder, removed again at the end.
struct TempBook {
  std::filesystem::path root;
  explicit TempBook(const BookShape& shape = {});
  ~TempBook();
  TempBook(const TempBook&) = delete;
  TempBook& operator=(const TempBook&) = delete;
};

}  // namespace tamsel::bench
