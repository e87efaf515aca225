// The managed states: single objects created once with the application and reached by
// every command through its call (Call::state()). Their owners fill in the behaviour; here they are the shared slots.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "app/session.h"
#include "assistant/assistant.h"
#include "news/news.h"
#include "local_ai/local_ai.h"
#include "project/watcher.h"
#include "sys/inotify_notifier.h"

namespace tamsel::app {

// A project watcher, replaced by each watch and emptied by stop.
using WatcherState = project::WatcherState;

// The local model runtime: its status, the status last announced and the running server.
using LocalAiState = local_ai::LocalAiState;

// The lock that lets one news command run at a time, in the order they came.
using NewsLock = news::NewsLock;

// The one cancel flag of every extraction run.
struct ExtractionCancel {
  std::atomic<bool> flag{false};
};

// The chat ids whose streams were asked to stop.
using ChatCancel = assistant::ChatCancel;

struct AppState {
  // The notifier of the watcher of a path that is not a book (an open book makes its own).
  project::NotifierFactory notifier_factory = sys::inotify_notifier_factory();
  // The watcher of a path that is not a book (an open book holds its own).
  WatcherState watcher{notifier_factory};
  LocalAiState local_ai;
  NewsLock news_lock;
  ExtractionCancel extraction_cancel;
  ChatCancel chat_cancel;
  // What is held in memory of the open book.
  BookSession session;
};

}  // namespace tamsel::app
