// The book the window holds open is reached through the folder it opened: a path that
// leads elsewhere afterwards (the folder moved, a link to another book put in its place)
// is refused, and nothing of the other book is read or written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <tuple>

#include "app/bridge.h"
#include "bridge_call.h"
#include "app/dispatch.h"
#include "book/book.h"
#include "chapters/chapters.h"
#include "core/unicode.h"
#include "snapshots/snapshots.h"
#include "fake_shell.h"
#include "search/search.h"
#include "support/file_bytes.h"
#include "support/manual_clock.h"

namespace tamsel {
namespace {

namespace stdfs = std::filesystem;

using Reply = test::BridgeReply;

class OpenBook : public ::testing::Test {
 protected:
  OpenBook() {
    app.close_confirmed = &flag;
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    make_book(book, "mine");
    make_book(other, "theirs");
  }
  ~OpenBook() override {
    std::error_code ec;
    stdfs::remove_all(dir, ec);
  }
  static void make_book(const stdfs::path& at, const std::string& word) {
    testing::put(at / "project.json",
                 R"({"title":"B","structure":[{"type":"chapter","title":"One","file":"chapters/1.md"}]})");
    testing::put(at / "chapters/1.md", word + " apple\n");
  }
  Reply call(std::string_view name, const std::string& args) {
    return test::call_bridge(app, name, args, std::chrono::seconds(20));
  }
  std::string at(const std::string& more = "") const {
    return "{\"projectPath\":" + json::quote(book.string()) + more + "}";
  }
  std::string chapter() const { return (book / "chapters/1.md").string(); }
  // The arguments of an extraction run (and its estimate) over the book.
  std::string run() const {
    return "{\"args\":{\"project_path\":" + json::quote(book.string()) + R"(,"provider":"groq","model":"m"}})";
  }
  // Every command of the book the page sends while writing, with its arguments.
  std::vector<std::pair<std::string, std::string>> commands() const {
    const std::string path = ",\"path\":" + json::quote(chapter());
    return {
        {"read_chapter", at(path)},
        {"save_chapter", at(path + ",\"content\":\"saved pear\\n\"")},
        {"export_project", at(",\"format\":\"md\"")},
        {"search_project", at(",\"query\":\"apple\"")},
        {"replace_project", at(",\"query\":\"apple\",\"replacement\":\"plum\"")},
        {"list_snapshots", at(",\"file\":\"chapters/1.md\"")},
        {"write_chat_thread", at(R"(,"thread":{"id":"t-1","title":"T","messages":[]})")},
        {"list_chat_threads", at()},
        {"rename_chapter", at(R"(,"file":"chapters/1.md","newTitle":"Two")")},
        {"read_settings", at()},
        {"write_writing_stats", at(R"(,"stats":{"days":{}})")},
        {"count_chapter_words", at()},
        {"upsert_thread_def", "{\"args\":{\"project_path\":" + json::quote(book.string()) + R"(,"def":{"name":"T"}}})"},
        {"estimate_threads_extract_cost", run()},
        {"estimate_codex_extract_cost", run()},
        {"estimate_unified_extract_cost", run()},
        {"ai_chat", at(R"(,"messages":[{"role":"user","content":"how many words in the book"}],"provider":"nobody","model":"m")")},
    };
  }
  // Opens the book as the page does.
  void open() {
    ASSERT_TRUE(call("open_project", "{\"path\":" + json::quote(book.string()) + "}").ok);
    ASSERT_TRUE(call("watch_project", "{\"path\":" + json::quote(book.string()) + "}").ok);
    ASSERT_TRUE(call("read_chapter", at(",\"path\":" + json::quote(chapter()))).ok);
  }

