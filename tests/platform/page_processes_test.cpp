// The environment the page's engine processes start with: CPU painting decided by the render
// nodes under the DRM folder, and every variable taken out again without touching the user's.
#include "platform/page_processes.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
using tamsel::platform::allocator_start;
using tamsel::platform::AllocatorStart;
using tamsel::platform::lacks_gpu_render_node;
using tamsel::platform::PageProcessEnvironment;

namespace {

struct Folder {
  fs::path path;
  Folder() {
    std::string t = (fs::temp_directory_path() / "tamsel-dri-XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~Folder() { fs::remove_all(path); }
  void add(const std::string& name) { std::ofstream(path / name).put('\n'); }
};

bool has(const std::vector<std::pair<std::string, std::string>>& vars, const std::string& name) {
  for (const auto& v : vars)
    if (v.first == name) return true;
  return false;
}

}  // namespace

TEST(PageProcesses, OnlyARenderNodeCountsAsAGpu) {
  struct Case {
    std::vector<std::string> entries;
    bool lacks;
  } cases[] = {
      {{}, true},
      {{"card0"}, true},  // a display controller alone draws nothing
      {{"card0", "by-path"}, true},
      {{"card0", "renderD128"}, false},
      {{"renderD129"}, false},
  };
  for (const auto& c : cases) {
    Folder dri;
    for (const auto& e : c.entries) dri.add(e);
    EXPECT_EQ(lacks_gpu_render_node(dri.path), c.lacks) << ::testing::PrintToString(c.entries);
    EXPECT_EQ(has(PageProcessEnvironment::wanted(dri.path), "WEBKIT_SKIA_ENABLE_CPU_RENDERING"),
              c.lacks);
    EXPECT_TRUE(has(PageProcessEnvironment::wanted(dri.path), "Malloc"));
  }
}

TEST(PageProcesses, ASoftwareRendererIsNoRenderNodeOrTheGlLibraryToldToDrawInSoftware) {
  Folder gpu;
  gpu.add("renderD128");
  Folder none;
  struct Case {
    const Folder* dri;
    const char* always_software;
    const char* gallium;
    bool software;
  } cases[] = {
      {&gpu, nullptr, nullptr, false},
      {&none, nullptr, nullptr, true},
      {&gpu, "1", nullptr, true},
      {&gpu, "true", nullptr, true},
      {&gpu, "Yes", nullptr, true},
      {&gpu, "0", nullptr, false},
      {&gpu, "false", nullptr, false},
      {&gpu, "", nullptr, false},
      {&gpu, nullptr, "llvmpipe", true},
      {&gpu, nullptr, "softpipe", true},
      {&gpu, nullptr, "radeonsi", false},
      {&none, "0", "iris", true},  // no render node: software whatever the variables say
  };
  for (const auto& c : cases)
    EXPECT_EQ(tamsel::platform::software_renderer(c.dri->path, c.always_software, c.gallium), c.software)
        << (c.dri == &gpu ? "render node" : "none") << " " << (c.always_software ? c.always_software : "-") << " "
        << (c.gallium ? c.gallium : "-");
}

TEST(PageProcesses, AMissingOrUnreadableFolderMeansNoGpu) {
  Folder parent;
  EXPECT_TRUE(lacks_gpu_render_node(parent.path / "dri"));
  parent.add("file");
  EXPECT_TRUE(lacks_gpu_render_node(parent.path / "file"));
}

TEST(PageProcesses, RestoreTakesOutOnlyWhatApplySet) {
  ::setenv("TAMSEL_TEST_USERS_OWN", "0", 1);
  ::unsetenv("TAMSEL_TEST_OURS");
  PageProcessEnvironment env;
  env.apply({{"TAMSEL_TEST_USERS_OWN", "1"}, {"TAMSEL_TEST_OURS", "1"}});
  EXPECT_STREQ(std::getenv("TAMSEL_TEST_USERS_OWN"), "0");  // the user's value holds
  EXPECT_STREQ(std::getenv("TAMSEL_TEST_OURS"), "1");
  env.restore();
  EXPECT_STREQ(std::getenv("TAMSEL_TEST_USERS_OWN"), "0");
  EXPECT_EQ(std::getenv("TAMSEL_TEST_OURS"), nullptr);
  env.restore();  // a second restore changes nothing
  EXPECT_STREQ(std::getenv("TAMSEL_TEST_USERS_OWN"), "0");
  ::unsetenv("TAMSEL_TEST_USERS_OWN");
}

TEST(PageProcesses, TheProgramRestartsOnceForTheSystemAllocator) {
  EXPECT_EQ(allocator_start(nullptr, nullptr), AllocatorStart::Restart);
  // The second start never restarts again, whatever the switch says.
  EXPECT_EQ(allocator_start("1", "1"), AllocatorStart::Restarted);
  EXPECT_EQ(allocator_start(nullptr, "1"), AllocatorStart::Restarted);
  // A switch the user set, to either value, is theirs.
  EXPECT_EQ(allocator_start("1", nullptr), AllocatorStart::AsIs);
  EXPECT_EQ(allocator_start("0", nullptr), AllocatorStart::AsIs);
}

// Started again for the allocator, the program keeps its own name: ps, pidof and the
// desktop's process lists find it by the name of its file, not as "exe". This test binary
// plays the program: a child restarts it into CommProbe.Report, which writes down the name
// and the first argument it runs under.
TEST(CommProbe, Report) {
  const char* out = std::getenv("TAMSEL_TEST_COMM_PROBE");
  if (!out) GTEST_SKIP() << "run by AllocatorRestart.KeepsTheProgramsName";
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  std::ifstream cmdline("/proc/self/cmdline");
  std::string first;
  std::getline(cmdline, first, '\0');
  std::ofstream(out) << name << "\n" << first << "\n";
}

TEST(AllocatorRestart, KeepsTheProgramsName) {
  fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path report = fs::temp_directory_path() / ("tamsel-comm-" + std::to_string(::getpid()));
  pid_t child = ::fork();
  if (child == 0) {
    ::unsetenv("Malloc");
    ::unsetenv("TAMSEL_RESTARTED_FOR_ALLOCATOR");
    ::setenv("TAMSEL_TEST_COMM_PROBE", report.c_str(), 1);
    std::string arg0 = "tamsel-as-started", filter = "--gtest_filter=CommProbe.Report";
    char* argv[] = {arg0.data(), filter.data(), nullptr};
    tamsel::platform::start_with_system_allocator(argv);
    ::_exit(99);  // not restarted
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(report);
  std::string name, first;
  std::getline(in, name);
  std::getline(in, first);
  fs::remove(report);
  // The kernel keeps the first 15 bytes of the name.
  EXPECT_EQ(name, self.filename().string().substr(0, 15));
  EXPECT_EQ(first, "tamsel-as-started");
  EXPECT_EQ(tamsel::platform::running_program(), self);
}
