// Making the local server ready: settings and machine checks, the launch, the readiness
// wait, and the serialisation of overlapping starts.
#include "core/fs.h"
#include "local_ai/local_ai.h"
#include "local_ai/local_ai_internal.h"

namespace tamsel::local_ai {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Turns a request for a local model into the address and key of a server that answers.
// ensure_local_runtime makes a Plan from the settings, memory and disk, then passes StartGate so
// that one start runs at a time; start_steps reuses the held server or launches one and polls it
// in wait_until_ready. Status changes go through update_status, which also announces them. The
// held server is guarded by runtime_mutex and the gate's fields by start_mutex_, and a launch
// number tells one server from its successor.
constexpr std::string_view kMissingRuntime =
    "Tamsel is missing its bundled Local Gemma runtime. Developers: build llama.cpp's llama-server "
    "and put it, with its shared libraries, beside the tamsel executable, in binaries/ or on PATH "
    "before packaging.";

// The path is captured by value, so the returned test does not depend on the caller's argument
// staying alive.
CachedTest cached_in(const fsys::path& cache) {
  return [cache](const LocalModelSpec& row) { return find_cached_model_file(cache, row.repo).has_value(); };
}

// Compares the launch number as well as presence: a slot emptied or refilled by others must not
// pass for the server being waited on.
bool holds_launch(LocalAiState& state, uint64_t launch) {
  std::lock_guard l(state.runtime_mutex);
  return state.runtime && state.runtime->launch() == launch;
}

std::string with_tail(std::string text, const std::string& tail) {
  if (!tail.empty()) text += " Last runtime output: " + tail;
  return text;
}

// What one pass of ensure_local_runtime decided. The row is checked for null there, before
// start_steps and launch_values dereference it unchecked. Its id can differ from model_id, since
// the row is chosen by memory and disk too.
struct Plan {
  const LocalModelSpec* row;
  std::string model_id;  // the id asked for after the settings' selection stood in
  uint64_t memory;
  uint64_t free_disk;
  fsys::path cache;
};

// How a readiness wait ended without an error.
enum class WaitEnd { Ready, PortTaken };

// The readiness wait of one launch. Nothing goes to the port (no probe, so no key) until
// every listener there is the server's own socket; another program listening there ends
// the wait with PortTaken.
AppResult<WaitEnd> wait_until_ready(const LocalAiHost& host, LocalAiState& state, const Plan& plan, uint16_t port,
                                    bool cached, const std::string& key, uint64_t launch, pid_t pid,
                                    RuntimeLog& log) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/v1/models";
  // Without cached weights the wait has to cover the download as well, so it has a limit of its
  // own.
  const auto deadline = cached ? state.deps.cached_deadline : state.deps.download_deadline;
  // One client for every probe of this wait.
  auto client = models::model_http_client();
  if (!client) return fail(client.error());
  // Once true it stays true, and the listener is not looked up again for the rest of this wait.
  bool owned = false;
  const auto start = state.deps.now();
  auto elapsed = state.deps.now() - start;
  while (elapsed < deadline) {
    // Scanned on each round, so the byte counts in the status follow the download.
    ModelCacheScan scan = scan_model_cache(plan.cache, *plan.row);
    update_status(host, state, [&](LocalAiStatus& s) {
      s.downloaded_bytes = scan.downloaded_bytes;
      s.total_bytes = scan.total_bytes;
      s.resolved_model_cached = scan.cached;
      s.resolved_model_size_bytes = plan.row->download_bytes;
      // Moves only from "downloading" to "starting", so a state set by others is not overwritten
      // when the file is complete.
      if (scan.cached && s.download_state == "downloading") s.download_state = "starting";
    });
    // Before anything else: a server that could not bind a taken port ends soon after.
    if (!owned) {
      const sys::PortListener listener = state.deps.port_listener(port, pid);
      if (listener == sys::PortListener::Other) return WaitEnd::PortTaken;
      owned = listener == sys::PortListener::Owned;
    }
    // A fatal message in the log ends the wait at once, even while the process is still alive.
    if (auto fatal = runtime_fatal_error(log))
      return fail(AppError::other(with_tail(*fatal, runtime_output_tail(log))));
    // Must come before holds_launch: reaping is what empties the slot when the process has exited.
    // A stop from outside empties it too, and so ends this wait with the same error.
    reap_dead_runtime(state);
    if (!holds_launch(state, launch)) {
      // The server's last words may still be in its pipes.
      wait_for_runtime_readers(log, state.deps.output_drain);
      return fail(AppError::other(
          with_tail("Local Gemma runtime exited before it was ready.", runtime_output_tail(log))));
    }
    // No answer, or a status outside 200 to 299, only means not ready yet. A 503 leads to another
    // round, a 204 would end the wait.
    if (owned)
      if (auto code = state.deps.probe(*client, url, key); code && *code >= 200 && *code <= 299)
        return WaitEnd::Ready;
    elapsed = state.deps.now() - start;
    // The cast drops fractions: 9.9 s counts as 9 and pauses 500 ms, while from 10 s on the pause
    // is 2 s. wake_sleepers can cut it short, so a stop is noticed early, unless deps.sleep is set
    // and does the waiting.
    state.pause(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() < 10 ? 500ms : 2000ms);
    // Read again so that the pause itself counts against the deadline.
    elapsed = state.deps.now() - start;
  }
  return fail(AppError::other(with_tail(std::string("Timed out waiting for Local Gemma runtime to ") +
                                            (cached ? "load" : "download and load") +
                                            ". First launch can take a long time because the model "
                                            "weights are several GB.",
                                        runtime_output_tail(log))));
}

