// A local runtime in a temporary home: folders, a recording host, injectable machine.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/wait_until.h"
#include "core/json.h"
#include "local_ai/local_ai.h"
#include "support/temp_dir.h"

namespace tamsel::test {

namespace fsys = std::filesystem;

inline void write_file(const fsys::path& p, std::string_view data) {
  fsys::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << data;
}

inline std::string read_file(const fsys::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Records every event the runtime sends, as (name, compact JSON).
class RecordingHost {
 public:
  explicit RecordingHost(const fsys::path& root) {
    host.config_dir = [root]() -> AppResult<fsys::path> { return root / "config"; };
    host.local_data_dir = [root]() -> AppResult<fsys::path> { return root / "data"; };
    host.emit = [this](std::string_view e, const json::Value& v) {
      std::lock_guard l(m);
      events.emplace_back(std::string(e), json::write(v));
      cv.notify_all();
    };
  }
  std::vector<std::pair<std::string, std::string>> take() {
    std::lock_guard l(m);
    auto out = events;
    events.clear();
    return out;
  }
  std::vector<std::string> names() {
    std::lock_guard l(m);
    std::vector<std::string> out;
    for (auto& e : events) out.push_back(e.first);
    return out;
  }
  local_ai::LocalAiHost host;
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> events;
};

// A machine with fixed memory and disk; child liveness from the real waitpid unless told.
class FakeMachine : public sys::SystemInfo {
 public:
  uint64_t total_memory_bytes() override { return memory; }
  uint64_t free_disk_bytes(const fsys::path&) override {
    ++disk_reads;
    return free_disk;
  }
  sys::ChildStatus child_status(pid_t pid) override {
    if (forced_child) return *forced_child;
    return real.child_status(pid);
  }
  uint64_t memory = 32 * local_ai::kGiB;
  uint64_t free_disk = 100 * local_ai::kGiB;
  std::atomic<int> disk_reads{0};
  std::optional<sys::ChildStatus> forced_child;
  sys::LinuxSystemInfo real;
};


inline fsys::path support_dir() { return fsys::path(TAMSEL_SOURCE_DIR) / "tests" / "support"; }

// Deps for a state that finds the stand-in server on PATH only and reads this machine.
inline local_ai::LocalAiDeps test_deps(FakeMachine& machine) {
  local_ai::LocalAiDeps d;
  d.system = &machine;
  d.total_memory = [&machine] { return machine.memory; };
  d.free_disk = [&machine](const fsys::path& p) { return machine.free_disk_bytes(p); };
  d.lookup.executable = [] { return std::optional<fsys::path>(); };
  d.lookup.path_variable = [] { return std::optional<std::string>(support_dir().string()); };
  return d;
}

// The stand-in's log: one JSON value per line.
inline std::vector<json::Value> read_log(const fsys::path& p) {
  std::vector<json::Value> out;
  std::ifstream f(p);
  for (std::string line; std::getline(f, line);)
    if (auto v = json::parse(line)) out.push_back(std::move(*v));
  return out;
}

inline const json::Value* member(const json::Value& v, std::string_view key) {
  return v.is_object() ? v.find(key) : nullptr;
}

}  // namespace tamsel::test
