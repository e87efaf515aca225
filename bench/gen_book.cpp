/*
 * Makes repeatable books for the benchmarks: a BookShape gives the sizes and a seed, and from it
 * come a project with full metadata and the text of each chapter. write_book joins the two on
 * disk, and TempBook does so in a temporary folder that lives as long as the object. Titles, file
 * names and lengths come from helpers that work from the shape or the chapter's index, so index i
 * means the same chapter in the project and on disk. The text is either plain random words or the
 * sentences of Story, each chapter with a seed of its own.
 */
#include "gen_book.h"

#include <array>
#include <cstdio>
#include <random>
#include <stdlib.h>

#include "core/fs.h"

namespace tamsel::bench {

namespace {

// The vocabulary of generate_prose and of the metadata. Each entry is a single word, so that
// pick_words gives exactly n words; a phrase here would upset the counts.
constexpr std::array<const char*, 24> kWords = {
    "the",   "light", "harbour", "keeper", "walked", "slowly", "towards", "grey",
    "water", "and",   "she",     "never",  "said",   "a",      "word",    "about",
    "storm", "ash",   "under",   "tower",  "lamp",   "night",  "salt",    "rope"};

// Draws from the caller's generator, so one more or one fewer call shifts everything drawn after
// it. An n of 0 gives an empty string.
std::string pick_words(std::mt19937& rng, int n) {
  std::uniform_int_distribution<std::size_t> d(0, kWords.size() - 1);
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += kWords[d(rng)];
  }
  return s;
}

// The name links a chapter's node to its file, so generate_project and write_book both take it
// from here. Index 0 gives chapters/001-chapter-1.md; three digits is the least width, so index
// 1199 gives chapters/1200-chapter-1200.md.
std::string chapter_file(int i) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "chapters/%03d-chapter-%d.md", i + 1, i + 1);
  return buf;
}

// The vocabulary of the story prose. Common words come often; each rare word only a few
// hundred times in the large book ("lamb", "light"), and some words hold others
// ("lamplight", "lighthouse"), so that whole-word and plain searches differ.
constexpr std::array<const char*, 12> kNames = {"Mara", "Tomas", "Elin", "the Inspector",
                                                "Old Jory", "Agnes", "Peder", "Nell",
                                                "the ferryman", "Isolde", "Bram", "Wenna"};
// Repeats act as weights: "she" and "he" are each drawn three times in eight, "they" and "we"
// once.
constexpr std::array<const char*, 8> kPronouns = {"she", "he", "they", "she", "he", "she",
                                                  "he", "we"};
// In these lists the size must equal the number of entries: a size too large would leave null
// pointers at the end, which pick() would hand on to a std::string.
constexpr std::array<const char*, 48> kNouns = {
    "harbour", "door", "window", "table", "road", "river", "house", "boat", "letter", "hand",
    "face", "voice", "sea", "wind", "rain", "fire", "lamp", "rope", "wall", "stair",
    "kitchen", "garden", "field", "hill", "bridge", "church", "bell", "coat", "knife", "cup",
    "bread", "salt", "net", "shore", "cliff", "path", "gate", "yard", "chair", "bed",
    "lighthouse", "lamplight", "morning", "evening", "night", "winter", "summer", "tide"};
// noun() comes here one time in ten, so a given rare word is about one noun in 960 (0.1 / 96),
// against about one in 53 (0.9 / 48) for a word of kNouns.
constexpr std::array<const char*, 96> kRareNouns = {
    "lamb", "light", "anchor", "apple", "badger", "barrel", "basket", "beacon", "blanket",
    "bonnet", "bottle", "bucket", "candle", "carriage", "cellar", "chimney", "clock",
    "compass", "cottage", "cradle", "crow", "curtain", "dairy", "dog", "drum", "eel",
    "fence", "fiddle", "flask", "fox", "gull", "hammer", "harness", "hawk", "hearth",
    "heron", "hinge", "horse", "hymn", "kettle", "key", "ladder", "lantern", "ledger",
    "locket", "mare", "mast", "meadow", "mill", "mirror", "needle", "oar", "orchard",
    "otter", "oven", "owl", "paddock", "parcel", "pebble", "pewter", "pier", "pigeon",
    "pillow", "pipe", "plough", "pocket", "pony", "quay", "rabbit", "raven", "ribbon",
    "sail", "satchel", "scythe", "shawl", "sheep", "shutter", "sledge", "sparrow", "spoon",
    "stable", "stove", "tavern", "thimble", "thistle", "trunk", "valley", "violin", "wagon",
    "well", "whistle", "willow", "wren", "barley", "oats", "cider"};
