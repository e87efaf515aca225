/*
 * Checks three things that app code promises: how app::run ends the process, which URLs may be
 * opened, and which export files may be opened. The startup tests drive app::run through a fake
 * platform whose mode picks the step that fails, and read the outcome from a child process's exit
 * code and stderr. The scope tests are tables of inputs, with real files, folders and a link on
 * disk for the path check.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "app/opener_scope.h"
#include "app/run.h"
#include "fake_shell.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;

// The mode is fixed at construction and read by build_context and build, so one class serves both
// failure tests and the successful run.
class FakePlatform : public app::Platform {
 public:
  enum class Mode { ContextFails, BuildFails, Runs } mode;
  explicit FakePlatform(Mode m) : mode(m) {}
  app::Shell& shell() override { return fake; }
  void build_context() override {
    // The configuration thread has the large stack: a 4 MiB frame must fit.
    volatile char big[4 * 1024 * 1024];
    // Writing at both ends touches the far side of the frame too, and volatile keeps the compiler
    // from dropping the array.
    big[0] = 1;
    big[sizeof big - 1] = big[0];
    if (mode == Mode::ContextFails) throw std::runtime_error("no page");
  }
  AppResult<void> build(app::App&) override {
    if (mode == Mode::BuildFails) return fail(AppError::other("cannot open the display"));
    return {};
  }
  // The setup hook has to run first, as the states are judged after it. The condition groups as
  // (flag set or ids not empty), giving 9; untouched states give 0, the code the last startup test
  // expects.
  int run_loop(app::App& app) override {
    app.setup_hook(app);
    return app.state.extraction_cancel.flag.load() || !app.state.chat_cancel.ids.empty() ? 9 : 0;
  }
  test::FakeShell fake;
};

// EXPECT_EXIT runs its block in a child process, so app::run may end that process. The first
// pattern is anchored at both ends and so allows one stderr line only; the second accepts its text
// anywhere.
TEST(Startup, FailuresEndWithCode101AndOneLine) {
  EXPECT_EXIT(
      {
        FakePlatform p(FakePlatform::Mode::BuildFails);
        app::run(p);
      },
      ::testing::ExitedWithCode(101), "^\\[tamsel\\] building the application failed: cannot open the display\n$");
  EXPECT_EXIT(
      {
        FakePlatform p(FakePlatform::Mode::ContextFails);
        app::run(p);
      },
      ::testing::ExitedWithCode(101), "building the application context failed");
}

TEST(Startup, ManagedStatesStartEmptyAndTheLoopCodeEndsTheProcess) {
  EXPECT_EXIT(
      {
        FakePlatform p(FakePlatform::Mode::Runs);
        app::run(p);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(OpenerScope, UrlsOfFourSchemesOnly) {
  struct Case {
    std::string url;
    bool allowed;
  };
  // Upper-case HTTP passes, while http without the two slashes and an address holding a line feed
  // do not.
  for (const Case& c : std::vector<Case>{{"mailto:a@b", true},
                                         {"tel:+441234", true},
                                         {"https://example.com/x", true},
                                         {"HTTP://example.com", true},
                                         {"file:///etc/passwd", false},
                                         {"javascript:x", false},
                                         {"data:text/html,x", false},
                                         {"http:relative", false},
                                         {"mailto:a@b\nX", false},
                                         {"", false},
                                         {"/etc/passwd", false}}) {
    EXPECT_EQ(app::check_open_url(c.url).has_value(), c.allowed) << c.url;
  }
  EXPECT_EQ(app::check_open_url("javascript:x").error().display(),
            "invalid argument: url not allowed: javascript:x");
}

TEST(OpenerScope, PathsOnlyDirectlyInsideAProjectsExports) {
  // The process id keeps test processes running side by side apart; remove_all clears what an
  // earlier run with the same id left.
  fs::path root = fs::temp_directory_path() / ("tamsel-scope-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::path project = root / "Book.tamsel";
  fs::path exports = project / ".tamsel" / "exports";
  fs::create_directories(exports / "sub");
  // Same layout but no project.json, so the folder names alone must not be enough.
  fs::create_directories(root / "plain" / ".tamsel" / "exports");
  std::ofstream(project / "project.json") << "{}";
  for (auto name : {"book.md", "book.pdf", "book.exe"}) std::ofstream(exports / name) << "x";
  std::ofstream(exports / "sub" / "deep.md") << "x";
  std::ofstream(root / "plain" / ".tamsel" / "exports" / "book.md") << "x";
  std::ofstream(root / "outside.md") << "x";
  // The link has an accepted extension and place; only its being a link to outside can refuse it.
  fs::create_symlink(root / "outside.md", exports / "link.md");

  struct Case {
    fs::path path;
    bool allowed;
  };
  // The fourth path leads to the same file as the first, yet is refused for its detour through
  // "..".
  for (const Case& c : std::vector<Case>{
           {exports / "book.md", true},
           {exports / "book.pdf", true},
           {fs::path((exports / "book.md").string() + "/../.."), false},
           {fs::path(exports.string() + "/../exports/book.md"), false},
           {exports / "book.exe", false},
           {exports / "sub" / "deep.md", false},
           {exports / "missing.md", false},
           {exports, false},
           {exports / "link.md", false},
           {root / "outside.md", false},
           {root / "plain" / ".tamsel" / "exports" / "book.md", false},
           {"relative/.tamsel/exports/book.md", false},
           {"/etc/passwd", false}}) {
    EXPECT_EQ(app::check_export_path(c.path.string()).has_value(), c.allowed) << c.path;
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace tamsel
