// The file queue: commands that write what the author must not lose (chapter texts, the
// day's statistics, the recent-projects list) run one after another on a worker thread of
// their own, so that a slow write and its sync never hold up the window's main thread. A
// command that could see what a queued write changes waits its turn behind it (on the main
// thread), so every command still sees the effects of all commands sent before it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/write_claim.h"

namespace tamsel::app {

class Shell;

// What a queued write belongs to; a command that waits names the lanes it waits for.
enum class Lane : uint8_t {
  Files = 1,     // chapter texts and their snapshots: every book command waits for them
  Registry = 2,  // the recent-projects list: only the registry commands wait for it
  // No queued write goes here: the commands of this lane read and change nothing that a
  // queued write or a book command changes (application settings, keys, the model
  // services, cancels, pure text work), so a slow chapter save never holds them up.
  Apart = 4,
  // A book's statistics: the commands that read or write them wait for it, and so does
  // every book command (the assistant's tools read them).
  Stats = 8,
};
using Lanes = uint8_t;
constexpr Lanes lanes(Lane lane) { return static_cast<Lanes>(lane); }

class OrderedQueue {
 public:
  explicit OrderedQueue(Shell& shell);
  OrderedQueue(const OrderedQueue&) = delete;
  OrderedQueue& operator=(const OrderedQueue&) = delete;
  // Runs what is still queued (see flush) before it goes.
  ~OrderedQueue();

  // Runs `work` on the worker thread after everything queued before it. `claim`, when
  // given, tells which chapters it may still write (see WriteClaim); none: it may write
  // anything of its lane.
  void run_on_worker(Lane lane, std::function<void()> work, std::shared_ptr<WriteClaim> claim = nullptr);
  // Runs `work` on the main thread after everything queued before it; it counts as pending
  // on `of` (what it reads and writes) until it has run.
  void run_on_main_after(Lanes of, std::function<void()> work, std::shared_ptr<WriteClaim> claim = nullptr);
  // Whether any queued or running item belongs to one of `of`.
  bool pending(Lanes of) const;
  // The claims of the queued and running items of `of`; nothing when one of them may
  // write anything.
  std::optional<std::vector<std::shared_ptr<WriteClaim>>> claims(Lanes of) const;
  // A command that goes ahead of the queued items (it waits only for some of them):
  // from now until the function returned is called (once, when it has run) it counts as
  // pending on `of`, claims nothing, and no item queued after this call starts before it.
  std::function<void()> go_ahead(Lanes of);
  // The same question, asked by a thread that may outlive the queue's owner.
  std::function<bool()> pending_probe(Lanes of) const;
  // At exit, after the main loop has ended: waits for the item the worker is running, then
  // runs everything still queued on the calling thread, in order. Later items run at once
  // on the calling thread.
  void flush();

 private:
  struct Item {
    bool on_main;
    Lanes lanes;
    std::function<void()> work;
    std::shared_ptr<WriteClaim> claim;
    uint64_t seq = 0;
  };
  struct State;
  void push(Item item);
  static void start_next(const std::shared_ptr<State>& state, std::unique_lock<std::mutex>& lock);
  static void run_main_items(const std::shared_ptr<State>& state);
  static void worker_loop(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace tamsel::app