// Past forms that take an object, since clause() puts a noun straight after each of them.
constexpr std::array<const char*, 40> kVerbs = {
    "opened", "closed", "carried", "watched", "found", "lost", "held", "pushed", "pulled",
    "mended", "painted", "followed", "touched", "lifted", "dropped", "turned", "left",
    "reached", "crossed", "passed", "cleaned", "counted", "folded", "broke", "kept", "took",
    "saw", "heard", "remembered", "forgot", "wanted", "needed", "loved", "hated", "read",
    "wrote", "burned", "buried", "hid", "fetched"};
constexpr std::array<const char*, 32> kAdjectives = {
    "old", "grey", "cold", "small", "dark", "wet", "narrow", "broken", "quiet", "heavy",
    "empty", "bright", "long", "white", "black", "blue", "green", "warm", "thin", "tall",
    "red", "low", "wide", "soft", "bitter", "sweet", "rough", "pale", "last", "first",
    "strange", "familiar"};
// Phrases are fine here, unlike in kWords, because put() counts the words of the finished text.
constexpr std::array<const char*, 16> kAdverbs = {
    "slowly", "quietly", "at last", "again", "without a word", "carefully", "too late",
    "once more", "suddenly", "almost", "for a long time", "before dawn", "all the same",
    "after supper", "in silence", "as always"};
constexpr std::array<const char*, 16> kPlaces = {
    "down to the harbour", "up the hill", "across the yard", "along the shore",
    "into the kitchen", "out to the boats", "past the church", "over the bridge",
    "back to the house", "through the gate", "under the cliff", "towards the lighthouse",
    "round the corner", "into the rain", "up the stair", "out of the wind"};
constexpr std::array<const char*, 10> kSaid = {"said", "asked", "whispered", "answered",
                                               "called", "muttered", "replied", "said",
                                               "said", "laughed"};

// A small writer of sentences: it counts the words it puts out.
class Story {
 public:
  explicit Story(uint32_t seed, bool verses = false) : rng_(seed), verses_(verses) {}

  // Stops at the end of the first paragraph or verse that reaches the number of words, so the text
  // may run over it but doesn't fall short. The generator isn't reset, so a second call on the
  // same object goes on with new text, with verses again from 1.
  std::string text(int words) {
    out_.clear();
    words_ = 0;
    verse_ = 0;
    while (words_ < words) verses_ ? verse() : paragraph();
    return std::move(out_);
  }

 private:
  template <std::size_t N>
  const char* pick(const std::array<const char*, N>& a) {
    // The generator's range is so much wider than these lists that the bias of the remainder
    // doesn't matter.
    return a[rng_() % N];
  }
  // The remainder runs from 0 to 99, so 0 is never true and 100 always is.
  bool chance(int percent) { return static_cast<int>(rng_() % 100) < percent; }
  std::string noun() {
    // One noun in ten comes from the long tail of rare words.
    std::string n = chance(10) ? pick(kRareNouns) : pick(kNouns);
    if (chance(30)) n = std::string(pick(kAdjectives)) + " " + n;
    return (chance(70) ? "the " : "a ") + n;
  }
  std::string subject() { return chance(40) ? pick(kNames) : pick(kPronouns); }

