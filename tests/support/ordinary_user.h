// Runs a check as an ordinary user meets it: as root, whom file modes do not bind, on a
// thread of its own with nobody's user and groups (the raw system calls change only the
// calling thread's credentials, not the process's); as anyone else, on this thread.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace tamsel::testing {

// False when nobody's credentials could not be taken; otherwise what `check` returned.
inline bool as_ordinary_user(const std::function<bool()>& check) {
  if (::geteuid() != 0) return check();
  bool out = false;
  std::thread([&] {
    constexpr long kNobody = 65534;
    if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, kNobody, kNobody, kNobody) != 0 ||
        ::syscall(SYS_setresuid, kNobody, kNobody, kNobody) != 0)
      return;
    out = check();
  }).join();
  return out;
}

}  // namespace tamsel::testing
