/*
 * Answers questions about memory, disk and children through system calls, turning failures into 0
 * or Gone. The free total_memory_bytes keeps its first answer, even a 0.
 */
#include "sys/system_info.h"

#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>

#include <cerrno>

namespace tamsel::sys {

uint64_t LinuxSystemInfo::total_memory_bytes() {
  struct sysinfo si {};
  if (::sysinfo(&si) != 0) return 0;
  // totalram counts units of mem_unit bytes: 1000 units of 4096 are 4096000 bytes.
  return static_cast<uint64_t>(si.totalram) * (si.mem_unit == 0 ? 1 : si.mem_unit);
}

uint64_t LinuxSystemInfo::free_disk_bytes(const std::filesystem::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return 0;
  // Widened before multiplying, so the product is taken in 64 bits.
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

ChildStatus LinuxSystemInfo::child_status(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return {ChildStatus::State::Running, {}};
  if (r < 0) return {ChildStatus::State::Gone, {}};
  // waitpid has reaped the child here, so its status is told once; asking again normally gives
  // Gone.
  if (WIFEXITED(status)) return {ChildStatus::State::Exited, "exit code: " + std::to_string(WEXITSTATUS(status))};
  if (WIFSIGNALED(status)) return {ChildStatus::State::Exited, "signal: " + std::to_string(WTERMSIG(status))};
  return {ChildStatus::State::Running, {}};  // stopped or continued: still there
}

SystemInfo& system_info() {
  static LinuxSystemInfo instance;
  return instance;
}

uint64_t total_memory_bytes() {
  static const uint64_t bytes = system_info().total_memory_bytes();
  return bytes;
}

}  // namespace tamsel::sys
