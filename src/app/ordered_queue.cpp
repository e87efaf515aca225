#include "app/ordered_queue.h"

#include <array>
#include <cstdio>
#include <exception>
#include <set>

#include "app/shell.h"

namespace tamsel::app {

// Who holds the front item: nobody (the queue is idle or between items), the worker, or the
// main thread (posted there and not run yet).
enum class Owner { None, Worker, Main };

struct OrderedQueue::State {
  explicit State(Shell& s) : shell(s) {}
  Shell& shell;
  mutable std::mutex m;
  std::condition_variable cv;
  std::deque<Item> items;
  Owner owner = Owner::None;
  bool flushed = false;
  bool stop = false;
  std::array<int, 8> pending{};  // per lane bit
  std::thread worker;
  uint64_t next_seq = 0;
  // The item running (taken from the front), while it runs.
  std::optional<Item> running;
  // The commands gone ahead and not run yet: the sequence number each was given.
  std::multiset<uint64_t> ahead;

  void count(Lanes l, int by) {
    for (int bit = 0; bit < 8; ++bit)
      if (l & (1u << bit)) pending[bit] += by;
  }
  // Takes the front item, runs it with the lock released, and counts it done.
  void run_front(std::unique_lock<std::mutex>& lock);
};

namespace {

void run_guarded(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[tamsel] a queued command failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[tamsel] a queued command failed\n");
  }
}

}  // namespace

void OrderedQueue::State::run_front(std::unique_lock<std::mutex>& lock) {
  running.emplace(std::move(items.front()));
  items.pop_front();
  std::function<void()> work = std::move(running->work);
  lock.unlock();
  run_guarded(work);
  lock.lock();
  count(running->lanes, -1);
  running.reset();
}

OrderedQueue::OrderedQueue(Shell& shell) : state_(std::make_shared<State>(shell)) {}

OrderedQueue::~OrderedQueue() {
  flush();
  std::unique_lock lock(state_->m);
  state_->stop = true;
  state_->cv.notify_all();
  lock.unlock();
  if (state_->worker.joinable()) state_->worker.join();
}

void OrderedQueue::run_on_worker(Lane lane, std::function<void()> work, std::shared_ptr<WriteClaim> claim) {
  push(Item{false, lanes(lane), std::move(work), std::move(claim)});
}

void OrderedQueue::run_on_main_after(Lanes of, std::function<void()> work, std::shared_ptr<WriteClaim> claim) {
  push(Item{true, of, std::move(work), std::move(claim)});
}

std::optional<std::vector<std::shared_ptr<WriteClaim>>> OrderedQueue::claims(Lanes of) const {
  std::lock_guard lock(state_->m);
  std::vector<std::shared_ptr<WriteClaim>> out;
  auto add = [&](const Item& item) {
    if (!(item.lanes & of)) return true;
    if (!item.claim) return false;
    out.push_back(item.claim);
    return true;
  };
  if (state_->running && !add(*state_->running)) return std::nullopt;
  for (const Item& item : state_->items)
    if (!add(item)) return std::nullopt;
  return out;
}

std::function<void()> OrderedQueue::go_ahead(Lanes of) {
  std::unique_lock lock(state_->m);
  const uint64_t seq = state_->next_seq++;
  state_->ahead.insert(seq);
  state_->count(of, +1);
  std::shared_ptr<State> state = state_;
  return [state, seq, of] {
    std::unique_lock lock(state->m);
    auto at = state->ahead.find(seq);
    if (at == state->ahead.end()) return;
    state->ahead.erase(at);
    state->count(of, -1);
    if (state->owner == Owner::None && !state->flushed) start_next(state, lock);
  };
}

namespace {
template <class State>
bool any_pending(const State& state, Lanes of) {
  std::lock_guard lock(state.m);
  for (int bit = 0; bit < 8; ++bit)
    if ((of & (1u << bit)) && state.pending[bit] > 0) return true;
  return false;
}
}  // namespace

bool OrderedQueue::pending(Lanes of) const { return any_pending(*state_, of); }

std::function<bool()> OrderedQueue::pending_probe(Lanes of) const {
  std::shared_ptr<const State> state = state_;
  return [state, of] { return any_pending(*state, of); };
}

void OrderedQueue::push(Item item) {
  std::unique_lock lock(state_->m);
  if (state_->flushed) {
    // The main loop has ended: nothing runs beside this thread any more.
    lock.unlock();
    run_guarded(item.work);
    return;
  }
  state_->count(item.lanes, +1);
  item.seq = state_->next_seq++;
  state_->items.push_back(std::move(item));
  if (state_->owner == Owner::None) start_next(state_, lock);
}

void OrderedQueue::start_next(const std::shared_ptr<State>& state, std::unique_lock<std::mutex>& lock) {
  // An item queued after a command that went ahead waits until that command has run.
  if (state->items.empty() || (!state->ahead.empty() && state->items.front().seq > *state->ahead.begin())) {
    state->owner = Owner::None;
    return;
  }
  if (state->items.front().on_main) {
    state->owner = Owner::Main;
    lock.unlock();
    state->shell.run_on_main([state] { run_main_items(state); });
    lock.lock();
    return;
  }
  state->owner = Owner::Worker;
  if (!state->worker.joinable()) state->worker = std::thread([state] { worker_loop(state); });
  state->cv.notify_all();
}

void OrderedQueue::run_main_items(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->m);
  // Main items in a row run here one after another; the first worker item hands over.
  while (state->owner == Owner::Main && !state->items.empty() && state->items.front().on_main)
    state->run_front(lock);
  if (state->owner == Owner::Main) start_next(state, lock);
}

void OrderedQueue::worker_loop(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->m);
  for (;;) {
    state->cv.wait(lock, [&] { return state->stop || state->owner == Owner::Worker; });
    if (state->owner != Owner::Worker) return;
    state->run_front(lock);
    if (state->flushed) {
      state->owner = Owner::None;
      state->cv.notify_all();
      continue;
    }
    start_next(state, lock);
    state->cv.notify_all();
  }
}

void OrderedQueue::flush() {
  std::unique_lock lock(state_->m);
  if (state_->flushed) return;
  state_->flushed = true;
  // The worker finishes the item it holds; a main item that was posted and never ran (the
  // loop ended first) is run here instead.
  state_->cv.wait(lock, [&] { return state_->owner != Owner::Worker; });
  state_->owner = Owner::None;
  while (!state_->items.empty()) state_->run_front(lock);
}

}  // namespace tamsel::app
