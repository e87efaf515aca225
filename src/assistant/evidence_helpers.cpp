// The helpers every evidence packet shares: which codex entry a request names, the phrase
// a request asks about, the act-one and role tests, the mention search with its line
// excerpts, and the cut and block writing of the packet notation.
#include <algorithm>
#include <array>
#include <cstring>

#include "assistant/evidence.h"
#include "core/unicode.h"

namespace tamsel::assistant {

namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The character that ends just before `offset` (a character boundary above 0).
unicode::CodePoint code_point_before(std::string_view s, std::size_t offset) {
  // Steps back over UTF-8 continuation bytes, at most to four bytes before the offset, the longest
  // encoding. For "é" (C3 A9) and offset 2 it starts at A9, moves to C3 and decodes two bytes.
  std::size_t start = offset - 1;
  while (start > 0 && offset - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  unicode::CodePoint c = unicode::decode_at(s, start);
  // The decoded character must end exactly at the offset. If it does not, the bytes are malformed
  // and the last one is reported as a single invalid character, so callers can still move by its
  // size.
  if (start + c.size != offset) return {unicode::kReplacementChar, offset - 1, 1, false};
  return c;
}

// The offset must lie inside the text; name_matches_request checks this first. An invalid sequence
// counts as no word character and so acts as a word boundary.
bool word_char_at(std::string_view s, std::size_t offset) {
  const unicode::CodePoint c = unicode::decode_at(s, offset);
  return c.valid && unicode::is_word_char(c.cp);
}
bool word_char_before(std::string_view s, std::size_t offset) {
  const unicode::CodePoint c = code_point_before(s, offset);
  return c.valid && unicode::is_word_char(c.cp);
}

bool is_phrase_edge(char32_t c) {
  switch (c) {
    case U'"': case U'\'': case U',': case U'.': case U':': case U';': case U'?':
    case U'\u2018': case U'\u2019': case U'\u201C': case U'\u201D':
      return true;
    default:
      return false;
  }
}

// Only the text is folded to lower case, so the suffix must already be in lower case. Bytes
// outside A to Z are compared as they are.
bool ascii_iends_with(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const std::string_view tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char a = tail[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != suffix[i]) return false;
  }
  return true;
}

// Counts runs of characters that are not white space, so "the  red door" has three words despite
// the double space. An invalid byte counts as part of a word.
std::size_t word_count(std::string_view text) {
  std::size_t n = 0;
  bool in_word = false;
  for (unicode::CodePoint c : unicode::code_points(text)) {
    const bool space = c.valid && unicode::is_white_space(c.cp);
    if (!space && !in_word) ++n;
    in_word = !space;
  }
  return n;
}

// The leading space keeps a suffix from matching inside a word: "within the book" ends with "in
// the book" but not with " in the book".
constexpr std::array<std::string_view, 7> kScopeSuffixes = {
    " in this chapter", " in the current chapter", " in the book", " in the manuscript",
    " in the novel",    " across the book",        " across the manuscript"};
constexpr std::array<std::string_view, 5> kActOnePhrases = {"act one", "act 1", "part one", "part 1",
                                                            "first act"};

// The line of `text` that starts at `start`: its end (the line feed or the text's end) and
// its text without the line ending.
struct Line {
  std::size_t end;
  std::string_view text;
};
Line line_at(std::string_view text, std::size_t start) {
  std::size_t end = text.find('\n', start);
  if (end == std::string_view::npos) end = text.size();
  std::string_view t = text.substr(start, end - start);
  // A carriage return is removed only as part of a CR LF pair; one at the very end of the text,
  // with no line feed after it, stays.
  if (end < text.size() && t.ends_with('\r')) t.remove_suffix(1);
  return {end, t};
}

}  // namespace

// --- Subjects ------------------------------------------------------------------------------

std::vector<std::string> subject_name_candidates(const codex::CodexEntry& entry) {
  std::vector<std::string> out;
  out.reserve(entry.aliases.size() + 1);
  out.push_back(entry.name);
  out.insert(out.end(), entry.aliases.begin(), entry.aliases.end());
  return out;
}

// The request must already be normalized, while the candidate is normalized here. Only names
// without a space go through the word test: for "art" in "start the art" the match at 2 is
// refused, because a letter precedes it, and the one at 10 is accepted.
bool name_matches_request(std::string_view normalized_request, std::string_view candidate) {
  const std::string c = normalize_for_match(candidate);
  if (c.size() < 2) return false;
  if (contains(c, " ")) return contains(normalized_request, c);
  for (std::size_t pos = normalized_request.find(c); pos != std::string_view::npos;
       pos = normalized_request.find(c, pos + 1)) {
    const std::size_t end = pos + c.size();
    if (!unicode::is_char_boundary(normalized_request, pos)) continue;
    const bool before = pos > 0 && word_char_before(normalized_request, pos);
    const bool after = end < normalized_request.size() && word_char_at(normalized_request, end);
    if (!before && !after) return true;
  }
  return false;
}

