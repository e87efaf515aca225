#include "gen_book.h"

#include <array>
#include <cstdio>
#include <random>
#include <stdlib.h>

#include "core/fs.h"

namespace tamsel::bench {

namespace {

constexpr std::array<const char*, 24> kWords = {
    "the",   "light", "harbour", "keeper", "walked", "slowly", "towards", "grey",
    "water", "and",   "she",     "never",  "said",   "a",      "word",    "about",
    "storm", "ash",   "under",   "tower",  "lamp",   "night",  "salt",    "rope"};

std::string pick_words(std::mt19937& rng, int n) {
  std::uniform_int_distribution<std::size_t> d(0, kWords.size() - 1);
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += kWords[d(rng)];
  }
  return s;
}

std::string chapter_file(int i) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "chapters/%03d-chapter-%d.md", i + 1, i + 1);
  return buf;
}

}  // namespace

std::string generate_prose(int words, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s;
  int left = words;
  while (left > 0) {
    int n = std::min(left, 40 + static_cast<int>(rng() % 80));
    std::string para = pick_words(rng, n);
    para[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(para[0])));
    s += para;
    s += ".\n\n";
    left -= n;
  }
  return s;
}

project::Project generate_project(const BookShape& shape) {
  std::mt19937 rng(shape.seed);
  project::Project p;
  p.title = "The Generated Lighthouse";
  p.author = "Bench Author";
  p.created = "2026-01-01";
  p.genre = "Literary";
  p.logline = pick_words(rng, 14);
  p.target_word_count = 500000;
  p.threads = {{"Grief", pick_words(rng, 10), {"codex-1"}}, {"Sea", "", {}}};
  p.collections = {{"col-1", "Harbour", {chapter_file(0), chapter_file(2)}}};
  p.corkboard_layout.view_mode = "freeform";

  std::vector<project::StructureNode> chapters;
  for (int i = 0; i < shape.chapters; ++i) {
    project::ChapterNode c;
    c.title = "Chapter " + std::to_string(i + 1);
    c.file = chapter_file(i);
    c.status = static_cast<project::ChapterStatus>(i % 3);
    c.synopsis = pick_words(rng, 40);
    c.pov = i % 2 ? "Mara" : "Tomas";
    c.setting = pick_words(rng, 3);
    c.tags = {"tag-" + std::to_string(i % 7), "draft-" + std::to_string(i % 3)};
    c.notes = pick_words(rng, 25);
    c.needs_work = i % 5 == 0;
    c.revision_round = static_cast<uint32_t>(i % 4);
    c.timeline = "Day " + std::to_string(i / 3 + 1);
    c.characters = {"Mara", "Tomas", "The Inspector"};
    c.purpose = pick_words(rng, 8);
    c.codex_refs = {"codex-" + std::to_string(i % 11), "codex-" + std::to_string(i % 13)};
    for (int a = 0; a < shape.annotations_per_chapter; ++a) {
      project::ChapterAnnotation an;
      an.id = "ann-" + std::to_string(i) + "-" + std::to_string(a);
      an.from = static_cast<uint64_t>(a) * 400;
      an.to = an.from + 60;
      an.quote = pick_words(rng, 10);
      an.body = pick_words(rng, 18);
      an.done = a % 4 == 0;
      an.created = "2026-01-02T10:00:00";
      c.annotations.push_back(std::move(an));
    }
    for (int s = 0; s < shape.suggestions_per_chapter; ++s) {
      c.thread_suggestions.push_back({"Thread " + std::to_string(s), pick_words(rng, 16),
                                      pick_words(rng, 10),
                                      static_cast<float>(rng() % 1000) / 1000.0f});
    }
    if (i % 2 == 0) c.tension = static_cast<uint8_t>(i % 11);
    c.threads = {"Grief"};
    c.beat = "beat-" + std::to_string(i % 15);
    p.corkboard_layout.freeform_positions[c.file] = {static_cast<float>(i % 20) * 110.5f,
                                                     static_cast<float>(i / 20) * 80.25f};
    chapters.push_back(std::move(c));
  }
  if (shape.chapters_per_part <= 0) {
    p.structure = std::move(chapters);
    return p;
  }
  for (std::size_t i = 0; i < chapters.size(); i += static_cast<std::size_t>(shape.chapters_per_part)) {
    project::PartNode part;
    part.title = "Part " + std::to_string(i / static_cast<std::size_t>(shape.chapters_per_part) + 1);
    for (std::size_t j = i; j < chapters.size() && j < i + static_cast<std::size_t>(shape.chapters_per_part); ++j)
      part.children.push_back(std::move(chapters[j]));
    p.structure.push_back(std::move(part));
  }
  return p;
}

AppResult<project::Project> write_book(const std::filesystem::path& folder, const BookShape& shape) {
  std::error_code ec;
  std::filesystem::create_directories(folder / "chapters", ec);
  if (ec) return fail(AppError::io_code(ec));
  project::Project p = generate_project(shape);
  if (auto w = project::write_project(folder, p); !w) return fail(std::move(w.error()));
  for (int i = 0; i < shape.chapters; ++i) {
    std::string text = "# Chapter " + std::to_string(i + 1) + "\n\n" +
                       generate_prose(shape.words_per_chapter, shape.seed * 7919u + static_cast<uint32_t>(i));
    if (auto w = fs::write_atomic(folder / chapter_file(i), text); !w) return fail(std::move(w.error()));
  }
  p.path = fs::path_text(folder);
  return p;
}

TempBook::TempBook(const BookShape& shape) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tamsel-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  root = tmpl;
  if (!write_book(root, shape)) std::abort();
}

TempBook::~TempBook() {
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

}  // namespace tamsel::bench
