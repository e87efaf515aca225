#include "settings/project_settings.h"

#include <sys/stat.h>

#include <string>
#include <system_error>

#include "core/fs.h"
#include "project/project.h"
#include "settings/text.h"

namespace tamsel::settings {
namespace {

// Settings are only read or written inside a folder that holds a project.
AppResult<void> require_project(std::string_view project_path) {
  return project::require_project_folder(project_path);
}

}  // namespace

std::filesystem::path project_settings_path(const std::filesystem::path& project) {
  return project / ".tamsel" / "settings.json";
}

json::Value serialize_project_settings(const ProjectSettings& settings) {
  return json::encode(settings);
}

AppResult<json::Value> read_settings(std::string_view project_path) {
  std::error_code ec;
  auto root = std::filesystem::status(std::filesystem::path(project_path), ec);
  if (ec || !std::filesystem::exists(root))
    return fail(AppError::invalid_argument("project path does not exist: " +
                                           std::string(project_path)));
  if (auto p = require_project(project_path); !p) return fail(p.error());

  if (auto d = project::data_folder(project_path, {}, false); !d) return fail(d.error());
  auto path = project_settings_path(project_path);
  if (auto l = project::check_not_link(path); !l) return fail(l.error());
  auto st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(st)) return serialize_project_settings({});
  auto text = fs::read_text(path, fs::Links::Refuse);
  if (!text) return fail(text.error());
  if (is_blank(*text)) return serialize_project_settings({});
  auto decoded = json::from_text<ProjectSettings>(*text);
  if (!decoded) {
    // Kept aside for the author; the defaults are used and nothing is reported.
    auto bak = path;
    bak.replace_extension("bak");
    std::filesystem::rename(path, bak, ec);
    return serialize_project_settings({});
  }
  return serialize_project_settings(*decoded);
}

AppResult<json::Value> write_settings(std::string_view project_path,
                                      const ProjectSettings& settings) {
  if (auto p = require_project(project_path); !p) return fail(p.error());
  // Only the hidden folder may be created (the project folder exists), and it may not be
  // a link leading elsewhere.
  if (auto d = project::data_folder(project_path, {}, true); !d) return fail(d.error());
  auto path = project_settings_path(project_path);
  fs::WriteOptions options;
  options.create_parents = false;
  options.mode = 0600;
  auto text = json::write(json::encode(settings), json::kPrettyOrdered);
  if (auto w = fs::write_atomic(path, text, options); !w) return fail(w.error());
  return serialize_project_settings(settings);
}

}  // namespace tamsel::settings
