// The debounce of the change notifier: changes wait until their path has been quiet for
// the debounce time, and are then taken oldest first. It holds no clock of its own: every
// call is given the time, so the notifier passes the steady clock and tests pass the times
// they choose.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "project/watcher.h"

namespace tamsel::sys {

// Changes waiting for their path to go quiet. Each path has its own queue; an event that
// repeats the queue's last one only renews the path's time.
class Debouncer {
 public:
  using Clock = std::chrono::steady_clock;
  using EventKind = project::EventKind;
  using NotifyEvent = project::NotifyEvent;

  struct Pending {
    NotifyEvent event;
    uint64_t seq = 0;
    uint32_t cookie = 0;  // an unmatched first half of a rename
    bool folder = false;
  };

  void add(NotifyEvent event, Clock::time_point now, uint32_t cookie = 0, bool folder = false) {
    std::string key = event.paths.empty() ? std::string() : event.paths.front();
    auto& q = queues_[key];
    q.last = now;
    if (cookie == 0 && !q.items.empty() && q.items.back().cookie == 0 && q.items.back().event == event) return;
    q.items.push_back({std::move(event), next_seq_++, cookie, folder});
    if (cookie != 0) cookies_[cookie] = key;
  }

  // Completes the pending first half of a rename with its second name. Gives the old
  // path, or nothing when no first half with that cookie is waiting.
  std::optional<std::string> pair(uint32_t cookie, const std::string& to, Clock::time_point now) {
    if (cookie == 0) return std::nullopt;
    auto c = cookies_.find(cookie);
    if (c == cookies_.end()) return std::nullopt;
    auto q = queues_.find(c->second);
    cookies_.erase(c);
    if (q == queues_.end()) return std::nullopt;
    for (auto& p : q->second.items) {
      if (p.cookie != cookie) continue;
      p.cookie = 0;
      std::string from = p.event.paths.front();
      p.event.kind = EventKind::modify_name(EventKind::Rename::Both);
      p.event.paths = {from, to};
      q->second.last = now;
      return from;
    }
    return std::nullopt;
  }

  // Takes every change whose path has been quiet for `quiet`, oldest first.
  std::vector<Pending> take_ready(Clock::time_point now, Clock::duration quiet) {
    std::vector<Pending> out;
    for (auto it = queues_.begin(); it != queues_.end();) {
      if (now - it->second.last >= quiet) {
        for (auto& p : it->second.items) {
          if (p.cookie != 0) cookies_.erase(p.cookie);
          out.push_back(std::move(p));
        }
        it = queues_.erase(it);
      } else {
        ++it;
      }
    }
    std::sort(out.begin(), out.end(), [](const Pending& a, const Pending& b) { return a.seq < b.seq; });
    return out;
  }

 private:
  struct Queue {
    std::vector<Pending> items;
    Clock::time_point last;
  };
  std::map<std::string, Queue> queues_;
  std::unordered_map<uint32_t, std::string> cookies_;
  uint64_t next_seq_ = 0;
};

}  // namespace tamsel::sys