  // Gives a piece with no capital and no full stop, so that sentence() and dialogue() can also
  // place it after a comma or a semicolon.
  std::string clause() {
    switch (rng_() % 6) {
      case 0: return subject() + " " + pick(kVerbs) + " " + noun();
      case 1: return subject() + " went " + pick(kPlaces);
      case 2: return noun() + " was " + pick(kAdjectives);
      case 3: return subject() + " " + pick(kVerbs) + " " + noun() + " " + pick(kAdverbs);
      case 4: return "there was " + noun() + " by " + noun();
      default: return subject() + " " + pick(kVerbs) + " " + noun() + " and " + pick(kVerbs) + " " + noun();
    }
  }

  static std::string capital(std::string s) {
    // toupper is undefined for a negative char, hence the cast to unsigned char.
    if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s;
  }

  // One to three clauses: the second comes 35 times in 100, the one after the semicolon 15 times
  // in 100, each drawn on its own.
  std::string sentence() {
    std::string s = clause();
    if (chance(35)) s += std::string(chance(50) ? ", and " : ", but ") + clause();
    if (chance(15)) s += "; " + clause();
    return capital(s) + (chance(8) ? "!" : ".");
  }

  // The second test is only reached by the 70% that fail the first, so the shares are 30%
  // questions, 28% speech broken by its speaker (0.7 x 0.4) and 42% plain speech. Half of all
  // lines go on with a sentence of narration.
  std::string dialogue() {
    const char* who = pick(kNames);
    std::string line;
    if (chance(30)) {
      line = "\"Where is " + noun() + "?\" " + who + " " + (chance(50) ? "asked" : "said") + ".";
    } else if (chance(40)) {
      std::string first = capital(clause());
      line = "\"" + first + ",\" " + who + " " + pick(kSaid) + ", \"and " + clause() + ".\"";
    } else {
      line = "\"" + capital(clause()) + ",\" " + who + " " + pick(kSaid) + ".";
    }
    if (chance(50)) line += " " + sentence();
    return line;
  }

  // "12 ..." of one to three sentences.
  void verse() {
    // The verse number counts as a word too, since put() sees only spaces.
    std::string p = std::to_string(++verse_) + " " + sentence();
    const int more = static_cast<int>(rng_() % 3);
    for (int i = 0; i < more; ++i) p += " " + sentence();
    put(std::move(p));
  }

  void paragraph() {
    std::string p;
    if (chance(30)) {
      p = dialogue();
    } else {
      // Two to seven sentences.
      const int n = 2 + static_cast<int>(rng_() % 6);
      for (int i = 0; i < n; ++i) {
        if (i) p += ' ';
        p += sentence();
      }
    }
    put(std::move(p));
  }

  // Counts a word for each space with a non-space after it, and one for the first word: "12 Mara
  // closed the door." has four spaces and counts as 5. Each call adds at least one, which is what
  // ends the loop in text().
  void put(std::string p) {
    for (std::size_t i = 0; i < p.size(); ++i)
      if (p[i] == ' ' && i + 1 < p.size() && p[i + 1] != ' ') ++words_;
    ++words_;
    out_ += p;
    out_ += "\n\n";
  }

  std::mt19937 rng_;
  bool verses_ = false;
  std::string out_;
  int words_ = 0;
  int verse_ = 0;
};

