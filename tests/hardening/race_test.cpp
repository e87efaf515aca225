// A program that may write in the book's folder while the commands run: it swaps a folder
// of the book for a link to an outside folder and back, as fast as it can
// (renameat2 RENAME_EXCHANGE), while each command that writes, deletes or reads in that
// folder runs thousands of times. Every file outside keeps its bytes, nothing appears or
// goes outside, no outside text comes back, and every command answers an error or works
// inside the book.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "assistant/assistant.h"
#include "book/book.h"
#include "chapters/chapters.h"
#include "codex/codex.h"
#include "extract_runs/codex_runs.h"
#include "extract_runs/extract_runs.h"
#include "project/project.h"
#include "support/temp_dir.h"
#include "search/search.h"
#include "snapshots/snapshots.h"
#include "support/file_bytes.h"

namespace tamsel {
namespace {

namespace fsys = std::filesystem;
using tamsel::testing::get;
using tamsel::testing::put;
using tamsel::testing::tree_of;

constexpr std::string_view kOutside = "OUTSIDE-BYTES";


// Swaps `a` and `b` (a folder and a link) until stopped, yielding now and then so that the
// commands' thread gets the processor on a small machine too.
class Racer {
 public:
  Racer(fsys::path a, fsys::path b) : a_(std::move(a)), b_(std::move(b)) {
    thread_ = std::thread([this] {
      unsigned n = 0;
      while (!stop_.load(std::memory_order_relaxed)) {
        if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
        if (++n % 64 == 0) std::this_thread::yield();
      }
    });
  }
  ~Racer() { stop(); }
  // Stops and puts the folder back at its own name.
  void stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
    struct stat st {};
    if (::lstat(a_.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      ::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE);
  }
  uint64_t swaps() const { return swaps_; }

 private:
  fsys::path a_, b_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> swaps_{0};
  std::thread thread_;
};

// What one run of a command gave: whether it worked, and any text it returned.
struct Outcome {
  bool ok = false;
  std::string text;
};

template <class T>
Outcome outcome_of(const AppResult<T>& r) {
  if (!r) return {false, r.error().display()};
  if constexpr (std::is_same_v<T, json::Value>) return {true, json::write(*r)};
  if constexpr (std::is_same_v<T, assistant::ChatThread>) return {true, r->title};
  return {true, ""};
}

class FolderRace : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The trash of these tests is a folder of their own, on the volume of the books.
    static tamsel::testing::TempDir data;
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  }

  void SetUp() override {
    book_ = tmp_.path() / "book";
    outside_ = tmp_.path() / "outside";
    put(book_ / "project.json",
        R"({"title":"Book","structure":[)"
        R"({"type":"chapter","title":"Rc","file":"chapters/.bashrc"},)"
        R"({"type":"chapter","title":"One","file":"chapters/001-one.md"}]})");
    put(book_ / "chapters/.bashrc", "inside text\n");
    put(book_ / "chapters/001-one.md", "inside one\n");
    for (const char* d : {"chats", "codex", "codex-extract-drafts", "snapshots"})
      fsys::create_directories(book_ / ".tamsel" / d);
    put(book_ / ".tamsel/codex/char-anna.md", codex::render_codex_entry(anna(), "Anna.\n"));
    put(book_ / ".tamsel/snapshots/001-one.20240501-100000.md", "inside snapshot\n");
    // Outside: a mirror of every folder, each file named as the book names its own, each
    // holding bytes that must never change nor come back.
    for (const char* f : {"chapters/.bashrc", "chapters/001-one.md", "chats/chat-1.json",
                          "codex/char-anna.md", "codex-extract-drafts/codex-extract-1.json",
                          "snapshots/.bashrc.20240501-100000.md", "snapshots/001-one.20240501-100000.md",
                          "hidden/chats/chat-1.json", "hidden/codex/char-anna.md", "hidden/snapshots/x.md"})
      put(outside_ / f, std::string(kOutside) + " " + f + "\n");
    fsys::create_directories(outside_ / "hidden/codex-extract-drafts");
    before_ = tree_of(outside_);
  }

  static codex::CodexEntry anna() {
    codex::CodexEntry e;
    e.id = "char-anna";
    e.name = "Anna";
    e.created = e.updated = "2024-05-01T10:00:00";
    return e;
  }

  static constexpr int kMinRuns = 50;