  stdfs::path dir = [] {
    char tmpl[] = "/tmp/tamsel-open-book-XXXXXX";
    return stdfs::path(::mkdtemp(tmpl));
  }();
  stdfs::path book = dir / "Book";
  stdfs::path moved = dir / "Book.real";
  stdfs::path other = dir / "Other";
  test::FakeShell shell;
  app::App app{shell};
  std::atomic<bool> flag{false};
};

TEST_F(OpenBook, AFolderReplacedByALinkToAnotherBookIsRefusedAndTheOtherBookKeepsEveryByte) {
  open();
  const auto others = testing::tree_of(other);
  const auto outside = testing::tree_of(dir);
  stdfs::rename(book, moved);
  stdfs::create_directory_symlink(other, book);
  for (const auto& [name, args] : commands()) {
    SCOPED_TRACE(name);
    const Reply r = call(name, args);
    EXPECT_FALSE(r.ok) << r.value;
    EXPECT_EQ(r.value, json::quote(book::book_moved_error(book.string()).display()));
  }
  EXPECT_EQ(testing::tree_of(other), others);
  // Nothing was written anywhere: the tree is the one before, the folder moved and the link.
  auto now = testing::tree_of(dir);
  EXPECT_EQ(now.size(), outside.size() + 1);
  EXPECT_EQ(testing::get(moved / "chapters/1.md"), "mine apple\n");
  // Opening the path again opens what it leads to now, by the writer's choice.
  ASSERT_TRUE(call("open_project", "{\"path\":" + json::quote(book.string()) + "}").ok);
  EXPECT_TRUE(call("read_chapter", at(",\"path\":" + json::quote(chapter()))).ok);
}

// The arguments are read before the book is reached: a malformed call on a moved book
// answers its decoding error, a well-formed one the move.
TEST_F(OpenBook, AMalformedCallOnAMovedBookAnswersItsDecodingError) {
  open();
  stdfs::rename(book, moved);
  stdfs::create_directory_symlink(other, book);
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"save_chapter", at(",\"path\":1"),
       "invalid args `path` for command `save_chapter`: invalid type: integer `1`, expected a string"},
      {"write_settings", at(",\"settings\":null"),
       "invalid args `settings` for command `write_settings`: invalid type: null, expected struct ProjectSettings"},
      {"replace_one_match", at(R"(,"file":"f","matchStart":"1")"),
       "invalid args `matchStart` for command `replace_one_match`: invalid type: string \"1\", expected u64"},
      {"read_chapter", at(",\"path\":" + json::quote(chapter())), book::book_moved_error(book.string()).display()},
  };
  for (const auto& [name, args, expected] : cases) {
    const Reply r = call(name, args);
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.value, json::quote(expected)) << name;
  }
}

// The folder and a link to the other book swap places again and again while every command
// runs: each is refused or works in the book that was opened; the other book keeps every
// byte and nothing appears beside the two.
TEST_F(OpenBook, WhileTheFolderAndALinkSwapPlacesEveryCommandIsRefusedOrWorksInTheOpenedBook) {
  open();
  const stdfs::path link = dir / "Link";
  stdfs::create_directory_symlink(other, link);
  const auto others = testing::tree_of(other);
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    while (!stop) {
      if (::syscall(SYS_renameat2, AT_FDCWD, book.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
      std::this_thread::yield();
    }
  });
  int refused = 0, worked = 0;
  for (int round = 0; round < 40; ++round) {
    for (const auto& [name, args] : commands()) {
      const Reply r = call(name, args);
      if (r.ok) {
        ++worked;
      } else {
        ++refused;
        EXPECT_EQ(r.value, json::quote(book::book_moved_error(book.string()).display())) << name;
      }
    }
  }
  stop = true;
  swapper.join();
  EXPECT_GT(swaps.load(), 0);
  EXPECT_EQ(testing::tree_of(other), others);
  // The opened book, wherever it is now, holds what the commands wrote.
  const stdfs::path real = stdfs::is_symlink(book) ? link : book;
  EXPECT_TRUE(stdfs::exists(real / ".tamsel/chats/t-1.json") || worked == 0);
  for (const auto& e : stdfs::directory_iterator(dir)) {
    const auto name = e.path().filename().string();
    EXPECT_TRUE(name == "Book" || name == "Link" || name == "Other" || name == "config") << name;
  }
  RecordProperty("refused", refused);
  RecordProperty("worked", worked);
}