// The books of the King James Bible and their chapters.
constexpr std::pair<const char*, int> kBibleBooks[] = {
    {"Genesis", 50}, {"Exodus", 40}, {"Leviticus", 27}, {"Numbers", 36}, {"Deuteronomy", 34},
    {"Joshua", 24}, {"Judges", 21}, {"Ruth", 4}, {"1 Samuel", 31}, {"2 Samuel", 24},
    {"1 Kings", 22}, {"2 Kings", 25}, {"1 Chronicles", 29}, {"2 Chronicles", 36}, {"Ezra", 10},
    {"Nehemiah", 13}, {"Esther", 10}, {"Job", 42}, {"Psalms", 150}, {"Proverbs", 31},
    {"Ecclesiastes", 12}, {"Song of Solomon", 8}, {"Isaiah", 66}, {"Jeremiah", 52},
    {"Lamentations", 5}, {"Ezekiel", 48}, {"Daniel", 12}, {"Hosea", 14}, {"Joel", 3},
    {"Amos", 9}, {"Obadiah", 1}, {"Jonah", 4}, {"Micah", 7}, {"Nahum", 3}, {"Habakkuk", 3},
    {"Zephaniah", 3}, {"Haggai", 2}, {"Zechariah", 14}, {"Malachi", 4}, {"Matthew", 28},
    {"Mark", 16}, {"Luke", 24}, {"John", 21}, {"Acts", 28}, {"Romans", 16},
    {"1 Corinthians", 16}, {"2 Corinthians", 13}, {"Galatians", 6}, {"Ephesians", 6},
    {"Philippians", 4}, {"Colossians", 4}, {"1 Thessalonians", 5}, {"2 Thessalonians", 3},
    {"1 Timothy", 6}, {"2 Timothy", 4}, {"Titus", 3}, {"Philemon", 1}, {"Hebrews", 13},
    {"James", 5}, {"1 Peter", 5}, {"2 Peter", 3}, {"1 John", 5}, {"2 John", 1}, {"3 John", 1},
    {"Jude", 1}, {"Revelation", 22}};

// The drawn length of chapter `index`, before any scaling to a total.
int drawn_words(const BookShape& shape, int index) {
  // A generator for each chapter, seeded from the shape's seed and the index, so that one
  // chapter's length can be had without drawing those before it.
  std::mt19937 rng(shape.seed * 104729u + static_cast<uint32_t>(index));
  // u is raised to the fourth power, whose mean is 1/5. With 200 to 2500 words, u = 0.5 gives 200
  // + 2300 x 0.0625, cut to 343, and the mean is about 660.
  const double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
  // Skewed towards short chapters: the mean lies near a fifth of the way up the range.
  return shape.min_words + static_cast<int>((shape.max_words - shape.min_words) * u * u * u * u);
}

// Every chapter's title: "Genesis 3" in a book of named parts, "Chapter 3" otherwise.
std::vector<std::string> chapter_titles(const BookShape& shape) {
  std::vector<std::string> titles;
  for (const auto& [name, count] : shape.named_parts)
    for (int k = 1; k <= count; ++k) titles.push_back(name + " " + std::to_string(k));
  // Numbering goes on from the titles already there, so this adds nothing when the named parts
  // cover all chapters.
  for (int i = static_cast<int>(titles.size()); i < shape.chapters; ++i)
    titles.push_back("Chapter " + std::to_string(i + 1));
  return titles;
}

// Every chapter's length (one pass, for a book scaled to a total).
std::vector<int> chapter_lengths(const BookShape& shape) {
  std::vector<int> words;
  double sum = 0;
  for (int i = 0; i < shape.chapters; ++i) {
    // A max_words of 0 means that every chapter has the fixed length words_per_chapter.
    words.push_back(shape.max_words > 0 ? drawn_words(shape, i) : shape.words_per_chapter);
    sum += words.back();
  }
  if (shape.total_words > 0 && sum > 0) {
    // The sum is a double, so this isn't an integer division. The scaled lengths may leave the
    // range from min_words to max_words.
    const double scale = shape.total_words / sum;
    // Rounds to the nearest word and keeps at least one. The rounding is done for each chapter, so
    // the sum may miss total_words by a little.
    for (int& w : words) w = std::max(1, static_cast<int>(w * scale + 0.5));
  }
  return words;
}

}  // namespace

// 1,200 chapters with a mean of about 660 words come to some 792,000 words. In 66 parts, that is
// 18 or 19 chapters to a part.
BookShape large_book() {
  BookShape shape;
  shape.chapters = 1200;
  shape.parts = 66;
  shape.min_words = 200;
  shape.max_words = 2500;
  shape.story_prose = true;
  // A chapter's metadata as a book of this size has it: synopsis, notes and the other
  // fields, but no annotations or thread suggestions (project.json of about 1.5 MB).
  shape.annotations_per_chapter = 0;
  shape.suggestions_per_chapter = 0;
  return shape;
}