// Prefers the longest matching name over all entries, measured in bytes as written: if "Mara" and
// "Mara Venn" both match, the second wins. The pointer refers into the caller's list, which does
// not change during the loop.
std::optional<SubjectMatch> best_subject_match(const std::vector<codex::CodexEntry>& entries,
                                               std::string_view normalized_request) {
  const codex::CodexEntry* best_entry = nullptr;
  std::string best_name;
  for (const codex::CodexEntry& entry : entries)
    for (std::string& candidate : subject_name_candidates(entry)) {
      if (!name_matches_request(normalized_request, candidate)) continue;
      // Only a strictly shorter name is passed over, so among names of equal length the last one
      // in the list is taken.
      if (best_entry && candidate.size() < best_name.size()) continue;
      best_entry = &entry;
      best_name = std::move(candidate);
    }
  if (!best_entry) return std::nullopt;
  return SubjectMatch{*best_entry, std::move(best_name)};
}

std::optional<SubjectMatch> resolve_subject(std::string_view request,
                                            const std::vector<codex::CodexEntry>& entries) {
  return best_subject_match(entries, normalize_for_match(request));
}

std::vector<std::string> entity_search_terms(const codex::CodexEntry& entry) {
  std::vector<std::string> items;
  for (std::string& item : subject_name_candidates(entry))
    if (!unicode::trim(item).empty()) items.push_back(std::move(item));
  // Longest first, because focus_terms takes only the first few. The stable sort keeps the entry's
  // name ahead of an alias of equal length.
  std::stable_sort(items.begin(), items.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::vector<std::string> out;
  std::string last;
  for (std::string& item : items) {
    std::string normalized = normalize_for_match(item);
    // Of two neighbours that normalize to the same text, the first spelling stays. The check for
    // an empty result is needed because last starts out empty and would otherwise equal a first
    // item that normalizes to nothing.
    if (!out.empty() && normalized == last) continue;
    last = std::move(normalized);
    out.push_back(std::move(item));
  }
  return out;
}

// The role is compared with normalized text, so it must be given in normalized form. One name,
// alias or tag containing it is enough, and only character entries are considered.
std::vector<codex::CodexEntry> role_candidates(const std::vector<codex::CodexEntry>& entries,
                                               std::string_view role) {
  std::vector<codex::CodexEntry> out;
  auto has = [&](std::string_view text) { return contains(normalize_for_match(text), role); };
  for (const codex::CodexEntry& e : entries) {
    if (e.kind != codex::CodexKind::Character) continue;
    if (has(e.name) || std::any_of(e.aliases.begin(), e.aliases.end(), has) ||
        std::any_of(e.tags.begin(), e.tags.end(), has))
      out.push_back(e);
  }
  return out;
}

bool names_act_one(const std::vector<std::string>& texts) {
  return std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
    const std::string n = normalize_for_match(t);
    return std::any_of(kActOnePhrases.begin(), kActOnePhrases.end(),
                       [&](std::string_view p) { return contains(n, p); });
  });
}

// --- Phrases -------------------------------------------------------------------------------

std::optional<std::string> strip_scope_suffix(std::string_view text) {
  // The order matters: for ": the red door in the book?" the colon and question mark go first,
  // since the suffix is recognized only at the very end. Then " in the book" is cut, which leaves
  // "the red door".
  std::string_view t = unicode::trim(text);
  while (!t.empty()) {
    const unicode::CodePoint c = unicode::decode_at(t, 0);
    if (!c.valid || !is_phrase_edge(c.cp)) break;
    t.remove_prefix(c.size);
  }
  while (!t.empty()) {
    const unicode::CodePoint c = code_point_before(t, t.size());
    if (!c.valid || !is_phrase_edge(c.cp)) break;
    t.remove_suffix(c.size);
  }
  t = unicode::trim(t);
  for (std::string_view suffix : kScopeSuffixes)
    if (ascii_iends_with(t, suffix)) {
      t = unicode::trim(t.substr(0, t.size() - suffix.size()));
      break;
    }
  const std::size_t words = word_count(t);
  // Nothing left, or more than ten words, is not treated as a phrase to search for.
  if (words < 1 || words > 10) return std::nullopt;
  return std::string(t);
}

// Triggers must be in lower case, and only the first occurrence of each is tried. With "around",
// the request "Is the timeline right around the storm in this chapter?" yields "the storm".
std::optional<std::string> phrase_after_trigger(std::string_view request,
                                                std::span<const std::string_view> triggers) {
  const std::string lower = unicode::to_lower(request);
  for (std::string_view trigger : triggers) {
    const std::size_t pos = lower.find(trigger);
    if (pos == std::string::npos) continue;
    const std::size_t after = pos + trigger.size();
    // Lower-casing may change byte lengths before the trigger: an offset that does not
    // fall on a character boundary of the request as written is no place to cut.
    if (after > request.size() || !unicode::is_char_boundary(request, after)) continue;
    // A trigger with no usable phrase after it does not end the search; the next trigger gets its
    // turn.
    if (auto phrase = strip_scope_suffix(request.substr(after))) return phrase;
  }
  return std::nullopt;
}

