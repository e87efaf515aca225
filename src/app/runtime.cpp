#include "app/runtime.h"

#include <system_error>
#include <thread>

namespace tamsel::app {

bool Runtime::spawn(std::function<void()> task) {
  try {
    std::thread(std::move(task)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace tamsel::app
