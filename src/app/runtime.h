// The shared run time of the asynchronous commands: every task is a detached thread of its
// own, since tasks may block for minutes on model services and must never wait for a free
// worker.
#pragma once

#include <functional>

namespace tamsel::app {

class Runtime {
 public:
  // Starts `task` on a new detached thread. Returns false, with nothing started, when the
  // thread cannot be created.
  bool spawn(std::function<void()> task);
};

}  // namespace tamsel::app
