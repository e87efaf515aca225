// Collects what a notifier hands its handler, for tests that wait for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "project/watcher.h"

namespace tamsel::testing {

class NotifyRecorder {
 public:
  using Batches = std::vector<project::NotifyBatch>;

  // The handler keeps the recorded state alive by itself.
  project::NotifyHandler handler() {
    return [s = state_](const project::NotifyBatch& b) {
      std::lock_guard lock(s->mu);
      s->batches.push_back(b);
      s->cv.notify_all();
    };
  }

  // Waits until `done` holds for the batches seen so far, at most `limit`.
  bool wait_for(const std::function<bool(const Batches&)>& done,
                std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    std::unique_lock lock(state_->mu);
    return state_->cv.wait_for(lock, limit, [&] { return done(state_->batches); });
  }

  // Waits for an event of that kind text naming exactly these paths.
  bool wait_for_event(const std::string& kind, const std::vector<std::string>& paths) {
    return wait_for([&](const Batches& bs) { return has_event(bs, kind, paths); });
  }

  static bool has_event(const Batches& bs, const std::string& kind, const std::vector<std::string>& paths) {
    for (const auto& b : bs)
      for (const auto& e : b.events)
        if (project::kind_text(e.kind) == kind && e.paths == paths) return true;
    return false;
  }

  // How many handlers made here are still held (by notifiers or their threads).
  long handlers_held() const { return state_.use_count() - 1; }

  Batches batches() {
    std::lock_guard lock(state_->mu);
    return state_->batches;
  }

  // Every event seen so far, as "Kind paths..." lines.
  std::vector<std::string> event_lines() {
    std::vector<std::string> out;
    for (const auto& b : batches())
      for (const auto& e : b.events) {
        std::string line = project::kind_text(e.kind);
        for (const auto& p : e.paths) line += " " + p;
        out.push_back(line);
      }
    return out;
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    Batches batches;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tamsel::testing