// A watch of a path where no book is leaves the book held as it was: its watcher still
// tells the page of an outside edit, and a folder swapped afterwards is still refused.
TEST_F(OpenBook, AFailedWatchLeavesTheHeldBookAndItsWatcher) {
  open();
  const Reply failed = call("watch_project", "{\"path\":" + json::quote((dir / "missing").string()) + "}");
  EXPECT_FALSE(failed.ok);
  EXPECT_TRUE(app.state.session.held());
  {
    std::lock_guard l(shell.m);
    shell.events.clear();
  }
  testing::put(book / "chapters/1.md", "edited elsewhere\n");
  EXPECT_TRUE(shell.wait_for([&] {
    return std::any_of(shell.events.begin(), shell.events.end(),
                       [](const auto& e) { return e.first == "project-file-changed"; });
  }));
  const auto others = testing::tree_of(other);
  stdfs::rename(book, moved);
  stdfs::create_directory_symlink(other, book);
  const Reply r = call("read_chapter", at(",\"path\":" + json::quote(chapter())));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, json::quote(book::book_moved_error(book.string()).display()));
  EXPECT_EQ(testing::tree_of(other), others);
}

// However the page spells the book's path, it names the book held open: before a swap the
// command reaches that book, after it every command is refused and the other book keeps
// every byte.
TEST_F(OpenBook, EverySpellingOfThePathReachesTheHeldBookAndItsCheck) {
  const stdfs::path alias = dir / "Alias";
  stdfs::create_directory_symlink(book, alias);
  stdfs::create_directory(dir / "sub");
  const std::string path = book.string();
  const std::vector<std::string> spellings = {
      path + "/",
      path + "/.",
      path + "//",
      dir.string() + "//Book",
      (dir / "sub" / ".." / "Book").string(),
      stdfs::relative(book, stdfs::current_path()).string(),
      alias.string(),
  };
  const auto others = testing::tree_of(other);
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    ASSERT_TRUE(call("stop_watching", "{}").ok);
    open();
    auto held = app.state.session.held();
    ASSERT_TRUE(held);
    const auto before = held->texts().tally();
    const Reply counted = call("count_chapter_words", "{\"projectPath\":" + json::quote(spelling) + "}");
    ASSERT_TRUE(counted.ok) << counted.value;
    const auto after = held->texts().tally();
    EXPECT_GT(after.reads + after.hits, before.reads + before.hits);
    stdfs::rename(book, moved);
    stdfs::create_directory_symlink(other, book);
    for (auto [name, args] : commands()) {
      SCOPED_TRACE(name);
      for (std::size_t at = args.find(path); at != std::string::npos; at = args.find(path, at + spelling.size()))
        args.replace(at, path.size(), spelling);
      const Reply r = call(name, args);
      EXPECT_FALSE(r.ok) << r.value;
      EXPECT_EQ(r.value, json::quote(book::book_moved_error(spelling).display()));
    }
    EXPECT_EQ(testing::tree_of(other), others);
    stdfs::remove(book);
    stdfs::rename(moved, book);
  }
}

// A book whose project.json is cut, with a chapter nested below chapters/ and one whose
// name is not UTF-8, is recovered from its chapter files and then opens: the nested
// chapter is in the structure, the other name is listed, shown escaped.
TEST_F(OpenBook, ABookWithANameThatIsNotUtf8RecoversAndOpens) {
  testing::put(book / "chapters/deeper/2.md", "# Two\n");
  testing::put(book / "chapters/\xfe.md", "# Odd\n");
  testing::put(book / "project.json", R"({"title":"B","structure":[{"type":"chapter","ti)");
  const std::string path = "{\"path\":" + json::quote(book.string()) + "}";
  EXPECT_FALSE(call("open_project", path).ok);
  const Reply recovered = call("recover_project", path);
  ASSERT_TRUE(recovered.ok) << recovered.value;
  EXPECT_NE(recovered.value.find(R"("left_out":["chapters/\\xfe.md"])"), std::string::npos) << recovered.value;
  const Reply opened = call("open_project", path);
  ASSERT_TRUE(opened.ok) << opened.value;
  EXPECT_TRUE(unicode::is_valid_utf8(opened.value));
  EXPECT_NE(opened.value.find(R"("file":"chapters/deeper/2.md")"), std::string::npos) << opened.value;
  EXPECT_NE(opened.value.find(R"("unnamed_files":["chapters/\\xfe.md"])"), std::string::npos) << opened.value;
}

