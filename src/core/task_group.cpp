#include "core/task_group.h"

#include <system_error>
#include <utility>

namespace tamsel::core {

TaskGroup::~TaskGroup() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  stop_and_join();
}

bool TaskGroup::spawn(std::function<void(std::stop_token)> task) {
  std::unique_lock lock(mutex_);
  if (closed_) return false;
  reap_locked(lock);
  auto at = tasks_.emplace(tasks_.end());
  Task* self = &*at;
  try {
    // The thread cannot finish before it is stored: its last step takes the lock held here.
    at->thread = std::thread([this, self, token = stop_.get_token(), task = std::move(task)]() mutable {
      task(std::move(token));
      // The work and everything it holds go before the task counts as done, so that a
      // joiner never sees it finished while its captures are still being destroyed.
      task = nullptr;
      std::lock_guard done(mutex_);
      self->done = true;
      finished_.notify_all();
    });
  } catch (const std::system_error&) {
    tasks_.erase(at);
    return false;
  }
  return true;
}

std::stop_token TaskGroup::stop_token() const {
  std::lock_guard lock(mutex_);
  return stop_.get_token();
}

std::size_t TaskGroup::stop_and_join(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  std::stop_source old = std::exchange(stop_, std::stop_source{});
  lock.unlock();
  old.request_stop();
  lock.lock();
  return wait_locked(lock, bound);
}

void TaskGroup::join() {
  std::unique_lock lock(mutex_);
  wait_locked(lock, std::chrono::milliseconds::max());
}

std::size_t TaskGroup::wait_locked(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds bound) {
  const auto me = std::this_thread::get_id();
  auto left = [&] {
    std::size_t n = 0;
    for (const Task& t : tasks_)
      if (!t.done && t.thread.get_id() != me) ++n;
    return n;
  };
  if (bound == std::chrono::milliseconds::max()) {
    finished_.wait(lock, [&] { return left() == 0; });
  } else {
    finished_.wait_for(lock, bound, [&] { return left() == 0; });
  }
  reap_locked(lock);
  return left();
}

std::size_t TaskGroup::running() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const Task& t : tasks_)
    if (!t.done) ++n;
  return n;
}

void TaskGroup::reap_locked(std::unique_lock<std::mutex>&) {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done) {
      // A finished task only has its thread's exit left, which takes no lock.
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace tamsel::core