// Takes the prose and metadata settings of large_book and replaces its layout. The chapter count
// is summed from the table (1,189), so that it agrees with the named parts. The drawn lengths only
// set the proportions between chapters; total_words then fixes the scale.
BookShape kjv_book() {
  BookShape shape = large_book();
  shape.named_parts.clear();
  shape.chapters = 0;
  for (const auto& [name, chapters] : kBibleBooks) {
    shape.named_parts.emplace_back(name, chapters);
    shape.chapters += chapters;
  }
  shape.parts = 0;
  shape.min_words = 30;
  shape.max_words = 2500;
  shape.total_words = 793446;
  shape.verses = true;
  return shape;
}

// Chapters, parts and total grow together, so the average chapter keeps its length.
// words_per_chapter and chapters_per_part are sizes of one item and stay as they are.
BookShape times_over(BookShape shape, int times) {
  shape.chapters *= times;
  shape.parts *= times;
  shape.total_words *= times;
  // A copy, because the loop appends to named_parts and may move its storage while the names are
  // being read. The second round adds "Genesis (2)", whose chapters are then titled "Genesis (2)
  // 1" and so on.
  const auto parts = shape.named_parts;
  for (int t = 2; t <= times; ++t)
    for (const auto& [name, chapters] : parts)
      shape.named_parts.emplace_back(name + " (" + std::to_string(t) + ")", chapters);
  return shape;
}

// The index must lie from 0 to chapters - 1. With a total set, each call works out the lengths of
// the whole book, so a loop over all chapters should take the list once, as write_book does.
int chapter_words(const BookShape& shape, int index) {
  if (shape.total_words > 0) return chapter_lengths(shape)[static_cast<std::size_t>(index)];
  if (shape.max_words <= 0) return shape.words_per_chapter;
  return drawn_words(shape, index);
}

// May give more words than asked for, since Story finishes its last paragraph; generate_prose
// gives the exact number.
std::string generate_story_prose(int words, uint32_t seed) { return Story(seed).text(words); }

std::string generate_prose(int words, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s;
  int left = words;
  while (left > 0) {
    // Paragraphs of 40 to 119 words, the last cut to what is left: with 30 left and 75 drawn, n is
    // 30. As left is above 0 here, n is at least 1 and para[0] below exists.
    int n = std::min(left, 40 + static_cast<int>(rng() % 80));
    std::string para = pick_words(rng, n);
    para[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(para[0])));
    s += para;
    s += ".\n\n";
    left -= n;
  }
  return s;
}

