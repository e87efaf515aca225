/*
 * Tests how a book whose project.json cannot be read is reported and mended. The fixture writes a
 * sound book, remembers its project.json and then cuts the file in half; the tests inspect the
 * damage, run recover_project and compare both the JSON reply and the files left on disk. Recovery
 * takes the copy kept under .tamsel if there is one, and otherwise builds a structure from what
 * the damaged file still gives and from the chapter files. The last test runs it while another
 * thread keeps swapping the book's folder with a link to a second book.
 */
#include "project/damaged_book.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/folder.h"
#include "core/json.h"
#include "project/project.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace tamsel::project {
namespace {

namespace fsys = std::filesystem;
using tamsel::testing::get;
using tamsel::testing::put;
using tamsel::testing::TempDir;

// A book of two chapters written by the program (so with its kept copy), then its
// project.json cut in half as a power cut or a full disk leaves it.
class DamagedBook : public ::testing::Test {
 protected:
  // Only the first chapter is in the structure, and under a title unlike its heading. A structure
  // rebuilt from the chapter files can thus be told from the original: it has two chapters, and
  // the first is called "The Harbour".
  DamagedBook() {
    fsys::create_directories(book / ".tamsel" / "snapshots");
    put(book / "chapters" / "001-one.md", "# The Harbour\n\nText.\n");
    put(book / "chapters" / "002-two.md", "No heading here.\n");
    Project p;
    p.title = "Night";
    ChapterNode one;
    one.title = "One (as the structure names it)";
    one.file = "chapters/001-one.md";
    p.structure.emplace_back(one);
    EXPECT_TRUE(write_project(book, p));
    // Read back before the cut, since good is what a recovery from the kept copy must restore byte
    // for byte.
    good = get(book / "project.json");
    put(book / "project.json", good.substr(0, good.size() / 2));
  }
  // The damage as the opening finds it, through the book's folder handle.
  std::optional<DamagedProjectFile> inspect() {
    auto folder = fs::Folder::open(book);
    EXPECT_TRUE(folder);
    // Empty means that the file reads well, or that the folder did not open, which the line above
    // has then already recorded as a failure.
    return folder ? inspect_project_file(*folder) : std::nullopt;
  }
  // Gives the reply as JSON or the error as its message, so a single comparison covers both
  // outcomes and a mismatch shows what really came back.
  std::string reply_text(const AppResult<json::Value>& r) {
    return r ? json::write(*r) : r.error().display();
  }
  TempDir tmp;
  // Declared after tmp, from which it is made. The folder's name matters too: a rebuilt book with
  // no title of its own is called "night".
  fsys::path book = tmp.path() / "night.tamsel";
  std::string good;
};

// The constructor damages project.json directly and not through write_project, so the copy still
// has the whole text.
TEST_F(DamagedBook, EveryWriteKeepsItsTextAsTheCopy) {
  EXPECT_EQ(get(book / ".tamsel" / "project.json.bak"), good);
}

TEST_F(DamagedBook, OpensFromTheKeptCopyAndKeepsEachDamagedFile) {
  auto damage = inspect();
  ASSERT_TRUE(damage);
  EXPECT_EQ(damage->file, (book / "project.json").string());
  EXPECT_TRUE(damage->error.starts_with("json: EOF while parsing")) << damage->error;
  EXPECT_EQ(damage->copy, (book / ".tamsel" / "project.json.bak").string());
  const std::string text = damaged_project_error(*damage).display();
  EXPECT_EQ(text, "io: " + damage->file + " cannot be read (" + damage->error + "); the last good copy is kept at " +
                      *damage->copy);

  // Taken before the recovery, which replaces project.json; it is needed to show that the damaged
  // bytes were put aside unchanged.
  const std::string half = get(book / "project.json");
  EXPECT_EQ(reply_text(recover_project(book.string())),
            "{\"damaged_copy\":" + json::quote((book / "project.1.bak").string()) + ",\"source\":\"copy\"}");
  EXPECT_EQ(get(book / "project.1.bak"), half);
  EXPECT_EQ(get(book / "project.json"), good);
  EXPECT_FALSE(inspect());
  // A book that reads is left alone.
  EXPECT_EQ(reply_text(recover_project(book.string())),
            "invalid argument: project.json can be read: " + (book / "project.json").string());

  // A second damage keeps its own copy beside the first.
  put(book / "project.json", "{\"title\": ");
  // The kept copy has survived the first recovery and serves again. The damaged file takes the
  // next number, so project.1.bak is not written over.
  ASSERT_TRUE(recover_project(book.string()));
  EXPECT_EQ(get(book / "project.1.bak"), half);
  EXPECT_EQ(get(book / "project.2.bak"), "{\"title\": ");
  EXPECT_EQ(get(book / "project.json"), good);
}

TEST_F(DamagedBook, WithoutACopyOpensFromTheChapterFiles) {
  fsys::remove(book / ".tamsel" / "project.json.bak");
  auto damage = inspect();
  ASSERT_TRUE(damage);
  EXPECT_FALSE(damage->copy);
  EXPECT_TRUE(damaged_project_error(*damage).text().ends_with(
      "no copy of it is kept, and the book can be opened from its chapter files"));
  EXPECT_EQ(reply_text(inspect_project_file_command(book.string())),
            "{\"file\":" + json::quote(damage->file) + ",\"error\":" + json::quote(damage->error) + ",\"copy\":null}");
  // This half of the file yields nothing, neither fields nor entries, so both chapters come from
  // the folder. An assertion, because the checks below read the structure it makes.
  ASSERT_EQ(reply_text(recover_project(book.string())),
            "{\"damaged_copy\":" + json::quote((book / "project.1.bak").string()) +
                ",\"source\":\"chapters\",\"from_damaged_file\":[],\"entries_from_damaged_file\":0,"
                "\"from_chapter_files\":[\"chapters/001-one.md\",\"chapters/002-two.md\"],\"left_out\":[]}");
  auto p = read_project(book);
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(p->title, "night");
  ASSERT_EQ(p->structure.size(), 2u);
  EXPECT_EQ(p->structure[0].chapter().title, "The Harbour");
  EXPECT_EQ(p->structure[0].chapter().file, "chapters/001-one.md");
  // The second chapter has no heading, so its title is the file name without the extension.
  EXPECT_EQ(p->structure[1].chapter().title, "002-two");
  // The structure made is kept as the copy from now on.
  EXPECT_EQ(get(book / ".tamsel" / "project.json.bak"), get(book / "project.json"));
}

// Without a kept copy the structure is made from what the damaged file still gives and
// from the chapter files at every depth; a name that would not read back (not UTF-8) is
// left out and shown escaped, and the book then opens.
TEST_F(DamagedBook, TheRebuiltStructureKeepsWhatTheDamagedFileGivesAndOpens) {
  fsys::remove(book / ".tamsel" / "project.json.bak");
  put(book / "chapters" / "003-three.md", "# Third\n");
  // The heading stands on the second line and ends in spaces, in a folder below chapters. The
  // title expected from it is "Nested Four", without the spaces.
  put(book / "chapters" / "part-2" / "004-four.md", "Intro\n# Nested Four  \n");
  put(book / "chapters" / "\xff-odd.md", "# Odd\n");
  // Title, author and three whole entries, with the structure's list left open so that each case
  // can end it in its own way. The part counts as one entry together with the chapter inside it.
  const std::string head =
      R"({"title":"Night Book","author":"A. Writer","structure":[{"type":"chapter","title":"One","file":"chapters/001-one.md"},)"
      R"({"type":"part","title":"Middle","children":[{"type":"chapter","title":"Two","file":"chapters/002-two.md"}]},)"
      R"({"type":"chapter","title":"Three","file":"chapters/003-three.md"})";
  struct Case {
    const char* what;
    std::string damaged;
    std::string from_file;
    int entries;
  };
  const std::vector<Case> cases = {
      {"a file cut in its fourth entry", head + R"(,{"type":"chapter","title":"Fo)", R"(["title","author"])", 3},
      {"a file of the wrong shape", head + R"(,{"type":"chapter","title":5}],"target_word_count":"many"})",
       R"(["title","author"])", 3},
      {"a file holding a name that is not UTF-8",
       head + ",{\"type\":\"chapter\",\"title\":\"Odd\",\"file\":\"chapters/\xff-odd.md\"}]}", R"(["title","author"])", 3},
      {"a file with nothing left", "\x01\x02", "[]", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(book / "project.json", c.damaged);
    // The recovery of the case before left a project.json.bak and a project.1.bak. With the first
    // still there, this case would be mended from the copy; with the second, its damaged file
    // would get the number 2.
    fsys::remove(book / ".tamsel" / "project.json.bak");
    for (int n = 1; n < 10; ++n) fsys::remove(book / ("project." + std::to_string(n) + ".bak"));
    // Only chapters that the damaged file did not already give are added. With three entries,
    // which name 001 to 003, that leaves the nested one; with none, all four are added.
    const std::string added = c.entries ? R"(["chapters/part-2/004-four.md"])"
                                        : R"(["chapters/001-one.md","chapters/002-two.md","chapters/003-three.md","chapters/part-2/004-four.md"])";
    EXPECT_EQ(reply_text(recover_project(book.string())),
              "{\"damaged_copy\":" + json::quote((book / "project.1.bak").string()) +
                  ",\"source\":\"chapters\",\"from_damaged_file\":" + c.from_file +
                  ",\"entries_from_damaged_file\":" + std::to_string(c.entries) + ",\"from_chapter_files\":" + added +
                  R"(,"left_out":["chapters/\\xff-odd.md"]})");
    EXPECT_EQ(get(book / "project.1.bak"), c.damaged);
    auto folder = fs::Folder::open(book);
    ASSERT_TRUE(folder);
    auto p = read_project(*folder);
    ASSERT_TRUE(p) << p.error().display();
    EXPECT_FALSE(inspect());
    // Flattens the structure for one comparison: a part is marked with a colon and its children
    // with a leading space, so a chapter that slipped out of its part would show.
    std::vector<std::string> titles;
    for (const auto& n : p->structure) {
      if (n.is_part()) {
        titles.push_back(n.part().title + ":");
        for (const auto& k : n.part().children) titles.push_back(" " + k.chapter().title + " " + k.chapter().file);
      } else {
        titles.push_back(n.chapter().title + " " + n.chapter().file);
      }
    }
    if (c.entries) {
      EXPECT_EQ(p->title, "Night Book");
      EXPECT_EQ(p->author, "A. Writer");
      // Entries from the damaged file keep their order and titles ("One", not "The Harbour"), and
      // the chapter found on disk comes after them.
      EXPECT_EQ(titles, (std::vector<std::string>{"One chapters/001-one.md", "Middle:", " Two chapters/002-two.md",
                                                  "Three chapters/003-three.md", "Nested Four chapters/part-2/004-four.md"}));
    } else {
      EXPECT_EQ(p->title, "night");
      EXPECT_EQ(titles, (std::vector<std::string>{"The Harbour chapters/001-one.md", "002-two chapters/002-two.md",
                                                  "Third chapters/003-three.md", "Nested Four chapters/part-2/004-four.md"}));
    }
  }
}

// The damaged book's folder and a link to another book swap places again and again while
// the recovery runs, from the kept copy and from the chapter files: each recovery is
// refused or mends the damaged book, and the other book keeps every byte.
TEST_F(DamagedBook, WhileTheFolderAndALinkToAnotherBookSwapPlacesTheOtherBookKeepsEveryByte) {
  const fsys::path other = tmp.path() / "other.tamsel";
  const fsys::path link = tmp.path() / "link";
  put(other / "chapters" / "001-a.md", "# Theirs\n");
  Project theirs;
  theirs.title = "Theirs";
  ChapterNode a;
  a.title = "Theirs";
  a.file = "chapters/001-a.md";
  theirs.structure.emplace_back(a);
  fsys::create_directories(other / ".tamsel");
  ASSERT_TRUE(write_project(other, theirs));
  fsys::create_directory_symlink(other, link);
  // Taken once, before any swap, and compared after each of the two passes.
  const auto others = testing::tree_of(other);
  const std::string cut = good.substr(0, good.size() / 2);
  for (const bool with_copy : {true, false}) {
    SCOPED_TRACE(with_copy ? "from the kept copy" : "from the chapter files");
    if (!with_copy) fsys::remove(book / ".tamsel" / "project.json.bak");
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    // Held for each swap and while the test damages the book again, but not during
    // recover_project, so a swap can fall at any moment of a recovery.
    std::mutex paused;
    std::thread swapper([&] {
      while (!stop) {
        {
          std::lock_guard hold(paused);
          // RENAME_EXCHANGE swaps the two names in one step, so neither path is ever absent: at
          // each moment one is the damaged book and the other the link.
          if (::syscall(SYS_renameat2, AT_FDCWD, book.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
        }
        std::this_thread::yield();
      }
    });
    int mended = 0, refused = 0;
    for (int round = 0; round < 40; ++round) {
      auto r = recover_project(book.string());
      // Either outcome is allowed in any one round, since it depends on when the swaps fall. The
      // numbers are only recorded with the test's results.
      r ? ++mended : ++refused;
      // The damaged book, wherever the swaps left it, is damaged again for the next round.
      std::lock_guard hold(paused);
      // Writes only through the path that is the real folder. Without the lock a swap could come
      // between the check and the write, and the test itself would damage the other book.
      for (const fsys::path& at : {book, link})
        if (!fsys::is_symlink(at)) put(at / "project.json", cut);
    }
    stop = true;
    swapper.join();
    // If no exchange had worked, for instance on a file system without it, the rounds would have
    // tested nothing, so that counts as a failure.
    EXPECT_GT(swaps.load(), 0);
    EXPECT_EQ(testing::tree_of(other), others);
    RecordProperty(with_copy ? "mended_from_copy" : "mended_from_chapters", mended);
    RecordProperty(with_copy ? "refused_from_copy" : "refused_from_chapters", refused);
    // The next pass removes the kept copy through book. If that path were still the link, the
    // removal would reach into the other book.
    if (fsys::is_symlink(book)) {
      // Put the two back as they began.
      ASSERT_EQ(::syscall(SYS_renameat2, AT_FDCWD, book.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0);
    }
  }
  // Nothing else may be left beside the two books and the link, such as a temporary file dropped
  // by a recovery that was refused.
  for (const auto& e : fsys::directory_iterator(tmp.path())) {
    const auto name = e.path().filename().string();
    EXPECT_TRUE(name == "night.tamsel" || name == "other.tamsel" || name == "link") << name;
  }
}

}  // namespace
}  // namespace tamsel::project
