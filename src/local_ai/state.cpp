// The status record, its announcement, the managed state and the stopping of a server.
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

#include "local_ai/local_ai.h"
#include "local_ai/local_ai_internal.h"

namespace tamsel::local_ai {

LocalAiStatus initial_local_ai_status() { return LocalAiStatus{}; }

json::Value local_ai_status_value(const LocalAiStatus& status) { return json::encode(status); }

void emit_local_ai_event(const LocalAiHost& host, std::string_view event, const LocalAiStatus& status) {
  if (host.emit) host.emit(event, local_ai_status_value(status));
}

void publish_local_ai_status(const LocalAiHost& host, LocalAiState& state, const LocalAiStatus& status) {
  std::lock_guard l(state.emitted_mutex);
  if (state.last_emitted && *state.last_emitted == status) return;
  state.last_emitted = status;
  // Queued under the lock: two announcements reach the page in the order of last_emitted,
  // so the page never keeps an older status that the comparison would not send again.
  emit_local_ai_event(host, "local-ai-status", status);
}

// --- LocalRuntime ------------------------------------------------------------------------

LocalRuntime::LocalRuntime(pid_t pid, std::string api_key, uint64_t launch)
    : pid_(pid), api_key_(std::move(api_key)), launch_(launch) {}

LocalRuntime::LocalRuntime(LocalRuntime&& o) noexcept
    : readers_(std::move(o.readers_)), pid_(o.pid_), api_key_(std::move(o.api_key_)), launch_(o.launch_),
      reaped_(o.reaped_) {
  o.pid_ = -1;
}

LocalRuntime& LocalRuntime::operator=(LocalRuntime&& o) noexcept {
  if (this != &o) {
    kill_and_wait();
    readers_ = std::move(o.readers_);
    pid_ = o.pid_;
    api_key_ = std::move(o.api_key_);
    launch_ = o.launch_;
    reaped_ = o.reaped_;
    o.pid_ = -1;
  }
  return *this;
}

LocalRuntime::~LocalRuntime() { kill_and_wait(); }

void LocalRuntime::kill_and_wait() {
  if (pid_ > 0) {
    // A reaped pid may already belong to another process: it is never signalled again.
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      int st;
      while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
    }
    pid_ = -1;
  }
  // The readers are told to stop and joined: nothing reads into the log afterwards.
  readers_.reset();
}

void kill_runtime_process(LocalRuntime&& runtime) {
  LocalRuntime taken(std::move(runtime));
  taken.kill_and_wait();
}

// --- LocalAiState ------------------------------------------------------------------------

LocalAiState::LocalAiState(LocalAiDeps d) : deps(std::move(d)) {}

LocalAiState::~LocalAiState() {
  {
    std::lock_guard l(wake_mutex_);
    closing_ = true;
  }
  wake_cv_.notify_all();
  std::optional<LocalRuntime> held;
  {
    std::lock_guard l(runtime_mutex);
    held.swap(runtime);
  }
  if (held) kill_runtime_process(std::move(*held));
}

void LocalAiState::pause(std::chrono::milliseconds d) {
  if (deps.sleep) return deps.sleep(d);
  std::unique_lock l(wake_mutex_);
  const uint64_t seen = wakes_;
  wake_cv_.wait_for(l, d, [&] { return closing_ || wakes_ != seen; });
}

void LocalAiState::wake_sleepers() {
  {
    std::lock_guard l(wake_mutex_);
    ++wakes_;
  }
  wake_cv_.notify_all();
}

void stop_runtime_slot(LocalAiState& state) {
  std::lock_guard l(state.runtime_mutex);
  if (state.runtime) {
    LocalRuntime taken(std::move(*state.runtime));
    state.runtime.reset();
    kill_runtime_process(std::move(taken));
  }
}

void stop_local_runtime(LocalAiState& state) {
  // A start under way when the server is stopped from outside is doomed: callers arriving
  // from now on run a start of their own instead of sharing its failure.
  StartGate::note_stop(state);
  stop_runtime_slot(state);
  state.wake_sleepers();
}

void restart_local_runtime(const LocalAiHost& host, LocalAiState& state) {
  stop_local_runtime(state);
  LocalAiStatus copy;
  {
    std::lock_guard l(state.status_mutex);
    state.status.running = false;
    state.status.port.reset();
    copy = state.status;
  }
  publish_local_ai_status(host, state, copy);
}

}  // namespace tamsel::local_ai
