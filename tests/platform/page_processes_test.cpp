// The environment the page's engine processes start with: CPU painting decided by the render
// nodes under the DRM folder, and every variable taken out again without touching the user's.
#include "platform/page_processes.h"

#include <gtest/gtest.h>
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
