// Deleted chapter files go to the desktop trash, where the author can get them back.
#include <gio/gio.h>

#include "chapters/chapters.h"

namespace tamsel::chapters {

AppResult<void> move_to_trash(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  gboolean ok = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (ok) return {};
  std::string text = error && error->message ? error->message : "could not move to trash";
  if (error) g_error_free(error);
  return fail(AppError::trash(std::move(text)));
}

}  // namespace tamsel::chapters
