// The local model runtime: a llama-server child process on 127.0.0.1 that serves one of
// four Gemma models. The catalogue and its choice by memory and disk, the settings file
// "local-ai.json", the model cache, the status shown to the page, the start of the server
// and its readiness, the server's output log, and the five commands of the page.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/app_error.h"
#include "core/json.h"
#include "core/unique_fd.h"
#include "models/models.h"
#include "sys/listening_socket.h"
#include "sys/system_info.h"

namespace tamsel::local_ai {

inline constexpr uint64_t kGiB = 1073741824ull;

// --- Catalogue -------------------------------------------------------------------------

struct LocalModelSpec {
  std::string_view id;
  // The model repository the server fetches from: "organisation/name".
  std::string_view repo;
  uint64_t min_ram_bytes;
  uint64_t min_free_disk_bytes;
  uint64_t download_bytes;
};

// The four rows, smallest first.
std::span<const LocalModelSpec> local_model_catalogue();
// The row of exactly that id; none for "gemma4-auto-local" and unknown ids.
const LocalModelSpec* local_model_spec(std::string_view id);
// "gemma4-auto-local": the automatic choice by hardware.
std::string_view default_local_model();

// Whether a row's weights are already in the model cache; such a row needs no free disk.
using CachedTest = std::function<bool(const LocalModelSpec&)>;
// The row to run for `id` on a machine with that memory and free disk, or none when it is
// unknown or does not fit. A row whose weights `cached` says are present skips its free
// disk minimum (its memory minimum stays); `cached` is asked only when the disk is short.
const LocalModelSpec* resolve_local_model(std::string_view id, uint64_t memory_bytes,
                                          uint64_t free_disk_bytes, const CachedTest& cached = {});

// --- Where things live -----------------------------------------------------------------

// What the runtime needs of the application around it: event emission to the page and
// the application's folders. The app builds one from its shell; tests record.
struct LocalAiHost {
  std::function<void(std::string_view event, const json::Value& payload)> emit;
  std::function<AppResult<std::filesystem::path>()> config_dir;
  std::function<AppResult<std::filesystem::path>()> local_data_dir;
};
// The host of the running program: the shell's emit and the XDG folders.
LocalAiHost make_host(std::function<void(std::string_view, const json::Value&)> emit);

// --- Settings file ---------------------------------------------------------------------

struct LocalAiConfig {
  bool enabled = false;
  std::string selected_model = "gemma4-auto-local";
  bool operator==(const LocalAiConfig&) const = default;
};

// <config>/local-ai.json, the folder created when missing.
AppResult<std::filesystem::path> local_ai_config_path(const LocalAiHost& host);
// The settings; defaults when the file is missing or blank. A file that does not parse
// (not UTF-8, not one object, a value of the wrong type, a repeated key, text after the
// object) is moved aside to local-ai.bak and the defaults are returned. A file that
// cannot be read is Io.
AppResult<LocalAiConfig> load_local_ai_config(const LocalAiHost& host);
// Writes the settings whole through "local-ai.json.tmp" (fsync, rename), pretty-printed.
AppResult<void> write_local_ai_settings(const LocalAiHost& host, const LocalAiConfig& config);

// --- Model cache -----------------------------------------------------------------------

// <local data>/local-ai/llama-cache, created on every call.
AppResult<std::filesystem::path> local_ai_cache_dir(const LocalAiHost& host);

// Free bytes of the volume that holds a path, one reading reused for 5 seconds per path.
class FreeDiskCache {
 public:
  uint64_t read(const std::filesystem::path& path, sys::SystemInfo& system,
                std::chrono::steady_clock::time_point now);

