/*
 * Keeps the list of known projects in projects.json and counts the words of their chapters. A
 * change goes through update_registry, which holds the folder lock while the entries are loaded,
 * altered in memory and written back whole; listing takes the same lock itself, because it may
 * save new word counts. Loading and saving do not lock, so a caller that pairs them must hold the
 * lock across both. A file that does not decode is set aside and its new location put in a
 * process-wide list guarded by a mutex, until take_damaged_registry_copies empties that list.
 */
#include "project/registry.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <system_error>

#include "core/folder.h"
#include "core/fs.h"
#include "core/set_aside.h"
#include "core/time_text.h"
#include "project/chapter_texts.h"
#include "project/structure_walk.h"

namespace tamsel::project {

namespace {

// What the file holds of an entry: `missing` is not read back (its key is skipped like
// any unknown key), the listing sets it afresh.
struct StoredEntry {
  std::string path;
  std::string title;
  std::string author;
  std::string last_opened;
  std::string created;
  uint64_t total_word_count = 0;
};

struct RegistryFile {
  std::vector<StoredEntry> projects;
};

// Reading and writing use separate types because the written entries carry `missing` while the
// stored ones have no such member.
struct RegistryFileOut {
  std::vector<ProjectEntry> projects;
};

constexpr mode_t kRegistryMode = 0600;

std::mutex& damage_mutex() {
  static std::mutex m;
  return m;
}
// Touch this list only with damage_mutex held; the function itself takes no lock.
std::vector<std::filesystem::path>& damaged_copies() {
  static std::vector<std::filesystem::path> copies;
  return copies;
}
void note_damaged_registry(const std::filesystem::path& copy) {
  std::lock_guard lock(damage_mutex());
  damaged_copies().push_back(copy);
}

// Looks at the name itself without following a link, so a dangling link still counts as present.
// An error while looking counts as absent.
bool exists_at(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found && !ec;
}

// Empty text is blank too. An ill-formed byte sequence gives a negative `c` and makes the text not
// blank, so such a file goes on to the decoder rather than passing for an empty registry.
bool is_blank(std::string_view text) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

}  // namespace
}  // namespace tamsel::project

template <>
struct tamsel::json::Record<tamsel::project::StoredEntry> {
  using T = project::StoredEntry;
  static constexpr std::string_view name = "ProjectEntry";
  // An entry without path, title or last_opened fails the decoding of the whole file, which
  // load_registry then sets aside. The other fields may be absent: a missing total_word_count
  // stays 0, and the next listing counts it.
  static constexpr auto fields = std::tuple{
      required("path", &T::path),
      required("title", &T::title),
      field("author", &T::author),
      required("last_opened", &T::last_opened),
      field("created", &T::created),
      field("total_word_count", &T::total_word_count),
  };
};
template <>
struct tamsel::json::Record<tamsel::project::RegistryFile> {
  using T = project::RegistryFile;
  static constexpr std::string_view name = "RegistryFile";
  static constexpr auto fields = std::tuple{field("projects", &T::projects)};
};
template <>
struct tamsel::json::Record<tamsel::project::RegistryFileOut> {
  using T = project::RegistryFileOut;
  static constexpr std::string_view name = "RegistryFile";
  static constexpr auto fields = std::tuple{field("projects", &T::projects)};
};