// A start that fails after its launch was announced leaves the status saying so.
void mark_start_failed(const LocalAiHost& host, LocalAiState& state, const AppError& error) {
  // Clearing the port also keeps reuse_held_runtime from handing out this address, as it needs a
  // port to match.
  update_status(host, state, [&](LocalAiStatus& s) {
    s.download_state = "error";
    s.last_error = error.display();
    s.running = false;
    s.port.reset();
  });
}

// The server already held when it serves this model; another held server is stopped.
std::optional<LocalEndpoint> reuse_held_runtime(const LocalAiHost& host, LocalAiState& state,
                                                const LocalModelSpec& row) {
  std::optional<uint16_t> port;
  std::optional<std::string> resolved;
  bool held = false;
  std::string held_key;
  {
    // Both locks are held together so that no change falls between reading the key, the port and
    // the model. Code that needs both must take status_mutex first, as here, or two threads could
    // deadlock.
    std::lock_guard s(state.status_mutex);
    {
      std::lock_guard r(state.runtime_mutex);
      held = state.runtime.has_value();
      if (held) held_key = state.runtime->api_key();
    }
    port = state.status.port;
    resolved = state.status.resolved_model;
  }
  // An unset resolved_model never equals row.id, so such a server is stopped below.
  if (held && port && resolved == row.id)
    return LocalEndpoint{"http://127.0.0.1:" + std::to_string(*port), std::string(row.id), held_key};
  if (held) {
    // Both calls take the mutexes themselves, which is why the block above ends first.
    stop_runtime_slot(state);
    mark_runtime_stopped(host, state);
  }
  return std::nullopt;
}

// What the status says of a launch on `port` as it is made.
LaunchValues launch_values(const Plan& plan, uint16_t port, bool cached) {
  const LocalModelSpec& row = *plan.row;
  const ModelCacheScan scan = scan_model_cache(plan.cache, row);
  LaunchValues launch;
  launch.selected_model = plan.model_id;
  // Resolved from the default model whatever was asked for, so it can differ from resolved_model.
  // With no fitting row the field keeps its initial value.
  if (const auto* rec =
          resolve_local_model(default_local_model(), plan.memory, plan.free_disk, cached_in(plan.cache)))
    launch.recommended_model = std::string(rec->id);
  launch.resolved_model = std::string(row.id);
  launch.port = port;
  launch.cache_path = fs::path_text(plan.cache);
  launch.cached = cached;
  launch.scan = scan;
  launch.size_bytes = row.download_bytes;
  return launch;
}

