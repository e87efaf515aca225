/*
 * Checks how the config and data folders are worked out from environment variables, and what
 * LinuxSystemInfo reports on memory, disk space and child processes. The folder tests leave the
 * process environment alone: they pass the resolver an XdgEnvironment whose lookup reads a map.
 * The machine tests use the real system, a temporary folder and forked children, so they compare
 * sizes with bounds, not exact values.
 */
#include "sys/xdg.h"

#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "sys/system_info.h"

namespace tamsel::sys {
namespace {

XdgEnvironment env_of(std::map<std::string, std::string> vars) {
  XdgEnvironment env;
  // The lambda holds its own copy of the map, so the lookup stays valid after env_of returns. An
  // absent name gives nullopt, which keeps an unset variable apart from an empty one.
  env.variable = [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  return env;
}

TEST(XdgDirs, ResolveFromTheVariablesThenHome) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    // data is the expected result of both app_data_dir and app_local_data_dir.
    std::string config, data;
  };
  const Case cases[] = {
      {"variables", {{"XDG_CONFIG_HOME", "/x/conf"}, {"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}},
       "/x/conf/com.tamsel.tamsel", "/x/data/com.tamsel.tamsel"},
      {"home defaults", {{"HOME", "/home/u"}}, "/home/u/.config/com.tamsel.tamsel",
       "/home/u/.local/share/com.tamsel.tamsel"},
      {"empty and relative variables are ignored", {{"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", "rel"}, {"HOME", "/h"}},
       "/h/.config/com.tamsel.tamsel", "/h/.local/share/com.tamsel.tamsel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = env_of(c.vars);
    auto config = app_config_dir(env);
    auto data = app_data_dir(env);
    auto local = app_local_data_dir(env);
    ASSERT_TRUE(config && data && local);
    EXPECT_EQ(config->string(), c.config);
    EXPECT_EQ(data->string(), c.data);
    EXPECT_EQ(local->string(), c.data);
  }
}

TEST(XdgDirs, NothingToResolveIsAnOtherError) {
  // A relative HOME is no base either, so with an empty XDG_CONFIG_HOME nothing is left to fall
  // back on.
  auto env = env_of({{"HOME", "relative/home"}, {"XDG_CONFIG_HOME", ""}});
  auto config = app_config_dir(env);
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().display(),
            "other: could not resolve app config dir: neither XDG_CONFIG_HOME nor HOME is an absolute path");
  auto data = app_data_dir(env);
  ASSERT_FALSE(data.has_value());
  EXPECT_EQ(data.error().text(), "could not resolve app data dir: neither XDG_DATA_HOME nor HOME is an absolute path");
  auto local = app_local_data_dir(env);
  ASSERT_FALSE(local.has_value());
  EXPECT_EQ(local.error().text(),
            "could not resolve app local data dir: neither XDG_DATA_HOME nor HOME is an absolute path");
}

TEST(SystemInfo, ReadsTheMachine) {
  LinuxSystemInfo info;
  EXPECT_GT(info.total_memory_bytes(), 64ull << 20);
  testing::TempDir dir;
  EXPECT_GT(info.free_disk_bytes(dir.path()), 0u);
  // A path that does not exist reads as 0 bytes free, not as an error.
  EXPECT_EQ(info.free_disk_bytes(dir.path() / "missing" / "deeper"), 0u);
}

TEST(SystemInfo, ChildStatusWithoutWaiting) {
  LinuxSystemInfo info;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t running = ::fork();
  // The child closes its copy of the write end: while that stayed open, read would not see end of
  // file and the child would not exit.
  if (running == 0) {
    ::close(pipe_fds[1]);
    char c;
    [[maybe_unused]] auto n = ::read(pipe_fds[0], &c, 1);  // until the parent lets go
    ::_exit(3);
  }
  ::close(pipe_fds[0]);
  EXPECT_EQ(info.child_status(running).state, ChildStatus::State::Running);
  ::close(pipe_fds[1]);
  ChildStatus ended;
  // The exit takes a moment to show, so poll up to 300 times 10 ms, about 3 seconds.
  for (int i = 0; i < 300; ++i) {
    ended = info.child_status(running);
    if (ended.state != ChildStatus::State::Running) break;
    ::usleep(10000);
  }
  EXPECT_EQ(ended.state, ChildStatus::State::Exited);
  EXPECT_EQ(ended.text, "exit code: 3");
  // The end of a child is reported once; asking again for the same pid gives Gone.
  EXPECT_EQ(info.child_status(running).state, ChildStatus::State::Gone);

  pid_t killed = ::fork();
  if (killed == 0) {
    ::pause();
    ::_exit(0);
  }
  ::kill(killed, SIGKILL);
  for (int i = 0; i < 300; ++i) {
    ended = info.child_status(killed);
    if (ended.state != ChildStatus::State::Running) break;
    ::usleep(10000);
  }
  EXPECT_EQ(ended.text, "signal: 9");
}

}  // namespace
}  // namespace tamsel::sys