std::optional<std::string> extract_quoted_phrase(std::string_view text) {
  // Compiled once, on the first call, and then reused. There is one group for each quote style, so
  // whichever group is set holds the text without its quotes.
  static const regex::Regex re = *regex::Regex::compile(
      "\"([^\"]{2,120})\"|'([^']{2,120})'|\u201C([^\u201D]{2,120})\u201D|\u2018([^\u2019]{2,120})\u2019");
  std::optional<std::string> captured;
  auto r = re.for_each(text, [&](const regex::Captures& c) {
    for (std::size_t g = 1; g <= 4; ++g)
      if (c.group(g)) {
        captured = std::string(c.text(g));
        break;
      }
    // Returning false ends the matching, so the first quoted phrase in the text is the one used.
    return false;
  });
  if (!r || !captured) return std::nullopt;
  return strip_scope_suffix(*captured);
}

// --- Notation ------------------------------------------------------------------------------

TruncatedText truncate_chars(std::string_view text, std::size_t max) {
  // Exactly max characters still count as uncut. Beyond that the cut end loses its trailing white
  // space, so the result can be shorter than max.
  if (unicode::char_count(text) <= max) return {std::string(text), false};
  return {std::string(unicode::trim_end(unicode::truncate_chars(text, max))), true};
}

// Empty text writes nothing, and a final line feed adds no extra line. A blank line in the middle
// is still written, as bare indentation, so the block keeps its shape.
void write_indented_block(std::string& out, std::string_view text, std::size_t indent) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string_view line;
    if (end == std::string_view::npos) {
      line = text.substr(start);
      start = text.size();
    } else {
      line = text.substr(start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      start = end + 1;
    }
    out.append(indent, ' ');
    out += line;
    out += '\n';
  }
}

// --- Mentions ------------------------------------------------------------------------------

AppResult<regex::Regex> mention_pattern(std::string_view term) {
  regex::Options options;
  options.case_insensitive = true;
  // The term is escaped, so the dot in "Mr. Venn" matches only a dot.
  auto re = regex::Regex::compile(regex::escape(term), options);
  if (!re) return fail(AppError::invalid_argument("invalid retrieval pattern: " + re.error().message));
  return std::move(*re);
}

AppResult<void> search_mentions(std::string_view text, const FlatChapter& chapter,
                                std::string_view term, std::vector<MentionHit>& hits,
                                std::size_t cap) {
  // A blank term would match at almost any place, so it counts as a search without hits, not as an
  // error.
  if (unicode::trim(term).empty()) return {};
  auto pattern = mention_pattern(term);
  if (!pattern) return fail(pattern.error());
  return search_mentions(text, chapter, *pattern, hits, cap);
}

AppResult<void> search_mentions(std::string_view text, const FlatChapter& chapter,
                                const regex::Regex& pattern, std::vector<MentionHit>& hits,
                                std::size_t cap) {
  // Lines are counted once, moving forward with the matches.
  std::size_t scanned = 0, line_start = 0, previous_start = 0;
  // Line numbers start at 1. This state lives outside the callback so that each match continues
  // from the one before instead of counting again from the top.
  uint64_t line = 1;
  auto r = pattern.for_each(text, [&](const regex::Captures& c) {
    const std::size_t at = c.whole().start;
    while (scanned < at) {
      const void* p = std::memchr(text.data() + scanned, '\n', at - scanned);
      if (!p) {
        scanned = at;
        break;
      }
      previous_start = line_start;
      line_start = static_cast<std::size_t>(static_cast<const char*>(p) - text.data()) + 1;
      scanned = line_start;
      ++line;
    }
    const Line current = line_at(text, line_start);
    MentionHit hit;
    hit.chapter_title = chapter.title;
    hit.file = chapter.file;
    hit.line = line;
    // Counted in bytes from the start of the line, beginning at 0, unlike the line number.
    hit.column = at - line_start;
    hit.line_text = std::string(unicode::truncate_chars(current.text, MENTION_LINE_CHARS));
    std::string excerpt;
    auto add = [&](uint64_t n, std::string_view t) {
      excerpt += std::to_string(n);
      excerpt += ": ";
      excerpt += t;
      excerpt += '\n';
    };
    // The excerpt is the matching line with its neighbours, each with its number. The first line
    // has no predecessor, and only line_text is shortened, not the lines here.
    if (line > 1) add(line - 1, line_at(text, previous_start).text);
    add(line, current.text);
    // A final line feed does not start another line.
    if (current.end + 1 < text.size()) add(line + 1, line_at(text, current.end + 1).text);
    hit.excerpt = std::string(unicode::trim_end(excerpt));
    hits.push_back(std::move(hit));
    // The cap is tested after the hit was added, so the caller must come in with fewer hits than
    // the cap. As hits is shared between calls, the cap covers all of them together.
    return hits.size() < cap;
  });
  if (!r) return fail(AppError::invalid_argument("invalid retrieval pattern: " + r.error().message));
  return {};
}

}  // namespace tamsel::assistant