// The start proper, with no other start running.
AppResult<LocalEndpoint> start_steps(const LocalAiHost& host, LocalAiState& state, const Plan& plan) {
  const LocalModelSpec& row = *plan.row;
  // Reuse a server for this model that is already held.
  if (auto endpoint = reuse_held_runtime(host, state, row)) return *endpoint;

  auto program = find_runtime_program(state.deps.lookup);
  if (!program) return fail(AppError::invalid_argument(std::string(kMissingRuntime)));
  const auto weights = find_cached_model_file(plan.cache, row.repo);
  const bool cached = weights.has_value();
  // Exactly 16 GiB already gets the larger context of 16384; 12 GiB gets 8192.
  const uint32_t ctx = plan.memory >= 16 * kGiB ? 16384 : 8192;

  // A port another program took before the server bound it is left to that program: the
  // server is stopped and started again on a new port, three times at most.
  constexpr int kPortTries = 3;
  // The loop needs no end condition: a pass either returns or, on attempts 1 and 2 with a taken
  // port, continues.
  for (int attempt = 1;; ++attempt) {
    auto new_port = state.deps.pick_port();
    if (!new_port) return fail(new_port.error());
    const auto args = build_runtime_args(row.repo, weights, ctx);
    // The status carries the new port and a cleared error before the process exists; a failed
    // launch is then corrected by mark_start_failed.
    const LocalAiStatus announced = set_launch_status(host, state, launch_values(plan, *new_port, cached));
    emit_local_ai_event(host, "local-ai-download-progress", announced);

    auto started = start_local_runtime(state, *program, args, plan.cache, *new_port);
    if (!started) {
      mark_start_failed(host, state, started.error());
      return fail(started.error());
    }
    // Copied out before the runtime is moved into the slot. The shared log outlives the slot's
    // server, so its last output can still be quoted after a stop.
    const std::string key = started->runtime.api_key();
    const uint64_t id = started->runtime.launch();
    const pid_t pid = started->runtime.pid();
    std::shared_ptr<RuntimeLog> log = started->log;
    {
      // The slot must be filled before the wait, whose first round would otherwise find no launch
      // and report an exit.
      std::lock_guard r(state.runtime_mutex);
      state.runtime.emplace(std::move(started->runtime));
    }
    if (cached) mark_runtime_starting(host, state);

    auto ready = wait_until_ready(host, state, plan, *new_port, cached, key, id, pid, *log);
    if (ready && *ready == WaitEnd::PortTaken) {
      // PortTaken is a value and not an error, so it needs its own stop. The old process is killed
      // and waited for before the next port is picked.
      stop_runtime_slot(state);
      if (attempt < kPortTries) continue;
      // Turned into an error so that the failure path below serves this case too; its second stop
      // finds an empty slot and does nothing.
      ready = fail(AppError::other("Local Gemma runtime could not start: another program was listening on its port "
                                   "at each of " + std::to_string(kPortTries) + " tries."));
    }
    if (!ready) {
      stop_runtime_slot(state);
      mark_start_failed(host, state, ready.error());
      return fail(ready.error());
    }
    // Both byte counts take the row's size, so progress reads as complete whatever the last scan
    // found.
    update_status(host, state, [&](LocalAiStatus& s) {
      s.running = true;
      s.download_state = "running";
      s.downloaded_bytes = row.download_bytes;
      s.total_bytes = row.download_bytes;
      s.resolved_model_size_bytes = row.download_bytes;
      s.resolved_model_cached = true;
    });
    return LocalEndpoint{"http://127.0.0.1:" + std::to_string(*new_port), std::string(row.id), key};
  }
}

}  // namespace

// --- StartGate ---------------------------------------------------------------------------

StartGate::Entry StartGate::enter(LocalAiState& state, const std::string& model) {
  std::unique_lock l(state.start_mutex_);
  if (!state.start_) {
    auto own = std::make_shared<LocalAiState::Start>();
    own->model = model;
    own->stops_at_start = state.stops_;
    state.start_ = own;
    return {Turn::Own, std::nullopt, own};
  }
  // This copy keeps the Start alive after finish has cleared the slot, so its outcome can still be
  // read.
  auto running = state.start_;
  // With stops_ at 2 when the start began, a stop makes it 3; the counts differ and a later caller
  // takes the Retry path instead of sharing a doomed start.
  if (running->model == model && running->stops_at_start == state.stops_) {
    state.start_cv_.wait(l, [&] { return running->outcome.has_value(); });
    return {Turn::Joined, *running->outcome, nullptr};
  }
  // Comparing pointers is enough, even if a third caller has begun a new start by then: the held
  // copy keeps the old address from being used again.
  state.start_cv_.wait(l, [&] { return state.start_ != running; });
  return {Turn::Retry, std::nullopt, nullptr};
}

