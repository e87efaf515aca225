// Generator of large, deterministic test books for the benchmarks: a project record with
// parts, chapters, annotations and thread suggestions, and optionally the chapter files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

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
  // When not empty: the parts, named, each with its number of chapters (in place of parts
  // and chapters_per_part; chapters must be their sum). The chapters are titled after
  // their part ("Genesis 3").
  std::vector<std::pair<std::string, int>> named_parts = {};
  // When > 0: the chapters' lengths, drawn as above, scaled so that together they hold
  // about this many words.
  int total_words = 0;
  // Paragraphs as numbered verses ("12 ...") of one to three sentences, in place of
  // paragraphs of several sentences.
  bool verses = false;
};

// The large book: 1,200 chapters of 200 to 2,500 words in 66 parts, about 800,000 words of
// ordinary prose with dialogue.
BookShape large_book();

// A book of the shape of the King James Bible: 1,189 chapters in the 66 books as parts
// (Psalms has 150 chapters, Obadiah one), 793,446 words in numbered verses, chapters of 30
// to 2,500 words.
BookShape kjv_book();
// The same book with every part `times` times over (the 4x and 10x books).
BookShape times_over(BookShape shape, int times);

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
  project::Project project;  // as write_book wrote it
  explicit TempBook(const BookShape& shape = {});
  ~TempBook();
  TempBook(const TempBook&) = delete;
  TempBook& operator=(const TempBook&) = delete;
};

}  // namespace tamsel::bench
