#include "stats/stats.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include <system_error>

#include "core/damaged_copies.h"
#include "core/folder.h"
#include "core/fs.h"
#include "core/unicode.h"
#include "book/book.h"
#include "project/project.h"

namespace tamsel::stats {

namespace stdfs = std::filesystem;

stdfs::path writing_stats_path(const stdfs::path& project) {
  return project / ".tamsel" / "writing-stats.json";
}

namespace {

AppResult<WritingStats> read_from_disk(const fs::Folder& book) {
  auto dir = project::data_folder(book, "", fs::Create::No);
  if (!dir) return fail(dir.error());
  if (!*dir) return WritingStats{};
  const std::string file = "writing-stats.json";
  auto st = (*dir)->stat(file);
  if (!st) return fail(st.error());
  if (!*st) return WritingStats{};
  if (S_ISLNK((*st)->st_mode))
    return fail((*dir)->escape_error(file));
  auto text = (*dir)->read_text(file, fs::caps::kSettings);
  if (!text) return fail(text.error());
  if (unicode::trim(*text).empty()) return WritingStats{};
  auto parsed = json::from_text<WritingStats>(*text);
  if (parsed) return std::move(*parsed);
  // A damaged log is kept aside before the page gets the empty one, since the page's
  // next write replaces the file. Without that copy the history would be lost, so a
  // failed copy is an error rather than an empty log.
  // Each damaged log gets a copy of its own ("writing-stats.N.bak", the first free N).
  for (;;) {
    const std::string copy = fs::numbered_copy_name(file, [&](const std::string& n) { return (*dir)->exists(n); });
    auto made = (*dir)->write_new(copy, *text);
    if (!made) return fail(made.error());
    if (*made) {
      fs::note_damaged_copy((*dir)->full(file), (*dir)->full(copy));
      break;
    }
  }
  return WritingStats{};
}

uint32_t plus_change(uint32_t on_disk, uint32_t mine, uint32_t known) {
  const int64_t v = static_cast<int64_t>(on_disk) + static_cast<int64_t>(mine) - static_cast<int64_t>(known);
  return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, UINT32_MAX));
}

// The log on disk with this copy's change since `known` (`mine` less `known`) added.
WritingStats merged(WritingStats disk, const WritingStats& known, const WritingStats& mine) {
  std::set<std::string> dates;
  for (const auto& [d, _] : mine.days) dates.insert(d);
  for (const auto& [d, _] : known.days) dates.insert(d);
  for (const auto& date : dates) {
    const auto m = mine.days.find(date);
    const auto k = known.days.find(date);
    const WritingDayStats zero;
    const WritingDayStats& mv = m == mine.days.end() ? zero : m->second;
    const WritingDayStats& kv = k == known.days.end() ? zero : k->second;
    // A day the file no longer holds (the file removed or replaced meanwhile) is written
    // as this copy knows it: nothing this copy counted is dropped.
    if (!disk.days.contains(date)) {
      if (m != mine.days.end()) disk.days[date] = mv;
      continue;
    }
    WritingDayStats& dv = disk.days[date];
    dv.words_written = plus_change(dv.words_written, mv.words_written, kv.words_written);
    dv.sessions = plus_change(dv.sessions, mv.sessions, kv.sessions);
    if (m != mine.days.end()) dv.goal_words = mv.goal_words;
  }
  if (mine.last_edited_chapter) disk.last_edited_chapter = mine.last_edited_chapter;
  if (mine.last_edited_at) disk.last_edited_at = mine.last_edited_at;
  return disk;
}


AppResult<WritingStats> read_stats(const fs::Folder& book, StatsBaseline* known) {
  auto r = read_from_disk(book);
  if (!r) return r;
  if (known) {
    std::lock_guard lock(known->mutex);
    known->known = *r;
  }
  return r;
}

AppResult<WritingStats> write_stats(const fs::Folder& book, const WritingStats& stats, StatsBaseline* baseline) {
  // Only the project's own .tamsel folder may be created here (an older project may lack
  // it); the project folder itself is never created.
  auto dir = project::data_folder(book, "", fs::Create::Yes);
  if (!dir) return fail(dir.error());
  // Between running copies the read and the write are one step under the book's lock.
  auto lock = book.lock();
  if (!lock) return fail(lock.error());
  std::optional<WritingStats> known;
  if (baseline) {
    std::lock_guard guard(baseline->mutex);
    known = baseline->known;
  }
  WritingStats out = stats;
  if (known) {
    auto disk = read_from_disk(book);
    if (disk) out = merged(std::move(*disk), *known, stats);
  }
  const std::string text = writing_stats_file_text(out);
  // A log the next read would refuse is never written.
  if (auto fits = fs::fits_read_cap((*dir)->full("writing-stats.json"), text.size(), fs::caps::kSettings); !fits)
    return fail(fits.error());
  if (auto w = (*dir)->write_atomic("writing-stats.json", text, {.create_parents = false, .mode = {}}); !w)
    return fail(w.error());
  if (baseline) {
    std::lock_guard guard(baseline->mutex);
    baseline->known = stats;
  }
  return stats;
}

}  // namespace

AppResult<WritingStats> read_writing_stats(const fs::Folder& book) { return read_stats(book, nullptr); }

AppResult<WritingStats> read_writing_stats(const fs::Folder& book, StatsBaseline& known) {
  return read_stats(book, &known);
}

AppResult<WritingStats> write_writing_stats(const fs::Folder& book, const WritingStats& stats) {
  return write_stats(book, stats, nullptr);
}

AppResult<WritingStats> write_writing_stats(const fs::Folder& book, const WritingStats& stats,
                                            StatsBaseline& known) {
  return write_stats(book, stats, &known);
}

AppResult<json::Value> read_writing_stats_command(book::Book& book) {
  auto s = read_stats(book.folder(), &book.stats_baseline.get());
  if (!s) return fail(s.error());
  return json::encode(*s);
}

AppResult<json::Value> write_writing_stats_command(book::Book& book, const WritingStats& stats) {
  auto s = write_stats(book.folder(), stats, &book.stats_baseline.get());
  if (!s) return fail(s.error());
  return json::encode(*s);
}

std::string writing_stats_file_text(const WritingStats& stats) {
  return json::write(json::encode(stats), json::kPrettyOrdered);
}

json::Value writing_stats_to_json(const WritingStats& stats) {
  json::Value v = json::encode(stats);
  json::normalize_maps(v);
  return v;
}

}  // namespace tamsel::stats
