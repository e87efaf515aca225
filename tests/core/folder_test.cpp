/*
 * Opens a Folder on a scratch directory and checks safe writes, reads, removals and the clean-up
 * of stale temporary files, all by names relative to that directory. The tests plant entries
 * through std::filesystem or POSIX calls and inspect the outcome the same way, so Folder does not
 * vouch for itself. Results are compared as displayed text, which pins the error wording too.
 */
#include "core/folder.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/syscall_refusal.h"

namespace tamsel::fs {
namespace {

namespace fsys = std::filesystem;

struct Tmp {
  Tmp() {
    // mkdtemp overwrites the six X characters in place, so this must be a writable array, not a
    // pointer to a literal.
    char t[] = "/tmp/tamsel-folder-XXXXXX";
    path = ::mkdtemp(t);
  }
  ~Tmp() {
    // The error_code overload reports failure without throwing, which a destructor must not do.
    // Links are removed as links, so /etc/hostname stays untouched.
    std::error_code ec;
    fsys::remove_all(path, ec);
  }
  fsys::path path;
};

std::string read_all(const fsys::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

template <class T>
std::string error_of(const AppResult<T>& r) {
  return r ? std::string("<ok>") : r.error().display();
}

// The temporary file of a safe write is made in the destination's own folder, and nothing
// of it is left after the rename.
TEST(Folder, SafeWriteGoesThroughTheDestinationsOwnFolder) {
  Tmp tmp;
  auto book = Folder::open(tmp.path);
  ASSERT_TRUE(book);
  auto f = book->atomic_file("a/b/c.md", {.create_parents = true, .temp_path = fsys::path("c.md.tmp")});
  ASSERT_TRUE(f) << f.error().display();
  ASSERT_TRUE(f->append("text"));
  std::vector<std::string> temps;
  for (const auto& e : fsys::directory_iterator(tmp.path / "a/b")) temps.push_back(e.path().filename());
  ASSERT_EQ(temps.size(), 1u);
  // The unique part sits between "c." and ".md.tmp", so only the two ends can be compared.
  EXPECT_TRUE(temps[0].starts_with("c.") && temps[0].ends_with(".md.tmp")) << temps[0];
  ASSERT_TRUE(f->commit());
  EXPECT_EQ(read_all(tmp.path / "a/b/c.md"), "text");
  EXPECT_EQ(std::distance(fsys::directory_iterator(tmp.path / "a/b"), fsys::directory_iterator()), 1);
}

TEST(Folder, EntriesOtherThanRegularFilesAreNeverRemovedOrRead) {
  Tmp tmp;
  fsys::create_directories(tmp.path / "dir");
  fsys::create_symlink("/etc/hostname", tmp.path / "link");
  ASSERT_EQ(::mkfifo((tmp.path / "fifo").c_str(), 0600), 0);
  auto book = Folder::open(tmp.path);
  ASSERT_TRUE(book);
  EXPECT_EQ(error_of(book->remove_file("dir")), "io: not a regular file: " + (tmp.path / "dir").string());
  EXPECT_EQ(error_of(book->remove_file("link")), "io: not a regular file: " + (tmp.path / "link").string());
  EXPECT_EQ(error_of(book->remove_file("missing")), "<ok>");
  // A FIFO with no writer is refused at once, without waiting on it.
  EXPECT_EQ(error_of(book->read("fifo", 1024)), "io: not a regular file: " + (tmp.path / "fifo").string());
  // This link fails differently from the FIFO: its target lies outside the folder, so resolving
  // the name is refused before the file type matters.
  EXPECT_EQ(error_of(book->read("link", 1024)), "invalid argument: path escapes project root: link");
  EXPECT_TRUE(fsys::is_symlink(tmp.path / "link"));
  EXPECT_TRUE(fsys::is_directory(tmp.path / "dir"));
}

TEST(Folder, StaleTemporaryFilesOfDeadWritersGoAndLinksStay) {
  Tmp tmp;
  // The first hex field is the writer's process id. 7fffffff is 2147483647, above the highest id
  // Linux hands out, so no running process can match it.
  std::ofstream(tmp.path / "a.7fffffff-0-00000000.md.tmp") << "left by a dead writer";
  std::ofstream(tmp.path / ("a." + [] {
                  char b[32];
                  std::snprintf(b, sizeof b, "%x-0-00000000", static_cast<unsigned>(::getpid()));
                  return std::string(b);
                }() + ".md.tmp")) << "ours";
  fsys::create_symlink("/etc/hostname", tmp.path / "b.tmp");
  auto book = Folder::open(tmp.path);
  ASSERT_TRUE(book);
  book->remove_stale_temp_files();
  EXPECT_FALSE(fsys::exists(tmp.path / "a.7fffffff-0-00000000.md.tmp"));
  EXPECT_TRUE(fsys::is_symlink(tmp.path / "b.tmp"));
  // The two entries left are the file carrying this process's own id and the link b.tmp.
  EXPECT_EQ(std::distance(fsys::directory_iterator(tmp.path), fsys::directory_iterator()), 2);
}

// Where the kernel has no openat2 (older than Linux 5.6), opening a book fails closed with
// a text that says why; nothing falls back to names resolved by path.
TEST(Folder, WithoutOpenat2ABookIsNotOpened) {
  Tmp tmp;
  EXPECT_EQ(tamsel::testing::run_with_syscall_refused(SYS_openat2, ENOSYS, [&] {
              auto book = Folder::open(tmp.path);
              return !book && book.error().display() ==
                                  "io: this system cannot open files safely inside a folder "
                                  "(openat2 needs Linux 5.6 or later)";
            }),
            0);
}

}  // namespace
}  // namespace tamsel::fs
