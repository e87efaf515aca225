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

}  // namespace tamsel::app
