// Moving deleted files into the desktop trash (freedesktop trash through GIO).

#include <mutex>

#include "codex/codex.h"
#include "core/fs.h"
#include "sys/trash.h"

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

AppResult<void> gio_trash(const std::filesystem::path& path) { return sys::move_to_trash(path); }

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