// Has to follow each Own entry, on failure too, because the waits in enter have no timeout.
// Storing the outcome and clearing the slot under one lock lets a single notify serve joined and
// retrying callers.
void StartGate::finish(LocalAiState& state, const std::shared_ptr<LocalAiState::Start>& start,
                       const AppResult<LocalEndpoint>& outcome) {
  {
    std::lock_guard l(state.start_mutex_);
    start->outcome = outcome;
    if (state.start_ == start) state.start_.reset();
  }
  state.start_cv_.notify_all();
}

// Affects only callers that enter later; those already joined still receive the running start's
// outcome.
void StartGate::note_stop(LocalAiState& state) {
  std::lock_guard l(state.start_mutex_);
  ++state.stops_;
}

// --- Operations --------------------------------------------------------------------------

void reap_dead_runtime(LocalAiState& state) {
  // Held to the end, so the process looked at is the one removed. The status is left alone here.
  std::lock_guard l(state.runtime_mutex);
  if (!state.runtime) return;
  sys::ChildStatus look = state.deps.system->child_status(state.runtime->pid());
  if (look.state == sys::ChildStatus::State::Running) return;
  // Exited: waitpid collected it just now. Gone: it is not our child any more. Either way
  // its pid must not be signalled.
  state.runtime->mark_reaped();
  // The reaped mark travels with the move, so kill_runtime_process sends no signal and only
  // releases the readers.
  LocalRuntime taken(std::move(*state.runtime));
  state.runtime.reset();
  kill_runtime_process(std::move(taken));
}

// Leaves download_state and resolved_model as they were.
LocalAiStatus mark_runtime_stopped(const LocalAiHost& host, LocalAiState& state) {
  return update_status(host, state, [](LocalAiStatus& s) {
    s.running = false;
    s.port.reset();
  });
}

LocalAiStatus mark_runtime_starting(const LocalAiHost& host, LocalAiState& state) {
  return update_status(host, state, [](LocalAiStatus& s) { s.download_state = "starting"; });
}

LocalAiStatus set_launch_status(const LocalAiHost& host, LocalAiState& state, const LaunchValues& v) {
  return update_status(host, state, [&](LocalAiStatus& s) {
    s.enabled = true;
    s.running = false;
    s.selected_model = v.selected_model;
    s.recommended_model = v.recommended_model;
    s.resolved_model = v.resolved_model;
    s.port = v.port;
    s.cache_path = v.cache_path;
    s.download_state = v.cached ? "starting" : "downloading";
    s.downloaded_bytes = v.scan.downloaded_bytes;
    s.total_bytes = v.scan.total_bytes;
    s.resolved_model_cached = v.cached || v.scan.cached;
    s.resolved_model_size_bytes = v.size_bytes;
    // An error from an earlier start must not show beside the new launch.
    s.last_error.reset();
    s.hardware_ok = true;
  });
}

AppResult<LocalEndpoint> ensure_local_runtime(const LocalAiHost& host, LocalAiState& state,
                                              std::string_view requested) {
  while (true) {
    // Comes first so that reuse_held_runtime is not offered a server that has already exited.
    reap_dead_runtime(state);
    auto config = load_local_ai_config(host);
    if (!config) return fail(config.error());
    if (!config->enabled)
      return fail(AppError::invalid_argument("Local Gemma is disabled. Open AI Settings to enable it."));
    auto cache = local_ai_cache_dir(host);
    if (!cache) return fail(cache.error());
    Plan plan;
    // The default id stands for the choice in the settings; any other id is taken as asked.
    plan.model_id = requested == default_local_model() ? config->selected_model : std::string(requested);
    plan.cache = *cache;
    plan.memory = state.deps.total_memory();
    plan.free_disk = state.deps.free_disk(plan.cache);
    plan.row = resolve_local_model(plan.model_id, plan.memory, plan.free_disk, cached_in(plan.cache));
    if (plan.row == nullptr)
      return fail(AppError::invalid_argument("This device does not have enough memory or free disk for Local Gemma."));

    // Keyed by the resolved row and not the requested name, so two names that resolve to one row
    // share a start.
    auto entry = StartGate::enter(state, std::string(plan.row->id));
    if (entry.turn == StartGate::Turn::Joined) return std::move(*entry.outcome);
    if (entry.turn == StartGate::Turn::Retry) continue;  // the settings may have changed meanwhile
    AppResult<LocalEndpoint> outcome = start_steps(host, state, plan);
    // Failures are passed on as well: joined callers get the same error without trying again.
    StartGate::finish(state, entry.own, outcome);
    return outcome;
  }
}

}  // namespace tamsel::local_ai
