// The pieces every evidence packet is built from: the one walk over the book's chapters
// (each file read once, the unreadable ones noted for the packet) and the writers of the
// packet notation ("key: value" lines, text blocks, codex entries and hit lists). Used by
// the packet builders only.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/evidence.h"
#include "project/project.h"
#include "search/search.h"

namespace tamsel::assistant::packet {

using Context = std::optional<VeyraActiveContext>;
using Packet = std::optional<EvidencePacket>;

// The most of a codex entry's body a packet quotes, in characters.
inline constexpr std::size_t kEntityBodyMaxChars = 5000;

inline bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}
template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return contains(text, p); });
}
bool blank(std::string_view text);
// `many` for any count but one, `one` for one ("s" and "").
std::string plural(std::size_t n, std::string_view many, std::string_view one = "");

// ---------------------------------------------------------------------------------------
// Reading the chapters.

// A chapter's text as a packet uses it: a file that cannot be read counts as empty and
// keeps its error for the packet.
struct ChapterText {
  std::string text;
  bool from_editor = false;
  std::optional<std::string> read_error;
};

// The chapter files that could not be read, in reading order.
struct Unreadable {
  std::vector<std::string> files;
  void note(const FlatChapter& c, const ChapterText& t) {
    if (t.read_error) files.push_back(c.file);
  }
  // "Could not read {n} chapter file{s}", when there are any.
  void trace(std::vector<std::string>& out) const;
};

// The project file and its chapters in reading order.
struct BookContents {
  project::Project project;
  std::vector<FlatChapter> chapters;
};
AppResult<BookContents> load_book(const project::BookAt& project_path);

// The walk every packet makes over the chapters: those at `order` (indices into
// `chapters`), in that order, each read once (the editor's text where the context holds
// it). `visit` is given each chapter's index and text and says whether to go on.
using ChapterVisit = std::function<AppResult<bool>(std::size_t index, ChapterText& text)>;
AppResult<Unreadable> scan_chapters(const project::BookAt& root, const std::vector<FlatChapter>& chapters,
                                    const std::vector<std::size_t>& order, const Context& context,
                                    const ChapterVisit& visit);
// 0, 1, ..., n - 1: every chapter in reading order.
std::vector<std::size_t> every_chapter(std::size_t n);

// The search patterns of the terms, in order.
AppResult<std::vector<regex::Regex>> compile_terms(const std::vector<std::string>& terms);
// Searches every chapter in order until `hits` holds `cap`: in each chapter the patterns
// are tried in order and the first that adds a hit ends that chapter's search.
AppResult<Unreadable> search_first_term(const project::BookAt& root, const std::vector<FlatChapter>& chapters,
                                        const Context& context, const std::vector<regex::Regex>& patterns,
                                        std::size_t cap, std::vector<MentionHit>& hits);

// Every chapter's text and counts, in reading order. Without `keep_text` the texts are
// dropped once counted (their source and read error stay).
struct CountedChapters {
  std::vector<ChapterText> texts;
  std::vector<search::TextStats> stats;
  Unreadable unreadable;
};
CountedChapters count_chapters(const project::BookAt& root, const std::vector<FlatChapter>& chapters,
                               const Context& context, bool keep_text);

// ---------------------------------------------------------------------------------------
// Writing the notation.

// One "key: value" line at an indent.
void line(std::string& out, std::size_t indent, std::string_view key, std::string_view value);
void line(std::string& out, std::size_t indent, std::string_view key, uint64_t value);
// "key: a, b, c", left out when the list is empty.
void list_line(std::string& out, std::size_t indent, std::string_view key, const std::vector<std::string>& items,
               std::string_view separator = ", ");
// A key that opens a section, or any fixed line.
void open(std::string& out, std::size_t indent, std::string_view text);
// "key: |" and the text as a block two spaces deeper.
void block(std::string& out, std::size_t indent, std::string_view key, std::string_view text);
std::string_view bool_word(bool b);
// The "contract:" section, its lines two spaces deep, and the packet's closing tag.
void close_packet(std::string& out, const std::vector<std::string_view>& contract);

// The chapter's source line ("unsaved_editor_buffer" or "disk"), or "unreadable" and the
// read error on the next line.
void source_lines(std::string& out, std::size_t indent, std::string_view key, const ChapterText& t);
// "- index: {n}" at `indent`, then the title and the file two spaces deeper: the head of
// a chapter in a list.
void chapter_head(std::string& out, std::size_t indent, const FlatChapter& c);

// A codex entry's id, kind and name, the name that matched (when given), its aliases and
// tags.
void entry_lines(std::string& out, std::size_t indent, const codex::CodexEntry& e,
                 std::optional<std::string_view> matched_name = std::nullopt);

// The hits as a list under `key` at `indent` ("{key}: []" when there are none), each item
// "- id: {prefix}{n}" with chapter, file, line (with HitDetail::Column also the column,
// from 1, and the matched line as "preview") and the excerpt block.
enum class HitDetail { Line, Column };
void hit_list(std::string& out, std::size_t indent, std::string_view key, std::string_view prefix,
              const std::vector<MentionHit>& hits, HitDetail detail = HitDetail::Line);

}  // namespace tamsel::assistant::packet
