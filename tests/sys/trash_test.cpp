#include "sys/trash.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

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

// The entry of an open folder goes into the trash by one rename from the folder's
// descriptor, with its info file (the original path, the deletion time) written first; a
// name already in the trash gets a number.
TEST(Trash, AnEntryOfAnOpenFolderMovesWithItsInfoFile) {
  testing::TempDir dir;
  fsys::create_directories(dir.path() / "book" / "chapters");
  // A name of this test's own (the trash outlives the test): a run again finds it free.
  const std::string stem = "same name " + dir.path().filename().string();
  const std::string name = stem + ".md";
  write_file(dir.path() / "book" / "chapters" / name, "first");
  auto folder = fs::Folder::open(dir.path() / "book" / "chapters");
  ASSERT_TRUE(folder);
  ASSERT_TRUE(move_entry_to_trash(*folder, name));
  write_file(dir.path() / "book" / "chapters" / name, "second");
  ASSERT_TRUE(move_entry_to_trash(*folder, name));
  EXPECT_FALSE(fsys::exists(dir.path() / "book" / "chapters" / name));
  const fsys::path trash = data_home() / "Trash";
  auto text = [](const fsys::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  EXPECT_EQ(text(trash / "files" / name), "first");
  EXPECT_EQ(text(trash / "files" / (stem + ".2.md")), "second");
  const std::string info = text(trash / "info" / (stem + ".2.md.trashinfo"));
  const std::string where = (fsys::absolute(dir.path()) / "book" / "chapters").string();
  std::string escaped = "same%20name%20" + dir.path().filename().string() + ".md";
  EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + where + "/" + escaped + "\nDeletionDate=")) << info;
  EXPECT_TRUE(info.ends_with("\n"));
}

TEST(Trash, ALinkOrAMissingEntryOfAnOpenFolderIsRefusedAndStays) {
  testing::TempDir dir;
  fsys::create_symlink("/etc/hostname", dir.path() / "link.md");
  auto folder = fs::Folder::open(dir.path());
  ASSERT_TRUE(folder);
  auto link = move_entry_to_trash(*folder, "link.md");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().kind(), AppError::Kind::Trash);
  EXPECT_TRUE(fsys::is_symlink(dir.path() / "link.md"));
  auto missing = move_entry_to_trash(*folder, "missing.md");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), AppError::Kind::Trash);
  EXPECT_FALSE(move_entry_to_trash(*folder, "../x.md"));
}

}  // namespace
}  // namespace tamsel::sys
