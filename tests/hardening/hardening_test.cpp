// The commands of a book against what an attacker or another program can leave in the
// folder: links planted at temporary names and in the hidden folder, structure entries
// naming the project's own files, outside edits, NULs and long names.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "book/book.h"
#include "chapters/chapters.h"
#include "codex/codex.h"
#include "core/fs.h"
#include "project/project.h"
#include "project/project_commands.h"
#include "project/registry.h"
#include "support/book_folder.h"
#include "support/temp_dir.h"
#include "search/search.h"
#include "settings/project_settings.h"
#include "snapshots/snapshots.h"
#include "stats/stats.h"
#include "support/file_bytes.h"

namespace tamsel {
namespace {

namespace fsys = std::filesystem;

using tamsel::testing::get;
using tamsel::testing::put;

// lstat looks at the entry itself, where stat would follow the link and report its target. A path
// that does not exist counts as no link.
bool is_link(const fsys::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Every entry below `dir` (relative names, sorted), links not followed.
std::vector<std::string> tree(const fsys::path& dir) {
  std::vector<std::string> out;
  // With an error code the iterator does not throw: a missing folder gives the end iterator, and
  // so an empty list.
  std::error_code ec;
  for (auto it = fsys::recursive_directory_iterator(dir, ec); it != fsys::recursive_directory_iterator();
       it.increment(ec))
    out.push_back(it->path().lexically_relative(dir).string());
  // Directory order is unspecified, and tests compare two listings with ==, so the names are
  // sorted.
  std::sort(out.begin(), out.end());
  return out;
}

project::CreateProjectArgs args(std::string parent, std::string title) {
  project::CreateProjectArgs a;
  a.parent_dir = std::move(parent);
  a.title = std::move(title);
  return a;
}

// A command that succeeds where a refusal is expected yields "(success)", so the failed comparison
// shows what happened instead of reading an error that is not there.
template <class T>
std::string error_of(const AppResult<T>& r) {
  return r ? std::string("(success)") : r.error().display();
}

constexpr std::string_view kOutside = "OUTSIDE TEXT\n";

// <tmp>/book with two chapters, <tmp>/outside.txt and an empty folder <tmp>/elsewhere;
// the real snapshot store records saves.
class Book : public ::testing::Test {
 protected:
  // The files are written directly and the book is not opened here. A test can therefore still
  // plant links or replace project.json before its first call to book() or folder().
  void SetUp() override {
    root_ = tmp_.path() / "book";
    outside_ = tmp_.path() / "outside.txt";
    elsewhere_ = tmp_.path() / "elsewhere";
    fsys::create_directories(elsewhere_);
    put(outside_, kOutside);
    put(root_ / "project.json",
        R"({"title":"Book","structure":[)"
        R"({"type":"chapter","title":"One","file":"chapters/001-one.md"},)"
        R"({"type":"chapter","title":"Two","file":"chapters/002-two.md"}]})");
    put(root_ / "chapters/001-one.md", "one apple\n");
    put(root_ / "chapters/002-two.md", "two apples\n");
    // Saves snapshot into the book's store, as the program's session wires them.
    memory.set_snapshot_function([this](const fs::Folder& r, std::string_view n, std::string_view t) {
      return store.take_snapshot(r, n, t);
    });
    // Text changed outside the program goes through the unthrottled call, so a recent snapshot of
    // the chapter does not keep it from being saved.
    memory.set_outside_edit_snapshot_function([this](const fs::Folder& r, std::string_view n, std::string_view t) {
      return store.take_unthrottled_snapshot(r, n, t);
    });
  }
  // This runs after each test of the fixture, so a write that went through a planted link fails
  // the test even if its own checks pass.
  void TearDown() override {
    // Nothing outside the book was written or replaced.
    EXPECT_EQ(get(outside_), kOutside);
    EXPECT_FALSE(is_link(outside_));
    EXPECT_TRUE(tree(elsewhere_).empty());
  }
  std::string root() const { return root_.string(); }
  // The book at root_, opened on first use (after what a test plants before it).
  book::Book& book() {
    if (!book_) {
      // EXPECT is used because ASSERT returns without a value, which a function returning a
      // reference cannot do.
      auto opened = book::Book::open(root());
      EXPECT_TRUE(opened) << opened.error().display();
      book_ = std::move(*opened);
    }
    return *book_;
  }
  const fs::Folder& folder() { return book().folder(); }
  // Saving and reading a chapter take this absolute path, while renaming, deleting and the
  // snapshot commands take the path relative to the book, such as "chapters/001-one.md".
  std::string chapter(std::string_view name) const { return (root_ / "chapters" / name).string(); }
  // The argument order is the place of the link, then its target, the reverse of create_symlink.
  // Parent folders are made first because .tamsel does not exist after SetUp.
  void link(const fsys::path& at, const fsys::path& to) {
    fsys::create_directories(at.parent_path());
    fsys::create_symlink(to, at);
  }

  // Members are destroyed in reverse order, so the open book goes before the temporary folder it
  // lies in.
  testing::TempDir tmp_;
  fsys::path root_, outside_, elsewhere_;
  snapshots::SnapshotStore store;
  // memory holds functions that use store, so it is declared after store and destroyed before it.
  chapters::ChapterMemory memory;
  std::unique_ptr<book::Book> book_;
};

// ---------------------------------------------------------------------------------------
// Links planted at the old fixed temporary names are never opened.

TEST_F(Book, LinksAtTemporaryNamesAreNeverFollowed) {
  // Each name is the target of one of the writes below plus ".tmp". A writer that opened such a
  // name in the plain way would write through the link into outside.txt, which TearDown compares.
  for (const char* name : {"chapters/001-one.md.tmp", "chapters/002-two.md.tmp", "project.json.tmp",
                           ".tamsel/settings.json.tmp", ".tamsel/writing-stats.json.tmp"})
    link(root_ / name, outside_);

  // The order matters for the expected texts: this save removes "apple" from chapter one, so the
  // replacement below changes chapter two alone.
  ASSERT_TRUE(chapters::save_chapter(memory, folder(), chapter("001-one.md"), "saved\n"));
  ASSERT_TRUE(chapters::rename_chapter(folder(), "chapters/001-one.md", "Renamed"));
  ASSERT_TRUE(search::replace_project_command(folder(), "apple", "pear", std::nullopt, std::nullopt, search::snapshot_backup(store)));
  ASSERT_TRUE(settings::write_settings(folder(), settings::ProjectSettings{}));
  ASSERT_TRUE(stats::write_writing_stats(folder(), stats::WritingStats{}));

  EXPECT_EQ(get(root_ / "chapters/001-one.md"), "saved\n");
  // The match is not limited to whole words: "apple" inside "apples" is replaced, which gives
  // "pears".
  EXPECT_EQ(get(root_ / "chapters/002-two.md"), "two pears\n");
  for (const char* name : {"chapters/001-one.md", "chapters/002-two.md", "project.json",
                           ".tamsel/settings.json", ".tamsel/writing-stats.json"})
    EXPECT_FALSE(is_link(root_ / name)) << name;
  auto project = project::read_project(root_);
  ASSERT_TRUE(project) << project.error().display();
  EXPECT_EQ(project->structure[0].chapter().title, "Renamed");
  // Only the planted links are left at temporary names: every unique one was renamed.
  for (const auto& name : tree(root_))
    if (name.ends_with(".tmp")) {
      EXPECT_TRUE(is_link(root_ / name)) << name;
    }
}

TEST_F(Book, LeftoverTemporaryFileIsNeverReadAsTheProject) {
  // Both leftovers hold text that is not valid JSON, so reading either one as the project would
  // fail instead of giving the title "Book".
  put(root_ / "project.7fffffff-0-deadbeef.json.tmp", "{\"title\":\"Half");
  put(root_ / "project.json.tmp", "garbage");
  auto p = project::read_project(root_);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->title, "Book");
  // Renaming rewrites project.json, and this first write brings on the clean-up checked below.
  ASSERT_TRUE(chapters::rename_chapter(folder(), "chapters/002-two.md", "Second"));
  EXPECT_EQ(project::read_project(root_)->title, "Book");
  // The copy a writer that no longer runs left goes before the first write beside it; a
  // name without a writer's unique part is not this program's to remove.
  EXPECT_FALSE(std::filesystem::exists(root_ / "project.7fffffff-0-deadbeef.json.tmp"));
  EXPECT_EQ(get(root_ / "project.json.tmp"), "garbage");
}

// ---------------------------------------------------------------------------------------
// Links inside the project.

TEST_F(Book, HiddenFolderAsALinkIsRefusedEverywhere) {
  // The link has to be in place before folder() opens the book. Opening still succeeds; the
  // refusal comes from the commands that use the hidden folder.
  link(root_ / ".tamsel", elsewhere_);
  // The text names the linked folder and not the file wanted below it, so reads and writes of
  // different files share one message. The path is relative to the book.
  const std::string refused = "invalid argument: path escapes project root: .tamsel";
  EXPECT_EQ(error_of(settings::write_settings(folder(), settings::ProjectSettings{})), refused);
  EXPECT_EQ(error_of(settings::read_settings(folder())), refused);
  EXPECT_EQ(error_of(codex::create_codex_entry_command(folder(), codex::CodexKind::Note, "N")), refused);
  EXPECT_EQ(error_of(codex::list_codex_entries_command(folder())), refused);
  EXPECT_EQ(error_of(stats::write_writing_stats(folder(), stats::WritingStats{})), refused);
  EXPECT_EQ(error_of(stats::read_writing_stats(folder())), refused);
  EXPECT_EQ(error_of(snapshots::list_snapshots_command(store, folder(), "chapters/001-one.md")), refused);
  // The save itself succeeds; only its snapshot is refused.
  ASSERT_TRUE(chapters::save_chapter(memory, folder(), chapter("001-one.md"), "kept\n"));
  EXPECT_EQ(get(root_ / "chapters/001-one.md"), "kept\n");
}

TEST_F(Book, LinkedFoldersBelowTheHiddenFolderAreRefused) {
  // Here .tamsel is a real folder and the links are one level down, so the check has to cover each
  // folder on the way and the message names the deeper one.
  fsys::create_directories(root_ / ".tamsel");
  link(root_ / ".tamsel/snapshots", elsewhere_);
  link(root_ / ".tamsel/codex", elsewhere_);
  EXPECT_EQ(error_of(codex::create_codex_entry_command(folder(), codex::CodexKind::Note, "N")),
            "invalid argument: path escapes project root: .tamsel/codex");
  EXPECT_EQ(error_of(snapshots::read_snapshot_command(folder(), "chapters/001-one.md", "20250101-000000")),
            "invalid argument: path escapes project root: .tamsel/snapshots");
  // As with a linked .tamsel, a snapshot that cannot be stored does not stop the chapter from
  // being saved.
  ASSERT_TRUE(chapters::save_chapter(memory, folder(), chapter("001-one.md"), "kept\n"));
}

TEST_F(Book, ChaptersFolderAsALinkIsRefusedBeforeAnythingIsMade) {
  // create_symlink fails on an existing path, so the real folder has to go first.
  fsys::remove_all(root_ / "chapters");
  link(root_ / "chapters", elsewhere_);
  const std::string before = get(root_ / "project.json");
  // The message names the file that would have been made, 003 after the two existing chapters. The
  // unchanged project.json shows that no entry was added for a file that was never created.
  EXPECT_EQ(error_of(chapters::create_chapter(folder(), "Three", std::nullopt)),
            "invalid argument: path escapes project root: chapters/003-three.md");
  EXPECT_EQ(get(root_ / "project.json"), before);
}

TEST_F(Book, LinkedFilesInTheHiddenFolderAreNotRead) {
  // The folders are real this time and the last part of each path is the link, so the messages
  // carry the full relative path of the file.
  link(root_ / ".tamsel/snapshots/001-one.20250101-000000.md", outside_);
  link(root_ / ".tamsel/codex/note-x.md", outside_);
  link(root_ / ".tamsel/writing-stats.json", outside_);
  const std::string snap = ".tamsel/snapshots/001-one.20250101-000000.md";
  EXPECT_EQ(error_of(snapshots::read_snapshot_command(folder(), "chapters/001-one.md", "20250101-000000")),
            "invalid argument: path escapes project root: " + snap);
  // Restoring would copy the linked file's text into the chapter. The refusal comes before the
  // write, so the chapter keeps "one apple".
  EXPECT_EQ(error_of(snapshots::restore_snapshot_command(store, folder(), "chapters/001-one.md", "20250101-000000")),
            "invalid argument: path escapes project root: " + snap);
  EXPECT_EQ(get(root_ / "chapters/001-one.md"), "one apple\n");
  EXPECT_EQ(error_of(codex::read_codex_entry_command(folder(), "note-x")),
            "invalid argument: path escapes project root: .tamsel/codex/note-x.md");
  EXPECT_EQ(error_of(stats::read_writing_stats(folder())),
            "invalid argument: path escapes project root: .tamsel/writing-stats.json");
  // A refused link is not handled like a damaged statistics file: no backup of it appears beside
  // it.
  EXPECT_FALSE(fsys::exists(root_ / ".tamsel/writing-stats.1.bak"));
}

TEST_F(Book, ProjectFolderReachedThroughALinkStillWorks) {
  // A link that leads to the book folder itself is allowed, unlike the links inside the book in
  // the tests above.
  const fsys::path via = tmp_.path() / "via";
  fsys::create_symlink(root_, via);
  auto via_book = book::Book::open(via.string());
  ASSERT_TRUE(via_book) << via_book.error().display();
  // The chapter path also runs through the link and still counts as inside the book. The text
  // arrives in the real folder.
  ASSERT_TRUE(chapters::save_chapter(memory, (*via_book)->folder(), (via / "chapters/001-one.md").string(), "via\n"));
  ASSERT_TRUE(settings::write_settings((*via_book)->folder(), settings::ProjectSettings{}));
  EXPECT_EQ(get(root_ / "chapters/001-one.md"), "via\n");
}

// ---------------------------------------------------------------------------------------
// Structure entries naming the project's own files.

TEST_F(Book, ProjectOwnFilesAreNeverChapters) {
  put(root_ / ".tamsel/settings.json", "{}");
  // The three entries name a file at the top, the hidden folder itself, and a file in it spelled
  // with a leading "./", which a plain comparison with ".tamsel" would miss.
  put(root_ / "project.json",
      R"({"title":"Book","structure":[)"
      R"({"type":"chapter","title":"P","file":"project.json"},)"
      R"({"type":"chapter","title":"T","file":".tamsel"},)"
      R"({"type":"chapter","title":"S","file":"./.tamsel/settings.json"}]})");
  // The contents and the list of names are taken before the first command, so the comparisons at
  // the end cover opening the book too.
  const std::string project_before = get(root_ / "project.json");
  const auto tree_before = tree(root_);
  struct Case {
    std::string file;
  };
  for (const std::string file : {"project.json", ".tamsel", "./.tamsel/settings.json"}) {
    SCOPED_TRACE(file);
    const std::string refused = "invalid argument: not a chapter file: " + file;
    // Commands that take an absolute path quote it as given in their error, so two forms of the
    // same message are expected in this loop.
    const std::string full = root() + "/" + file;
    EXPECT_EQ(error_of(chapters::save_chapter(memory, folder(), full, "x")), "invalid argument: not a chapter file: " + full);
    EXPECT_EQ(error_of(chapters::read_chapter(memory, folder(), full)), "invalid argument: not a chapter file: " + full);
    EXPECT_EQ(error_of(chapters::delete_chapter(folder(), file)), refused);
    // Both JSON files begin with "{", so the range 0 to 1 would match there. The refusal therefore
    // comes from the file's name and not from a text that differs.
    EXPECT_EQ(error_of(search::replace_one_match_command(folder(), file, 0, 1, "{", "[", search::snapshot_backup(store))), refused);
    // No snapshot exists for these names, and that is reported before the target is judged. The
    // next test plants one to reach the check of the target.
    EXPECT_EQ(error_of(snapshots::restore_snapshot_command(store, folder(), file, "20250101-000000")),
              "invalid argument: snapshot not found: " + root() + "/.tamsel/snapshots/" +
                  snapshots::snapshot_stem(file) + ".20250101-000000.md");
  }
  // "title" does occur in project.json, the first entry. Replacing stops with an error there,
  // while searching for the same word below skips the entries and finds nothing.
  EXPECT_EQ(error_of(search::replace_project_command(folder(), "title", "x", std::nullopt, std::nullopt, search::snapshot_backup(store))),
            "invalid argument: not a chapter file: project.json");
  // Search and the registry's word count pass over them.
  auto hits = search::search_project(book(), "title");
  ASSERT_TRUE(hits);
  EXPECT_TRUE(hits->empty());
  EXPECT_EQ(project::project_word_count(root()), 0u);
  EXPECT_EQ(get(root_ / "project.json"), project_before);
  EXPECT_EQ(get(root_ / ".tamsel/settings.json"), "{}");
  // No snapshot, temporary file or new folder is left behind by the refused commands.
  EXPECT_EQ(tree(root_), tree_before);
}

TEST_F(Book, RestoreIntoAProjectFileIsRefused) {
  // The stem of project.json is "project", so this snapshot is found and the command gets as far
  // as checking where it would write.
  put(root_ / ".tamsel/snapshots/project.20250101-000000.md", "snap");
  EXPECT_EQ(error_of(snapshots::restore_snapshot_command(store, folder(), "project.json", "20250101-000000")),
            "invalid argument: not a chapter file: project.json");
  // "snap" is not JSON, so the project would no longer read if the restore had gone through.
  EXPECT_TRUE(project::read_project(root_));
}

// ---------------------------------------------------------------------------------------
// Outside edits.

std::vector<std::string> snapshot_texts(snapshots::SnapshotStore& store, const fsys::path& root,
                                        std::string_view stem) {
  std::vector<std::string> out;
  // A snapshot folder that cannot be opened, for instance because none was made yet, counts as no
  // snapshots.
  auto folder = fs::Folder::open(root / ".tamsel/snapshots");
  if (!folder) return out;
  auto files = store.list_snapshot_files(*folder, stem);
  if (files)
    for (const auto& f : *files) out.push_back(get(f.path));
  return out;
}

// Snapshot names carry the time to the second. This sleeps to the next whole second plus a margin
// of 20 ms: from 5.300 s, for example, until 6.020 s.
void wait_for_next_second() {
  const auto now = std::chrono::system_clock::now();
  std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(now) +
                                std::chrono::milliseconds(20));
}

TEST_F(Book, OutsideEditIsKeptBeforeTheNextSaveOverwritesIt) {
  // Reading and saving through the same memory gives it the state of the file that the later save
  // compares with.
  ASSERT_TRUE(chapters::read_chapter(memory, folder(), chapter("001-one.md")));
  ASSERT_TRUE(chapters::save_chapter(memory, folder(), chapter("001-one.md"), "typed\n"));
  // A snapshot never replaces one of the same second: the next save comes a second later.
  wait_for_next_second();
  // Another program appends in place shortly after the save.
  {
    // Appending changes the file in place, so it stays the same file with more text. The next test
    // covers the other case, where a new file takes over the name.
    std::ofstream out(root_ / "chapters/001-one.md", std::ios::app);
    out << "appended outside\n";
  }
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(chapters::save_chapter(memory, folder(), chapter("001-one.md"), "typed more\n"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Keeping an outside edit is announced on stderr. The check looks for the program's tag and
  // leaves the wording open.
  EXPECT_NE(err.find("[tamsel]"), std::string::npos) << err;
  EXPECT_EQ(get(root_ / "chapters/001-one.md"), "typed more\n");
  auto texts = snapshot_texts(store, root_, "001-one");
  // The copy kept is the file as it stood just before the second save, the typed line and the
  // appended one together. The list is searched because the saves may have left other snapshots
  // beside it.
  EXPECT_NE(std::find(texts.begin(), texts.end(), "typed\nappended outside\n"), texts.end());

  // Saves with no outside change in between keep nothing more and say nothing.
  const auto count = snapshot_texts(store, root_, "001-one").size();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(chapters::save_chapter(memory, folder(), chapter("001-one.md"), "typed again\n"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The text did change from "typed more" to "typed again", so an equal count shows that the
  // ordinary snapshot added none this soon either.
  EXPECT_EQ(snapshot_texts(store, root_, "001-one").size(), count);
}

TEST_F(Book, OutsideReplacementAfterAReadIsKept) {
  // No save comes before the outside change here, so the read alone has to be enough for noticing
  // it.
  ASSERT_TRUE(chapters::read_chapter(memory, folder(), chapter("002-two.md")));
  // A safe write by another program: a new file renamed over the chapter.
  put(root_ / "chapters/other.tmp", "rewritten outside\n");
  // The rename puts a different file under the chapter's name. Code that looked at the old file
  // through an open handle would still see the old text.
  fsys::rename(root_ / "chapters/other.tmp", root_ / "chapters/002-two.md");
  ASSERT_TRUE(chapters::save_chapter(memory, folder(), chapter("002-two.md"), "mine\n"));
  auto texts = snapshot_texts(store, root_, "002-two");
  EXPECT_NE(std::find(texts.begin(), texts.end(), "rewritten outside\n"), texts.end());
}

// ---------------------------------------------------------------------------------------
// NULs and long names.

TEST_F(Book, NamesWithANulAreRefusedBeforeAnyFileIsTouched) {
  // The length must be given: built from the pointer alone, the string would end at the NUL and be
  // empty.
  const std::string nul("\0", 1);
  const std::string refused = "invalid argument: path contains a NUL character";
  const auto before = tree(root_);
  EXPECT_EQ(error_of(chapters::save_chapter(memory, folder(), chapter("a" + nul + "b.md"), "x")), refused);
  // System calls stop at the NUL, so this name would reach them as the existing 001-one.md. The
  // whole string has to be checked before any part of it is used as a path.
  EXPECT_EQ(error_of(chapters::read_chapter(memory, folder(), chapter("001-one.md" + nul + ".txt"))), refused);
  EXPECT_EQ(error_of(book::Book::open(root() + nul + "x")), refused);
  EXPECT_EQ(error_of(chapters::delete_chapter(folder(), "chapters/001-one.md" + nul)), refused);
  // The NUL is in the folder's path and the chapter name is valid, so the refusal has to come from
  // opening the book.
  EXPECT_EQ(error_of(tamsel::testing::in_book(root() + nul, [](const fs::Folder& book) {
              return chapters::rename_chapter(book, "chapters/001-one.md", "x");
            })), refused);
  EXPECT_EQ(error_of(book::Book::open(root() + nul + "/x")), refused);
  // The timestamp becomes part of a file name, so it gets the same check as a path. The same goes
  // for the codex id on the next line.
  EXPECT_EQ(error_of(snapshots::read_snapshot_command(folder(), "chapters/001-one.md", "2025" + nul)), refused);
  EXPECT_EQ(error_of(codex::read_codex_entry_command(folder(), "note" + nul + "x")), refused);
  EXPECT_EQ(error_of(search::replace_one_match_command(folder(), "chapters/001-one.md" + nul, 0, 3, "one", "two",
                                                       search::snapshot_backup(store))),
            refused);
  // The NUL is in the parent folder. The configuration folder lies under the temporary one, so the
  // user's own is not involved.
  EXPECT_EQ(error_of(project::create_project([&] { return AppResult<fsys::path>(tmp_.path() / "cfg"); },
                                             args(tmp_.path().string() + nul + "x", "T"))),
            refused);
  // Neither a new file nor a shortened name appeared, and the chapter whose name came before a NUL
  // still has its text.
  EXPECT_EQ(tree(root_), before);
  EXPECT_EQ(get(root_ / "chapters/001-one.md"), "one apple\n");
}

TEST_F(Book, OverlongNamesAreRefusedWithTheirOwnText) {
  // With 300 letters the name is above the 255 bytes that common file systems allow for one name.
  // The message gives the last part of the path without its folder, for absolute and relative
  // paths alike.
  const std::string long_name(300, 'n');
  EXPECT_EQ(error_of(chapters::read_chapter(memory, folder(), chapter(long_name + ".md"))),
            "invalid argument: name too long: " + long_name + ".md");
  EXPECT_EQ(error_of(chapters::save_chapter(memory, folder(), chapter(long_name + ".md"), "x")),
            "invalid argument: name too long: " + long_name + ".md");
  EXPECT_EQ(error_of(chapters::delete_chapter(folder(), "chapters/" + long_name)),
            "invalid argument: name too long: " + long_name);
  // Each part has 200 letters and is short enough by itself. Thirty of them with their slashes add
  // 6030 characters, more than the 4096 Linux allows for a path, so the other message is expected.
  std::string deep;
  for (int i = 0; i < 30; ++i) deep += "/" + std::string(200, 'd');
  EXPECT_EQ(error_of(chapters::read_chapter(memory, folder(), root() + deep)), "invalid argument: path too long");
  EXPECT_FALSE(fsys::exists(root_ / "chapters" / "n"));
}

TEST_F(Book, LongTitlesStillMakeTheirItems) {
  // The title has 454 characters. Names made from it are cut to 200, while the title itself is
  // stored in full.
  const std::string title = std::string(450, 'T') + " end";
  auto c = chapters::create_chapter(folder(), title, std::nullopt);
  ASSERT_TRUE(c) << c.error().display();
  const std::string file = c->find("file")->as_string();
  // The number 003 follows the two chapters of the fixture. With number, dash and ending the file
  // name has 207 bytes, still below the usual limit of 255.
  EXPECT_EQ(file, "chapters/003-" + std::string(200, 't') + ".md");
  EXPECT_TRUE(fsys::is_regular_file(root_ / file));
  auto project = project::read_project(root_);
  ASSERT_TRUE(project);
  EXPECT_EQ(project->structure.back().chapter().title, title);

  auto e = codex::create_codex_entry_command(folder(), codex::CodexKind::Character, title);
  ASSERT_TRUE(e) << e.error().display();
  const std::string id = e->find("id")->as_string();
  // More follows the last dash, and the test leaves it open. It checks the kind's prefix and the
  // cut title, then uses the returned id to read the entry back.
  EXPECT_TRUE(id.starts_with("char-" + std::string(200, 't') + "-")) << id;
  auto read = codex::read_codex_entry_command(folder(), id);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->find("name")->as_string(), title);
}

class NewProject : public ::testing::Test {
 protected:
  // Pointing the configuration at the temporary folder keeps these tests away from the user's real
  // one.
  project::ConfigDirFn config() {
    return [this] { return AppResult<fsys::path>(tmp_.path() / "config"); };
  }
  testing::TempDir tmp_;
};

TEST_F(NewProject, LongTitleMakesAFolderAndRelativeParentIsRefused) {
  const std::string title = std::string(300, 'B') + "!";
  auto made = project::create_project(config(), args(tmp_.path().string(), title));
  ASSERT_TRUE(made) << made.error().display();
  // The slug is cut to 200 letters before ".tamsel" is added, and the "!" leaves no trace in the
  // folder name.
  EXPECT_EQ(made->path, (tmp_.path() / (std::string(200, 'b') + ".tamsel")).string());
  EXPECT_EQ(made->title, title);
  auto again = project::create_project(config(), args(tmp_.path().string(), title));
  ASSERT_TRUE(again);
  // The same title again gets a number between slug and ending instead of reusing the first
  // folder. The name then has 209 characters and still fits.
  EXPECT_EQ(again->path, (tmp_.path() / (std::string(200, 'b') + "-1.tamsel")).string());

  // The message ends with the parent as given, so for the empty one it stops after the colon and
  // space.
  for (const std::string parent : {".", "rel", "./x", ""}) {
    EXPECT_EQ(error_of(project::create_project(config(), args(parent, "Rel"))),
              "invalid argument: parent folder must be an absolute path: " + parent);
  }
  // "Rel" would give the folder rel.tamsel, and a relative parent would put it in the directory
  // the tests run in.
  EXPECT_FALSE(fsys::exists("rel.tamsel"));
}

TEST(ProjectFolderSlug, OnlyAsciiLettersChangeCase) {
  // The same table as the page's preview of the folder name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"The Long Night", "the-long-night"},
      {"\xc4\xb0stanbul Nights", "stanbul-nights"},
      {"\xe2\x84\xaa" "elvin Scale", "elvin-scale"},
      {"\xc7\x84" "emal", "emal"},
      {"Ca\xc7\x84" "a", "ca-a"},
      {"Caf\xc3\xa9 Noir", "caf-noir"},
      {"2049: Mars", "2049-mars"},
      {"", "untitled"},
      {std::string(199, 'a') + " b" + std::string(300, 'c'), std::string(199, 'a')},
      {std::string(500, 'x'), std::string(200, 'x')},
  };
  // An empty title becomes "untitled". In the case with 199 letters, a cut at 200 would end on the
  // dash made from the space, so the dash goes and 199 letters remain; 500 letters without a
  // separator give exactly 200.
  for (const auto& [title, slug] : cases) EXPECT_EQ(project::project_folder_slug(title), slug) << title;
}

}  // namespace
}  // namespace tamsel
