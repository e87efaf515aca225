/*
 * Checks how a book's settings are read, written and decoded, by placing exact bytes in a
 * temporary book and comparing both the reply and the bytes left on disk. Reads and writes go
 * through a book folder opened just before the call, which needs a project.json in it. Bad content
 * has three outcomes: blank text gives the defaults and stays, text that cannot be decoded gives
 * the defaults and is moved to a numbered copy, and text that is not UTF-8 is an error and stays.
 * The last test writes in a child process where one system call is refused.
 */
#include "settings/project_settings.h"

#include <gtest/gtest.h>

#include "core/damaged_copies.h"
#include "project/project.h"

#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace tamsel::settings {
namespace {

using testing::get;
using testing::mode_of;
using testing::put;
using testing::TempDir;

// Replies are compared as whole strings, so key order and the missing spaces count as much as the
// values.
const char* const kDefaults = R"({"goal_words":500,"lock_final_chapters":false})";

// GoogleTest builds a new fixture for each test, so every test starts with a book that holds only
// project.json and has no .tamsel folder.
class ProjectSettingsTest : public ::testing::Test {
 protected:
  // tmp_ is declared last but is already built when this body runs, so project() can be used here.
  // put also makes the book folder.
  ProjectSettingsTest() { put(project() / "project.json", "{}"); }
  std::filesystem::path project() const { return tmp_.path() / "book"; }
  std::string project_text() const { return project().string(); }
  // The book's folder, opened for each call as a command opens it.
  static fs::Folder opened(const std::string& path) {
    auto book = project::open_book(path);
    EXPECT_TRUE(book) << book.error().display();
    return std::move(*book);
  }
  fs::Folder book() const { return opened(project_text()); }
  std::filesystem::path file() const { return project() / ".tamsel" / "settings.json"; }
  std::filesystem::path bak() const { return project() / ".tamsel" / "settings.1.bak"; }
  // Turns success and failure into one string, so an unexpected error shows up in the failed
  // comparison with its text.
  std::string read() {
    auto r = read_settings(book());
    if (!r) return "error: " + r.error().display();
    return json::write(*r, json::kCompact);
  }
  TempDir tmp_;
};

TEST_F(ProjectSettingsTest, PathOfTheFile) {
  EXPECT_EQ(project_settings_path("/p/book"), std::filesystem::path("/p/book/.tamsel/settings.json"));
}

TEST_F(ProjectSettingsTest, MissingOrBlankFileGivesDefaults) {
  EXPECT_EQ(read(), kDefaults);
  // Reading must not create the hidden folder as a side effect.
  EXPECT_FALSE(std::filesystem::exists(project() / ".tamsel"));
  // The last entry is a no-break space (U+00A0) in UTF-8, so blank means more than ASCII white
  // space.
  for (std::string blank : {"", "  \n \r\n\t", "\xC2\xA0"}) {
    put(file(), blank);
    EXPECT_EQ(read(), kDefaults);
    EXPECT_EQ(get(file()), blank);
    EXPECT_FALSE(std::filesystem::exists(bak()));
  }
}

TEST_F(ProjectSettingsTest, ReadingRulesAccept) {
  struct Case {
    const char* text;
    const char* reply;
  };
  // A missing key takes its default and an unknown key is ignored. An array fills the fields by
  // position, so [7] sets goal_words to 7 and leaves the lock at false. 4294967295 is the largest
  // 32-bit unsigned value.
  const Case cases[] = {
      {R"({"lock_final_chapters": true})", R"({"goal_words":500,"lock_final_chapters":true})"},
      {R"({"goal_words": 0, "other": null})", R"({"goal_words":0,"lock_final_chapters":false})"},
      {R"({"goal_words": 4294967295})", R"({"goal_words":4294967295,"lock_final_chapters":false})"},
      {"[]", kDefaults},
      {"[7]", R"({"goal_words":7,"lock_final_chapters":false})"},
      {"[7, true]", R"({"goal_words":7,"lock_final_chapters":true})"},
      {" {\"goal_words\": 900}\n ", R"({"goal_words":900,"lock_final_chapters":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    put(file(), c.text);
    EXPECT_EQ(read(), c.reply);
    // A read never rewrites an accepted file, even when keys are missing or unknown.
    EXPECT_EQ(get(file()), c.text);
  }
}

TEST_F(ProjectSettingsTest, UndecodableFileIsSetAside) {
  // Near misses of the accepted forms: 4294967296 is one past the range, 500.0 and 5e2 are whole
  // numbers written as floating point, and null is not the same as a missing key. A repeated key,
  // a byte order mark, text after the value and a third array position are refused too.
  const char* const cases[] = {
      R"({"goal_words": -1})",        R"({"goal_words": 12.5})",
      R"({"goal_words": 500.0})",     R"({"goal_words": 5e2})",
      R"({"goal_words": 4294967296})", R"({"goal_words": "500"})",
      R"({"goal_words": null})",      R"({"lock_final_chapters": null})",
      R"({"lock_final_chapters": 1})", R"({} x)",
      R"({"goal_words": 1, "goal_words": 2})", "\xEF\xBB\xBF{}",
      "[1, true, 3]",                 "true",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    // Frees number 1 for this case; with the earlier copy still there, the next one would be
    // settings.2.bak.
    std::filesystem::remove(bak());
    put(file(), text);
    EXPECT_EQ(read(), kDefaults);
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(get(bak()), text);
    // The second read finds no file, so it gives the defaults and leaves the copy alone.
    EXPECT_EQ(read(), kDefaults);
    EXPECT_EQ(get(bak()), text);
  }
}

// Each damaged file keeps a copy of its own, and where it is kept is noted for the page.
TEST_F(ProjectSettingsTest, TwoDamagesLeaveTwoNumberedCopies) {
  (void)fs::take_damaged_copies();
  put(file(), "{ first");
  EXPECT_EQ(read(), kDefaults);
  put(file(), "{ second");
  EXPECT_EQ(read(), kDefaults);
  const auto dir = project() / ".tamsel";
  EXPECT_EQ(get(dir / "settings.1.bak"), "{ first");
  EXPECT_EQ(get(dir / "settings.2.bak"), "{ second");
  auto noted = fs::take_damaged_copies();
  // Exactly two, because the call at the top of the test took away whatever earlier reads had
  // noted.
  ASSERT_EQ(noted.size(), 2u);
  EXPECT_EQ(noted[0].file, file());
  EXPECT_EQ(noted[1].copy, dir / "settings.2.bak");
}

TEST_F(ProjectSettingsTest, FileThatIsNotUtf8FailsWithIo) {
  // The JSON is complete before the last byte, and 0xFF cannot occur in UTF-8, so only the
  // encoding can cause the failure.
  put(file(), "{\"goal_words\": 1}\xFF");
  auto r = read_settings(book());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Io);
  EXPECT_EQ(get(file()), "{\"goal_words\": 1}\xFF");
  EXPECT_FALSE(std::filesystem::exists(bak()));
}

TEST_F(ProjectSettingsTest, WriteLayoutModeAndReply) {
  put(file(), R"({"goal_words": 3, "extra": true})");
  // Zero differs from the default of 500, so this also shows that an explicit 0 is not taken for a
  // missing value.
  auto r = write_settings(book(), ProjectSettings{0, false});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(json::write(*r, json::kCompact), R"({"goal_words":0,"lock_final_chapters":false})");
  // The file is written from the struct alone: the old "extra" key is gone, and no newline ends
  // the text.
  EXPECT_EQ(get(file()), "{\n  \"goal_words\": 0,\n  \"lock_final_chapters\": false\n}");
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_FALSE(std::filesystem::exists(project() / ".tamsel" / "settings.json.tmp"));
  EXPECT_EQ(read(), R"({"goal_words":0,"lock_final_chapters":false})");
}

TEST_F(ProjectSettingsTest, WriteCreatesOnlyTheHiddenFolder) {
  ASSERT_FALSE(std::filesystem::exists(project() / ".tamsel"));
  auto r = write_settings(book(), ProjectSettings{1200, true});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(get(file()), "{\n  \"goal_words\": 1200,\n  \"lock_final_chapters\": true\n}");
}

TEST_F(ProjectSettingsTest, FolderWithoutProjectFileIsRefused) {
  auto plain = tmp_.path() / "plain";
  std::filesystem::create_directory(plain);
  auto missing = tmp_.path() / "missing" / "book";
  auto a_file = tmp_.path() / "note.txt";
  put(a_file, "x");
  // An empty folder, a regular file and a path whose parent is missing all give this same message,
  // followed by the path as it was passed.
  const std::string text = "invalid argument: not a Tamsel project (missing project.json): ";

  // The settings are reached only through the opened book: these do not open.
  auto r = project::open_book(plain.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), text + plain.string());
  r = project::open_book(a_file.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), text + a_file.string());
  r = project::open_book(missing.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), text + missing.string());
  // Nothing was created anywhere.
  EXPECT_TRUE(std::filesystem::is_empty(plain));
  EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "missing"));
}