// Two books open at once in one process hold nothing of each other: their chapters' texts,
// what was last read of them and their searches.
TEST_F(OpenBook, TwoBooksOpenInOneProcessKeepTheirOwnState) {
  auto a = book::Book::open(book.string());
  auto b = book::Book::open(other.string());
  ASSERT_TRUE(a && b);
  (*a)->keep_texts();
  (*b)->keep_texts();
  auto hits = [](book::Book& in) {
    auto r = search::search_project(in, "apple");
    EXPECT_TRUE(r);
    std::string out;
    for (const auto& h : *r) out += h.preview;
    return out;
  };
  EXPECT_EQ(hits(**a), "mine apple");
  EXPECT_EQ(hits(**b), "theirs apple");
  ASSERT_TRUE(chapters::read_chapter(**a, chapter()));
  ASSERT_TRUE(chapters::read_chapter(**b, (other / "chapters/1.md").string()));
  ASSERT_TRUE(chapters::save_chapter(**a, chapter(), "mine pear\n"));
  EXPECT_EQ(hits(**a), "");
  EXPECT_EQ(hits(**b), "theirs apple");
  EXPECT_EQ(testing::get(other / "chapters/1.md"), "theirs apple\n");
  EXPECT_NE(&(*a)->chapter_memory.get(), &(*b)->chapter_memory.get());
  // One closes; the other still answers from what it holds.
  a->reset();
  EXPECT_EQ(hits(**b), "theirs apple");
}

// Another version of the chapter renamed into place, or another copy's save, while a save
// is on its way to the disk (its write slowed): the save's text ends in the file and the
// other text in the book's history, every time, and the page is told.
TEST_F(OpenBook, AnOutsideVersionLandingDuringASaveIsKeptInTheHistory) {
  open();
  ::setenv("TAMSEL_TEST_CHAPTER_WRITE_DELAY_MS", "150", 1);
  const stdfs::path file = book / "chapters/1.md";
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const std::string mine = "mine " + std::to_string(round) + "\n";
    const std::string theirs = "their version " + std::to_string(round) + "\n";
    auto save = std::async(std::launch::async, [&] {
      return call("save_chapter", at(",\"path\":" + json::quote(chapter()) + ",\"content\":" + json::quote(mine)));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    if (round % 2 == 0) {
      // A sync tool's rename of another version.
      testing::put(book / "chapters/.incoming", theirs);
      stdfs::rename(book / "chapters/.incoming", file);
    } else {
      // Another copy writing the file where it stands.
      testing::put(file, theirs);
    }
    ASSERT_TRUE(save.get().ok);
    EXPECT_EQ(testing::get(file), mine);
    bool kept = false;
    for (const auto& e : stdfs::directory_iterator(book / ".tamsel/snapshots"))
      if (e.path().extension() == ".md" && testing::get(e.path()) == theirs) kept = true;
    EXPECT_TRUE(kept);
    // Nothing is left beside the chapter.
    for (const auto& e : stdfs::directory_iterator(book / "chapters"))
      EXPECT_EQ(e.path().filename(), "1.md");
  }
  ::unsetenv("TAMSEL_TEST_CHAPTER_WRITE_DELAY_MS");
  std::lock_guard l(shell.m);
  EXPECT_GE(std::count_if(shell.events.begin(), shell.events.end(),
                          [](const auto& e) { return e.first == "chapter-changed-elsewhere"; }),
            4);
  // Each notice names the snapshot that holds the other text, so the page opens that one.
  for (const auto& [name, payload] : shell.events) {
    if (name != "chapter-changed-elsewhere") continue;
    auto v = json::parse(payload);
    ASSERT_TRUE(v);
    const json::Value* stamp = v->find("stamp");
    ASSERT_TRUE(stamp && stamp->is_string()) << payload;
    const std::string kept = testing::get(book / ".tamsel/snapshots" / ("1." + stamp->as_string() + ".md"));
    EXPECT_TRUE(kept.starts_with("their version ")) << payload << ": " << kept;
  }
}

// The same while a replace of the whole book writes: the other text is in the history and
// the chapter is named in the report.
TEST_F(OpenBook, AnOutsideVersionLandingDuringAReplaceIsKeptAndNamed) {
  open();
  ::setenv("TAMSEL_TEST_CHAPTER_WRITE_DELAY_MS", "150", 1);
  const stdfs::path file = book / "chapters/1.md";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    testing::put(file, "apple " + std::to_string(round) + "\n");
    const std::string theirs = "their apple " + std::to_string(round) + "\n";
    auto replace = std::async(std::launch::async, [&] {
      return call("replace_project", at(",\"query\":\"apple\",\"replacement\":\"plum\""));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    if (round == 0) {
      testing::put(book / "chapters/.incoming", theirs);
      stdfs::rename(book / "chapters/.incoming", file);
    } else {
      testing::put(file, theirs);
    }
    const Reply r = replace.get();
    ASSERT_TRUE(r.ok) << r.value;
    // Counted once, among the chapters changed (the replace's text is in the file), and
    // named with the snapshot that holds the other text; not also "not changed".
    auto v = json::parse(r.value);
    ASSERT_TRUE(v);
    EXPECT_EQ(json::write(*v->find("files_changed")), "1");
    EXPECT_EQ(json::write(*v->find("per_file")), R"([["chapters/1.md",1]])");
    EXPECT_EQ(v->find("unchanged"), nullptr) << r.value;
    const json::Value* elsewhere = v->find("changed_elsewhere");
    ASSERT_TRUE(elsewhere && elsewhere->is_array() && elsewhere->as_array().size() == 1) << r.value;
    const json::Value& one = elsewhere->as_array()[0];
    EXPECT_EQ(*one.find("file"), json::Value("chapters/1.md"));
    ASSERT_TRUE(one.find("stamp")->is_string()) << r.value;
    EXPECT_TRUE(one.find("error")->is_null()) << r.value;
    EXPECT_EQ(testing::get(file), "plum " + std::to_string(round) + "\n");
    EXPECT_EQ(testing::get(book / ".tamsel/snapshots" / ("1." + one.find("stamp")->as_string() + ".md")), theirs);
    for (const auto& e : stdfs::directory_iterator(book / "chapters")) EXPECT_EQ(e.path().filename(), "1.md");
  }
  ::unsetenv("TAMSEL_TEST_CHAPTER_WRITE_DELAY_MS");
}

// An opening reads each chapter once: the page's count of every chapter and the recent
// list's count of the book go through the held book's texts.
TEST_F(OpenBook, AnOpeningReadsEachChapterOnce) {
  std::string structure;
  for (int i = 0; i < 40; ++i) {
    const std::string file = "chapters/" + std::to_string(i) + ".md";
    testing::put(book / file, "word " + std::to_string(i) + "\n");
    structure += std::string(structure.empty() ? "" : ",") + R"({"type":"chapter","title":"C","file":")" + file + "\"}";
  }
  testing::put(book / "project.json", R"({"title":"B","structure":[)" + structure + "]}");
  // Files written a moment ago are read but not kept; a book on disk is older, as the
  // opened book's clock moved on tells.
  auto clock = std::make_shared<test::ManualClock>();
  app.state.session.set_texts_clock(clock);
  const std::string path = "{\"path\":" + json::quote(book.string()) + "}";
  ASSERT_TRUE(call("open_project", path).ok);
  clock->advance(std::chrono::milliseconds(150));
  auto touched = std::async(std::launch::async, [&] { return call("touch_project", path); });
  ASSERT_TRUE(call("count_chapter_words", at()).ok);
  ASSERT_TRUE(touched.get().ok);
  auto held = app.state.session.held();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->texts().tally().reads, 40u);
  // The second count was answered from what the first kept.
  EXPECT_EQ(held->texts().tally().hits, 40u);
}

