// What the back end asks of the machine: total memory, free disk, whether a child
// process still runs. Behind an interface so that tests can stand in for the machine.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace tamsel::sys {

struct ChildStatus {
  enum class State {
    Running,  // still running
    Exited,   // ended now (reaped by this call); `text` says how
    Gone,     // no such child of this process (already reaped, or never ours)
  };
  State state = State::Gone;
  // "exit code: N" or "signal: N" when Exited.
  std::string text;
};

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  // Total physical memory in bytes (0 when the system does not say).
  virtual uint64_t total_memory_bytes() = 0;
  // Free bytes for an unprivileged user on the volume that holds `path`; 0 when the path
  // is on no readable volume.
  virtual uint64_t free_disk_bytes(const std::filesystem::path& path) = 0;
  // Looks at a child without waiting for it.
  virtual ChildStatus child_status(pid_t pid) = 0;
};

// sysinfo(2), statvfs(3), waitpid(WNOHANG).
class LinuxSystemInfo final : public SystemInfo {
 public:
  uint64_t total_memory_bytes() override;
  uint64_t free_disk_bytes(const std::filesystem::path& path) override;
  ChildStatus child_status(pid_t pid) override;
};

// The process's instance (a LinuxSystemInfo).
SystemInfo& system_info();

// The machine's total physical memory, read from system_info() once per process on first
// use and kept for the rest of the run.
uint64_t total_memory_bytes();

}  // namespace tamsel::sys
