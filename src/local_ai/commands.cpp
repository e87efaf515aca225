// The five commands of the page and the status computation behind them.
#include <system_error>

#include "core/fs.h"
#include "local_ai/local_ai.h"
#include "local_ai/local_ai_internal.h"

namespace tamsel::local_ai {

namespace fsys = std::filesystem;

namespace {

// Computes what the page sees of the local model runtime and carries out its commands. A status
// starts as a copy of the shared slot in the state, and fresh facts from the settings, memory,
// disk, cache and held server are laid over it. The plain status command stores and announces that
// result, while the per-model one only returns it. Enabling, disabling and deleting stop the
// server and then change the slot through update_status.
struct Computed {
  LocalAiStatus result;
  LocalAiStatus current;  // the status slot as it was read
};

// Dead servers are reaped first, so a server whose process has ended does not count as held
// further down. A failure to load the settings or get the cache folder returns before the slot is
// read.
AppResult<Computed> compute(const LocalAiHost& host, LocalAiState& state, const std::optional<std::string>& model) {
  reap_dead_runtime(state);
  auto config = load_local_ai_config(host);
  if (!config) return fail(config.error());
  auto cache = local_ai_cache_dir(host);
  if (!cache) return fail(cache.error());
  const uint64_t memory = state.deps.total_memory();
  const uint64_t free_disk = state.deps.free_disk(*cache);
  const std::string id = model ? *model : config->selected_model;
  const fsys::path cache_dir = *cache;
  CachedTest cached = [&cache_dir](const LocalModelSpec& row) {
    return find_cached_model_file(cache_dir, row.repo).has_value();
  };
  const LocalModelSpec* recommended = resolve_local_model(default_local_model(), memory, free_disk, cached);
  const LocalModelSpec* resolved = resolve_local_model(id, memory, free_disk, cached);

  Computed c;
  {
    // The two locks are taken one after the other, never together, so the slot and the held server
    // may come from slightly different moments.
    std::lock_guard l(state.status_mutex);
    c.current = state.status;
  }
  bool held;
  {
    std::lock_guard l(state.runtime_mutex);
    held = state.runtime.has_value();
  }
  LocalAiStatus& r = c.result;
  // Starting from the slot keeps what is not worked out here, such as last_error, and for an
  // unchanged model also the port and download state.
  r = c.current;
  r.enabled = config->enabled;
  r.selected_model = id;
  r.recommended_model = recommended ? std::optional<std::string>(recommended->id) : std::nullopt;
  r.resolved_model = resolved ? std::optional<std::string>(resolved->id) : std::nullopt;
  r.cache_path = fs::path_text(cache_dir);
  r.hardware_ok = resolved != nullptr;
  // Cleared before the scan, so that a model which does not resolve cannot show the sizes of an
  // earlier one.
  r.resolved_model_cached = false;
  r.downloaded_bytes.reset();
  r.total_bytes.reset();
  r.resolved_model_size_bytes.reset();
  if (resolved) {
    ModelCacheScan scan = scan_model_cache(cache_dir, *resolved);
    r.resolved_model_cached = scan.cached;
    r.downloaded_bytes = scan.downloaded_bytes;
    r.total_bytes = scan.total_bytes;
    r.resolved_model_size_bytes = resolved->download_bytes;
  }
  // The port and download state in the slot belong to the model resolved there. If the slot holds
  // model A with a running server and the page asks about B, the answer for B is not running, no
  // port and "idle".
  const bool same_model = resolved && c.current.resolved_model && *c.current.resolved_model == resolved->id;
  r.running = same_model && held;
  if (!same_model) {
    r.port.reset();
    r.download_state = "idle";
  } else if (!held && (c.current.download_state == "error" || c.current.download_state == "running")) {
    // Both states are outdated once no server is held; "starting" and "downloading" stay, as a
    // start may still be under way.
    r.download_state = "idle";
  }
  return c;
}

}  // namespace

AppResult<LocalAiStatus> compute_local_ai_status(const LocalAiHost& host, LocalAiState& state,
                                                 const std::optional<std::string>& model) {
  auto c = compute(host, state, model);
  if (!c) return fail(c.error());
  return c->result;
}

LocalAiStatus mark_model_deleted(const LocalAiHost& host, LocalAiState& state, const fsys::path& cache) {
  return update_status(host, state, [&](LocalAiStatus& s) {
    s.running = false;
    s.port.reset();
    s.download_state = "idle";
    s.downloaded_bytes.reset();
    s.total_bytes.reset();
    s.cache_path = fs::path_text(cache);
  });
}

AppResult<LocalAiStatus> local_ai_status(const LocalAiHost& host, LocalAiState& state) {
  while (true) {
    // Called without status_mutex, because compute locks it itself and a std::mutex cannot be
    // locked twice by one thread.
    auto c = compute(host, state, std::nullopt);
    if (!c) return fail(c.error());
    LocalAiStatus copy;
    {
      std::lock_guard l(state.status_mutex);
      // A start may have moved the status on while this one was computed; storing the
      // computation then would undo its change, so it is made again.
      if (state.status != c->current) continue;
      state.status = c->result;
      copy = state.status;
    }
    // Announced from the copy after the lock is released, so status_mutex is not held while the
    // event goes out.
    publish_local_ai_status(host, state, copy);
    return copy;
  }
}

AppResult<LocalAiStatus> local_ai_model_status(const LocalAiHost& host, LocalAiState& state,
                                               const std::string& model) {
  return compute_local_ai_status(host, state, model);
}

AppResult<LocalAiStatus> enable_local_gemma(const LocalAiHost& host, LocalAiState& state,
                                            const std::optional<std::string>& model) {
  const std::string id = model ? *model : std::string(default_local_model());
  // Written before the server is stopped: if the write fails, the running server and the slot are
  // left as they were.
  if (auto w = write_local_ai_settings(host, LocalAiConfig{true, id}); !w) return fail(w.error());
  stop_local_runtime(state);
  update_status(host, state, [&](LocalAiStatus& s) {
    s.enabled = true;
    s.running = false;
    s.port.reset();
    s.selected_model = id;
    s.last_error.reset();
    s.download_state = "idle";
  });
  auto endpoint = ensure_local_runtime(host, state, id);
  if (endpoint) return local_ai_status(host, state);
  const std::string text = endpoint.error().display();
  if (host.emit) host.emit("local-ai-error", json::Value(text));
  // A failed start is still a successful reply: the caller gets a status with "error" and the
  // text, and the settings stay enabled.
  return update_status(host, state, [&](LocalAiStatus& s) {
    s.running = false;
    s.port.reset();
    s.last_error = text;
    s.download_state = "error";
  });
}

AppResult<LocalAiStatus> disable_local_gemma(const LocalAiHost& host, LocalAiState& state) {
  stop_local_runtime(state);
  auto config = load_local_ai_config(host);
  if (!config) return fail(config.error());
  // The selected model is carried over, so disabling does not reset the choice in the file.
  if (auto w = write_local_ai_settings(host, LocalAiConfig{false, config->selected_model}); !w)
    return fail(w.error());
  return update_status(host, state, [](LocalAiStatus& s) {
    s.enabled = false;
    s.running = false;
    s.port.reset();
    s.last_error.reset();
    s.download_state = "idle";
  });
}

// The server is stopped before its files are removed. The settings are not touched, so the enabled
// flag and selected model outlast the deletion.
AppResult<LocalAiStatus> delete_local_gemma_model(const LocalAiHost& host, LocalAiState& state,
                                                  const std::string&) {
  // Every model's files go: the model named by the page does not narrow what is deleted.
  stop_local_runtime(state);
  auto cache = local_ai_cache_dir(host);
  if (!cache) return fail(cache.error());
  std::error_code ec;
  if (fsys::exists(*cache, ec)) {
    fsys::remove_all(*cache, ec);
    if (ec) return fail(AppError::io_code(ec));
  }
  // The folder is made again empty, so the cache path put in the status exists; a folder already
  // there is no error.
  fsys::create_directories(*cache, ec);
  if (ec) return fail(AppError::io_code(ec));
  return mark_model_deleted(host, state, *cache);
}

}  // namespace tamsel::local_ai
