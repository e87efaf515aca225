// Files far larger than any book needs (a sparse terabyte, a few KB inside an archive):
// every read of a book's file answers a clear error naming the file and its limit at once,
// before any buffer is sized from the file.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "assistant/assistant.h"
#include "book/book.h"
#include "chapters/chapters.h"
#include "codex/codex.h"
#include "project/project.h"
#include "snapshots/snapshots.h"
#include "support/temp_dir.h"
#include "support/file_bytes.h"

namespace tamsel {
namespace {

namespace fsys = std::filesystem;
using tamsel::testing::put;

// A sparse file of `size` bytes: it takes no room on the disk.
void sparse(const fsys::path& p, off_t size) {
  fsys::create_directories(p.parent_path());
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

template <class T>
std::string error_of(const AppResult<T>& r) {
  return r ? std::string("(success)") : r.error().display();
}

constexpr off_t kTiB = off_t{1} << 40;

TEST(HugeFiles, ATerabyteChapterProjectFileAndChatThreadAnswerAnErrorAtOnce) {
  tamsel::testing::TempDir tmp;
  const fsys::path book = tmp.path() / "book";
  put(book / "project.json",
      R"({"title":"Book","structure":[{"type":"chapter","title":"One","file":"chapters/001-one.md"}]})");
  sparse(book / "chapters/001-one.md", kTiB);
  sparse(book / ".tamsel/chats/chat-1.json", kTiB);
  const std::string root = book.string();
  const auto start = std::chrono::steady_clock::now();

  chapters::ChapterMemory memory;
  auto opened = project::open_book(book);
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(error_of(chapters::read_chapter(memory, *opened, (book / "chapters/001-one.md").string())),
            "io: " + (book / "chapters/001-one.md").string() + " is too large to read (the limit is 256 MiB)");
  EXPECT_EQ(error_of(assistant::read_chat_thread(*opened, "chat-1")),
            "io: " + (book / ".tamsel/chats/chat-1.json").string() + " is too large to read (the limit is 64 MiB)");
  // A listing passes over a thread it cannot read.
  auto listed = assistant::list_chat_threads(*opened);
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_TRUE(listed->empty());

  sparse(book / "project.json", kTiB);
  EXPECT_EQ(error_of(project::read_project(book)),
            "io: " + (book / "project.json").string() + " is too large to read (the limit is 64 MiB)");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A file just over its cap is refused; one at the cap is read whole.
TEST(HugeFiles, TheCapIsExact) {
  tamsel::testing::TempDir tmp;
  const fsys::path book = tmp.path() / "book";
  put(book / ".tamsel/codex/char-a.md", std::string(fs::caps::kCodexEntry, 'a'));
  put(book / ".tamsel/codex/char-b.md", std::string(fs::caps::kCodexEntry + 1, 'b'));
  auto dir = fs::Folder::open(book / ".tamsel/codex");
  ASSERT_TRUE(dir);
  auto a = dir->read("char-a.md", fs::caps::kCodexEntry);
  ASSERT_TRUE(a) << a.error().display();
  EXPECT_EQ(a->size(), fs::caps::kCodexEntry);
  EXPECT_EQ(error_of(dir->read("char-b.md", fs::caps::kCodexEntry)),
            "io: " + (book / ".tamsel/codex/char-b.md").string() + " is too large to read (the limit is 16 MiB)");
}

}  // namespace
}  // namespace tamsel

namespace tamsel {
namespace {

// What writers killed midway left beside a chapter and project.json (each a whole copy)
// goes before the first write there; a ".tmp" file of the author's own naming stays.
TEST(Debris, DeadWritersCopiesGoBeforeTheFirstWriteOfAFolder) {
  tamsel::testing::TempDir tmp;
  const fsys::path book = tmp.path() / "book";
  put(book / "project.json", R"({"title":"Book","structure":[{"type":"chapter","title":"One","file":"chapters/001-one.md"}]})");
  put(book / "chapters/001-one.md", "one");
  put(book / "chapters/001-one.7fffffff-0-00000000.md.tmp", "a killed save");
  put(book / "chapters/notes.tmp", "the author's own");
  put(book / "project.7fffffff-1-00000000.json.tmp", "a killed structure write");
  chapters::ChapterMemory memory;
  {
    auto opened = project::open_book(book);
    ASSERT_TRUE(opened) << opened.error().display();
    ASSERT_TRUE(chapters::save_chapter(memory, *opened, (book / "chapters/001-one.md").string(), "one!"));
  }
  auto p = project::read_project(book);
  ASSERT_TRUE(p);
  ASSERT_TRUE(project::write_project(book, *p));
  EXPECT_FALSE(fsys::exists(book / "project.7fffffff-1-00000000.json.tmp"));
  EXPECT_TRUE(fsys::exists(book / "chapters/notes.tmp"));
  // A chapter's killed save may hold a text kept nowhere else: it is no debris until the
  // book's opening has kept that text in the history; then it goes.
  EXPECT_TRUE(fsys::exists(book / "chapters/001-one.7fffffff-0-00000000.md.tmp"));
  auto opened = book::Book::open(book.string());
  ASSERT_TRUE(opened);
  auto& store = (*opened)->snapshot_store.get();
  auto& kept = (*opened)->chapter_memory.get();
  kept.set_outside_edit_snapshot_function([&](const fs::Folder& root, std::string_view name, std::string_view text) {
    return store.take_unthrottled_snapshot(root, name, text);
  });
  kept.set_history_holds_function([&](const fs::Folder& root, std::string_view name, std::string_view text) {
    return store.holds(root, name, text);
  });
  chapters::keep_left_chapter_texts(**opened);
  EXPECT_FALSE(fsys::exists(book / "chapters/001-one.7fffffff-0-00000000.md.tmp"));
  EXPECT_TRUE(store.holds((*opened)->folder(), "001-one.md", "a killed save"));
  EXPECT_TRUE(fsys::exists(book / "chapters/notes.tmp"));
}

}  // namespace
}  // namespace tamsel
