// Story threads across the project: definitions (the project's `threads`), the thread
// names each chapter carries, and the review of the suggestions the extraction stored on
// chapters. Every change is a read-modify-write of project.json under PROJECT_LOCK.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/app_error.h"
#include "core/json.h"
#include "project/project.h"

namespace tamsel::threads {

// ---------------------------------------------------------------------------------------
// Argument records (under "args", snake_case keys, every key required).

struct UpsertThreadDefArgs {
  std::string project_path;
  project::ThreadDef def;
};
struct DeleteThreadDefArgs {
  std::string project_path;
  std::string name;
};
struct DeleteThreadArgs {
  std::string project_path;
  std::string name;
};
struct RenameThreadArgs {
  std::string project_path;
  std::string old_name;
  std::string new_name;
};
struct MergeThreadsArgs {
  std::string project_path;
  std::string source;
  std::string target;
};
struct ApplyThreadSuggestionsArgs {
  std::string project_path;
  std::string file;
  std::vector<std::string> names;
};
struct BulkThreadSuggestionsArgs {
  std::string project_path;
  std::vector<std::string> files;
  std::vector<std::string> names;
};

// The reply {"affected_chapters": n}: chapters changed, each counted once.
struct AffectedChapters {
  uint64_t affected_chapters = 0;
};

// ---------------------------------------------------------------------------------------
// Commands. Each replies JSON null or AffectedChapters as a value; each works on the book
// its command holds open (its folder handle), never by the arguments' path.

AppResult<json::Value> upsert_thread_def(const UpsertThreadDefArgs& args, const project::BookAt& at);
AppResult<json::Value> delete_thread_def(const DeleteThreadDefArgs& args, const project::BookAt& at);
AppResult<json::Value> delete_thread(const DeleteThreadArgs& args, const project::BookAt& at);
AppResult<json::Value> rename_thread(const RenameThreadArgs& args, const project::BookAt& at);
AppResult<json::Value> merge_threads(const MergeThreadsArgs& args, const project::BookAt& at);
AppResult<json::Value> apply_thread_suggestions(const ApplyThreadSuggestionsArgs& args, const project::BookAt& at);
AppResult<json::Value> dismiss_thread_suggestions(const ApplyThreadSuggestionsArgs& args, const project::BookAt& at);
AppResult<json::Value> apply_thread_suggestions_bulk(const BulkThreadSuggestionsArgs& args, const project::BookAt& at);
AppResult<json::Value> dismiss_thread_suggestions_bulk(const BulkThreadSuggestionsArgs& args, const project::BookAt& at);

// ---------------------------------------------------------------------------------------
// The operations behind them.

// Renames old to new everywhere; onto a name that has a definition it merges the two.
// Equal trimmed names answer 0 without taking the lock or touching the file.
AppResult<uint64_t> rename_or_merge_thread(const project::BookAt& project_path,
                                           std::string_view old_name, std::string_view new_name);
// Both walk every chapter under `nodes` depth-first and add 1 to `counter` for each
// chapter they changed.
void rename_thread_in_chapters(std::vector<project::StructureNode>& nodes,
                               const std::string& new_name, const std::string& old_name,
                               uint64_t& counter);
void remove_thread_from_chapters(std::vector<project::StructureNode>& nodes,
                                 const std::string& name, uint64_t& counter);

// Accepted thread names and the description each brings, first one kept, in the order
// they were met.
using DescriptionMap = std::vector<std::pair<std::string, std::string>>;

// The requested names, trimmed, blank ones left out.
std::set<std::string> collect_name_set(const std::vector<std::string>& names);
// Whether the suggestion stays on the chapter; an accepted one joins `threads`.
bool apply_suggestion_to_chapter(project::ChapterNode& chapter,
                                 const project::ThreadSuggestion& suggestion,
                                 const std::set<std::string>& chosen, DescriptionMap& descriptions);
// Whether the chapter changed; ChapterNotFound when no chapter has that file.
AppResult<bool> apply_suggestions_in_chapter(std::vector<project::StructureNode>& structure,
                                             const std::string& file,
                                             const std::set<std::string>& chosen,
                                             DescriptionMap& descriptions);
AppResult<bool> dismiss_suggestions_in_chapter(std::vector<project::StructureNode>& structure,
                                               const std::string& file,
                                               const std::set<std::string>& chosen);
// Appends a definition for each accepted name that has none yet.
void add_missing_thread_defs(project::Project& project, const DescriptionMap& descriptions);

}  // namespace tamsel::threads

namespace tamsel::json {

template <>
struct Record<threads::UpsertThreadDefArgs> {
  using T = threads::UpsertThreadDefArgs;
  static constexpr std::string_view name = "UpsertThreadDefArgs";
  static constexpr bool allow_seq = false;
  static constexpr auto fields =
      std::tuple{required("project_path", &T::project_path), required("def", &T::def)};
};
template <>
struct Record<threads::DeleteThreadDefArgs> {
  using T = threads::DeleteThreadDefArgs;
  static constexpr std::string_view name = "DeleteThreadDefArgs";
  static constexpr bool allow_seq = false;
  static constexpr auto fields =
      std::tuple{required("project_path", &T::project_path), required("name", &T::name)};
};
template <>
struct Record<threads::DeleteThreadArgs> {
  using T = threads::DeleteThreadArgs;
  static constexpr std::string_view name = "DeleteThreadArgs";
  static constexpr bool allow_seq = false;
  static constexpr auto fields =
      std::tuple{required("project_path", &T::project_path), required("name", &T::name)};
};
template <>
struct Record<threads::RenameThreadArgs> {
  using T = threads::RenameThreadArgs;
  static constexpr std::string_view name = "RenameThreadArgs";
  static constexpr bool allow_seq = false;
  static constexpr auto fields =
      std::tuple{required("project_path", &T::project_path), required("old_name", &T::old_name),
                 required("new_name", &T::new_name)};
};
template <>
struct Record<threads::MergeThreadsArgs> {
  using T = threads::MergeThreadsArgs;
  static constexpr std::string_view name = "MergeThreadsArgs";
  static constexpr bool allow_seq = false;
  static constexpr auto fields =
      std::tuple{required("project_path", &T::project_path), required("source", &T::source),
                 required("target", &T::target)};
};
template <>
struct Record<threads::ApplyThreadSuggestionsArgs> {
  using T = threads::ApplyThreadSuggestionsArgs;
  static constexpr std::string_view name = "ApplyThreadSuggestionsArgs";
  static constexpr bool allow_seq = false;
  static constexpr auto fields =
      std::tuple{required("project_path", &T::project_path), required("file", &T::file),
                 required("names", &T::names)};
};
template <>
struct Record<threads::BulkThreadSuggestionsArgs> {
  using T = threads::BulkThreadSuggestionsArgs;
  static constexpr std::string_view name = "BulkThreadSuggestionsArgs";
  static constexpr bool allow_seq = false;
  static constexpr auto fields =
      std::tuple{required("project_path", &T::project_path), required("files", &T::files),
                 required("names", &T::names)};
};
template <>
struct Record<threads::AffectedChapters> {
  using T = threads::AffectedChapters;
  static constexpr std::string_view name = "AffectedChapters";
  static constexpr auto fields = std::tuple{required("affected_chapters", &T::affected_chapters)};
};

}  // namespace tamsel::json
