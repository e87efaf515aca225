// The managed states: single objects created once at start-up and handed to the commands
// that declare them. Their owners fill in the behaviour; here they are the shared slots.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "assistant/assistant.h"
#include "news/news.h"
#include "project/watcher.h"
#include "sys/inotify_notifier.h"

namespace tamsel::app {

// The active project watcher, replaced by each watch and emptied by stop.
using WatcherState = project::WatcherState;

// The local model runtime. While no local server runs, stopping does nothing.
struct LocalAiState {
  std::mutex runtime_mutex;
  // Ends the running local server; empty while none runs.
  std::function<void()> stop_server;
  // Takes the running server out of the state (leaving none) and stops it.
  void stop_running_server();
};

// The async mutex with one permit that serialises the news commands.
using NewsLock = news::NewsLock;

// The one cancel flag of every extraction run.
struct ExtractionCancel {
  std::atomic<bool> flag{false};
};

// The chat ids whose streams were asked to stop.
using ChatCancel = assistant::ChatCancel;

struct AppState {
  WatcherState watcher{sys::inotify_notifier_factory()};
  LocalAiState local_ai;
  NewsLock news_lock;
  ExtractionCancel extraction_cancel;
  ChatCancel chat_cancel;
};

}  // namespace tamsel::app
