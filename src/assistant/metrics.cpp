// Exact answers to counting questions (words, paragraphs, characters, reading time of the
// book or of one chapter, comparisons of two chapters, chapters below or above a count),
// computed from the chapter texts without a model, and the manuscript helpers they use.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>

#include "assistant/assistant.h"
#include "core/fs.h"
#include "core/regex.h"
#include "core/unicode.h"
#include "project/structure_walk.h"
#include "search/search.h"

namespace tamsel::assistant {

namespace {

bool contains(std::string_view text, std::string_view cue) {
  return text.find(cue) != std::string_view::npos;
}
template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& cues) {
  return std::any_of(cues.begin(), cues.end(), [&](std::string_view c) { return contains(text, c); });
}

// A request counts as a counting question only with a cue from this list and one from
// kMeasureCues. Cues match as substrings of normalized text, so they must be lower case.
constexpr std::array<std::string_view, 10> kCountingCues = {
    "how many", "count", "number of", "word count", "stats", "statistics", "metrics", "how long",
    "length", "total"};
constexpr std::array<std::string_view, 15> kMeasureCues = {
    "word", "words", "paragraph", "paragraphs", "character", "characters", "chars",
    "reading time", "read time", "minutes", "stats", "statistics", "metrics", "how long", "length"};
constexpr std::array<std::string_view, 3> kAllCues = {"stats", "statistics", "metrics"};
constexpr std::array<std::string_view, 2> kParagraphCues = {"paragraph", "paragraphs"};
constexpr std::array<std::string_view, 3> kCharacterCues = {"character", "characters", "chars"};
constexpr std::array<std::string_view, 3> kReadingCues = {"reading time", "read time", "minutes"};
// These send the count to the whole book and are tested before the cues for a single chapter.
constexpr std::array<std::string_view, 9> kManuscriptCues = {
    "book", "manuscript", "novel", "whole thing", "entire", "overall", "all chapters",
    "total word", "total words"};
constexpr std::array<std::string_view, 2> kPreviousCues = {"previous chapter", "last chapter"};
constexpr std::array<std::string_view, 1> kNextCues = {"next chapter"};
// The bare "chapter" also occurs in "next chapter" and "chapter 4", so this list must be tested
// after those forms.
constexpr std::array<std::string_view, 3> kThisChapterCues = {"this chapter", "current chapter",
                                                              "chapter"};
// The spaces around "vs" keep it from matching inside a word. Normalized text has single spaces,
// so a line break beside it does no harm.
constexpr std::array<std::string_view, 6> kComparisonCues = {
    "compare", "compared", "versus", " vs ", "difference", "than this one"};
constexpr std::array<std::string_view, 8> kComparisonMeasureCues = {
    "word", "words", "paragraph", "paragraphs", "reading time", "how long", "length", "chapter"};
constexpr std::array<std::string_view, 2> kThisOrCurrentCues = {"this", "current"};
constexpr std::array<std::string_view, 3> kListCues = {"which chapters", "list chapters",
                                                       "show chapters"};

// Digits are ASCII only: a digit of another script would match a Unicode \d but no
// decimal reader takes it.
const regex::Regex& chapter_number_regex() {
  // Compiled on the first call and then shared. The result is used unchecked because the pattern
  // is a fixed literal. Group 1 holds one to four digits.
  static const regex::Regex re = *regex::Regex::compile(regex::whole_word("chapter\\s+([0-9]{1,4})"));
  return re;
}
const regex::Regex& threshold_regex() {
  // classify_threshold reads the groups by number: 1 is the direction, 2 the number with its
  // commas, 3 the unit. "under 2,000 words" gives "under", "2,000" and "words". A new direction
  // that means "below" must also be added to the comparison there, or it is taken as "above".
  static const regex::Regex re = *regex::Regex::compile(regex::whole_word(
      "(below|under|less than|fewer than|shorter than|above|over|more than|greater than|longer "
      "than)\\s+([0-9][0-9,]*)\\s+(words?|paragraphs?|characters?|chars?)"));
  return re;
}

// Accepts a view only when all of it is one decimal number that fits 64 bits. Empty text, trailing
// characters and overflow give nullopt.
std::optional<uint64_t> parse_u64(std::string_view digits) {
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || p != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return v;
}

// The chapter numbers of every match of the chapter-number expression, 0 left out.
std::vector<uint64_t> chapter_numbers(std::string_view text, bool first_only) {
  std::vector<uint64_t> out;
  (void)chapter_number_regex().for_each(text, [&](const regex::Captures& c) {
    auto n = parse_u64(c.text(1));
    if (first_only) {
      if (n && *n != 0) out.push_back(*n);
      // Returning false ends the search after this match.
      return false;
    }
    if (n && *n != 0) out.push_back(*n);
    return true;
  });
  return out;
}

// A number has meaning only beside a target of ChapterTarget::Number; for the other targets it
// stays 0.
struct Comparison {
  ChapterTarget first, second;
  uint64_t first_number = 0, second_number = 0;
};
enum class Unit { Words, Paragraphs, Characters };
struct Threshold {
  bool below = true;
  uint64_t number = 0;
  Unit unit = Unit::Words;
};

// Needs a comparing word and a measure, where the word "chapter" is measure enough. Explicit
// numbers are tried first, then one number against the open chapter, then the open chapter against
// a neighbour. A comparison whose two sides cannot be named gives nullopt, and the request goes on
// to the other classifiers.
std::optional<Comparison> classify_comparison(std::string_view text) {
  if (!contains_any(text, kComparisonCues) || !contains_any(text, kComparisonMeasureCues))
    return std::nullopt;
  auto numbers = chapter_numbers(text, false);
  // Each number needs its own "chapter" in front: "compare chapter 2 and chapter 5" gives 2 and 5,
  // while "chapters 2 and 5" gives none. Numbers after the second are ignored.
  if (numbers.size() >= 2)
    return Comparison{ChapterTarget::Number, ChapterTarget::Number, numbers[0], numbers[1]};
  // "Compare chapter 3 with the current one" lands here, as chapter 3 against the open chapter.
  if (numbers.size() == 1 && contains_any(text, kThisOrCurrentCues))
    return Comparison{ChapterTarget::Number, ChapterTarget::Active, numbers[0], 0};
  // The open chapter comes first, so the answer is worded from its side.
  if (contains_any(text, kPreviousCues)) return Comparison{ChapterTarget::Active, ChapterTarget::Previous};
  if (contains_any(text, kNextCues)) return Comparison{ChapterTarget::Active, ChapterTarget::Next};
  return std::nullopt;
}

std::optional<Threshold> classify_threshold(std::string_view text) {
  // A limit alone is not enough; the request must also ask for a list, as in "which chapters are
  // under 2,000 words".
  if (!contains_any(text, kListCues)) return std::nullopt;
  std::optional<Threshold> out;
  (void)threshold_regex().for_each(text, [&](const regex::Captures& c) {
    std::string digits;
    // Drops the thousands separators, which parse_u64 would refuse: "2,000" becomes "2000".
    for (char ch : c.text(2))
      if (ch != ',') digits.push_back(ch);
    auto n = parse_u64(digits);
    // A number too large for 64 bits leaves the result empty, so the request is then tried as a
    // counting question.
    if (!n) return false;
    std::string_view dir = c.text(1), unit = c.text(3);
    Threshold t;
    // The expression lets through a fixed set of directions, so whatever is not listed here means
    // "above".
    t.below = dir == "below" || dir == "under" || dir == "less than" || dir == "fewer than" ||
              dir == "shorter than";
    t.number = *n;
    // Prefixes cover singular, plural and short forms: "char" takes in "chars" and "characters".
    // What is left is "word" or "words".
    t.unit = unit.starts_with("paragraph") ? Unit::Paragraphs
             : unit.starts_with("char")    ? Unit::Characters
                                           : Unit::Words;
    out = t;
    // One limit is enough; a second one in the same request is not looked at.
    return false;
  });
  return out;
}

// `number` is set only when the target is ChapterTarget::Number.
struct Counting {
  MetricKind kind;
  ChapterTarget target;
  uint64_t number = 0;
};

// Picks what to count and where, each by the first list that matches. "How long is this chapter"
// passes both cue tests through "how long", names no special measure and so keeps Words, and
// reaches Active through "chapter".
std::optional<Counting> classify_counting(std::string_view text) {
  // "How many chapters are there" has a counting cue but no measure, so it is not answered here.
  if (!contains_any(text, kCountingCues) || !contains_any(text, kMeasureCues)) return std::nullopt;
  Counting c{MetricKind::Words, ChapterTarget::Unspecified};
  // "stats" and the like win over a named measure, because the full answer includes it.
  if (contains_any(text, kAllCues)) c.kind = MetricKind::All;
  else if (contains_any(text, kParagraphCues)) c.kind = MetricKind::Paragraphs;
  else if (contains_any(text, kCharacterCues)) c.kind = MetricKind::Characters;
  else if (contains_any(text, kReadingCues)) c.kind = MetricKind::ReadingTime;
  // The order settles mixed wording: a request that names both the book and a chapter number
  // counts the whole book.
  if (contains_any(text, kManuscriptCues)) {
    c.target = ChapterTarget::Manuscript;
  } else if (contains_any(text, kPreviousCues)) {
    c.target = ChapterTarget::Previous;
  } else if (contains_any(text, kNextCues)) {
    c.target = ChapterTarget::Next;
  } else if (auto n = chapter_numbers(text, true); !n.empty()) {
    // Must come before the last test, since "chapter 4" also contains the bare word "chapter".
    c.target = ChapterTarget::Number;
    c.number = n[0];
  } else if (contains_any(text, kThisChapterCues)) {
    c.target = ChapterTarget::Active;
  }
  return c;
}

ChatOutMessage outline_answer(std::string content) {
  return ChatOutMessage{"assistant", std::move(content), {"Checked project outline"}};
}

// 250 words a minute, rounded up: 250 words take 1 minute, 251 take 2, and 0 words give 0.
uint32_t reading_minutes(uint64_t words) {
  double m = std::ceil(static_cast<double>(words) / 250.0);
  if (m < 0) m = 0;
  // Clamped before the cast, because converting a double outside the range of uint32_t is
  // undefined behaviour.
  if (m > 4294967295.0) m = 4294967295.0;
  return static_cast<uint32_t>(m);
}

uint64_t unit_value(const search::TextStats& s, Unit u) {
  switch (u) {
    case Unit::Paragraphs: return s.paragraphs;
    case Unit::Characters: return s.characters;
    case Unit::Words: break;
  }
  return s.words;
}
std::string_view unit_name(Unit u) {
  switch (u) {
    case Unit::Paragraphs: return "paragraphs";
    case Unit::Characters: return "characters";
    case Unit::Words: break;
  }
  return "words";
}
using unicode::join;
// Subtracts the smaller from the larger, because an unsigned difference below zero would wrap.
uint64_t abs_diff(uint64_t a, uint64_t b) { return a >= b ? a - b : b - a; }

}  // namespace

