// Finding and starting the server program, its environment, and the log of its output.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/fs.h"
#include "core/key_mask.h"
#include "core/unicode.h"
#include "local_ai/local_ai.h"
#include "local_ai/local_ai_internal.h"
#include "sys/child_process.h"
#include "sys/launcher.h"

namespace tamsel::local_ai {

namespace fsys = std::filesystem;

// --- RuntimeLog --------------------------------------------------------------------------

namespace {
constexpr std::size_t kKeptLines = 8;
constexpr std::size_t kLineChars = 500;
constexpr std::size_t kLongestPending = 64 * 1024;
constexpr std::size_t kLongestDrain = 1024 * 1024;
}  // namespace

RuntimeLog::RuntimeLog(std::string key) { keys::remember_key(key); }

void record_runtime_output(RuntimeLog& log, std::string_view bytes) {
  // No key leaves in a line of output (status, events, errors): the launch's own, nor one
  // of the services' keys that a server repeats.
  std::string text = keys::mask_keys(unicode::decode_lossy(bytes));
  std::lock_guard l(log.mutex_);
  std::string_view rest = text;
  while (true) {
    std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    line = unicode::trim(line);
    if (!line.empty()) {
      std::string kept(line);
      if (unicode::char_count(line) > kLineChars) kept = std::string(unicode::truncate_chars(line, kLineChars)) + "...";
      log.recent_lines.push_back(std::move(kept));
      while (log.recent_lines.size() > kKeptLines) log.recent_lines.pop_front();
    }
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
}

void set_runtime_error(RuntimeLog& log, std::string text) {
  std::lock_guard l(log.mutex_);
  if (!log.fatal_error) log.fatal_error = std::move(text);
}

std::string runtime_output_tail(RuntimeLog& log) {
  std::lock_guard l(log.mutex_);
  std::string out;
  for (const auto& line : log.recent_lines) {
    if (!out.empty()) out += " | ";
    out += line;
  }
  return out;
}

std::optional<std::string> runtime_fatal_error(RuntimeLog& log) {
  std::lock_guard l(log.mutex_);
  return log.fatal_error;
}

void wait_for_runtime_readers(RuntimeLog& log, std::chrono::milliseconds limit) {
  std::unique_lock l(log.mutex_);
  log.drained_.wait_for(l, limit, [&] { return log.open_readers_ == 0; });
}

// The threads that read one server's standard output and standard error. Each waits on
// its pipe and on the stop event together, so a stop ends it even while a process that
// inherited the pipe keeps it open.
class OutputReaders {
 public:
  OutputReaders() : stop_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  OutputReaders(const OutputReaders&) = delete;
  OutputReaders& operator=(const OutputReaders&) = delete;
  ~OutputReaders() {
    if (stop_fd_) {
      uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(stop_fd_.get(), &one, sizeof one);
    }
    for (auto& t : threads_) t.join();
  }

  void start(const std::shared_ptr<RuntimeLog>& log, UniqueFd fd) {
    {
      std::lock_guard l(log->mutex_);
      ++log->open_readers_;
    }
    try {
      threads_.emplace_back(
          [this, log, fd = std::move(fd)]() mutable { read_all(*log, std::move(fd), stop_fd_.get()); });
    } catch (const std::system_error&) {
      // Without a reader the pipe is closed (the thread's unstarted task held it): the
      // server then fails on its writes, which is better than blocking on a full pipe.
      done(*log);
    }
  }

 private:
  // Line by line to the end of the stream (or the stop); a line that is not UTF-8 is kept
  // with replacement characters and reading goes on. At the stop, what is already in the
  // pipe is still read: a server that ended on its own wrote its last words there before
  // it was reaped, and they belong in the log.
  static void read_all(RuntimeLog& log, UniqueFd pipe, int stop_fd) {
    const int fd = pipe.get();
    std::string pending;
    char buf[8192];
    auto take = [&](std::size_t n) {
      pending.append(buf, n);
      std::size_t start = 0, lf;
      while ((lf = pending.find('\n', start)) != std::string::npos) {
        std::string_view line(pending.data() + start, lf - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        record_runtime_output(log, line);
        start = lf + 1;
      }
      pending.erase(0, start);
      // Output that never ends its line (a progress bar redrawn with carriage returns)
      // is taken as a line of its own rather than held without bound.
      if (pending.size() > kLongestPending) {
        record_runtime_output(log, pending);
        pending.clear();
      }
    };
    while (true) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      int r = ::poll(fds, stop_fd >= 0 ? 2 : 1, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) break;
      if (stop_fd >= 0 && (fds[1].revents & POLLIN)) {
        drain(fd, buf, sizeof buf, take);
        break;
      }
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      take(static_cast<std::size_t>(n));
    }
    if (!pending.empty()) record_runtime_output(log, pending);
    pipe.reset();
    done(log);
  }
  // Whatever the pipe holds now, without waiting for more; bounded, since a process that
  // inherited the pipe may go on writing.
  template <class Take>
  static void drain(int fd, char* buf, std::size_t size, Take& take) {
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) return;
    for (std::size_t total = 0; total < kLongestDrain;) {
      ssize_t n = ::read(fd, buf, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      take(static_cast<std::size_t>(n));
      total += static_cast<std::size_t>(n);
    }
  }
  static void done(RuntimeLog& log) {
    {
      std::lock_guard l(log.mutex_);
      --log.open_readers_;
    }
    log.drained_.notify_all();
  }

  const UniqueFd stop_fd_;
  std::vector<std::thread> threads_;
};

void LocalRuntime::read_output(const std::shared_ptr<RuntimeLog>& log, UniqueFd fd) {
  if (!readers_) readers_ = std::make_shared<OutputReaders>();
  readers_->start(log, std::move(fd));
}

// --- Finding the program -----------------------------------------------------------------

RuntimeLookup RuntimeLookup::system() {
  RuntimeLookup l;
  l.executable = []() -> std::optional<fsys::path> {
    std::error_code ec;
    auto p = fsys::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    // The folder the user put the program in is the launcher's.
    return sys::launcher_of(p);
  };
  l.path_variable = []() -> std::optional<std::string> {
    const char* v = std::getenv("PATH");
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
  return l;
}

namespace {

constexpr std::string_view kProgramNames[] = {"llama-server", "llama-server-x86_64-unknown-linux-gnu"};

bool is_file(const fsys::path& p) {
  std::error_code ec;
  return fsys::is_regular_file(p, ec);
}

}  // namespace

std::optional<RuntimeProgram> find_runtime_program(const RuntimeLookup& lookup) {
  // Only folders the user chose by installing: the program's own and its binaries/ folder,
  // then the absolute entries of PATH. The working folder (a book from an archive, say)
  // and relative PATH entries, which name a folder by where the program was started, are
  // never looked in.
  if (lookup.executable) {
    if (auto exe = lookup.executable(); exe && exe->is_absolute() && exe->has_parent_path()) {
      const fsys::path exe_dir = exe->parent_path();
      // Beside the executable; a build's "deps" folder stands for the folder above it.
      fsys::path beside = exe_dir;
      if (beside.filename() == "deps") beside = beside.parent_path();
      if (is_file(beside / "llama-server")) return RuntimeProgram{beside / "llama-server", true};
      for (const fsys::path& folder : {exe_dir / "binaries", exe_dir})
        for (std::string_view name : kProgramNames)
          if (is_file(folder / name)) return RuntimeProgram{folder / name, true};
    }
  }
  if (lookup.path_variable) {
    if (auto path = lookup.path_variable()) {
      std::string_view rest = *path;
      while (true) {
        std::size_t colon = rest.find(':');
        const fsys::path dir(rest.substr(0, colon));
        if (dir.is_absolute() && is_file(dir / "llama-server")) return RuntimeProgram{dir / "llama-server", false};
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
      }
    }
  }
  return std::nullopt;
}

std::vector<std::string> build_runtime_args(std::string_view repo, const std::optional<fsys::path>& weights,
                                            uint32_t ctx_size) {
  std::vector<std::string> args;
  if (weights) {
    // The path's own bytes: a replaced character would name another file.
    args = {"--model", weights->native()};
  } else {
    args = {"-hf", std::string(repo), "--no-mmproj"};
  }
  // The host and port go through the environment: a command line is readable by every
  // user of the machine, and one who read the port could take it first.
  for (const char* a : {"--reasoning", "off", "--reasoning-format", "none"}) args.emplace_back(a);
  args.emplace_back("--ctx-size");
  args.push_back(std::to_string(ctx_size));
  args.emplace_back("--n-gpu-layers");
  args.emplace_back("999");
  return args;
}

AppResult<uint16_t> pick_free_port() {
  const UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int fd = sock.get();
  if (fd < 0) return fail(AppError::io_errno(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return fail(AppError::io_errno(errno));
  return ntohs(addr.sin_port);
}

std::string prepend_to_list(const fsys::path& folder, const std::optional<std::string>& old) {
  std::string out = folder.native();
  if (old && !old->empty() && unicode::is_valid_utf8(*old)) out += ":" + *old;
  return out;
}

namespace {

AppResult<std::string> random_key() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(AppError::io_errno(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 15]);
  }
  return key;
}

std::optional<std::string> env_value(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& e : env)
    if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=')
      return e.substr(name.size() + 1);
  return std::nullopt;
}

void set_env(std::vector<std::string>& env, std::string_view name, const std::string& value) {
  std::erase_if(env, [&](const std::string& e) {
    return e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=';
  });
  env.push_back(std::string(name) + "=" + value);
}

std::atomic<uint64_t> g_launches{0};

}  // namespace

AppResult<StartedRuntime> start_local_runtime(LocalAiState& state, const RuntimeProgram& program,
                                              const std::vector<std::string>& args, const fsys::path& cache,
                                              std::optional<uint16_t> port) {
  auto key = random_key();
  if (!key) return fail(key.error());
  // The log remembers the key: replies of the server that repeat it (an error body, say)
  // show "[key]".
  auto log = std::make_shared<RuntimeLog>(*key);
  sys::SpawnRequest request{program.path, args, sys::current_environment()};
  set_env(request.env, "LLAMA_CACHE", cache.native());
  // The server reads its API key from here; it never appears on the command line.
  set_env(request.env, "LLAMA_API_KEY", *key);
  if (port) {
    set_env(request.env, "LLAMA_ARG_HOST", "127.0.0.1");
    set_env(request.env, "LLAMA_ARG_PORT", std::to_string(*port));
  }
  // The libraries shipped with a bundled server; a folder of PATH adds none.
  if (program.beside_program && program.path.has_parent_path()) {
    const fsys::path folder = program.path.parent_path();
    set_env(request.env, "LD_LIBRARY_PATH", prepend_to_list(folder, env_value(request.env, "LD_LIBRARY_PATH")));
    set_env(request.env, "PATH", prepend_to_list(folder, env_value(request.env, "PATH")));
  }
  auto child = sys::spawn_piped_child(request);
  if (!child) return fail(child.error());
  LocalRuntime runtime(child->pid, std::move(*key), ++g_launches);
  sys::ChildStatus look = state.deps.system->child_status(child->pid);
  if (look.state != sys::ChildStatus::State::Running) {
    child->stdout_fd.reset();
    child->stderr_fd.reset();
    runtime.mark_reaped();
    if (look.state == sys::ChildStatus::State::Exited)
      return fail(AppError::other("llama-server exited before startup: " + look.text));
    return fail(AppError::io_errno(ECHILD));
  }
  runtime.read_output(log, std::move(child->stdout_fd));
  runtime.read_output(log, std::move(child->stderr_fd));
  return StartedRuntime{std::move(runtime), std::move(log)};
}

}  // namespace tamsel::local_ai
