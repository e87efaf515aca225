#include "core/fs.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "project/temp_dir.h"

namespace tamsel::fs {
namespace {

using tamsel::testing::TempDir;
namespace fsys = std::filesystem;

std::string error_of(const AppResult<void>& r) { return r ? "<ok>" : r.error().display(); }
std::string error_of(const AppResult<std::string>& r) {
  return r ? "<ok>" : r.error().display();
}

mode_t mode_of(const fsys::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

void put(const fsys::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Sets the umask for the scope of a test.
struct Umask {
  explicit Umask(mode_t m) : old(::umask(m)) {}
  ~Umask() { ::umask(old); }
  mode_t old;
};

TEST(TempSibling, ReplacesTheExtension) {
  EXPECT_EQ(temp_sibling("/p/project.json"), "/p/project.json.tmp");
  EXPECT_EQ(temp_sibling("chapters/001-a.md"), "chapters/001-a.md.tmp");
  EXPECT_EQ(temp_sibling("/p/x"), "/p/x.tmp");
  EXPECT_EQ(temp_sibling("/p/archive.tar.gz"), "/p/archive.tar.gz.tmp");
  EXPECT_EQ(temp_sibling("/p/.hidden"), "/p/.hidden.tmp");
}

TEST(WriteAtomic, RoundTripAndOverwrite) {
  TempDir tmp;
  const fsys::path p = tmp.path() / "nested" / "deeper" / "project.json";
  const std::string text = "{\"title\": \"déjà\"}\n";
  ASSERT_EQ(error_of(write_atomic(p, text)), "<ok>");
  EXPECT_EQ(read_text(p).value(), text);
  ASSERT_EQ(error_of(write_atomic(p, "second")), "<ok>");
  EXPECT_EQ(read_text(p).value(), "second");
  ASSERT_EQ(error_of(write_atomic(p, "")), "<ok>");
  EXPECT_EQ(read_file(p).value(), "");
  EXPECT_FALSE(fsys::exists(temp_sibling(p)));
  // Binary data goes through unchanged, NULs included.
  const std::string binary("a\0b\xFF", 4);
  ASSERT_EQ(error_of(write_atomic(p, binary)), "<ok>");
  EXPECT_EQ(read_file(p).value(), binary);
}

TEST(WriteAtomic, ModeBits) {
  TempDir tmp;
  Umask umask(022);
  const fsys::path secret = tmp.path() / "settings.json";
  ASSERT_EQ(error_of(write_atomic(secret, "k", {.mode = 0600})), "<ok>");
  EXPECT_EQ(mode_of(secret), 0600u);
  // A stale temporary file with wider permissions does not widen the result.
  put(temp_sibling(secret), "stale");
  ::chmod(temp_sibling(secret).c_str(), 0666);
  ASSERT_EQ(error_of(write_atomic(secret, "k2", {.mode = 0600})), "<ok>");
  EXPECT_EQ(mode_of(secret), 0600u);
  EXPECT_EQ(read_text(secret).value(), "k2");
  // Without a mode: the process default.
  const fsys::path plain = tmp.path() / "plain.md";
  ASSERT_EQ(error_of(write_atomic(plain, "x")), "<ok>");
  EXPECT_EQ(mode_of(plain), 0644u);
}

TEST(WriteAtomic, MissingParentFailsWithoutCreateParents) {
  TempDir tmp;
  const fsys::path p = tmp.path() / "missing" / "project.json";
  EXPECT_EQ(error_of(write_atomic(p, "x", {.create_parents = false})),
            "io: No such file or directory (os error 2)");
  EXPECT_FALSE(fsys::exists(tmp.path() / "missing"));
}

TEST(WriteAtomic, FailedRenameLeavesTargetAndTemporaryFile) {
  TempDir tmp;
  // The target is a folder that is not empty: the rename cannot replace it.
  const fsys::path target = tmp.path() / "chapter.md";
  fsys::create_directory(target);
  put(target / "inside.txt", "keep");
  auto r = write_atomic(target, "new text");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Io);
  EXPECT_EQ(r.error().text(), "Is a directory (os error 21)");
  EXPECT_TRUE(fsys::is_directory(target));
  EXPECT_EQ(read_text(target / "inside.txt").value(), "keep");
  // The new text stays in the one temporary file made, "chapter.{unique}.md.tmp".
  std::vector<fsys::path> temps;
  for (const auto& e : fsys::directory_iterator(tmp.path()))
    if (e.path() != target) temps.push_back(e.path());
  ASSERT_EQ(temps.size(), 1u);
  const std::string name = temps[0].filename().string();
  EXPECT_TRUE(name.starts_with("chapter.") && name.ends_with(".md.tmp")) << name;
  EXPECT_GT(name.size(), std::string("chapter..md.tmp").size());
  EXPECT_EQ(read_text(temps[0]).value(), "new text");
}

TEST(WriteAtomic, UnwritableFolderLeavesTargetUntouched) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not apply to root";
  TempDir tmp;
  const fsys::path dir = tmp.path() / "ro";
  fsys::create_directory(dir);
  const fsys::path target = dir / "a.md";
  put(target, "old");
  ::chmod(dir.c_str(), 0555);
  EXPECT_EQ(error_of(write_atomic(target, "new")), "io: Permission denied (os error 13)");
  ::chmod(dir.c_str(), 0755);
  EXPECT_EQ(read_text(target).value(), "old");
}

TEST(WriteDirect, CreatesAndTruncates) {
  TempDir tmp;
  const fsys::path p = tmp.path() / "log.txt";
  ASSERT_EQ(error_of(write_direct(p, "long first text")), "<ok>");
  ASSERT_EQ(error_of(write_direct(p, "short")), "<ok>");
  EXPECT_EQ(read_text(p).value(), "short");
  EXPECT_FALSE(fsys::exists(temp_sibling(p)));
  EXPECT_EQ(error_of(write_direct(tmp.path() / "no" / "x", "a")),
            "io: No such file or directory (os error 2)");
}

TEST(ReadText, ErrorsAreIoTexts) {
  TempDir tmp;
  EXPECT_EQ(error_of(read_text(tmp.path() / "absent.md")),
            "io: No such file or directory (os error 2)");
  EXPECT_EQ(error_of(read_file(tmp.path())), "io: Is a directory (os error 21)");
  const fsys::path bad = tmp.path() / "latin1.md";
  put(bad, "caf\xE9\n");
  EXPECT_EQ(error_of(read_text(bad)), "io: stream did not contain valid UTF-8");
  EXPECT_EQ(read_file(bad).value(), "caf\xE9\n");
  // A character cut at the end of the file is invalid too.
  put(bad, "ok \xE2\x82");
  EXPECT_EQ(error_of(read_text(bad)), "io: stream did not contain valid UTF-8");
  // Larger than one read buffer.
  const fsys::path big = tmp.path() / "big.md";
  std::string text;
  while (text.size() < 300'000) text += "é日😀 line\n";
  put(big, text);
  EXPECT_EQ(read_text(big).value(), text);
}

TEST(PathText, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(path_text("/home/é/book"), "/home/é/book");
  EXPECT_EQ(path_text(fsys::path("/x/caf\xE9/\xE2\x82")),
            "/x/caf\xEF\xBF\xBD/\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tamsel::fs
