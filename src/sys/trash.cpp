#include "sys/trash.h"

#include <gio/gio.h>

namespace tamsel::sys {

AppResult<void> move_to_trash(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  // g_file_trash never falls back to deleting: without a trash on the volume it fails
  // with G_IO_ERROR_NOT_SUPPORTED and the file stays where it is.
  gboolean ok = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (ok) return {};
  std::string text = error != nullptr && error->message != nullptr ? error->message : "the trash refused the file";
  if (error != nullptr) g_error_free(error);
  return fail(AppError::trash(std::move(text)));
}

}  // namespace tamsel::sys
