// A wait for what another thread or process brings about: the condition is asked again
// and again, the thread yielding between asks, until it holds or the time is up, so that
// a test goes on the moment it holds.
#pragma once

#include <chrono>
#include <thread>

namespace tamsel::test {

// Whether `done` came to hold within `limit`.
template <class Pred>
bool wait_until(Pred done, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::yield();
  }
  return true;
}

}  // namespace tamsel::test
