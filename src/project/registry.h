// The registry of known projects (projects.json in the application configuration
// folder): at most 32 entries, the most recently registered or opened first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "core/fs.h"
#include "core/json.h"
#include "project/chapter_texts.h"
#include "project/project.h"

namespace tamsel::project {

struct ProjectEntry {
  std::string path;
  std::string title;
  std::string author;
  std::string last_opened;
  std::string created;
  bool missing = false;  // written, never read back
  uint64_t total_word_count = 0;
  bool operator==(const ProjectEntry&) const = default;
};

inline constexpr std::size_t kMaxRegistryEntries = 32;

// Resolves the application configuration folder; its error is the shell's
// "could not resolve app config dir: ..." failure.
using ConfigDirFn = std::function<AppResult<std::filesystem::path>()>;

AppResult<std::filesystem::path> registry_path(const ConfigDirFn& config_dir);
// The lock of the configuration folder, held around every read-modify-write of the
// registry so that two running copies do not lose each other's changes.
AppResult<fs::FolderLock> lock_registry(const ConfigDirFn& config_dir);
// A registry that does not decode reads as empty once it is kept as projects.N.bak (the
// first free N, so every damaged copy stays); when it cannot be kept, the load fails and
// nothing overwrites it.
AppResult<std::vector<ProjectEntry>> load_registry(const ConfigDirFn& config_dir);
// The copies of damaged registries kept since the last call, oldest first.
std::vector<std::filesystem::path> take_damaged_registry_copies();
AppResult<void> save_registry(const ConfigDirFn& config_dir, const std::vector<ProjectEntry>& entries);
void upsert_registry_entry(std::vector<ProjectEntry>& entries, ProjectEntry entry);
// The one read-modify-write of the registry: under its lock, the entries loaded, changed by
// `change`, and saved.
AppResult<void> update_registry(const ConfigDirFn& config_dir,
                                const std::function<void(std::vector<ProjectEntry>&)>& change);
// Puts `entry` first in the registry in place of the one of the same path. With
// Created::Kept, the entry first takes the creation date of the one it replaces (its own
// last_opened when there is none or it has none).
enum class Created { AsGiven, Kept };
AppResult<void> record_registry_entry(const ConfigDirFn& config_dir, ProjectEntry& entry,
                                      Created created = Created::AsGiven);
AppResult<ProjectEntry> project_entry_from_folder(const std::string& folder,
                                                 const ChapterTexts::BookView* open = nullptr);
uint64_t project_word_count(const std::string& folder);
// The same for the project record already read from that folder.
uint64_t project_word_count(const std::string& folder, const Project& project,
                            const ChapterTexts::BookView* open = nullptr);
AppResult<std::vector<ProjectEntry>> list_project_entries(const ConfigDirFn& config_dir);
// Records a newly imported book, with the words its chapters hold.
AppResult<ProjectEntry> register_imported_project(const ConfigDirFn& config_dir, const std::string& folder,
                                                  const Project& project, uint64_t total_word_count = 0);

// The reply form of one entry, in the record's key order.
json::Value project_entry_to_value(const ProjectEntry& entry);

// Words as the registry counts them: maximal runs of characters that are not Unicode
// white space.
uint64_t count_whitespace_words(std::string_view text);

}  // namespace tamsel::project

template <>
struct tamsel::json::Record<tamsel::project::ProjectEntry> {
  using T = project::ProjectEntry;
  static constexpr std::string_view name = "ProjectEntry";
  static constexpr auto fields = std::tuple{
      required("path", &T::path),
      required("title", &T::title),
      field("author", &T::author),
      required("last_opened", &T::last_opened),
      field("created", &T::created),
      field("missing", &T::missing),
      field("total_word_count", &T::total_word_count),
  };
};