 private:
  std::mutex mutex_;
  std::optional<std::tuple<std::filesystem::path, std::chrono::steady_clock::time_point, uint64_t>> entry_;
};
// Through the process's one cache and the real machine; 0 when no volume holds the path.
uint64_t free_disk_bytes(const std::filesystem::path& path);

// The matching key of a text: "-" and "_" dropped, every other character lower-cased
// (full Unicode lower case); "Q4_K_M" gives "q4km".
std::string model_file_key(std::string_view text);
// "models--" and the repository with every "/" as "--".
std::string repo_folder_name(std::string_view repo);
// The model's weights file in the cache (a ".gguf" that is no projector), or none.
std::optional<std::filesystem::path> find_cached_model_file(const std::filesystem::path& cache,
                                                            std::string_view repo);

struct ModelCacheScan {
  std::optional<uint64_t> downloaded_bytes;
  bool cached = false;
  std::optional<uint64_t> total_bytes;
};
ModelCacheScan scan_model_cache(const std::filesystem::path& cache, const LocalModelSpec& row);

// --- Status ----------------------------------------------------------------------------

struct LocalAiStatus {
  bool enabled = false;
  bool running = false;
  std::optional<std::string> selected_model = std::string("gemma4-auto-local");
  std::optional<std::string> resolved_model;
  std::optional<std::string> recommended_model;
  std::optional<uint16_t> port;
  // "idle", "downloading", "starting", "running" or "error".
  std::string download_state = "idle";
  std::optional<uint64_t> downloaded_bytes;
  std::optional<uint64_t> total_bytes;
  bool resolved_model_cached = false;
  std::optional<uint64_t> resolved_model_size_bytes;
  std::string cache_path;
  std::optional<std::string> last_error;
  bool hardware_ok = false;
  bool operator==(const LocalAiStatus&) const = default;
};

LocalAiStatus initial_local_ai_status();
// The reply body and event payload: the 14 keys in order, absent values as null.
json::Value local_ai_status_value(const LocalAiStatus& status);

// --- Server output ---------------------------------------------------------------------

// The last output lines of one server and its first fatal message, shared between the
// start-up and the threads that read the server's output.
class RuntimeLog {
 public:
  // `key`: the launch's key, written as "[key]" wherever the server's output holds it (as
  // is every other key the program holds).
  explicit RuntimeLog(std::string key = {});

  std::deque<std::string> recent_lines;
  std::optional<std::string> fatal_error;

 private:
  friend void record_runtime_output(RuntimeLog&, std::string_view);
  friend void set_runtime_error(RuntimeLog&, std::string);
  friend std::string runtime_output_tail(RuntimeLog&);
  friend std::optional<std::string> runtime_fatal_error(RuntimeLog&);
  friend void wait_for_runtime_readers(RuntimeLog&, std::chrono::milliseconds);
  friend class OutputReaders;
  std::mutex mutex_;
  std::condition_variable drained_;
  int open_readers_ = 0;
};

// Keeps every non-blank line of the bytes (invalid UTF-8 replaced, every key the program
// holds replaced by "[key]", trimmed, cut to 500 characters and "..."), at most the last 8.
void record_runtime_output(RuntimeLog& log, std::string_view bytes);
// Stores the first fatal message; later ones are dropped.
void set_runtime_error(RuntimeLog& log, std::string text);
// The kept lines joined with " | "; empty when there are none.
std::string runtime_output_tail(RuntimeLog& log);
std::optional<std::string> runtime_fatal_error(RuntimeLog& log);
// Waits until every reader of the log reached the end of its stream, or the time is up.
void wait_for_runtime_readers(RuntimeLog& log, std::chrono::milliseconds limit);

// --- The server process ----------------------------------------------------------------

// The threads that read one server's standard output and standard error into its log,
// owned by the server's handle: they end, and are joined, when the server is stopped.
class OutputReaders;

// One running server started by this process. Move-only; a server still held when its
// handle goes away is killed, and the readers of its output are stopped and joined.
class LocalRuntime {
 public:
  LocalRuntime(pid_t pid, std::string api_key, uint64_t launch);
  LocalRuntime(LocalRuntime&& o) noexcept;
  LocalRuntime& operator=(LocalRuntime&& o) noexcept;
  LocalRuntime(const LocalRuntime&) = delete;
  LocalRuntime& operator=(const LocalRuntime&) = delete;
  ~LocalRuntime();

  pid_t pid() const { return pid_; }
  // The random key of this launch, which the server requires as a Bearer token.
  const std::string& api_key() const { return api_key_; }
  // Tells one launch from another.
  uint64_t launch() const { return launch_; }
  // Whether waitpid already collected the process: its pid must never be signalled again.
  bool reaped() const { return reaped_; }
  void mark_reaped() { reaped_ = true; }
  // Reads the server's output from `fd` (taken over) into `log` on a thread this handle owns.
  void read_output(const std::shared_ptr<RuntimeLog>& log, UniqueFd fd);

