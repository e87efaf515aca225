// The commands that create, open and register projects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/app_error.h"
#include "core/json.h"
#include "project/chapter_texts.h"
#include "project/registry.h"

namespace tamsel::project {

struct CreateProjectArgs {
  std::string parent_dir;
  std::string title;
  std::string author;
  std::optional<std::string> language;
  std::string genre;
  std::string logline;
  std::optional<uint32_t> target_word_count;
  std::string pov;
  std::string tense;
};

// The folder name base of a title: ASCII letters lower-cased and digits kept, every run of
// anything else one "-", no leading or trailing "-", at most kMaxSlugBytes; "untitled"
// when nothing is left.
std::string project_folder_slug(std::string_view title);

inline constexpr std::string_view kFirstChapterFile = "chapters/001-chapter-one.md";
inline constexpr std::string_view kFirstChapterText = "# Chapter One\n\nBegin your story here.\n";

// The text of a parent folder a new project is made in: no NUL, lengths the file system
// holds, and an absolute path ("parent folder must be an absolute path: {text}"), since
// the registry keeps the folder as made.
AppResult<void> check_parent_dir_text(const std::string& parent_dir);
// Refuses a parent folder that is a project folder or lies inside one (its nearest such
// folder named): "parent folder is inside an existing project: {project folder}".
AppResult<void> check_not_inside_project(const std::string& parent_dir);

AppResult<ProjectEntry> create_project(const ConfigDirFn& config_dir, const CreateProjectArgs& args);
// open_project's checks and reading, giving the record with `path` set to the text given;
// project_to_reply_json of it is open_project's reply as text.
AppResult<Project> open_project_record(const std::string& path);
// open_project's first checks of the path, nothing opened or made: the path's text, the
// folder ("project path does not exist: {path}") and its project.json (not_a_project_error).
AppResult<void> check_openable_project(const std::string& path);
// The reading of open_project_record through a book already opened (the one held open):
// its data folder made when missing, its project.json read beneath it; `path` is set.
AppResult<Project> open_project_record(const fs::Folder& book, const std::string& path);

// The Markdown files of the book's chapters folder (and the folders below it, three levels
// at most, 1,000 names at most) that no entry of the structure names, as project-relative
// names in byte order: a chapter stranded by a killed delete or an older project.json
// coming back. They are listed for the author, never removed.
std::vector<std::string> unnamed_chapter_files(const fs::Folder& book, const Project& project);
AppResult<ProjectEntry> register_project(const ConfigDirFn& config_dir, const std::string& path);
// `open`: the texts of the book held open when `path` is it, through which its words are
// counted.
AppResult<ProjectEntry> touch_project(const ConfigDirFn& config_dir, const std::string& path,
                                      const ChapterTexts::BookView* open = nullptr);
AppResult<std::vector<ProjectEntry>> unregister_project(const ConfigDirFn& config_dir, const std::string& path);
AppResult<std::vector<ProjectEntry>> list_projects(const ConfigDirFn& config_dir);

}  // namespace tamsel::project

template <>
struct tamsel::json::Record<tamsel::project::CreateProjectArgs> {
  using T = project::CreateProjectArgs;
  static constexpr std::string_view name = "CreateProjectArgs";
  static constexpr auto fields = std::tuple{
      required("parent_dir", &T::parent_dir),
      required("title", &T::title),
      field("author", &T::author),
      field("language", &T::language),
      field("genre", &T::genre),
      field("logline", &T::logline),
      field("target_word_count", &T::target_word_count),
      field("pov", &T::pov),
      field("tense", &T::tense),
  };
};