// Builds the project in memory only; the chapter files are left to write_book. All random fields
// share one generator, so the order of the draws is part of the result: a draw added in the middle
// changes every later field.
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
  const std::vector<std::string> titles = chapter_titles(shape);
  for (int i = 0; i < shape.chapters; ++i) {
    project::ChapterNode c;
    c.title = titles[static_cast<std::size_t>(i)];
    c.file = chapter_file(i);
    // The fields that use i cycle without drawing. Chapter index 12, for example, gets status 0,
    // tags tag-5 and draft-0, Day 5, and the references codex-1 and codex-12.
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
      // Ranges start 400 apart and are 60 long (0 to 60, 400 to 460), so those of one chapter
      // don't overlap.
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
    // Only even indexes get a tension, from 0 to 10; the others leave the field unset.
    if (i % 2 == 0) c.tension = static_cast<uint8_t>(i % 11);
    c.threads = {"Grief"};
    c.beat = "beat-" + std::to_string(i % 15);
    // A grid of 20 columns: index 45 lies in column 5 and row 2, at 552.5 and 160.5. This has to
    // come before c is moved into the list, as it reads c.file.
    p.corkboard_layout.freeform_positions[c.file] = {static_cast<float>(i % 20) * 110.5f,
                                                     static_cast<float>(i / 20) * 80.25f};
    chapters.push_back(std::move(c));
  }
  // The layouts are tried in order: named parts, then a number of parts, then a number of chapters
  // per part. The counts of the named parts should add up to shape.chapters, as kjv_book and
  // times_over keep them.
  if (!shape.named_parts.empty()) {
    std::size_t next = 0;
    for (const auto& [name, count] : shape.named_parts) {
      project::PartNode part;
      part.title = name;
      for (int k = 0; k < count && next < chapters.size(); ++k) part.children.push_back(std::move(chapters[next++]));
      p.structure.push_back(std::move(part));
    }
    return p;
  }
  if (shape.parts > 0) {
    const std::size_t n = chapters.size(), parts = static_cast<std::size_t>(shape.parts);
    for (std::size_t k = 0; k < parts; ++k) {
      project::PartNode part;
      part.title = "Part " + std::to_string(k + 1);
      // Each part starts where the one before it ended, and sizes differ by at most one. With
      // 1,200 chapters in 66 parts, k = 0 takes indexes 0 to 17 (18 chapters) and k = 5 takes 90
      // to 108 (19).
      for (std::size_t j = k * n / parts; j < (k + 1) * n / parts; ++j)
        part.children.push_back(std::move(chapters[j]));
      p.structure.push_back(std::move(part));
    }
    return p;
  }
  // No parts at all: the chapters stand at the top level.
  if (shape.chapters_per_part <= 0) {
    p.structure = std::move(chapters);
    return p;
  }
  for (std::size_t i = 0; i < chapters.size(); i += static_cast<std::size_t>(shape.chapters_per_part)) {
    project::PartNode part;
    part.title = "Part " + std::to_string(i / static_cast<std::size_t>(shape.chapters_per_part) + 1);
    // The last part takes what remains: 31 chapters at 10 per part give four parts, the last with
    // one chapter.
    for (std::size_t j = i; j < chapters.size() && j < i + static_cast<std::size_t>(shape.chapters_per_part); ++j)
      part.children.push_back(std::move(chapters[j]));
    p.structure.push_back(std::move(part));
  }
  return p;
}

// Creates the folder too if it isn't there, then writes the project and after it the chapters. It
// stops at the first failure and leaves what is already written for the caller to remove.
AppResult<project::Project> write_book(const std::filesystem::path& folder, const BookShape& shape) {
  std::error_code ec;
  std::filesystem::create_directories(folder / "chapters", ec);
  if (ec) return fail(AppError::io_code(ec));
  project::Project p = generate_project(shape);
  if (auto w = project::write_project(folder, p); !w) return fail(std::move(w.error()));
  const std::vector<int> lengths = chapter_lengths(shape);
  const std::vector<std::string> titles = chapter_titles(shape);
  for (int i = 0; i < shape.chapters; ++i) {
    // The text of a chapter depends only on the shape's seed, its index and its own length, not on
    // the chapters before it.
    const uint32_t seed = shape.seed * 7919u + static_cast<uint32_t>(i);
    const int words = lengths[static_cast<std::size_t>(i)];
    std::string text = "# " + titles[static_cast<std::size_t>(i)] + "\n\n" +
                       (shape.story_prose ? Story(seed, shape.verses).text(words)
                                          : generate_prose(words, seed));
    if (auto w = fs::write_atomic(folder / chapter_file(i), text); !w) return fail(std::move(w.error()));
  }
  // Set after write_project, so only the returned project gets its path here.
  p.path = fs::path_text(folder);
  return p;
}

// Ends the program on failure, so a benchmark that holds a TempBook needs no check of its own.
// project keeps what write_book returned, with its path set.
TempBook::TempBook(const BookShape& shape) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tamsel-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  root = tmpl;
  auto written = write_book(root, shape);
  if (!written) std::abort();
  project = std::move(*written);
}

TempBook::~TempBook() {
  // Errors are ignored, since a destructor must not throw and a folder left behind doesn't change
  // the measurements.
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

}  // namespace tamsel::bench