 private:
  friend void kill_runtime_process(LocalRuntime&& runtime);
  void kill_and_wait();
  std::shared_ptr<OutputReaders> readers_;
  pid_t pid_ = -1;
  std::string api_key_;
  uint64_t launch_ = 0;
  bool reaped_ = false;
};

// SIGKILL (unless already reaped), then a blocking waitpid. Failures are ignored.
void kill_runtime_process(LocalRuntime&& runtime);

// --- Injectable parts of the machine ---------------------------------------------------

// One readiness probe: GET of `url` with "Authorization: Bearer <key>" over the one client
// of the wait. The reply's HTTP status, or none when no reply came (refused, reset, timed
// out).
using ReadinessProbe = std::function<std::optional<long>(const models::HttpClient& client, const std::string& url,
                                                         const std::string& bearer_key)>;
// The probe over the model client: its limits, the status of the head; the body is not read.
std::optional<long> http_readiness_probe(const models::HttpClient& client, const std::string& url,
                                         const std::string& bearer_key);

class LocalAiState;

// Where the server program is looked for.
struct RuntimeLookup {
  // The running executable; none when it cannot be had.
  std::function<std::optional<std::filesystem::path>()> executable;
  // The value of PATH; none when unset.
  std::function<std::optional<std::string>()> path_variable;
  static RuntimeLookup system();
};

AppResult<uint16_t> pick_free_port();

struct LocalAiDeps {
  // Child liveness (waitpid without waiting).
  sys::SystemInfo* system = &sys::system_info();
  std::function<uint64_t()> total_memory = [] { return sys::total_memory_bytes(); };
  std::function<uint64_t(const std::filesystem::path&)> free_disk = [](const std::filesystem::path& p) {
    return free_disk_bytes(p);
  };
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  // The pause between readiness rounds; when unset, a wait that a stop of the server or
  // the end of the state cuts short.
  std::function<void(std::chrono::milliseconds)> sleep;
  ReadinessProbe probe = http_readiness_probe;
  // The port of a launch (a free one, not reserved until the server binds it).
  std::function<AppResult<uint16_t>()> pick_port = [] { return pick_free_port(); };
  // Who listens on the launch's port where the server's connections arrive (127.0.0.1,
  // the server's --host): nothing is sent there until it is the server.
  std::function<sys::PortListener(uint16_t port, pid_t pid)> port_listener = [](uint16_t port, pid_t pid) {
    return sys::port_listener(INADDR_LOOPBACK, port, pid);
  };
  std::chrono::seconds cached_deadline{480};
  std::chrono::seconds download_deadline{3600};
  RuntimeLookup lookup = RuntimeLookup::system();
  // How long a failed start waits for the server's last output to be read.
  std::chrono::milliseconds output_drain{2000};
};

// --- The managed state -----------------------------------------------------------------

// The local runtime of the whole process: the current status, the status last announced,
// and the running server, each behind its own lock (status before runtime when both are
// held). Starts are serialised: one start runs at a time, and callers for the same model
// arriving meanwhile share its outcome.
class LocalAiState {
 public:
  explicit LocalAiState(LocalAiDeps deps = {});
  ~LocalAiState();
  LocalAiState(const LocalAiState&) = delete;
  LocalAiState& operator=(const LocalAiState&) = delete;

  LocalAiDeps deps;

  std::mutex status_mutex;
  LocalAiStatus status = initial_local_ai_status();
  std::mutex emitted_mutex;
  std::optional<LocalAiStatus> last_emitted;
  std::mutex runtime_mutex;
  std::optional<LocalRuntime> runtime;

  // The pause between readiness rounds (deps.sleep, or the interruptible default).
  void pause(std::chrono::milliseconds d);

 private:
  friend struct StartGate;
  friend void stop_local_runtime(LocalAiState& state);
  void wake_sleepers();

  std::mutex wake_mutex_;
  std::condition_variable wake_cv_;
  uint64_t wakes_ = 0;
  bool closing_ = false;

