/*
 * Supplies one shared monotonic clock whose sleeps each wait on their own local mutex and
 * condition variable.
 */
#include "core/clock.h"

#include <condition_variable>
#include <mutex>

namespace tamsel::core {
namespace {

class SteadyClock final : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(Duration d, const std::stop_token& stop) override {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // Nothing notifies cv and the predicate stays false, so only the timeout or a stop request
    // ends the wait.
    cv.wait_for(lock, stop, d, [] { return false; });
  }
};

}  // namespace

std::shared_ptr<Clock> steady_clock() {
  static const auto clock = std::make_shared<SteadyClock>();
  return clock;
}

}  // namespace tamsel::core
