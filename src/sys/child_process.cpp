#include "sys/child_process.h"
#include "core/unique_fd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

extern char** environ;

namespace tamsel::sys {
namespace {

// A descriptor number of at least 3, close-on-exec, so that dup2 onto 0, 1 and 2 in the
// child never overwrites a source that happens to sit there.
UniqueFd high_fd(int fd) {
  UniqueFd held(fd);
  if (fd < 0 || fd >= 3) return held;
  return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
  AppResult<void> open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(AppError::io_errno(errno));
    read = high_fd(fds[0]);
    write = high_fd(fds[1]);
    if (!read || !write) return fail(AppError::io_errno(errno));
    return {};
  }
};

void close_from(unsigned first, unsigned last) {
  if (first > last) return;
  if (::close_range(first, last, 0) == 0) return;
  long max = ::sysconf(_SC_OPEN_MAX);
  if (max < 0 || max > 65536) max = 65536;
  for (long fd = first; fd < max && static_cast<unsigned long>(fd) <= last; ++fd) ::close(static_cast<int>(fd));
}

[[noreturn]] void report_and_exit(int status_w, int err) {
  ssize_t ignored = ::write(status_w, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

// Runs in the forked child: only async-signal-safe calls until execve.
[[noreturn]] void exec_child(const char* program, char* const* argv, char* const* envp, int null_fd,
                             int out_w, int err_w, int status_w, pid_t parent) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, nullptr);
  auto report = [status_w](int err) { report_and_exit(status_w, err); };
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report(errno);
  // The parent may have ended between fork and prctl: then nobody would kill us.
  if (::getppid() != parent) ::_exit(127);
  if (::dup2(null_fd, 0) < 0 || ::dup2(out_w, 1) < 0 || ::dup2(err_w, 2) < 0) report(errno);
  const unsigned keep = static_cast<unsigned>(status_w);
  close_from(3, keep - 1);
  close_from(keep + 1, ~0U);
  ::execve(program, argv, envp);
  report_and_exit(status_w, errno);
}

AppResult<SpawnedChild> spawn_now(const SpawnRequest& request) {
  std::string program = request.program.native();
  std::vector<std::string> args;
  args.push_back(program);
  args.insert(args.end(), request.args.begin(), request.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = request.env;
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  UniqueFd null_fd = high_fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_fd) return fail(AppError::io_errno(errno));
  Pipe out, err, status;
  for (Pipe* p : {&out, &err, &status})
    if (auto r = p->open(); !r) return fail(r.error());
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0)
    exec_child(program.c_str(), argv.data(), envp.data(), null_fd.get(), out.write.get(), err.write.get(),
               status.write.get(), parent);
  int fork_errno = errno;
  // The child's ends are the child's alone now.
  null_fd.reset();
  out.write.reset();
  err.write.reset();
  status.write.reset();
  if (pid < 0) return fail(AppError::io_errno(fork_errno));
  // The status pipe closes on a successful execve; before that, a failing child writes
  // its errno into it.
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(status.read.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  status.read.reset();
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return fail(AppError::io_errno(child_errno));
  }
  return SpawnedChild{pid, std::move(out.read), std::move(err.read)};
}

// The one thread that forks. It is created on first use, kept here, and never ends, so the
// kernel's parent-death signal (which follows the thread that forked) fires only when the
// whole process goes.
class Spawner {
 public:
  AppResult<SpawnedChild> spawn(const SpawnRequest& request) {
    std::packaged_task<AppResult<SpawnedChild>()> job([&request] { return spawn_now(request); });
    auto result = job.get_future();
    {
      std::lock_guard l(mutex_);
      if (!started_) {
        try {
          thread_ = std::thread(&Spawner::loop, this);
        } catch (const std::system_error& e) {
          return fail(AppError::io_code(e.code()));
        }
        started_ = true;
      }
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
    return result.get();
  }

 private:
  void loop() {
    while (true) {
      std::packaged_task<AppResult<SpawnedChild>()> job;
      {
        std::unique_lock l(mutex_);
        cv_.wait(l, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::packaged_task<AppResult<SpawnedChild>()>> jobs_;
  bool started_ = false;
  std::thread thread_;
};

}  // namespace

AppResult<SpawnedChild> spawn_piped_child(const SpawnRequest& request) {
  // Never destroyed: its thread runs until the process ends (its children must not get
  // their parent-death signal before that).
  static Spawner* spawner = new Spawner;
  return spawner->spawn(request);
}

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

}  // namespace tamsel::sys