  // Runs `command` `times` times (or for at most `budget`, once it has run kMinRuns times) while the folder `rel` of the
  // book and a link to `outside_ / mirror` trade places.
  void race(const std::string& name, const std::string& rel, const std::string& mirror, int times,
            const std::function<Outcome(int)>& command,
            std::chrono::milliseconds budget = std::chrono::milliseconds(2500)) {
    // A second holds a bounded number of snapshots of one chapter: each race starts in a
    // second of its own, so one race's backups never use up the next one's.
    const auto now = std::chrono::system_clock::now();
    std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(now));
    const fsys::path link = book_ / (rel + ".swap");
    fsys::create_directory_symlink(outside_ / mirror, link);
    int ok = 0, failed = 0, ran = 0;
    uint64_t swaps = 0;
    {
      Racer racer(book_ / rel, link);
      // The budget ends a long table early, but never before the race has been met
      // kMinRuns times: a loaded machine makes the runs slower, not fewer.
      const auto end = std::chrono::steady_clock::now() + budget;
      for (; ran < times && (ran <= kMinRuns || std::chrono::steady_clock::now() < end); ++ran) {
        Outcome o = command(ran);
        (o.ok ? ok : failed)++;
        ASSERT_EQ(o.text.find(kOutside), std::string::npos) << name << " returned outside text: " << o.text;
      }
      racer.stop();
      swaps = racer.swaps();
    }
    fsys::remove(link);
    EXPECT_EQ(tree_of(outside_), before_) << name << " changed a file outside the book";
    EXPECT_GT(swaps, 50u) << name;
    EXPECT_GT(ran, std::min(kMinRuns, times - 1)) << name;
    // The race must have been met both ways: some runs worked inside the book.
    EXPECT_GT(ok, 0) << name;
    RecordProperty(name, std::to_string(ran) + " runs, " + std::to_string(ok) + " worked, " +
                             std::to_string(failed) + " refused, " + std::to_string(swaps) + " swaps");
  }

  std::string chapter(const std::string& file) const { return (book_ / file).string(); }

  tamsel::testing::TempDir tmp_;
  fsys::path book_, outside_;
  std::map<std::string, std::string> before_;
  snapshots::SnapshotStore store;
  chapters::ChapterMemory memory;
};

TEST_F(FolderRace, ChapterCommands) {
  const std::string root = book_.string();
  auto opened = project::open_book(book_);
  ASSERT_TRUE(opened) << opened.error().display();
  const fs::Folder& book = *opened;
  race("save_chapter", "chapters", "chapters", 3000, [&](int i) {
    return outcome_of(chapters::save_chapter(memory, book, chapter("chapters/.bashrc"), "typed " + std::to_string(i)));
  });
  race("read_chapter", "chapters", "chapters", 3000, [&](int) {
    return outcome_of(chapters::read_chapter(memory, book, chapter("chapters/.bashrc")));
  });
  auto held = book::Book::open(root);
  ASSERT_TRUE(held) << held.error().display();
  race("search_project", "chapters", "chapters", 1500, [&](int) {
    auto hits = search::search_project(**held, "BYTES");
    if (!hits) return outcome_of(hits);
    std::string previews;
    for (const auto& h : *hits) previews += h.preview;
    return Outcome{true, previews};
  });
  race("replace_project", "chapters", "chapters", 800, [&](int i) {
    return outcome_of(search::replace_project_command(book, i % 2 ? "typed" : "TYPED", i % 2 ? "TYPED" : "typed",
                                                      std::nullopt, std::nullopt, search::snapshot_backup(store)));
  });
  race("create_chapter", "chapters", "chapters", 800, [&](int i) {
    return outcome_of(chapters::create_chapter(book, "New " + std::to_string(i), std::nullopt));
  });
  race("delete_chapter", "chapters", "chapters", 400, [&](int i) {
    auto made = chapters::create_chapter(book, "D" + std::to_string(i), std::nullopt);
    if (!made) return outcome_of(made);
    return outcome_of(chapters::delete_chapter(book, made->find("file")->as_string()));
  });
}

TEST_F(FolderRace, SnapshotCommands) {
  auto opened = project::open_book(book_);
  ASSERT_TRUE(opened) << opened.error().display();
  const fs::Folder& book = *opened;
  // Every restore that works keeps the chapter's text first, and a chapter keeps only its
  // newest snapshots: the one restored is stamped after every copy the races can keep, so
  // that keeping them never takes it away.
  put(book_ / ".tamsel/snapshots/.bashrc.20991231-235959.md", "kept once\n");
  auto listed = snapshots::list_snapshots_command(store, book, "chapters/.bashrc");
  ASSERT_TRUE(listed);
  const std::string stamp = listed->as_array().front().find("stamp")->as_string();
  ASSERT_EQ(stamp, "20991231-235959");
  race("restore_snapshot (chapters)", "chapters", "chapters", 2000, [&](int) {
    return outcome_of(snapshots::restore_snapshot_command(store, book, "chapters/.bashrc", stamp));
  });
  race("restore_snapshot (snapshots)", ".tamsel/snapshots", "snapshots", 2000, [&](int) {
    return outcome_of(snapshots::restore_snapshot_command(store, book, "chapters/.bashrc", stamp));
  });
  race("read_snapshot", ".tamsel/snapshots", "snapshots", 3000, [&](int) {
    return outcome_of(snapshots::read_snapshot_command(book, "chapters/001-one.md", "20240501-100000"));
  });
  race("list_snapshots", ".tamsel/snapshots", "snapshots", 2000, [&](int) {
    return outcome_of(snapshots::list_snapshots_command(store, book, "chapters/001-one.md"));
  });
  race("save_chapter (snapshots)", ".tamsel/snapshots", "snapshots", 2000, [&](int i) {
    return outcome_of(store.take_unthrottled_snapshot(book, "chapters/001-one.md", "s" + std::to_string(i)));
  });
}

