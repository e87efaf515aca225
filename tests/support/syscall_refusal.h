// Runs a piece of work in a forked child in which one system call is answered with an
// error by a seccomp filter (as an older kernel or a file system would answer it), and
// tells whether the work said it went right.
#pragma once

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace tamsel::testing {

// From now on, in this process (a child: it cannot be undone), the system call `nr` is
// answered with the error `answer`. False when the filter could not be set up.
inline bool refuse_syscall_from_now(long nr, int answer) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(answer)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// The child's exit: 0 when `work` returned true, 1 when false, 3 when the filter could not
// be set up; -1 when the child did not exit.
inline int run_with_syscall_refused(long nr, int answer, const std::function<bool()>& work) {
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (!refuse_syscall_from_now(nr, answer)) ::_exit(3);
    ::_exit(work() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tamsel::testing
