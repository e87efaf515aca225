// The monotonic clock of the parts that wait for time to pass (the close handshake's
// grace): the time now and an interruptible sleep. The program uses the steady clock;
// tests hand in a clock they move on themselves, so a wait that must not end yet is shown
// without sleeping through it.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

namespace tamsel::core {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;
  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  // Returns after `d` has passed on this clock, or sooner once `stop` is requested.
  virtual void sleep_for(Duration d, const std::stop_token& stop) = 0;
};

// std::chrono::steady_clock, with a sleep that a stop request ends at once.
std::shared_ptr<Clock> steady_clock();

}  // namespace tamsel::core
