/*
 * Renames a file to a free copy name and queues both paths in one mutex-guarded, process-wide
 * list, which the next take empties.
 */
#include "core/damaged_copies.h"

#include <mutex>
#include <utility>

#include "core/folder.h"

namespace tamsel::fs {

namespace {

struct Noted {
  std::mutex mutex;
  std::vector<DamagedCopy> copies;
};

Noted& noted() {
  static Noted n;
  return n;
}

}  // namespace

void note_damaged_copy(std::filesystem::path file, std::filesystem::path copy) {
  Noted& n = noted();
  std::lock_guard l(n.mutex);
  n.copies.push_back({std::move(file), std::move(copy)});
}

std::vector<DamagedCopy> take_damaged_copies() {
  Noted& n = noted();
  std::lock_guard l(n.mutex);
  // The list is emptied under the same lock, so each note is handed out once.
  return std::exchange(n.copies, {});
}

AppResult<std::string> keep_damaged_copy(const Folder& dir, std::string_view file) {
  // If settings.1.bak exists, settings.json becomes settings.2.bak.
  const std::string copy = numbered_copy_name(std::filesystem::path(file), [&](const std::string& n) { return dir.exists(n); });
  if (auto moved = dir.rename(file, copy); !moved) return fail(moved.error());
  // Reached only when the rename reported success.
  note_damaged_copy(dir.full(file), dir.full(copy));
  return copy;
}

}  // namespace tamsel::fs