  struct Start;
  std::mutex start_mutex_;
  std::condition_variable start_cv_;
  std::shared_ptr<Start> start_;
  uint64_t stops_ = 0;  // under start_mutex_
};

// Announces the status as "local-ai-status" unless it equals the last one announced. The
// event is queued while the comparison's lock is held, so events keep that order.
void publish_local_ai_status(const LocalAiHost& host, LocalAiState& state, const LocalAiStatus& status);
// Sends the named event with the status as payload; a failure is ignored.
void emit_local_ai_event(const LocalAiHost& host, std::string_view event, const LocalAiStatus& status);
// Stops and forgets the held server; the status stays as it is.
void stop_local_runtime(LocalAiState& state);
// Stops the server, then announces running false and no port.
void restart_local_runtime(const LocalAiHost& host, LocalAiState& state);

// --- Start-up --------------------------------------------------------------------------

// The ready local server, as the model requests address it.
using LocalEndpoint = models::LocalEndpoint;

// Where and how a found server program is started.
struct RuntimeProgram {
  std::filesystem::path path;
  // Found in the running program's own folder or its binaries/ folder: the libraries
  // beside it are the server's.
  bool beside_program = false;
};
// The server program: "llama-server" beside the executable, then in the executable's
// folder /binaries and the executable's folder (each also as
// "llama-server-x86_64-unknown-linux-gnu"), then the absolute PATH folders. Never the
// working folder, never a relative PATH entry.
std::optional<RuntimeProgram> find_runtime_program(const RuntimeLookup& lookup);

std::vector<std::string> build_runtime_args(std::string_view repo,
                                            const std::optional<std::filesystem::path>& weights,
                                            uint32_t ctx_size);
AppResult<uint16_t> pick_free_port();

// Forgets and stops a held server whose process has ended.
void reap_dead_runtime(LocalAiState& state);
LocalAiStatus mark_runtime_stopped(const LocalAiHost& host, LocalAiState& state);
LocalAiStatus mark_runtime_starting(const LocalAiHost& host, LocalAiState& state);

struct LaunchValues {
  std::string selected_model;
  std::optional<std::string> recommended_model;
  std::string resolved_model;
  uint16_t port = 0;
  std::string cache_path;
  bool cached = false;
  ModelCacheScan scan;
  uint64_t size_bytes = 0;
};
LocalAiStatus set_launch_status(const LocalAiHost& host, LocalAiState& state, const LaunchValues& v);

struct StartedRuntime {
  LocalRuntime runtime;
  std::shared_ptr<RuntimeLog> log;
};
// Starts the server directly: its environment is this process's plus LLAMA_CACHE, a new
// random LLAMA_API_KEY, with a port LLAMA_ARG_HOST=127.0.0.1 and LLAMA_ARG_PORT, and for a
// program beside the running one its folder in front of LD_LIBRARY_PATH and PATH; its
// output is read to the end by two threads into the log.
AppResult<StartedRuntime> start_local_runtime(LocalAiState& state, const RuntimeProgram& program,
                                              const std::vector<std::string>& args,
                                              const std::filesystem::path& cache,
                                              std::optional<uint16_t> port = std::nullopt);
// The folder in front of a ":" list: "<folder>:<old>", or the folder alone when the old
// value is unset, empty or not UTF-8.
std::string prepend_to_list(const std::filesystem::path& folder, const std::optional<std::string>& old);

// Makes the server for `requested` ready ("gemma4-auto-local" stands for the selected
// model) and returns its endpoint. Blocks its thread while the model downloads and loads.
AppResult<LocalEndpoint> ensure_local_runtime(const LocalAiHost& host, LocalAiState& state,
                                              std::string_view requested);

// --- Commands --------------------------------------------------------------------------

// The status from the settings, the machine and the cache, for `model` or the selected
// one; nothing stored or announced.
AppResult<LocalAiStatus> compute_local_ai_status(const LocalAiHost& host, LocalAiState& state,
                                                 const std::optional<std::string>& model);
LocalAiStatus mark_model_deleted(const LocalAiHost& host, LocalAiState& state,
                                 const std::filesystem::path& cache);

AppResult<LocalAiStatus> local_ai_status(const LocalAiHost& host, LocalAiState& state);
AppResult<LocalAiStatus> local_ai_model_status(const LocalAiHost& host, LocalAiState& state,
                                               const std::string& model);
AppResult<LocalAiStatus> enable_local_gemma(const LocalAiHost& host, LocalAiState& state,
                                            const std::optional<std::string>& model);
AppResult<LocalAiStatus> disable_local_gemma(const LocalAiHost& host, LocalAiState& state);
AppResult<LocalAiStatus> delete_local_gemma_model(const LocalAiHost& host, LocalAiState& state,
                                                  const std::string& model);

}  // namespace tamsel::local_ai

namespace tamsel::json {

template <>
struct Record<local_ai::LocalAiConfig> {
  using C = local_ai::LocalAiConfig;
  static constexpr std::string_view name = "LocalAiConfig";
  static constexpr bool allow_seq = false;
  static constexpr auto fields = std::tuple{field("enabled", &C::enabled),
                                            field("selected_model", &C::selected_model)};
};

template <>
struct Record<local_ai::LocalAiStatus> {
  using S = local_ai::LocalAiStatus;
  static constexpr std::string_view name = "LocalAiStatus";
  static constexpr bool allow_seq = false;
  static constexpr auto fields = std::tuple{
      field("enabled", &S::enabled),
      field("running", &S::running),
      field("selected_model", &S::selected_model),
      field("resolved_model", &S::resolved_model),
      field("recommended_model", &S::recommended_model),
      field("port", &S::port),
      field("download_state", &S::download_state),
      field("downloaded_bytes", &S::downloaded_bytes),
      field("total_bytes", &S::total_bytes),
      field("resolved_model_cached", &S::resolved_model_cached),
      field("resolved_model_size_bytes", &S::resolved_model_size_bytes),
      field("cache_path", &S::cache_path),
      field("last_error", &S::last_error),
      field("hardware_ok", &S::hardware_ok),
  };
};

}  // namespace tamsel::json
