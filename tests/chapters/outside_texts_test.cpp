// Another program's text met by a save: only the text the author's edit was made from
// counts as seen (the save names it), a text swapped out by the save is kept before its
// temporary name goes (or said to be where it is), a chapter removed meanwhile comes back
// with the author's words and the author is told, and the temporary files a killed
// writer left become history at the next opening; a writer's temporary file is never
// taken for a dead one's by a copy in another pid namespace.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "book/book.h"
#include "core/folder.h"
#include "core/fs.h"
#include "fixture.h"
#include "snapshots/snapshots.h"
#include "support/syscall_refusal.h"
#include "support/wait_until.h"

namespace tamsel::chapters {
namespace {

using namespace testing;
using Outcome = OutsideChange::Outcome;

constexpr std::string_view kChapter = "chapters/001-one.md";

std::vector<StructureNode> two_chapters() {
  return {chapter("One", "chapters/001-one.md"), chapter("Two", "chapters/002-two.md")};
}

// The temporary files beside the chapters.
std::vector<std::string> temp_files(const fsys::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fsys::directory_iterator(folder, ec))
    if (e.path().filename().string().ends_with(".tmp")) out.push_back(e.path().filename().string());
  return out;
}

// The hooks of an open book, wired to its own real snapshot store, and what the author is told.
struct Wired {
  snapshots::SnapshotStore* store = nullptr;
  std::vector<OutsideChange> told;
};
void wire(book::Book& book, Wired& w) {
  w.store = &book.snapshot_store.get();
  auto& memory = book.chapter_memory.get();
  memory.set_outside_edit_snapshot_function([&w](const fs::Folder& root, std::string_view name, std::string_view text) {
    return w.store->take_unthrottled_snapshot(root, name, text);
  });
  memory.set_history_holds_function([&w](const fs::Folder& root, std::string_view name, std::string_view text) {
    return w.store->holds(root, name, text);
  });
  memory.set_outside_change_notice([&w](const OutsideChange& c) { w.told.push_back(c); });
}

// The book as the window opens it again: its left temporary texts go into its history.
bool history_holds_after_next_opening(const ProjectDir& dir, std::string_view text) {
  auto book = book::Book::open(dir.path());
  if (!book) return false;
  Wired w;
  wire(**book, w);
  keep_left_chapter_texts(**book);
  auto root = fs::Folder::open(dir.root());
  return root && w.store->holds(*root, "001-one.md", text);
}

// Writes `theirs` over the chapter, as another program's editor does, once the save's
// temporary file is there (the save is slowed between its synced temporary file and the
// swap), so that the swap itself meets the other text.
class WriterDuringTheSwap {
 public:
  WriterDuringTheSwap(fsys::path chapters, fsys::path chapter, std::string theirs)
      : thread_([=, this] {
          test::wait_until([&] { return !temp_files(chapters).empty(); }, std::chrono::milliseconds(8000));
          put(chapter, theirs);
          done_ = true;
        }) {
    ::setenv("TAMSEL_TEST_CHAPTER_WRITE_DELAY_MS", "600", 1);
  }
  ~WriterDuringTheSwap() {
    if (thread_.joinable()) thread_.join();
    ::unsetenv("TAMSEL_TEST_CHAPTER_WRITE_DELAY_MS");
  }
  bool wrote() {
    thread_.join();
    return done_;
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST(ChapterTextHash, IsTheFnv1aOfTheUtf8Bytes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "cbf29ce484222325"},
      {"a", "af63dc4c8601ec8c"},
      {"foobar", "85944171f73967e8"},
      {"# One\n\nThe moon rose. ünïcödé 😀", "9ea64b5d26710655"},
  };
  for (const auto& [text, hash] : cases) EXPECT_EQ(chapter_text_hash(text), hash) << text;
}

// A read for another purpose than the editor's (the history panel's, a scan's) between the
// editor's read and the save makes nothing seen: the save names its base, and the other
// program's text is kept and told. A save without a base counts the last read, as before.
TEST(SaveBase, OnlyTheTextTheEditWasMadeFromCountsAsSeen) {
  const struct {
    std::string name;
    std::string on_disk;  // the editor's read
    std::string theirs;   // what another program wrote then (empty: nothing)
    bool read_between;
    bool named_base;
    bool kept;
  } cases[] = {
      {"another read between, base named", "# One\n\nbase\n", "# One\n\ntheirs\n", true, true, true},
      {"no read between, base named", "# One\n\nbase\n", "# One\n\ntheirs\n", false, true, true},
      {"no read between, no base", "# One\n\nbase\n", "# One\n\ntheirs\n", false, false, true},
      {"another read between, no base (the last read counts)", "# One\n\nbase\n", "# One\n\ntheirs\n", true, false, false},
      {"nobody else wrote", "# One\n\nbase\n", "", false, true, false},
      {"the file holds the text being saved", "# One\n\nbase\n", "mine\n", false, true, false},
      {"CRLF file, base of its LF text", "a\r\nb\r\n", "", false, true, false},
      {"CRLF file changed elsewhere", "a\r\nb\r\n", "a\r\nb\r\ntheirs\r\n", true, true, true},
  };
  for (const auto& c : cases) {
    ProjectDir dir(two_chapters());
    ChapterMemory memory;
    std::vector<std::string> kept;
    memory.set_outside_edit_snapshot_function([&](const fs::Folder&, std::string_view, std::string_view text)
                                                  -> AppResult<std::optional<fsys::path>> {
      kept.emplace_back(text);
      return std::optional<fsys::path>();
    });
    std::vector<OutsideChange> told;
    memory.set_outside_change_notice([&](const OutsideChange& o) { told.push_back(o); });
    const std::string path = dir.path() + "/" + std::string(kChapter);
    fsys::create_directories(dir.file("chapters"));
    put(dir.file(kChapter), c.on_disk);
    auto editor = read_chapter(memory, dir.folder(), path);
    ASSERT_TRUE(editor) << c.name;
    if (!c.theirs.empty()) put(dir.file(kChapter), c.theirs);
    if (c.read_between) {
      ASSERT_TRUE(read_chapter(memory, dir.folder(), path)) << c.name;
    }
    const auto base = c.named_base ? std::optional(chapter_text_hash(editor->as_string())) : std::nullopt;
    auto saved = save_chapter(memory, dir.folder(), path, "mine\n", base);
    ASSERT_TRUE(saved) << c.name << ": " << saved.error().display();
    EXPECT_EQ(get(dir.file(kChapter)), c.on_disk.find('\r') != std::string::npos ? "mine\r\n" : "mine\n") << c.name;
    EXPECT_EQ(kept, c.kept ? std::vector<std::string>{c.theirs} : std::vector<std::string>{}) << c.name;
    ASSERT_EQ(told.size(), c.kept ? 1u : 0u) << c.name;
    if (c.kept) {
      EXPECT_EQ(told[0].outcome, Outcome::Kept) << c.name;
      EXPECT_EQ(told[0].path, path) << c.name;
      EXPECT_EQ(told[0].project_path, dir.path()) << c.name;
    }
    EXPECT_TRUE(temp_files(dir.file("chapters")).empty()) << c.name;
  }
}

// A chapter removed by another program while the author types: the save makes it again
// with the author's words and says so; a file never seen is simply made.
TEST(SaveBase, AChapterDeletedWhileTypingComesBackWithTheAuthorsWordsAndIsTold) {
  const struct {
    std::string name;
    bool editor_read;
    bool named_base;
    bool told;
  } cases[] = {
      {"base named", true, true, true},
      {"no base, read before", true, false, true},
      {"never read, no base", false, false, false},
  };
  for (const auto& c : cases) {
    ProjectDir dir(two_chapters());
    ChapterMemory memory;
    std::vector<OutsideChange> told;
    memory.set_outside_change_notice([&](const OutsideChange& o) { told.push_back(o); });
    const std::string path = dir.path() + "/" + std::string(kChapter);
    fsys::create_directories(dir.file("chapters"));
    put(dir.file(kChapter), "# One\n\n");
    std::optional<std::string> base;
    if (c.editor_read) {
      auto editor = read_chapter(memory, dir.folder(), path);
      ASSERT_TRUE(editor) << c.name;
      if (c.named_base) base = chapter_text_hash(editor->as_string());
    }
    fsys::remove(dir.file(kChapter));
    auto saved = save_chapter(memory, dir.folder(), path, "# One\n\nMy words.\n", base);
    ASSERT_TRUE(saved) << c.name << ": " << saved.error().display();
    EXPECT_EQ(get(dir.file(kChapter)), "# One\n\nMy words.\n") << c.name;
    ASSERT_EQ(told.size(), c.told ? 1u : 0u) << c.name;
    if (c.told) {
      EXPECT_EQ(told[0].outcome, Outcome::Deleted) << c.name;
    }
  }
}

// The swap meets another program's text: it is kept in the history before its temporary
// name goes, and the author is told; when it cannot be kept there, the author is told the
// file that holds it (never that it is in the history), the save's own text is in place,
// and the next opening of the book keeps it in the history.
TEST(SaveSwap, AnOutsideTextSwappedOutIsKeptOrSaidToBeWhereItIs) {
  for (bool keep_fails : {false, true}) {
    SCOPED_TRACE(keep_fails ? "the history refuses it" : "the history keeps it");
    ProjectDir dir(two_chapters());
    fsys::create_directories(dir.file("chapters"));
    put(dir.file(kChapter), "# One\n\nbase\n");
    const std::string theirs = "# One\n\ntheirs, during the save\n";
    std::vector<OutsideChange> told;
    {
      auto book = book::Book::open(dir.path());
      ASSERT_TRUE(book);
      Wired w;
      wire(**book, w);
      if (keep_fails)
        (*book)->chapter_memory.get().set_outside_edit_snapshot_function(
            [](const fs::Folder&, std::string_view, std::string_view) -> AppResult<std::optional<fsys::path>> {
              return fail(AppError::io("No space left on device"));
            });
      const std::string path = dir.path() + "/" + std::string(kChapter);
      auto editor = read_chapter(**book, path);
      ASSERT_TRUE(editor);
      WriterDuringTheSwap other(dir.file("chapters"), dir.file(kChapter), theirs);
      auto saved = save_chapter(**book, path, "# One\n\nmine\n", chapter_text_hash(editor->as_string()));
      ASSERT_TRUE(other.wrote());
      ASSERT_TRUE(saved) << saved.error().display();
      told = w.told;
    }
    EXPECT_EQ(get(dir.file(kChapter)), "# One\n\nmine\n");
    ASSERT_EQ(told.size(), 1u);
    const auto left = temp_files(dir.file("chapters"));
    if (!keep_fails) {
      EXPECT_EQ(told[0].outcome, Outcome::Kept);
      EXPECT_TRUE(left.empty());
      auto root = fs::Folder::open(dir.root());
      snapshots::SnapshotStore store;
      EXPECT_TRUE(root && store.holds(*root, "001-one.md", theirs));
    } else {
      EXPECT_EQ(told[0].outcome, Outcome::Left);
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(told[0].file, (dir.file("chapters") / left[0]).string());
      EXPECT_EQ(get(told[0].file), theirs);
      EXPECT_TRUE(history_holds_after_next_opening(dir, theirs));
      EXPECT_TRUE(temp_files(dir.file("chapters")).empty());
    }
  }
}

// A writer killed between the swap and the snapshot of the text it swapped out, and one
// whose snapshot write is refused (a full disk): the other text is in the history after the
// next opening, and nothing the save said claimed it was kept.
TEST(SaveSwap, AKillOrAFullDiskBetweenTheSwapAndTheSnapshotLosesNothing) {
  enum class Fault { Kill, NoSpace };
  for (Fault fault : {Fault::Kill, Fault::NoSpace}) {
    SCOPED_TRACE(fault == Fault::Kill ? "kill -9" : "ENOSPC");
    ProjectDir dir(two_chapters());
    fsys::create_directories(dir.file("chapters"));
    put(dir.file(kChapter), "# One\n\nbase\n");
    const std::string theirs = "# One\n\ntheirs, before the kill\n";
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto book = book::Book::open(dir.path());
      if (!book) ::_exit(10);
      Wired w;
      wire(**book, w);
      if (fault == Fault::Kill) {
        (*book)->chapter_memory.get().set_outside_edit_snapshot_function(
            [](const fs::Folder&, std::string_view, std::string_view) -> AppResult<std::optional<fsys::path>> {
              ::raise(SIGKILL);
              return std::optional<fsys::path>();
            });
      } else {
        (*book)->chapter_memory.get().set_outside_edit_snapshot_function(
            [&w](const fs::Folder& root, std::string_view name, std::string_view text) {
              // From here every write of this process finds the disk full.
              if (!tamsel::testing::refuse_syscall_from_now(SYS_write, ENOSPC)) ::_exit(11);
              return w.store->take_unthrottled_snapshot(root, name, text);
            });
      }
      const std::string path = dir.path() + "/" + std::string(kChapter);
      auto editor = read_chapter(**book, path);
      if (!editor) ::_exit(12);
      WriterDuringTheSwap other(dir.file("chapters"), dir.file(kChapter), theirs);
      auto saved = save_chapter(**book, path, "# One\n\nmine\n", chapter_text_hash(editor->as_string()));
      if (!other.wrote() || !saved) ::_exit(13);
      // Told once, of the file that holds the other text, never of the history.
      if (w.told.size() != 1 || w.told[0].outcome != Outcome::Left || get(w.told[0].file) != theirs) ::_exit(14);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (fault == Fault::Kill)
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    else
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(get(dir.file(kChapter)), "# One\n\nmine\n");
    const auto left = temp_files(dir.file("chapters"));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(get(dir.file("chapters") / left[0]), theirs);
    // A save before the next opening (another copy's first write in the folder) leaves it.
    {
      ChapterMemory other;
      ASSERT_TRUE(save_chapter(other, dir.folder(), dir.path() + "/chapters/002-two.md", "# Two\n"));
      EXPECT_EQ(temp_files(dir.file("chapters")).size(), 1u);
    }
    EXPECT_TRUE(history_holds_after_next_opening(dir, theirs));
    EXPECT_TRUE(temp_files(dir.file("chapters")).empty());
  }
}

// A second copy in its own pid namespace (a container) opens and saves into the same book
// while a live copy is writing: none of the live copy's temporary files goes; once that
// copy is killed, its files go (its chapter text into the history first).
TEST(TemporaryFiles, ACopyInAnotherPidNamespaceLeavesALiveWritersFiles) {
  ProjectDir dir(two_chapters());
  fsys::create_directories(dir.file("chapters"));
  put(dir.file(kChapter), "# One\n\nbase\n");
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  // The live copy: a chapter save and another file's write under way, both held open.
  pid_t live = ::fork();
  ASSERT_GE(live, 0);
  if (live == 0) {
    auto book = book::Book::open(dir.path());
    if (!book) ::_exit(10);
    auto chapter = (*book)->folder().atomic_file(std::string(kChapter),
                                                  {.create_parents = false, .temp_path = fsys::path("001-one.md.tmp")});
    auto notes = (*book)->folder().atomic_file("notes/list.json", {.create_parents = true});
    if (!chapter || !notes || !chapter->append("# One\n\nthe live copy's words\n") || !notes->append("{}")) ::_exit(11);
    char c = 'r';
    if (::write(ready[1], &c, 1) != 1) ::_exit(12);
    (void)::read(release[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  const auto live_chapter_temps = temp_files(dir.file("chapters"));
  const auto live_notes_temps = temp_files(dir.file("notes"));
  ASSERT_EQ(live_chapter_temps.size(), 1u);
  ASSERT_EQ(live_notes_temps.size(), 1u);

  // The other copy: pid 1 of a namespace of its own, where the live copy's pid names nobody.
  auto other_copy = [&]() -> int {
    pid_t outer = ::fork();
    if (outer < 0) return -1;
    if (outer == 0) {
      if (::unshare(CLONE_NEWPID) != 0) ::_exit(20);
      pid_t inner = ::fork();
      if (inner == 0) {
        if (::getpid() != 1) ::_exit(21);
        auto book = book::Book::open(dir.path());
        if (!book) ::_exit(22);
        Wired w;
        wire(**book, w);
        keep_left_chapter_texts(**book);
        if (!save_chapter(**book, dir.path() + "/chapters/002-two.md", "# Two\n\nfrom the container\n")) ::_exit(23);
        if (!(*book)->folder().write_atomic("notes/other.json", "[]", {.create_parents = false})) ::_exit(24);
        ::_exit(0);
      }
      int st = 0;
      ::waitpid(inner, &st, 0);
      ::_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 30);
    }
    int st = 0;
    ::waitpid(outer, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  };
  const int other = other_copy();
  if (other == 20) {
    ::kill(live, SIGKILL);
    ::waitpid(live, nullptr, 0);
    GTEST_SKIP() << "no pid namespace can be made here";
  }
  EXPECT_EQ(other, 0);
  EXPECT_EQ(temp_files(dir.file("chapters")), live_chapter_temps);
  EXPECT_EQ(temp_files(dir.file("notes")), live_notes_temps);
  EXPECT_EQ(get(dir.file("chapters/002-two.md")), "# Two\n\nfrom the container\n");

  // The live copy dies without a word: what it left is certainly dead now.
  ::kill(live, SIGKILL);
  ::waitpid(live, nullptr, 0);
  EXPECT_EQ(other_copy(), 0);
  EXPECT_TRUE(temp_files(dir.file("chapters")).empty());
  EXPECT_TRUE(temp_files(dir.file("notes")).empty());
  auto root = fs::Folder::open(dir.root());
  snapshots::SnapshotStore store;
  EXPECT_TRUE(root && store.holds(*root, "001-one.md", "# One\n\nthe live copy's words\n"));
  ::close(ready[0]);
  ::close(ready[1]);
  ::close(release[0]);
  ::close(release[1]);
}

}  // namespace
}  // namespace tamsel::chapters
