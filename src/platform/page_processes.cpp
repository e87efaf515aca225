#include "platform/page_processes.h"

#include <glib.h>
#include <unistd.h>

#include <cctype>
#include <string_view>
#include <system_error>

#include "sys/launcher.h"

namespace tamsel::platform {

namespace stdfs = std::filesystem;

bool lacks_gpu_render_node(const stdfs::path& dri) {
  std::error_code ec;
  for (stdfs::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return false;
  }
  return true;
}

bool software_renderer(const stdfs::path& dri, const char* always_software, const char* gallium_driver) {
  if (always_software) {
    std::string v(always_software);
    for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (v == "1" || v == "true" || v == "yes" || v == "y") return true;
  }
  if (gallium_driver) {
    std::string_view d(gallium_driver);
    if (d == "llvmpipe" || d == "softpipe") return true;
  }
  return lacks_gpu_render_node(dri);
}

stdfs::path running_program() {
  std::error_code ec;
  stdfs::path p = stdfs::read_symlink("/proc/self/exe", ec);
  // A program file replaced since the start reads "{path} (deleted)": that path is not
  // this program any more.
  if (ec || p.native().ends_with(" (deleted)") || !stdfs::is_regular_file(p, ec)) return {};
  return p;
}

namespace {
constexpr const char* kSwitch = sys::kAllocatorSwitch;
constexpr const char* kRestarted = sys::kAllocatorMarker;
}  // namespace

AllocatorStart allocator_start(const char* switch_value, const char* restarted_marker) {
  if (restarted_marker) return AllocatorStart::Restarted;
  if (switch_value) return AllocatorStart::AsIs;
  return AllocatorStart::Restart;
}

void start_with_system_allocator(char** argv) {
  switch (allocator_start(g_getenv(kSwitch), g_getenv(kRestarted))) {
    case AllocatorStart::AsIs:
      return;
    case AllocatorStart::Restarted:
      g_unsetenv(kSwitch);
      g_unsetenv(kRestarted);
      return;
    case AllocatorStart::Restart:
      g_setenv(kSwitch, "1", TRUE);
      g_setenv(kRestarted, "1", TRUE);
      // By its real path, so that the process keeps its name ("tamsel", not "exe") in ps,
      // pidof and the desktop's process lists; argv[0] stays as it was given.
      if (auto program = running_program(); !program.empty()) ::execv(program.c_str(), argv);
      ::execv("/proc/self/exe", argv);
      // Not restarted: the program goes on with the engine's own allocator.
      g_unsetenv(kSwitch);
      g_unsetenv(kRestarted);
      return;
  }
}

std::vector<std::pair<std::string, std::string>> PageProcessEnvironment::wanted(
    const stdfs::path& dri) {
  std::vector<std::pair<std::string, std::string>> vars;
  if (lacks_gpu_render_node(dri)) vars.emplace_back("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
  vars.emplace_back(kSwitch, "1");
  return vars;
}

void PageProcessEnvironment::apply(const std::vector<std::pair<std::string, std::string>>& variables) {
  for (const auto& [name, value] : variables) {
    if (g_getenv(name.c_str())) continue;
    g_setenv(name.c_str(), value.c_str(), TRUE);
    set_.push_back(name);
  }
}

void PageProcessEnvironment::restore() {
  for (const auto& name : set_) g_unsetenv(name.c_str());
  set_.clear();
}

}  // namespace tamsel::platform
