#include "core/damaged_copies.h"

#include <mutex>
#include <utility>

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
  return std::exchange(n.copies, {});
}

}  // namespace tamsel::fs
