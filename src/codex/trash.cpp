// Moving deleted files into the desktop trash.

#include <mutex>

#include "codex/codex.h"
#include "core/fs.h"
#include "sys/trash.h"

namespace tamsel::codex {

namespace {

// The mutex lives in a function so that it is built on first use, whatever the order of static
// initialisation.
std::mutex& trash_mutex() {
  static std::mutex m;
  return m;
}
TrashFunction& installed() {
  static TrashFunction fn;
  return fn;
}

}  // namespace

void set_trash_function(TrashFunction fn) {
  std::lock_guard lock(trash_mutex());
  installed() = std::move(fn);
}

AppResult<void> trash_file(const fs::Folder& dir, std::string_view name) {
  TrashFunction fn;
  {
    // Only the copy is made under the lock; the call runs outside it, so it may itself call
    // set_trash_function without deadlock.
    std::lock_guard lock(trash_mutex());
    fn = installed();
  }
  if (fn) return fn(dir.full(name));
  return sys::move_entry_to_trash(dir, name);
}

}  // namespace tamsel::codex
