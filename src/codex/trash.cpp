// Moving deleted files into the desktop trash (freedesktop trash through GIO).
#include <gio/gio.h>

#include <mutex>

#include "codex/codex.h"
#include "core/fs.h"

namespace tamsel::codex {

namespace {

std::mutex& trash_mutex() {
  static std::mutex m;
  return m;
}
TrashFunction& installed() {
  static TrashFunction fn;
  return fn;
}

AppResult<void> gio_trash(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  gboolean ok = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (ok) return {};
  std::string text = error && error->message ? error->message : "could not move to trash";
  if (error) g_error_free(error);
  return fail(AppError::trash(std::move(text)));
}

}  // namespace

void set_trash_function(TrashFunction fn) {
  std::lock_guard lock(trash_mutex());
  installed() = std::move(fn);
}

AppResult<void> trash_file(const std::filesystem::path& path) {
  TrashFunction fn;
  {
    std::lock_guard lock(trash_mutex());
    fn = installed();
  }
  if (fn) return fn(path);
  return gio_trash(path);
}

}  // namespace tamsel::codex