TEST_F(ProjectSettingsTest, ArgumentDecoding) {
  struct Case {
    const char* arg;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {R"({"goal_words": 500.0})", "invalid type: floating point `500.0`, expected u32"},
      {R"({"goal_words": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"lock_final_chapters": null})", "invalid type: null, expected a boolean"},
      {"null", "invalid type: null, expected struct ProjectSettings"},
      {"[1, false, 2]", nullptr},
      {R"({"goal_words": 0, "x": 1})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    auto v = json::parse(c.arg);
    // Each argument is valid JSON, so an error below comes from decoding and not from parsing.
    ASSERT_TRUE(v);
    auto r = json::from_value<ProjectSettings>(*v);
    // The array row has no error text but is still refused: the next branch picks it by its
    // leading bracket and checks only that decoding fails.
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
    } else if (std::string_view(c.arg).front() == '[') {
      EXPECT_FALSE(r);  // a third position is refused
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, (ProjectSettings{0, false}));
    }
  }
}

}  // namespace
}  // namespace tamsel::settings

#include <sys/syscall.h>
#include <unistd.h>

#include "settings/app_settings.h"
#include "support/syscall_refusal.h"

namespace tamsel::settings {
namespace {

// A file system without modes (FAT, several network and FUSE ones) answers fchmod with
// EPERM or ENOSYS: the settings are written all the same. The refusal is made by a filter
// on the system call in a child process, for each answer in turn.
TEST_F(ProjectSettingsTest, AFileSystemWithoutModesStillTakesTheSettings) {
  for (int answer : {EPERM, ENOSYS}) {
    // The child's variables are lost when it ends, so its result comes back as the exit code,
    // while the files it wrote stay for the parent to check.
    const int exit = tamsel::testing::run_with_syscall_refused(SYS_fchmod, answer, [&] {
      ProjectSettings s;
      s.goal_words = 777;
      auto project_written = write_settings(book(), s);
      const auto config = tmp_.path() / "config";
      auto app_written = write_app_settings([&]() -> AppResult<std::filesystem::path> { return config; }, {});
      return project_written && app_written;
    });
    EXPECT_EQ(exit, 0) << "answer " << answer;
    EXPECT_NE(get(file()).find("777"), std::string::npos);
    // Without this, the 777 left by the first round would satisfy the check in the second.
    std::filesystem::remove(file());
  }
}

}  // namespace
}  // namespace tamsel::settings