// A save onto a name that is no longer a file (a folder put there) fails and leaves the
// folder where it is; a link there is replaced, never followed.
TEST_F(OpenBook, ASaveOntoAFolderFailsAndLeavesItInPlace) {
  open();
  const stdfs::path file = book / "chapters/1.md";
  stdfs::remove(file);
  stdfs::create_directory(file);
  testing::put(file / "inside.txt", "kept");
  const Reply r = call("save_chapter", at(",\"path\":" + json::quote(chapter()) + ",\"content\":\"x\""));
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(stdfs::is_directory(file));
  EXPECT_EQ(testing::get(file / "inside.txt"), "kept");
}


// What this copy read of a chapter is kept from the first read on, whatever the order of
// the page's first calls: a chapter another program changes afterwards is kept in the
// history before the first save overwrites it, and the page is told.
TEST_F(OpenBook, AChapterReadBeforeTheWatchStartsIsStillKnownAsRead) {
  const std::string path = "{\"path\":" + json::quote(book.string()) + "}";
  const std::string read = at(",\"path\":" + json::quote(chapter()));
  const std::vector<std::vector<std::pair<std::string, std::string>>> openings = {
      {{"open_project", path}, {"read_chapter", read}, {"watch_project", path}},
      {{"stop_watching", "{}"}, {"open_project", path}, {"read_chapter", read}, {"watch_project", path}},
      {{"open_project", path}, {"watch_project", path}, {"stop_watching", "{}"}, {"open_project", path},
       {"read_chapter", read}, {"watch_project", path}},
  };
  const stdfs::path file = book / "chapters/1.md";
  for (std::size_t i = 0; i < openings.size(); ++i) {
    SCOPED_TRACE(i);
    testing::put(file, "mine " + std::to_string(i) + "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const auto& [name, args] : openings[i]) ASSERT_TRUE(call(name, args).ok) << name;
    const std::string theirs = "their change " + std::to_string(i) + "\n";
    testing::put(file, theirs);
    ASSERT_TRUE(call("save_chapter", read.substr(0, read.size() - 1) + ",\"content\":\"saved\\n\"}").ok);
    EXPECT_EQ(testing::get(file), "saved\n");
    bool kept = false;
    for (const auto& e : stdfs::directory_iterator(book / ".tamsel/snapshots"))
      if (e.path().extension() == ".md" && testing::get(e.path()) == theirs) kept = true;
    EXPECT_TRUE(kept);
    ASSERT_TRUE(call("stop_watching", "{}").ok);
  }
}

// A chapter's text that a killed save left beside it is in the history once the window
// opens the book (and the file goes); a save that names the text its edit was made from
// tells the page what it met: another text kept in the history, or the file gone.
TEST_F(OpenBook, TheOpeningKeepsALeftTextAndASaveSaysWhatItMet) {
  pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  char left[64];
  std::snprintf(left, sizeof left, "1.%lx-0-00000001.md.tmp", static_cast<unsigned long>(ended));
  testing::put(book / "chapters" / left, "left by a killed save\n");
  ASSERT_TRUE(call("open_project", "{\"path\":" + json::quote(book.string()) + "}").ok);
  EXPECT_FALSE(stdfs::exists(book / "chapters" / left));
  // The stamp of the snapshot holding `text`; none when no snapshot holds it.
  auto kept_as = [&](const std::string& text) -> std::optional<std::string> {
    for (const auto& e : stdfs::directory_iterator(book / ".tamsel/snapshots"))
      if (e.path().extension() == ".md" && testing::get(e.path()) == text)
        return snapshots::snapshot_stamp_of(e.path().filename().string());
    return std::nullopt;
  };
  auto kept = [&](const std::string& text) { return kept_as(text).has_value(); };
  EXPECT_TRUE(kept("left by a killed save\n"));

  const std::string path = ",\"path\":" + json::quote(chapter());
  auto read = call("read_chapter", at(path));
  ASSERT_TRUE(read.ok);
  const std::string base = chapters::chapter_text_hash(json::parse(read.value)->as_string());
  // The history panel's read of another program's text makes nothing seen.
  testing::put(book / "chapters/1.md", "their text\n");
  ASSERT_TRUE(call("read_chapter", at(path)).ok);
  ASSERT_TRUE(call("save_chapter", at(path + ",\"content\":\"mine\\n\",\"base\":" + json::quote(base))).ok);
  EXPECT_TRUE(kept("their text\n"));
  stdfs::remove(book / "chapters/1.md");
  ASSERT_TRUE(call("save_chapter", at(path + ",\"content\":\"mine again\\n\",\"base\":" +
                                      json::quote(chapters::chapter_text_hash("mine\n")))).ok);
  EXPECT_EQ(testing::get(book / "chapters/1.md"), "mine again\n");
  std::vector<std::string> told;
  {
    std::lock_guard l(shell.m);
    for (const auto& e : shell.events)
      if (e.first == "chapter-changed-elsewhere") told.push_back(e.second);
  }
  const std::string payload = "{\"projectPath\":" + json::quote(book.string()) + ",\"path\":" + json::quote(chapter());
  // The notice of a text kept names the snapshot that holds it; a deleted file has none.
  const std::optional<std::string> theirs = kept_as("their text\n");
  ASSERT_TRUE(theirs);
  EXPECT_EQ(told, (std::vector<std::string>{payload + ",\"outcome\":\"kept\",\"stamp\":" + json::quote(*theirs) + "}",
                                            payload + ",\"outcome\":\"deleted\",\"stamp\":null}"}));
}

}  // namespace
}  // namespace tamsel
