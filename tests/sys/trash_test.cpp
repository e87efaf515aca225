#include "sys/trash.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "project/temp_dir.h"

namespace tamsel::sys {
namespace {

namespace fsys = std::filesystem;

// GLib reads XDG_DATA_HOME once, on first use: point it at a fresh folder before any test
// of this program runs.
const fsys::path& data_home() {
  static testing::TempDir dir;
  return dir.path();
}
[[maybe_unused]] const bool redirected = [] {
  ::setenv("XDG_DATA_HOME", data_home().c_str(), 1);
  return true;
}();

void write_file(const fsys::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

TEST(Trash, MovesAFileIntoTheTrashOfTheDataFolder) {
  // Beside the redirected trash, so that both are on one volume.
  testing::TempDir dir;
  fsys::path file = dir.path() / "chapter-trashed.md";
  write_file(file, "gone");
  auto r = move_to_trash(file);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_FALSE(fsys::exists(file));
  fsys::path trashed = data_home() / "Trash" / "files" / "chapter-trashed.md";
  ASSERT_TRUE(fsys::exists(trashed));
  std::ifstream in(trashed);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "gone");
  EXPECT_TRUE(fsys::exists(data_home() / "Trash" / "info" / "chapter-trashed.md.trashinfo"));
}

TEST(Trash, AVolumeWithoutTrashIsATrashErrorAndKeepsTheFile) {
  if (!fsys::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm here";
  fsys::path file = fsys::path("/dev/shm") / ("tamsel-trash-" + std::to_string(::getpid()) + ".md");
  write_file(file, "keep");
  auto r = move_to_trash(file);
  bool kept = fsys::exists(file);
  std::error_code ec;
  fsys::remove(file, ec);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), AppError::Kind::Trash);
  EXPECT_TRUE(r.error().display().starts_with("trash: ")) << r.error().display();
  EXPECT_GT(r.error().text().size(), 0u);
  EXPECT_TRUE(kept);
}

TEST(Trash, AMissingFileIsATrashError) {
  testing::TempDir dir;
  auto r = move_to_trash(dir.path() / "missing.md");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), AppError::Kind::Trash);
}

}  // namespace
}  // namespace tamsel::sys
