// Runs a call that must not wait on a FIFO: should it wait, a writer opened on the FIFO
// long after (30 s) lets it go on, so that the test fails instead of hanging.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace tamsel::testing {

// Whether `call` came back by itself, without the rescuing writer on `fifo`.
inline bool returns_without_a_writer(const std::filesystem::path& fifo, const std::function<void()>& call) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::atomic<bool> rescued{false};
  std::thread rescuer([&] {
    {
      std::unique_lock lock(m);
      if (cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; })) return;
    }
    rescued = true;
    int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  });
  call();
  {
    std::lock_guard lock(m);
    done = true;
  }
  cv.notify_all();
  rescuer.join();
  return !rescued;
}

}  // namespace tamsel::testing
