// A clock that moves only when the test says so. A sleeper wakes when the test has moved
// the clock past its wake time (or a stop is requested); advance() marks the sleepers it
// wakes before it returns, so asleep() never counts one that is already on its way.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>

#include "core/clock.h"

namespace tamsel::test {

class ManualClock final : public core::Clock {
 public:
  TimePoint now() override {
    std::lock_guard lock(m_);
    return now_;
  }
  void sleep_for(Duration d, const std::stop_token& stop) override {
    std::unique_lock lock(m_);
    if (d <= Duration::zero() || stop.stop_requested()) return;
    auto me = sleepers_.insert(sleepers_.end(), Sleeper{now_ + d, false});
    ++asleep_;
    cv_.wait(lock, stop, [&] { return me->woken; });
    if (!me->woken) --asleep_;
    sleepers_.erase(me);
  }
  // Moves the clock on and wakes every sleeper whose time has come.
  void advance(Duration d) {
    std::lock_guard lock(m_);
    now_ += d;
    for (Sleeper& s : sleepers_)
      if (!s.woken && s.until <= now_) {
        s.woken = true;
        --asleep_;
      }
    cv_.notify_all();
  }
  // Sleepers still waiting for their time.
  std::size_t asleep() {
    std::lock_guard lock(m_);
    return asleep_;
  }

 private:
  struct Sleeper {
    TimePoint until;
    bool woken;
  };
  std::mutex m_;
  std::condition_variable_any cv_;
  std::list<Sleeper> sleepers_;
  std::size_t asleep_ = 0;
  TimePoint now_{std::chrono::hours(1)};
};

}  // namespace tamsel::test