// --- Manuscript helpers -----------------------------------------------------------------

std::string normalize_for_match(std::string_view text) {
  const std::string lower = unicode::to_lower(text);
  std::string out;
  out.reserve(lower.size());
  bool pending_space = false;
  for (unicode::CodePoint c : unicode::code_points(lower)) {
    if (c.valid && unicode::is_white_space(c.cp)) {
      // Only remembered here and written before the next visible character. Leading space is
      // dropped because `out` is still empty, and trailing space because no character follows it.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    // Copies the original bytes of the character, so an invalid sequence passes through unchanged.
    out.append(lower, c.offset, c.size);
  }
  return out;
}

std::string extract_request_text(const std::vector<ChatInMessage>& messages,
                                 const std::optional<VeyraActiveContext>& context) {
  // The user's own words, when the context carries them, win over the chat messages; a blank
  // userText falls through to the messages.
  if (context && context->userText) {
    std::string_view t = unicode::trim(*context->userText);
    if (!t.empty()) return std::string(t);
  }
  // Searches from the end, so the newest user message is taken; without one the request is empty.
  auto it = std::find_if(messages.rbegin(), messages.rend(),
                         [](const ChatInMessage& m) { return m.role == "user"; });
  if (it == messages.rend()) return {};
  std::string_view t = unicode::trim(it->content);
  // This prefix ends at the first blank line, and the request is what follows it. Without a blank
  // line the whole message is returned, prefix included.
  if (t.starts_with("[Context:")) {
    auto p = t.find("\n\n");
    if (p != std::string_view::npos) return std::string(unicode::trim(t.substr(p + 2)));
    return std::string(t);
  }
  if (t.starts_with("[Local context:")) {
    // Cuts after the last closing tag, so a tag quoted earlier in the passage does not end it too
    // soon. The selection is tried before the chapter, and the chapter tag counts only when there
    // is no selection tag.
    for (std::string_view tag : {std::string_view("</selection>"), std::string_view("</chapter>")}) {
      auto p = t.rfind(tag);
      if (p != std::string_view::npos) return std::string(unicode::trim(t.substr(p + tag.size())));
    }
  }
  return std::string(t);
}

void collect_flat_chapters(const std::vector<project::StructureNode>& nodes,
                           std::vector<std::string>& part_path, std::vector<FlatChapter>& out) {
  // The title stays on `part_path` only while the walk is inside the part, so the vector leaves
  // with the contents it came with.
  const auto on_part = [&](const project::PartNode& part, unsigned, const auto& below) {
    part_path.push_back(part.title);
    below();
    part_path.pop_back();
  };
  project::walk_structure(nodes, [&](const project::ChapterNode& c, unsigned) {
    FlatChapter f;
    // Numbers chapters from 1 in reading order straight across parts, which is why `out` must hold
    // nothing but chapters already numbered this way. resolve_metric_chapter relies on number and
    // position differing by one.
    f.index = out.size() + 1;
    f.title = c.title;
    f.file = c.file;
    // A copy, because `part_path` goes on changing as the walk leaves this part.
    f.part_path = part_path;
    f.status = c.status;
    f.synopsis = c.synopsis;
    f.pov = c.pov;
    f.setting = c.setting;
    f.timeline = c.timeline;
    f.purpose = c.purpose;
    f.characters = c.characters;
    f.tags = c.tags;
    f.threads = c.threads;
    f.story_date = c.story_date;
    out.push_back(std::move(f));
  }, on_part);
}

std::vector<FlatChapter> flatten_chapters(const std::vector<project::StructureNode>& structure) {
  std::vector<std::string> path;
  std::vector<FlatChapter> out;
  collect_flat_chapters(structure, path, out);
  return out;
}

std::optional<std::size_t> find_active_chapter(const std::vector<FlatChapter>& chapters,
                                               const std::optional<VeyraActiveContext>& context) {
  if (!context) return std::nullopt;
  // The file identifies the chapter best and is tried over the whole list first. The normalized
  // title is the fallback when no file matches, and the first of several equal titles wins.
  if (context->activeFile)
    for (std::size_t i = 0; i < chapters.size(); ++i)
      if (chapters[i].file == *context->activeFile) return i;
  if (context->activeTitle) {
    const std::string wanted = normalize_for_match(*context->activeTitle);
    for (std::size_t i = 0; i < chapters.size(); ++i)
      if (normalize_for_match(chapters[i].title) == wanted) return i;
  }
  return std::nullopt;
}

AppResult<LoadedChapterText> load_chapter_text(const project::BookAt& project,
                                               std::string_view file,
                                               const std::optional<VeyraActiveContext>& context) {
  // The editor's text stands in for the file only when this is the open file and the context
  // really holds its text. An empty editor text still counts. In this case the project is not
  // opened at all.
  if (context && context->activeFile && *context->activeFile == file && context->activeText)
    return LoadedChapterText{*context->activeText, true};
  auto book = project.open();
  if (!book) return fail(book.error());
  auto text = project::read_chapter_file(*book, file);
  if (!text) return fail(text.error());
  return LoadedChapterText{std::move(*text), false};
}

// --- Wording ------------------------------------------------------------------------------

std::string format_thousands(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits still to come are a multiple of three. For 1234567 that is
    // before "2" with 6 left and before "5" with 3 left, giving 1,234,567. The test of `i`
    // prevents a leading comma in "123".
    if (i && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::vector<std::string> format_chapter_values(
    const std::vector<std::pair<std::string, uint64_t>>& values) {
  std::vector<std::string> out;
  out.reserve(values.size());
  for (const auto& [title, value] : values) out.push_back(title + " (" + format_thousands(value) + ")");
  return out;
}

std::string reading_time_text(uint32_t minutes) {
  if (minutes == 0) return "less than 1 minute of reading time";
  if (minutes == 1) return "1 minute of reading time";
  return std::to_string(minutes) + " minutes of reading time";
}

// --- Choosing a chapter -------------------------------------------------------------------

std::optional<FlatChapter> find_mentioned_chapter(const std::vector<FlatChapter>& chapters,
                                                  std::string_view request) {
  // Looks for chapter titles inside the request and takes the longest, so with chapters "The
  // Storm" and "The Storm Breaks" a request naming the second does not end up at the first.
  const std::string text = normalize_for_match(request);
  const FlatChapter* best = nullptr;
  for (const FlatChapter& c : chapters) {
    const std::string title = normalize_for_match(c.title);
    // Very short titles are skipped because they would turn up inside ordinary words. The limit is
    // in bytes of the normalized title.
    if (title.size() < 3 || !contains(text, title)) continue;
    // With equal lengths the later chapter wins, because of the >=.
    if (!best || c.title.size() >= best->title.size()) best = &c;
  }
  if (!best) return std::nullopt;
  return *best;
}

std::optional<FlatChapter> resolve_metric_chapter(const std::vector<FlatChapter>& chapters,
                                                  ChapterTarget target, uint64_t number,
                                                  std::string_view request,
                                                  const std::optional<VeyraActiveContext>& context) {
  // Copies the open chapter out of the list, or gives nothing when the context points to none.
  auto active = [&]() -> std::optional<FlatChapter> {
    auto i = find_active_chapter(chapters, context);
    if (!i) return std::nullopt;
    return chapters[*i];
  };
  switch (target) {
    case ChapterTarget::Number: {
      // Turns a number counted from 1 into a position from 0. Zero is treated as 1, which also
      // keeps n - 1 from wrapping; a number past the end gives nullopt.
      const uint64_t n = number == 0 ? 1 : number;
      if (n > chapters.size()) return std::nullopt;
      return chapters[n - 1];
    }
    case ChapterTarget::Previous: {
      auto i = find_active_chapter(chapters, context);
      // The first chapter has no previous one, and without an open chapter there is nothing to
      // count from.
      if (!i || *i == 0) return std::nullopt;
      return chapters[*i - 1];
    }
    case ChapterTarget::Next: {
      auto i = find_active_chapter(chapters, context);
      // Written as *i + 1 >= size rather than with size - 1, which would wrap for an empty list.
      if (!i || *i + 1 >= chapters.size()) return std::nullopt;
      return chapters[*i + 1];
    }
    case ChapterTarget::Active:
      // Active and Unspecified use the same two sources in opposite order. "This chapter" means
      // the open one unless none is open, while a request without a chapter cue looks for a title
      // first.
      if (auto a = active()) return a;
      return find_mentioned_chapter(chapters, request);
    case ChapterTarget::Unspecified:
      if (auto m = find_mentioned_chapter(chapters, request)) return m;
      return active();
    // The whole book is no single chapter; answer_metric_question handles this target before it
    // calls here.
    case ChapterTarget::Manuscript:
      break;
  }
  return std::nullopt;
}

// --- Answers ------------------------------------------------------------------------------

namespace {

// The words and paragraphs of the two chapters a comparison names, side by side.
AppResult<ChatOutMessage> answer_comparison(const project::BookAt& root, const std::vector<FlatChapter>& chapters,
                                            const Comparison& comparison, const std::string& request,
                                            const std::optional<VeyraActiveContext>& context) {
  // Both chapters are settled before any text is loaded. One that cannot be found gives a plain
  // reply to the user, not an error; a failed read is an error.
  auto first = resolve_metric_chapter(chapters, comparison.first, comparison.first_number, request, context);
  if (!first) return outline_answer("I could not tell which first chapter to compare.");
  auto second = resolve_metric_chapter(chapters, comparison.second, comparison.second_number, request, context);
  if (!second) return outline_answer("I could not tell which second chapter to compare.");
  auto a = load_chapter_text(root, first->file, context);
  if (!a) return fail(a.error());
  auto b = load_chapter_text(root, second->file, context);
  if (!b) return fail(b.error());
  const search::TextStats sa = search::count_words(a->text), sb = search::count_words(b->text);
  ChatOutMessage out;
  // Differences are told from the first chapter's side: 1,200 words against 900 reads "300 words
  // longer". Equal counts take the "longer" and "more" wording with 0.
  out.content = first->title + " is " + format_thousands(sa.words) + " words and " +
                format_thousands(sa.paragraphs) + " paragraphs; " + second->title + " is " +
                format_thousands(sb.words) + " words and " + format_thousands(sb.paragraphs) +
                " paragraphs. " + first->title + " is " + format_thousands(abs_diff(sa.words, sb.words)) +
                " words " + (sa.words >= sb.words ? "longer" : "shorter") + " and " +
                format_thousands(abs_diff(sa.paragraphs, sb.paragraphs)) + " paragraphs " +
                (sa.paragraphs >= sb.paragraphs ? "more" : "fewer") + ".";
  out.trace.push_back("Compared " + first->title + " and " + second->title + " metrics");
  if (a->from_editor || b->from_editor) out.trace.push_back("Used unsaved editor text");
  return out;
}

// The chapters above or below a threshold of words, paragraphs or characters.
AppResult<ChatOutMessage> answer_threshold(const project::BookAt& root, const std::vector<FlatChapter>& chapters,
                                           const Threshold& threshold,
                                           const std::optional<VeyraActiveContext>& context) {
  std::vector<std::pair<std::string, uint64_t>> selected;
  bool from_editor = false;
  for (const FlatChapter& c : chapters) {
    auto loaded = load_chapter_text(root, c.file, context);
    // One unreadable chapter fails the answer. The evidence packets count such a chapter as empty,
    // but here that would put it into a list of short chapters.
    if (!loaded) return fail(loaded.error());
    from_editor = from_editor || loaded->from_editor;
    const uint64_t v = unit_value(search::count_words(loaded->text), threshold.unit);
    // Strict in both directions: a chapter of exactly 2,000 words is neither below nor above
    // 2,000.
    if (threshold.below ? v < threshold.number : v > threshold.number) selected.emplace_back(c.title, v);
  }
  const std::string dir = threshold.below ? "below" : "above";
  const std::string num = format_thousands(threshold.number);
  const std::string unit(unit_name(threshold.unit));
  ChatOutMessage out;
  if (selected.empty()) {
    out.content = "No chapters are " + dir + " " + num + " " + unit + ".";
  } else {
    // Keeps noun and verb in step: "1 chapter is below", "3 chapters are below".
    const bool one = selected.size() == 1;
    out.content = std::to_string(selected.size()) + " chapter" + (one ? "" : "s") + " " + (one ? "is" : "are") +
                  " " + dir + " " + num + " " + unit + ": " + join(format_chapter_values(selected), ", ") + ".";
  }
  out.trace.push_back("Checked " + std::to_string(chapters.size()) + " chapter metrics");
  if (from_editor) out.trace.push_back("Used unsaved editor text for the active chapter");
  return out;
}

}  // namespace

AppResult<ChatOutMessage> answer_manuscript_metric(const project::BookAt& project,
                                                   const std::vector<FlatChapter>& chapters,
                                                   const std::optional<VeyraActiveContext>& context,
                                                   MetricKind kind) {
  uint64_t words = 0, paragraphs = 0, characters = 0;
  bool from_editor = false;
  for (const FlatChapter& c : chapters) {
    auto loaded = load_chapter_text(project, c.file, context);
    // A total that leaves out a chapter would be wrong, so the first failed read ends the answer.
    if (!loaded) return fail(loaded.error());
    const search::TextStats s = search::count_words(loaded->text);
    words += s.words;
    paragraphs += s.paragraphs;
    characters += s.characters;
    // At most the open chapter can come from the editor, which is why the trace speaks of the
    // active chapter.
    from_editor = from_editor || loaded->from_editor;
  }
  // Worked out from the total, so rounding up happens once: three chapters of 100 words make 300
  // words and 2 minutes, where rounding each one up would add up to 3.
  const std::string reading = reading_time_text(reading_minutes(words));
  const std::string n = format_thousands(chapters.size());
  const std::string w = format_thousands(words);
  ChatOutMessage out;
  switch (kind) {
    case MetricKind::Words:
      out.content = "The manuscript is " + w + " words across " + n + " chapters, about " + reading + ".";
      break;
    case MetricKind::Paragraphs:
      out.content = "The manuscript has " + format_thousands(paragraphs) + " paragraphs across " + n +
                    " chapters, with " + w + " total words.";
      break;
    case MetricKind::Characters:
      out.content = "The manuscript has " + format_thousands(characters) + " characters across " + n +
                    " chapters, with " + w + " total words.";
      break;
    case MetricKind::ReadingTime:
      out.content = "The manuscript is about " + reading + " at " + w + " words across " + n + " chapters.";
      break;
    case MetricKind::All:
      out.content = "The manuscript: " + w + " words, " + format_thousands(paragraphs) + " paragraphs, " +
                    format_thousands(characters) + " characters, about " + reading + ", across " + n +
                    " chapters.";
      break;
  }
  out.trace.push_back("Checked " + std::to_string(chapters.size()) + " chapter metrics");
  if (from_editor) out.trace.push_back("Used unsaved editor text for the active chapter");
  return out;
}

AppResult<ChatOutMessage> answer_chapter_metric(const project::BookAt& project,
                                                const FlatChapter& chapter,
                                                const std::optional<VeyraActiveContext>& context,
                                                MetricKind kind) {
  // Counts the editor's unsaved text when this is the open chapter, so the figures may differ from
  // the file on disk.
  auto loaded = load_chapter_text(project, chapter.file, context);
  if (!loaded) return fail(loaded.error());
  const search::TextStats s = search::count_words(loaded->text);
  // Takes the minutes that count_words supplies for this text, not reading_minutes, which serves
  // the whole-book total.
  const std::string reading = reading_time_text(s.estimated_reading_minutes);
  const std::string& t = chapter.title;
  const std::string w = format_thousands(s.words);
  ChatOutMessage out;
  switch (kind) {
    case MetricKind::Words:
      out.content = t + " is " + w + " words, about " + reading + ".";
      break;
    case MetricKind::Paragraphs:
      out.content = t + " has " + format_thousands(s.paragraphs) + " paragraphs and " + w + " words.";
      break;
    case MetricKind::Characters:
      out.content = t + " has " + format_thousands(s.characters) + " characters and " + w + " words.";
      break;
    case MetricKind::ReadingTime:
      out.content = t + " is about " + reading + " at " + w + " words.";
      break;
    case MetricKind::All:
      out.content = t + ": " + w + " words, " + format_thousands(s.paragraphs) + " paragraphs, " +
                    format_thousands(s.characters) + " characters, about " + reading + ".";
      break;
  }
  out.trace.push_back("Checked " + t + " metrics");
  if (loaded->from_editor) out.trace.push_back("Used unsaved editor text");
  return out;
}

AppResult<std::optional<ChatOutMessage>> answer_metric_question(
    const project::BookAt& root, const std::vector<ChatInMessage>& messages,
    const std::optional<VeyraActiveContext>& context) {
  using Answer = std::optional<ChatOutMessage>;
  // Both forms are needed: the classifiers compare against the normalized `text`, while `request`
  // goes to the chapter lookup, which normalizes for itself.
  const std::string request = extract_request_text(messages, context);
  const std::string text = normalize_for_match(request);
  // The first kind that applies: comparison, then threshold list, then counting.
  const auto comparison = classify_comparison(text);
  std::optional<Threshold> threshold;
  std::optional<Counting> counting;
  // Each later classifier runs only if the earlier ones found nothing, so at most one of the three
  // is set.
  if (!comparison) threshold = classify_threshold(text);
  if (!comparison && !threshold) counting = classify_counting(text);
  // An empty answer tells the caller that this is no metric question. It is decided from the
  // wording alone, before any project file is read.
  if (!comparison && !threshold && !counting) return Answer{};

  if (auto r = project::require_project_at(root); !r) return fail(r.error());
  auto project = project::read_project_at(root);
  if (!project) return fail(project.error());
  const std::vector<FlatChapter> chapters = flatten_chapters(project->structure);
  // Past this point there is at least one chapter, so the answers below need not provide for an
  // empty book.
  if (chapters.empty())
    return Answer{outline_answer("I could not compute that because this project has no chapters yet.")};

  if (comparison) {
    auto a = answer_comparison(root, chapters, *comparison, request, context);
    if (!a) return fail(a.error());
    return Answer{std::move(*a)};
  }
  if (threshold) {
    auto a = answer_threshold(root, chapters, *threshold, context);
    if (!a) return fail(a.error());
    return Answer{std::move(*a)};
  }

  // Must come before resolve_metric_chapter, which gives nullopt for the manuscript.
  if (counting->target == ChapterTarget::Manuscript) {
    auto a = answer_manuscript_metric(root, chapters, context, counting->kind);
    if (!a) return fail(a.error());
    return Answer{std::move(*a)};
  }
  auto chapter = resolve_metric_chapter(chapters, counting->target, counting->number, request, context);
  // A chapter that cannot be identified, such as "next chapter" asked in the last one, ends in a
  // reply that asks for one.
  if (!chapter) return Answer{outline_answer("I could not tell which chapter to measure. Open a chapter, or name one.")};
  auto a = answer_chapter_metric(root, *chapter, context, counting->kind);
  if (!a) return fail(a.error());
  return Answer{std::move(*a)};
}

// --- Outline ------------------------------------------------------------------------------

void write_book_outline(const std::vector<project::StructureNode>& nodes, std::size_t depth,
                        std::string& out) {
  // `depth` is the caller's starting level and `below` the number of parts around the node, at two
  // spaces a level: depth 1 inside one part gives 4 spaces.
  const auto indent_at = [&](unsigned below) { return std::string((depth + below) * 2, ' '); };
  const auto on_part = [&](const project::PartNode& part, unsigned below_parts, const auto& below) {
    // The part's heading is written before below() runs, so its contents follow it.
    out += indent_at(below_parts) + "# " + part.title + "\n";
    below();
  };
  project::walk_structure(nodes, [&](const project::ChapterNode& c, unsigned below_parts) {
    const std::string indent = indent_at(below_parts);
    // Whatever is neither Draft nor Revised is written as "final", so a new status needs its own
    // case here.
    const char* status = c.status == project::ChapterStatus::Draft     ? "draft"
                         : c.status == project::ChapterStatus::Revised ? "revised"
                                                                       : "final";
    out += indent + "- " + c.title + " \u2014 " + status + " (" + c.file + ")\n";
    // Two more spaces line the notes up with the title behind "- ". Empty notes are left out.
    if (!c.pov.empty()) out += indent + "  pov: " + c.pov + "\n";
    if (!c.synopsis.empty())
      out += indent + "  synopsis: " + std::string(unicode::truncate_chars(c.synopsis, 500)) + "\n";
  }, on_part);
}

}  // namespace tamsel::assistant
