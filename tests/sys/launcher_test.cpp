// The launcher `tamsel` in front of a stand-in program laid out as a copy of the program is
// (tamsel and libexec/tamsel in one folder): the program runs in the launcher's place, under
// the name tamsel, with the arguments as given and the allocator switch set unless the user
// set it; and the program finds its launcher again.
#include "sys/launcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
using tamsel::sys::launcher_of;
using tamsel::testing::TempDir;

extern char** environ;

namespace {

const fs::path kLauncher = fs::path(TAMSEL_BINARY_DIR) / "tamsel";
const fs::path kProbe = TAMSEL_LAUNCH_PROBE;

struct Exit {
  int status = -1;
  pid_t pid = -1;
  std::string errors;  // standard error
};

// Runs `file` with `args` (args[0] included) in this environment, with Malloc set to
// `malloc_switch` (or taken out), the restart mark taken out and `report` named for the probe.
Exit run(const fs::path& file, const std::vector<std::string>& args, std::optional<std::string> malloc_switch,
         const fs::path& report) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (v.starts_with("Malloc=") || v.starts_with("TAMSEL_RESTARTED_FOR_ALLOCATOR=") ||
        v.starts_with("TAMSEL_TEST_PROBE_REPORT="))
      continue;
    env.emplace_back(v);
  }
  if (malloc_switch) env.push_back("Malloc=" + *malloc_switch);
  env.push_back("TAMSEL_TEST_PROBE_REPORT=" + report.string());
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  Exit exit;
  exit.pid = ::fork();
  if (exit.pid == 0) {
    ::dup2(pipe_fds[1], STDERR_FILENO);
    ::execve(file.c_str(), argv.data(), envp.data());
    ::_exit(126);
  }
  ::close(pipe_fds[1]);
  char buf[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) exit.errors.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(exit.pid, &status, 0);
  exit.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return exit;
}

struct Report {
  pid_t pid = -1;
  std::string name, file;
  std::vector<std::string> args;
  std::string malloc_switch, mark;
};

Report read_report(const fs::path& path) {
  std::ifstream in(path);
  Report r;
  std::string line;
  std::getline(in, line);
  r.pid = std::stoi(line);
  std::getline(in, r.name);
  std::getline(in, r.file);
  std::getline(in, line);
  for (int i = 0, n = std::stoi(line); i < n; ++i) std::getline(in, r.args.emplace_back());
  std::getline(in, r.malloc_switch);
  std::getline(in, r.mark);
  return r;
}

// A copy of the program as it is laid out: the launcher, and the probe as libexec/tamsel.
void lay_out(const fs::path& folder, bool with_program = true) {
  fs::create_directories(folder);
  fs::copy_file(kLauncher, folder / "tamsel");
  if (!with_program) return;
  fs::create_directories(folder / "libexec");
  fs::copy_file(kProbe, folder / "libexec/tamsel");
}

}  // namespace

TEST(Launcher, RunsTheProgramInItsPlaceWithTheAllocatorSwitch) {
  struct Case {
    std::optional<std::string> users_switch;
    std::string seen_switch, seen_mark;
  } cases[] = {
      {std::nullopt, "1", "1"},  // set by the launcher, marked so the program takes it out again
      {"0", "0", "-"},           // the user's own, to either value, stays theirs
      {"1", "1", "-"},
  };
  TempDir tmp;
  lay_out(tmp.path() / "copy");
  const fs::path report = tmp.path() / "report";
  const std::vector<std::string> args = {"tamsel", "--automation", "two words", ""};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.users_switch.value_or("(unset)"));
    Exit exit = run(tmp.path() / "copy/tamsel", args, c.users_switch, report);
    ASSERT_EQ(exit.status, 0) << exit.errors;
    Report r = read_report(report);
    EXPECT_EQ(r.pid, exit.pid);  // the same process: no child left behind, one exit status
    EXPECT_EQ(r.name, "tamsel");
    EXPECT_EQ(fs::path(r.file), fs::canonical(tmp.path() / "copy/libexec/tamsel"));
    EXPECT_EQ(r.args, args);
    EXPECT_EQ(r.malloc_switch, c.seen_switch);
    EXPECT_EQ(r.mark, c.seen_mark);
    EXPECT_EQ(exit.errors, "");
  }
}

// An installed copy is started through a link in bin/: the program is found beside the
// linked file, and argv[0] stays what the user typed.
TEST(Launcher, ThroughALinkRunsTheProgramBesideTheLinkedFile) {
  TempDir tmp;
  lay_out(tmp.path() / "lib/tamsel");
  fs::create_directories(tmp.path() / "bin");
  fs::create_symlink(tmp.path() / "lib/tamsel/tamsel", tmp.path() / "bin/tamsel");
  const fs::path report = tmp.path() / "report";
  Exit exit = run(tmp.path() / "bin/tamsel", {"tamsel", "chapter.md"}, std::nullopt, report);
  ASSERT_EQ(exit.status, 0) << exit.errors;
  Report r = read_report(report);
  EXPECT_EQ(r.name, "tamsel");
  EXPECT_EQ(fs::path(r.file), fs::canonical(tmp.path() / "lib/tamsel/libexec/tamsel"));
  EXPECT_EQ(r.args, (std::vector<std::string>{"tamsel", "chapter.md"}));
  EXPECT_EQ(r.malloc_switch, "1");
}

TEST(Launcher, WithoutTheProgramSaysWhichFileIsMissing) {
  TempDir tmp;
  lay_out(tmp.path() / "copy", /*with_program=*/false);
  const fs::path report = tmp.path() / "report";
  Exit exit = run(tmp.path() / "copy/tamsel", {"tamsel"}, std::nullopt, report);
  EXPECT_EQ(exit.status, 127);
  EXPECT_FALSE(fs::exists(report));
  const std::string program = fs::canonical(tmp.path() / "copy").string() + "/libexec/tamsel";
  EXPECT_EQ(exit.errors, "[tamsel] cannot run " + program + ": No such file or directory\n");
}

TEST(Launcher, TheProgramFindsItsLauncher) {
  TempDir tmp;
  const fs::path& t = tmp.path();
  lay_out(t / "copy");
  fs::create_directories(t / "folder-named/tamsel");
  fs::create_directories(t / "folder-named/libexec");
  std::ofstream(t / "folder-named/libexec/tamsel").put('\n');
  fs::create_directories(t / "alone/libexec");
  std::ofstream(t / "alone/libexec/tamsel").put('\n');
  struct Case {
    fs::path program, launcher;
  } cases[] = {
      {t / "copy/libexec/tamsel", t / "copy/tamsel"},
      {t / "alone/libexec/tamsel", t / "alone/libexec/tamsel"},  // run without a launcher
      {t / "folder-named/libexec/tamsel", t / "folder-named/libexec/tamsel"},  // tamsel is a folder
      {t / "copy/tamsel", t / "copy/tamsel"},                    // the launcher's own path
      {t / "copy/libexec/other", t / "copy/libexec/other"},
      {fs::path(), fs::path()},                                   // no path at all
  };
  for (const auto& c : cases) EXPECT_EQ(launcher_of(c.program), c.launcher) << c.program;
}
