// The managed states: single objects created once at start-up and handed to the commands
// that declare them. Their owners fill in the behaviour; here they are the shared slots.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace tamsel::app {

// The active project watcher, replaced by each watch and emptied by stop.
struct WatcherState {
  std::mutex mutex;
  // Stops and releases the active watcher; empty when none is active.
  std::function<void()> stop_active;
};

// The local model runtime. While no local server runs, stopping does nothing.
struct LocalAiState {
  std::mutex runtime_mutex;
  // Ends the running local server; empty while none runs.
  std::function<void()> stop_server;
  // Takes the running server out of the state (leaving none) and stops it.
  void stop_running_server();
};

// An async mutex with one permit that serialises the news commands.
class NewsLock {
 public:
  void lock();
  void unlock();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
};

// The one cancel flag of every extraction run.
struct ExtractionCancel {
  std::atomic<bool> flag{false};
};

// The chat ids whose streams were asked to stop.
struct ChatCancel {
  std::mutex mutex;
  std::set<std::string> ids;
};

struct AppState {
  WatcherState watcher;
  LocalAiState local_ai;
  NewsLock news_lock;
  ExtractionCancel extraction_cancel;
  ChatCancel chat_cancel;
};

}  // namespace tamsel::app
