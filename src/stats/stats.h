// The writing log of a project: words written, goal and sessions per day, and the chapter
// edited last. The page computes every figure; the back end stores the whole log in
// <project>/.tamsel/writing-stats.json and reads it back without checking its figures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "core/app_error.h"
#include "core/folder.h"
#include "core/json.h"

namespace tamsel::book {
class Book;
}

namespace tamsel::stats {

struct WritingDayStats {
  uint32_t words_written = 0;
  uint32_t goal_words = 0;
  uint32_t sessions = 0;
  bool operator==(const WritingDayStats&) const = default;
};

struct WritingStats {
  // Keyed by the page's local calendar date ("2025-03-09"); the keys are not checked.
  std::map<std::string, WritingDayStats> days;
  std::optional<std::string> last_edited_chapter;
  std::optional<std::string> last_edited_at;
  bool operator==(const WritingStats&) const = default;
};

// <project>/.tamsel/writing-stats.json
std::filesystem::path writing_stats_path(const std::filesystem::path& project);

// What this copy of the program last knew of a book's log: what it read, then what it
// wrote. A write adds its own change since then to the log as it is on disk now, so the
// day's words of two running copies add up instead of the last writer's replacing them.
// The open book holds one (book.stats_baseline.get()).
struct StatsBaseline {
  std::mutex mutex;
  std::optional<WritingStats> known;
};

// The stored log beneath the book's folder handle. A missing, blank or damaged file reads
// as the empty log; a damaged one is first copied to writing-stats.N.bak (the first free
// N; fs::note_damaged_copy says where) so that the next write cannot destroy the only copy
// of the history. `known`, when given, takes what was read.
AppResult<WritingStats> read_writing_stats(const fs::Folder& book);
AppResult<WritingStats> read_writing_stats(const fs::Folder& book, StatsBaseline& known);

// Replaces the stored log with `stats` (temporary sibling and rename), this copy's change
// since `known` (when given) added to the log on disk, and returns it.
AppResult<WritingStats> write_writing_stats(const fs::Folder& book, const WritingStats& stats);
AppResult<WritingStats> write_writing_stats(const fs::Folder& book, const WritingStats& stats,
                                            StatsBaseline& known);

// The two on an open book: its log beneath its folder handle, its own baseline.
AppResult<json::Value> read_writing_stats_command(book::Book& book);
AppResult<json::Value> write_writing_stats_command(book::Book& book, const WritingStats& stats);

// The exact file text: pretty, record order, absent values as null, no final newline.
std::string writing_stats_file_text(const WritingStats& stats);

// The log as a JSON value with every object's keys in ascending byte order (days in
// calendar order), absent values as null.
json::Value writing_stats_to_json(const WritingStats& stats);

}  // namespace tamsel::stats

namespace tamsel::json {

template <>
struct Record<stats::WritingDayStats> {
  using T = stats::WritingDayStats;
  static constexpr std::string_view name = "WritingDayStats";
  static constexpr bool seq_defaults = true;
  static constexpr auto fields =
      std::tuple{field("words_written", &T::words_written), field("goal_words", &T::goal_words),
                 field("sessions", &T::sessions)};
};

template <>
struct Record<stats::WritingStats> {
  using T = stats::WritingStats;
  static constexpr std::string_view name = "WritingStats";
  static constexpr bool seq_defaults = true;
  static constexpr auto fields =
      std::tuple{field("days", &T::days), field("last_edited_chapter", &T::last_edited_chapter),
                 field("last_edited_at", &T::last_edited_at)};
};

}  // namespace tamsel::json