namespace tamsel::project {

// A word is counted at its first character, when the text passes from white space to anything
// else: "a  b" raises the count at `a` and at `b` and gives 2, while empty text gives 0.
uint64_t count_whitespace_words(std::string_view text) {
  uint64_t words = 0;
  bool in_word = false;
  int32_t i = 0;
  const auto n = static_cast<int32_t>(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  while (i < n) {
    bool space;
    if (s[i] < 0x80) {
      // The white space of ASCII: tab to carriage return, and the space.
      const uint8_t b = s[i++];
      space = b == ' ' || (b >= 0x09 && b <= 0x0D);
    } else {
      UChar32 c;
      U8_NEXT(s, i, n, c);
      // An ill-formed sequence is not white space, so damaged bytes belong to a word instead of
      // splitting it.
      space = c >= 0 && u_isUWhiteSpace(c);
    }
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

AppResult<std::filesystem::path> registry_path(const ConfigDirFn& config_dir) {
  auto dir = config_dir();
  if (!dir) return fail(dir.error());
  std::error_code ec;
  // An existing folder is no error here, so asking for the path also makes sure that the folder is
  // there for the save.
  std::filesystem::create_directories(*dir, ec);
  if (ec) return fail(AppError::io_code(ec));
  return *dir / "projects.json";
}

AppResult<fs::FolderLock> lock_registry(const ConfigDirFn& config_dir) {
  auto dir = config_dir();
  if (!dir) return fail(dir.error());
  std::error_code ec;
  // The folder itself is what gets locked, so it has to exist before the first registry is
  // written.
  std::filesystem::create_directories(*dir, ec);
  if (ec) return fail(AppError::io_code(ec));
  return fs::lock_folder(*dir);
}

AppResult<std::vector<ProjectEntry>> load_registry(const ConfigDirFn& config_dir) {
  auto path = registry_path(config_dir);
  if (!path) return fail(path.error());
  if (!exists_at(*path)) return std::vector<ProjectEntry>{};
  auto text = fs::read_text(*path, fs::Links::Follow, fs::caps::kRegistry);
  if (!text) return fail(text.error());
  // A file with nothing but white space is an empty registry, not a damaged one, and no copy of it
  // is kept.
  if (is_blank(*text)) return std::vector<ProjectEntry>{};
  auto file = json::from_text<RegistryFile>(*text);
  // A damaged registry reads as empty, since the next save replaces it; the damaged file
  // is kept first, beside the earlier damaged copies, and the page is told where.
  if (!file) {
    auto copy = fs::set_aside(*path, fs::AsideCopies::Every, kRegistryMode);
    // Failing here also stops update_registry before its save, which would otherwise replace the
    // only copy.
    if (!copy) return fail(copy.error());
    note_damaged_registry(*copy);
    return std::vector<ProjectEntry>{};
  }
  std::vector<ProjectEntry> out;
  out.reserve(file->projects.size());
  for (auto& s : file->projects)
    out.push_back(ProjectEntry{std::move(s.path), std::move(s.title), std::move(s.author),
                               std::move(s.last_opened), std::move(s.created), false, s.total_word_count});
  return out;
}

std::vector<std::filesystem::path> take_damaged_registry_copies() {
  std::lock_guard lock(damage_mutex());
  // The list is emptied in the same locked step that reads it, so each copy is handed out once.
  return std::exchange(damaged_copies(), {});
}

AppResult<void> save_registry(const ConfigDirFn& config_dir, const std::vector<ProjectEntry>& entries) {
  auto path = registry_path(config_dir);
  if (!path) return fail(path.error());
  std::string text = json::write(json::encode(RegistryFileOut{entries}), json::kPrettyOrdered);
  // Text larger than load_registry would accept is refused before writing, and the file already
  // there stays as it was.
  if (auto fits = fs::fits_read_cap(*path, text.size(), fs::caps::kRegistry); !fits) return fits;
  return fs::write_atomic(*path, text, fs::WriteOptions{.create_parents = false, .mode = kRegistryMode});
}

void upsert_registry_entry(std::vector<ProjectEntry>& entries, ProjectEntry entry) {
  // The old entry goes before the new one is inserted, so a path stands in the list once and
  // reopening a project moves it to the front. With 32 entries and a new path, the list grows to
  // 33 and the resize drops the last, the one least recently put in front.
  std::erase_if(entries, [&](const ProjectEntry& e) { return e.path == entry.path; });
  if (entry.created.empty()) entry.created = entry.last_opened;
  entries.insert(entries.begin(), std::move(entry));
  if (entries.size() > kMaxRegistryEntries) entries.resize(kMaxRegistryEntries);
}

AppResult<void> update_registry(const ConfigDirFn& config_dir,
                                const std::function<void(std::vector<ProjectEntry>&)>& change) {
  // The lock lives until the function returns and so covers the save as well.
  auto lock = lock_registry(config_dir);
  if (!lock) return fail(lock.error());
  auto entries = load_registry(config_dir);
  if (!entries) return fail(entries.error());
  change(*entries);
  return save_registry(config_dir, *entries);
}

AppResult<void> record_registry_entry(const ConfigDirFn& config_dir, ProjectEntry& entry, Created created) {
  return update_registry(config_dir, [&](std::vector<ProjectEntry>& entries) {
    // The old entry must be looked up before upsert_registry_entry erases it. The date is set on
    // the caller's `entry`, which therefore shows it after the call; with AsGiven, an empty date
    // is filled in only on the stored copy.
    if (created == Created::Kept) {
      auto it = std::find_if(entries.begin(), entries.end(), [&](const ProjectEntry& e) { return e.path == entry.path; });
      entry.created = (it != entries.end() && !it->created.empty()) ? it->created : entry.last_opened;
    }
    upsert_registry_entry(entries, entry);
  });
}

AppResult<ProjectEntry> project_entry_from_folder(const std::string& folder, const ChapterTexts::BookView* open) {
  // Checked ahead of the reading so that a folder without project.json gets the not-a-project
  // error rather than a read failure. `created` stays empty in the result, for
  // record_registry_entry to settle.
  if (!exists_at(std::filesystem::path(folder) / "project.json"))
    return fail(not_a_project_error(folder));
  auto project = read_project(folder);
  if (!project) return fail(project.error());
  ProjectEntry e;
  e.path = folder;
  e.title = project->title;
  e.author = project->author;
  e.last_opened = timetext::rfc3339_text(timetext::now());
  e.total_word_count = project_word_count(folder, *project, open);
  return e;
}

uint64_t project_word_count(const std::string& folder) {
  auto project = read_project(folder);
  // An unreadable project counts as 0, which list_project_entries takes as not yet counted and
  // tries again at the next listing.
  if (!project) return 0;
  return project_word_count(folder, *project);
}

uint64_t project_word_count(const std::string& folder, const Project& project, const ChapterTexts::BookView* open) {
  std::vector<std::string> files;
  for_each_chapter(project.structure, [&](const ChapterNode& ch) {
    // Only names that pass is_chapter_file_name are read, since the structure comes from a file
    // that can hold other text there.
    if (is_chapter_file_name(ch.file)) files.push_back(ch.file);
  });
  uint64_t total = 0;
  auto add = [&](const ChapterTexts::BookView& book) {
    for (const auto& counts : book.counts_of(files))
      if (counts) total += counts->plain_words;
  };
  // The open book's chapters are counted through its own texts, which the page's count
  // of the same opening reads too: each file is read once between them.
  if (open) {
    add(*open);
    return total;
  }
  auto book = fs::Folder::open(folder);
  if (!book) return 0;
  ChapterTexts texts;
  add(texts.book(*book));
  return total;
}

AppResult<std::vector<ProjectEntry>> list_project_entries(const ConfigDirFn& config_dir) {
  auto lock = lock_registry(config_dir);
  if (!lock) return fail(lock.error());
  auto entries = load_registry(config_dir);
  if (!entries) return entries;
  bool changed = false;
  for (auto& e : *entries) {
    e.missing = !exists_at(std::filesystem::path(e.path) / "project.json");
    // A count of 0 stands for not yet counted, so a project with no words is counted afresh at
    // each listing, while a stored count above 0 is kept without opening the book.
    if (e.missing || e.total_word_count != 0) continue;
    e.total_word_count = project_word_count(e.path);
    if (e.total_word_count != 0) changed = true;
  }
  // A failed save does not fail the listing: the counts are already in the returned entries and
  // can be worked out again next time.
  if (changed) (void)save_registry(config_dir, *entries);
  return entries;
}

AppResult<ProjectEntry> register_imported_project(const ConfigDirFn& config_dir, const std::string& folder,
                                                  const Project& project, uint64_t total_word_count) {
  std::string now = timetext::rfc3339_text(timetext::now());
  ProjectEntry e{folder, project.title, project.author, now, now, false, total_word_count};
  // Recorded as given, so an import over a path already listed starts with a new creation date.
  if (auto s = record_registry_entry(config_dir, e); !s) return fail(s.error());
  return e;
}

json::Value project_entry_to_value(const ProjectEntry& entry) { return json::encode(entry); }

}  // namespace tamsel::project
