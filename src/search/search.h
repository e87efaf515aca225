// Measuring and searching the manuscript: the word counter, the project-wide search and
// the replace operations built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/app_error.h"
#include "core/json.h"
#include "core/regex.h"
#include "project/project.h"

namespace tamsel::snapshots {
class SnapshotStore;
}
namespace tamsel::book {
class Book;
}

namespace tamsel::search {

// ---------------------------------------------------------------------------------------
// Word counter.

inline constexpr uint32_t READING_WORDS_PER_MINUTE = 250;

struct TextStats {
  uint64_t words = 0;
  uint64_t characters = 0;  // Unicode scalar values
  uint64_t paragraphs = 0;  // runs of consecutive non-blank lines
  uint32_t estimated_reading_minutes = 0;
  bool operator==(const TextStats&) const = default;
};

// A word is a run of non-White_Space characters holding at least one letter or number
// (Alphabetic, or general category Nd, Nl, No). Linear, allocation-free, thread-safe.
// Bytes that are not valid UTF-8 count as one character each maximal ill-formed run.
TextStats count_words(std::string_view text);

// get_word_count {content}: the four measures of the text.
AppResult<json::Value> get_word_count(const std::string& content);

// ---------------------------------------------------------------------------------------
// Project search.

struct SearchOptions {
  bool case_sensitive = false;  // false: Unicode case folding
  bool whole_word = false;      // the match begins and ends at word boundaries
  bool regex = false;           // false: the query is literal text
  bool operator==(const SearchOptions&) const = default;
};

struct SearchHit {
  std::string file;          // the chapter's `file` as the structure holds it
  uint64_t line = 0;         // 1-based line of the match start
  uint64_t col = 0;          // bytes from the line start to the match start
  uint64_t match_start = 0;  // byte offsets into the chapter's UTF-8 text
  uint64_t match_end = 0;
  std::string preview;       // the first 240 characters of the line, without its line feed
                             // (Previews::AroundMatch: the stretch of it a row draws)
  std::string matched;       // the text of the match, bytes [match_start, match_end)
  uint64_t preview_col = 0;  // bytes from the line start to the preview's start
  bool operator==(const SearchHit&) const = default;
};

// What a hit's preview holds: the line's first 240 characters, or the stretch of the line a
// row of the find panel draws: from the line start when the match begins within twice
// SEARCH_PREVIEW_LEAD_CHARS characters of it, else from SEARCH_PREVIEW_LEAD_CHARS
// characters before the match; up to SEARCH_PREVIEW_AFTER_CHARS characters after the match
// (the line's end at the latest), at most 240 characters in all. A row of the panel at its
// widest shows fewer characters than that stretch holds; the rest of a long line would only
// lengthen the reply of a search with thousands of hits.
enum class Previews { Line, AroundMatch };

// A search stops once it holds more than this many hits (so at most 5001).
inline constexpr std::size_t SEARCH_MAX_HITS = 5000;
inline constexpr std::size_t SEARCH_PREVIEW_CHARS = 240;
inline constexpr std::size_t SEARCH_PREVIEW_LEAD_CHARS = 24;
inline constexpr std::size_t SEARCH_PREVIEW_AFTER_CHARS = 60;

// The compiled pattern of a query: escaped unless `regex`, between word boundaries when
// `whole_word`, multi-line, case-folded unless `case_sensitive`. A pattern that does not
// compile is InvalidArgument "invalid search pattern: {engine message}".
AppResult<regex::Regex> build_search_regex(std::string_view query, const SearchOptions& options);

// The `file` of every chapter in reading order (a part's children in place of the part).
std::vector<std::string> list_chapter_files(const std::vector<project::StructureNode>& structure);

// Every match of the query in the chapters, in chapter order and by offset within a
// chapter. An empty query finds nothing without looking at the folder. Chapters that do
// not resolve inside the project or cannot be read as UTF-8 are passed over. A match that
// exceeds the engine's limits fails the whole search with the invalid-pattern error.
// On an open book: its chapter list and its chapter texts as the book keeps them.
AppResult<std::vector<SearchHit>> search_project(book::Book& book, std::string_view query,
                                                 const std::optional<SearchOptions>& options = {},
                                                 Previews previews = Previews::Line);

// ---------------------------------------------------------------------------------------
// Replace.

struct ReplaceScope {
  enum class Kind { All, Files };
  Kind kind = Kind::All;
  std::vector<std::string> files;  // Files: chapters whose `file` equals one of these
  bool operator==(const ReplaceScope&) const = default;
};

struct FileReplacements {
  std::string file;
  uint64_t replacements = 0;
  bool operator==(const FileReplacements&) const = default;
};

// A chapter of the scope that a replace left as it was although it may hold matches: its
// text could not be read, its old text could not be kept before the overwrite, or the
// disk refused the new text.
struct UnchangedChapter {
  enum class Reason { Unreadable, BackupFailed, WriteFailed };
  std::string file;
  Reason reason = Reason::Unreadable;
  std::string error;  // the failure's display text
  bool operator==(const UnchangedChapter&) const = default;
};

// A chapter another program wrote to while the replace wrote it: the replace's text is in
// the file (the chapter counts among those changed), the other program's text in the
// chapter's snapshot `stamp`; when that could not be kept there is no stamp, and `error`
// says where the text is.
struct ChangedElsewhere {
  std::string file;
  std::optional<std::string> stamp;
  std::optional<std::string> error;
  bool operator==(const ChangedElsewhere&) const = default;
};

struct ReplaceReport {
  uint64_t files_changed = 0;
  uint64_t replacements = 0;
  std::vector<FileReplacements> per_file;  // in the order of rewriting
  std::vector<UnchangedChapter> unchanged;  // in the order they were left
  std::vector<ChangedElsewhere> changed_elsewhere = {};  // in the order of rewriting
  bool operator==(const ReplaceReport&) const = default;
};

// What a replace tells while it runs, for a read that waits only for the chapters it
// writes: `planned` once, before anything is written, with the chapters (names below the
// book) it may write; `written` after each batch, with the chapters of the batch (written
// or left as they were). Either may be empty.
struct ReplaceProgress {
  std::function<void(const std::vector<std::string>&)> planned;
  std::function<void(const std::vector<std::string>&)> written;
};

// Keeps the text a chapter holds before a replace overwrites it: the book's folder handle,
// the chapter's file name and the old text. The program passes the unthrottled snapshot; a
// failure means the chapter must not be overwritten.
using BackupFn = std::function<AppResult<void>(const fs::Folder& book,
                                               std::string_view file_name,
                                               std::string_view old_text)>;

// The backup the program uses: an unthrottled chapter snapshot in the open book's store (an
// existing snapshot of the same second is kept; only a failure to write counts as a failed
// backup). The store must outlive the function.
BackupFn snapshot_backup(snapshots::SnapshotStore& store);

// The name a chapter's backup is filed under: the last component of `file`, or
// "chapter.md" when it has none.
std::string backup_file_name(std::string_view file);

// Replaces every match (as search_project finds them) in the chapters of the scope. The
// replacement is expanded ("$1", "${name}", "$$") in regex mode and inserted as it stands
// otherwise. Every new text is computed before any file is written; each distinct chapter
// file is rewritten once, after its backup; a chapter whose backup fails, or whose text
// cannot be read, is left alone and named in the report's `unchanged`.
AppResult<ReplaceReport> replace_project(const fs::Folder& book,
                                         std::string_view query, std::string_view replacement,
                                         const std::optional<SearchOptions>& options,
                                         const std::optional<ReplaceScope>& scope,
                                         const BackupFn& backup);

// Replaces bytes [start, end) of the chapter with `replacement` (as it stands), provided
// they still equal `expected`; the old text is backed up first.
AppResult<void> replace_one_match(const fs::Folder& book, std::string_view file,
                                  uint64_t start, uint64_t end, std::string_view expected,
                                  std::string_view replacement, const BackupFn& backup);

// The two replace commands on an open book: its chapters' old texts kept in its own
// snapshot store, its kept texts forgotten as the files change; `progress`, when given,
// hears which chapters are still to be written.
AppResult<json::Value> replace_project_command(book::Book& book, const std::string& query,
                                               const std::string& replacement,
                                               const std::optional<SearchOptions>& options,
                                               const std::optional<ReplaceScope>& scope,
                                               const ReplaceProgress* progress = nullptr);
AppResult<json::Value> replace_one_match_command(book::Book& book, const std::string& file, uint64_t match_start,
                                                 uint64_t match_end, const std::string& expected,
                                                 const std::string& replacement);

// The same beneath a book's folder handle with the backup named.
// replace_project {projectPath, query, replacement, options?, scope?}: the report.
AppResult<json::Value> replace_project_command(const fs::Folder& book,
                                               const std::string& query,
                                               const std::string& replacement,
                                               const std::optional<SearchOptions>& options,
                                               const std::optional<ReplaceScope>& scope,
                                               const BackupFn& backup);
// replace_one_match {projectPath, file, matchStart, matchEnd, expected, replacement}: null.
AppResult<json::Value> replace_one_match_command(const fs::Folder& book,
                                                 const std::string& file, uint64_t match_start,
                                                 uint64_t match_end, const std::string& expected,
                                                 const std::string& replacement,
                                                 const BackupFn& backup);

}  // namespace tamsel::search