TEST_F(FolderRace, ChatThreads) {
  auto opened = project::open_book(book_);
  ASSERT_TRUE(opened) << opened.error().display();
  const fs::Folder& book = *opened;
  assistant::ChatThread t;
  t.id = "chat-1";
  t.title = "inside";
  ASSERT_TRUE(assistant::write_chat_thread(book, t));
  race("write_chat_thread", ".tamsel/chats", "chats", 3000, [&](int) {
    return outcome_of(assistant::write_chat_thread(book, t));
  });
  race("read_chat_thread", ".tamsel/chats", "chats", 3000, [&](int) {
    return outcome_of(assistant::read_chat_thread(book, "chat-1"));
  });
  race("list_chat_threads", ".tamsel/chats", "chats", 2000, [&](int) {
    auto r = assistant::list_chat_threads(book);
    if (!r) return outcome_of(r);
    std::string titles;
    for (const auto& s : *r) titles += s.title;
    return Outcome{true, titles};
  });
  race("delete_chat_thread", ".tamsel/chats", "chats", 3000, [&](int i) {
    if (i % 2 == 0) return outcome_of(assistant::write_chat_thread(book, t));
    return outcome_of(assistant::delete_chat_thread(book, "chat-1"));
  });
  race("the hidden folder", ".tamsel", "hidden", 2000, [&](int i) {
    if (i % 2 == 0) return outcome_of(assistant::write_chat_thread(book, t));
    return outcome_of(assistant::delete_chat_thread(book, "chat-1"));
  });
}

TEST_F(FolderRace, CodexEntries) {
  auto opened = project::open_book(book_);
  ASSERT_TRUE(opened) << opened.error().display();
  const fs::Folder& book = *opened;
  codex::CodexMetaPatch patch;
  patch.name = "Anna B";
  race("update_codex_entry", ".tamsel/codex", "codex", 2000, [&](int) {
    return outcome_of(codex::update_codex_entry_command(book, "char-anna", patch, std::string("Body.\n")));
  });
  race("read_codex_entry", ".tamsel/codex", "codex", 3000, [&](int) {
    return outcome_of(codex::read_codex_entry_command(book, "char-anna"));
  });
  race("list_codex_entries", ".tamsel/codex", "codex", 2000, [&](int) {
    return outcome_of(codex::list_codex_entries_command(book));
  });
  race("create and delete codex entries", ".tamsel/codex", "codex", 1000, [&](int i) {
    auto made = codex::create_codex_entry_command(book, codex::CodexKind::Note, "N" + std::to_string(i));
    if (!made) return outcome_of(made);
    return outcome_of(codex::delete_codex_entry_command(book, made->find("id")->as_string()));
  });
  race("the hidden folder (codex)", ".tamsel", "hidden", 2000, [&](int) {
    return outcome_of(codex::update_codex_entry_command(book, "char-anna", patch, std::nullopt));
  });
}

TEST_F(FolderRace, ExtractionDrafts) {
  auto opened = project::open_book(book_);
  ASSERT_TRUE(opened) << opened.error().display();
  const fs::Folder& book = *opened;
  extract_runs::CodexExtractDraft d;
  d.id = "codex-extract-1";
  d.provider = "groq";
  d.model = "m";
  d.created = d.updated = "2024-05-01T10:00:00";
  race("write_codex_draft", ".tamsel/codex-extract-drafts", "codex-extract-drafts", 3000, [&](int) {
    auto w = extract_runs::write_codex_draft(book, d);
    return w ? Outcome{true, ""} : Outcome{false, w.error().display()};
  });
  race("read_codex_extract_draft", ".tamsel/codex-extract-drafts", "codex-extract-drafts", 3000, [&](int) {
    return outcome_of(extract_runs::read_codex_extract_draft(book));
  });
  race("clear_codex_extract_draft", ".tamsel/codex-extract-drafts", "codex-extract-drafts", 3000, [&](int i) {
    if (i % 2 == 0) {
      auto w = extract_runs::write_codex_draft(book, d);
      return w ? Outcome{true, ""} : Outcome{false, w.error().display()};
    }
    return outcome_of(extract_runs::clear_codex_extract_draft(book, "codex-extract-1"));
  });
}

}  // namespace
}  // namespace tamsel
