#include "app/app_state.h"

namespace tamsel::app {

void LocalAiState::stop_running_server() {
  std::function<void()> stop;
  {
    std::lock_guard lock(runtime_mutex);
    stop.swap(stop_server);
  }
  if (stop) stop();
}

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
