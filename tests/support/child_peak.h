// Runs a piece of work in a forked child and reports what it returned and the child's
// peak resident memory (VmHWM), so that a memory bound is measured on a process of its
// own and a blow-up cannot take the test program down with it.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

namespace tamsel::testing {

struct ChildOutcome {
  bool finished = false;   // the child wrote its answer and exited
  std::string text;        // what the work returned
  uint64_t peak_kib = 0;   // VmHWM of the child at its end
};

// The work runs under an address-space limit of `limit_bytes` (a runaway allocation then
// fails in the child instead of swapping the machine).
inline ChildOutcome run_in_child(const std::function<std::string()>& work,
                                 uint64_t limit_bytes = uint64_t{4} << 30) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    ::close(fds[0]);
    rlimit lim{limit_bytes, limit_bytes};
    ::setrlimit(RLIMIT_AS, &lim);
    std::string text = work();
    uint64_t peak = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmHWM:", 0) == 0) peak = std::stoull(line.substr(6));
    std::string out = std::to_string(peak) + "\n" + text;
    const char* p = out.data();
    std::size_t left = out.size();
    while (left > 0) {
      ssize_t n = ::write(fds[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ChildOutcome outcome;
  std::size_t nl = got.find('\n');
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || nl == std::string::npos) return outcome;
  outcome.finished = true;
  outcome.peak_kib = std::stoull(got.substr(0, nl));
  outcome.text = got.substr(nl + 1);
  return outcome;
}

}  // namespace tamsel::testing
