/*
 * Loads and stores one project's settings record through a handle on the book's folder, and
 * answers both commands with the record encoded as JSON. Reading gives the default record when the
 * hidden folder, the file or decodable content is absent, but passes on folder, stat, link and
 * read failures. Writing creates the hidden folder if needed, encodes the record and replaces the
 * file atomically.
 */
#include "settings/project_settings.h"

#include <sys/stat.h>

#include <string>
#include <system_error>

#include "core/damaged_copies.h"
#include "core/folder.h"
#include "core/fs.h"
#include "project/project.h"
#include "settings/text.h"

namespace tamsel::settings {
std::filesystem::path project_settings_path(const std::filesystem::path& project) {
  return project / ".tamsel" / "settings.json";
}

json::Value serialize_project_settings(const ProjectSettings& settings) {
  return json::encode(settings);
}

AppResult<json::Value> read_settings(const fs::Folder& book) {
  auto dir = project::data_folder(book, "", fs::Create::No);
  if (!dir) return fail(dir.error());
  // Opened with Create::No, so reading a book without the hidden folder leaves the disk as it was
  // and answers 500 goal words with final chapters unlocked.
  if (!*dir) return serialize_project_settings({});
  const std::string file = "settings.json";
  auto st = (*dir)->stat(file);
  if (!st) return fail(st.error());
  if (!*st) return serialize_project_settings({});
  if (S_ISLNK((*st)->st_mode))
    return fail((*dir)->escape_error(file));
  auto text = (*dir)->read_text(file, fs::caps::kSettings);
  if (!text) return fail(text.error());
  if (is_blank(*text)) return serialize_project_settings({});
  auto decoded = json::from_text<ProjectSettings>(*text);
  if (!decoded) {
    // Kept aside for the author beside the earlier damaged copies, and the page is told
    // where; the defaults are used.
    (void)fs::keep_damaged_copy(**dir, file);
    return serialize_project_settings({});
  }
  return serialize_project_settings(*decoded);
}

AppResult<json::Value> write_settings(const fs::Folder& book, const ProjectSettings& settings) {
  auto dir = project::data_folder(book, "", fs::Create::Yes);
  if (!dir) return fail(dir.error());
  fs::WriteOptions options;
  options.create_parents = false;
  options.mode = 0600;
  auto text = json::write(json::encode(settings), json::kPrettyOrdered);
  // read_settings applies the same cap, so a text it could not read back is refused here, while
  // the old file is still in place.
  if (auto fits = fs::fits_read_cap((*dir)->full("settings.json"), text.size(), fs::caps::kSettings); !fits)
    return fail(fits.error());
  if (auto w = (*dir)->write_atomic("settings.json", text, options); !w) return fail(w.error());
  return serialize_project_settings(settings);
}

}  // namespace tamsel::settings
