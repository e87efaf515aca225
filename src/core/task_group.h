// The owner of the threads a part of the program starts for work that runs beside its
// caller (a streamed answer, a prune, an asynchronous command). Every thread it starts is
// kept and joined: by stop_and_join (a closing book, the end of the program) and by the
// destructor, so nothing it started can still run, or write anywhere, once it is gone.
//
// Work that may block for long (a network read, a wait for a child) takes the group's stop
// token and looks at it at each blocking point, so that a stop ends it promptly; the join
// itself can be bounded for work that cannot be told (see stop_and_join).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tamsel::core {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  // Asks every task to stop and waits for each.
  ~TaskGroup();

  // Starts `task` on a thread of its own, handing it the group's current stop token.
  // False, with nothing started, when the thread cannot be created or the group is being
  // destroyed.
  bool spawn(std::function<void(std::stop_token)> task);
  bool spawn(std::function<void()> task) {
    return spawn([t = std::move(task)](std::stop_token) { t(); });
  }

  // The token the tasks started from now on get; it reports a stop once stop_and_join runs.
  std::stop_token stop_token() const;

  // Asks the running tasks to stop and waits for them; later tasks get a fresh token, so
  // the group serves again afterwards (another book, the next test). With a bound, waits
  // at most that long and returns how many tasks were still running then (their threads
  // stay owned here and are joined by a later call or the destructor); without one, waits
  // for all and returns 0. A task calling this does not wait for itself.
  std::size_t stop_and_join(std::chrono::milliseconds bound = std::chrono::milliseconds::max());

  // Waits, without asking anything to stop, until every task has finished by itself.
  void join();

  // Tasks started and not yet finished.
  std::size_t running() const;

 private:
  struct Task {
    std::thread thread;
    bool done = false;
  };
  // Joins and drops the finished tasks; the caller holds mutex_.
  void reap_locked(std::unique_lock<std::mutex>& lock);
  // Waits (at most `bound`) until no task but the caller's own runs, then reaps; the tasks
  // still running.
  std::size_t wait_locked(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds bound);

  mutable std::mutex mutex_;
  std::condition_variable finished_;
  std::list<Task> tasks_;
  std::stop_source stop_;
  bool closed_ = false;
};

}  // namespace tamsel::core
