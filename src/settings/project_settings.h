// The settings of one book project, in <project>/.tamsel/settings.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/app_error.h"
#include "core/folder.h"
#include "core/json.h"

namespace tamsel::settings {

struct ProjectSettings {
  uint32_t goal_words = 500;
  bool lock_final_chapters = false;
  bool operator==(const ProjectSettings&) const = default;
};

// <project>/.tamsel/settings.json; touches nothing on disk.
std::filesystem::path project_settings_path(const std::filesystem::path& project);

// The reply of both commands.
json::Value serialize_project_settings(const ProjectSettings& settings);

// Commands, beneath the open book's folder handle (the book holds project.json). Only the
// hidden folder may be created, and it may not be a link leading elsewhere.
AppResult<json::Value> read_settings(const fs::Folder& book);
AppResult<json::Value> write_settings(const fs::Folder& book, const ProjectSettings& settings);

}  // namespace tamsel::settings

namespace tamsel::json {

template <>
struct Record<settings::ProjectSettings> {
  using S = settings::ProjectSettings;
  static constexpr std::string_view name = "ProjectSettings";
  static constexpr bool seq_defaults = true;
  static constexpr auto fields = std::tuple{field("goal_words", &S::goal_words),
                                            field("lock_final_chapters", &S::lock_final_chapters)};
};

}  // namespace tamsel::json