namespace tamsel::json {

template <>
struct Record<search::SearchOptions> {
  using T = search::SearchOptions;
  static constexpr std::string_view name = "SearchOptions";
  static constexpr bool seq_defaults = true;
  static constexpr auto fields =
      std::tuple{field("case_sensitive", &T::case_sensitive), field("whole_word", &T::whole_word),
                 field("regex", &T::regex)};
};

template <>
struct Record<search::SearchHit> {
  using T = search::SearchHit;
  static constexpr std::string_view name = "SearchHit";
  static constexpr auto fields = std::tuple{
      required("file", &T::file),           required("line", &T::line),
      required("col", &T::col),             required("match_start", &T::match_start),
      required("match_end", &T::match_end), required("preview", &T::preview),
      field("matched", &T::matched),        field("preview_col", &T::preview_col, Omit::IfDefault)};
};

// The pair (file, count) is a two-element array.
template <>
struct Codec<search::FileReplacements> {
  static Result<search::FileReplacements> decode(Decoder& d);
  static Value encode(const search::FileReplacements& f) {
    return Value(Value::Array{Value(f.file), Value(f.replacements)});
  }
};

template <>
struct Codec<search::UnchangedChapter::Reason> {
  static Result<search::UnchangedChapter::Reason> decode(Decoder& d);
  static Value encode(search::UnchangedChapter::Reason r) {
    switch (r) {
      case search::UnchangedChapter::Reason::Unreadable: return Value("unreadable");
      case search::UnchangedChapter::Reason::BackupFailed: return Value("backup_failed");
      default: return Value("write_failed");
    }
  }
};

template <>
struct Record<search::UnchangedChapter> {
  using T = search::UnchangedChapter;
  static constexpr std::string_view name = "UnchangedChapter";
  static constexpr auto fields =
      std::tuple{required("file", &T::file), required("reason", &T::reason), required("error", &T::error)};
};

template <>
struct Record<search::ChangedElsewhere> {
  using T = search::ChangedElsewhere;
  static constexpr std::string_view name = "ChangedElsewhere";
  static constexpr auto fields =
      std::tuple{required("file", &T::file), field("stamp", &T::stamp), field("error", &T::error)};
};

template <>
struct Record<search::ReplaceReport> {
  using T = search::ReplaceReport;
  static constexpr std::string_view name = "ReplaceReport";
  static constexpr auto fields =
      std::tuple{required("files_changed", &T::files_changed),
                 required("replacements", &T::replacements), required("per_file", &T::per_file),
                 field("unchanged", &T::unchanged, Omit::IfEmpty),
                 field("changed_elsewhere", &T::changed_elsewhere, Omit::IfEmpty)};
};


// Internally tagged by "kind": {"kind":"all"} or {"kind":"files","files":[...]}.
template <>
struct Codec<search::ReplaceScope> {
  static Result<search::ReplaceScope> decode(Decoder& d);
  static Value encode(const search::ReplaceScope& s);
};

template <>
struct Record<search::TextStats> {
  using T = search::TextStats;
  static constexpr std::string_view name = "TextStats";
  static constexpr auto fields =
      std::tuple{field("words", &T::words), field("characters", &T::characters),
                 field("paragraphs", &T::paragraphs),
                 field("estimated_reading_minutes", &T::estimated_reading_minutes)};
};

}  // namespace tamsel::json
