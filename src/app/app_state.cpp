#include "app/app_state.h"

namespace tamsel::app {

void NewsLock::lock() {
  std::unique_lock l(mutex_);
  cv_.wait(l, [&] { return !held_; });
  held_ = true;
}

void NewsLock::unlock() {
  {
    std::lock_guard l(mutex_);
    held_ = false;
  }
  cv_.notify_one();
}

}  // namespace tamsel::app
