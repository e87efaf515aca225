// Runs a call that must not wait on a FIFO: should it wait, a writer opened on the FIFO
// long after (30 s) lets it go on, so that the test fails instead of hanging.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace tamsel::testing {

// Whether `call` came back by itself, without the rescuing writer on `fifo`.
inline bool returns_without_a_writer(const std::filesystem::path& fifo, const std::function<void()>& call) {
  std::atomic<bool> done{false}, rescued{false};
  std::thread rescuer([&] {
    for (int i = 0; i < 30000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (done) return;
    rescued = true;
    int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  });
  call();
  done = true;
  rescuer.join();
  return !rescued;
}

}  // namespace tamsel::testing
