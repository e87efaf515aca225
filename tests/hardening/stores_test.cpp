// The stores of a book's hidden folder (drafts, chat threads, codex entries, digests,
// exports, snapshots) against what arrives inside a project folder: links planted in place
// of their folders, FIFOs and links in place of their files, temporary files left by a
// killed write, an apply interrupted halfway, and a second running copy of the program.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "assistant/assistant.h"
#include "book/book.h"
#include "codex/codex.h"
#include "core/fs.h"
#include "export/export.h"
#include "extract_runs/codex_runs.h"
#include "extract_runs/extract_runs.h"
#include "extract_runs/thread_pass.h"
#include "project/project.h"
#include "support/temp_dir.h"
#include "snapshots/snapshots.h"
#include "support/fifo_rescue.h"
#include "support/file_bytes.h"

namespace tamsel {
namespace {

namespace fsys = std::filesystem;

using tamsel::testing::get;
using tamsel::testing::put;
using tamsel::testing::tree_of;


template <class T>
std::string error_of(const AppResult<T>& r) {
  return r ? std::string("(success)") : r.error().display();
}

std::vector<std::string> names_in(const fsys::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fsys::directory_iterator(dir, ec); it != fsys::directory_iterator(); it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

extract_runs::CodexExtractDraft a_draft(std::string id) {
  extract_runs::CodexExtractDraft d;
  d.id = std::move(id);
  d.provider = "groq";
  d.model = "m";
  d.created = d.updated = "2024-05-01T10:00:00";
  d.chapter_count = 2;
  extract_runs::CodexExtractCandidate anna;
  anna.id = "cand-anna";
  anna.name = "Anna Berg";
  anna.summary = "A sailor.";
  anna.evidence = {{"chapters/001-one.md", "One", "Anna waved."}};
  anna.chapter_files = {"chapters/001-one.md", "chapters/002-two.md"};
  anna.confidence = 0.8f;
  extract_runs::CodexExtractCandidate veyl;
  veyl.id = "cand-veyl";
  veyl.kind = codex::CodexKind::Place;
  veyl.name = "Veyl";
  veyl.body = "A harbour town.\n";
  veyl.chapter_files = {"chapters/002-two.md"};
  veyl.confidence = 0.7f;
  d.candidates = {anna, veyl};
  extract_runs::CodexEnrichment mara;
  mara.id = "enrich-char-mara";
  mara.entry_id = "char-mara";
  mara.name = "Mara";
  mara.new_facts = {"She sails."};
  mara.evidence = {{"chapters/002-two.md", "Two", "Mara lied."}};
  mara.confidence = 0.9f;
  d.enrichments = {mara};
  return d;
}

// <tmp>/book with two chapters, and <tmp>/outside holding files named as each store names
// its own (a draft, a chat thread, a codex entry, a digest, an export).
class Stores : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path() / "book";
    outside_ = tmp_.path() / "outside";
    put(root_ / "project.json",
        R"({"title":"Book","structure":[)"
        R"({"type":"chapter","title":"One","file":"chapters/001-one.md"},)"
        R"({"type":"chapter","title":"Two","file":"chapters/002-two.md"}]})");
    put(root_ / "chapters/001-one.md", "Anna waved.\n");
    put(root_ / "chapters/002-two.md", "Mara lied.\n");
    put(outside_ / "keep.json",
        R"({"id":"keep","title":"Outside","created":"c","updated":"u","messages":[]})");
    put(outside_ / "keep.md", codex::render_codex_entry({"keep", codex::CodexKind::Note, "Keep", {}, {}, "t", "t"}, "x\n"));
    put(outside_ / "chapters-001-one-md.json", R"({"file":"chapters/001-one.md","synopsis":"outside"})");
    put(outside_ / "Book.md", "outside export\n");
    put(outside_ / "001-one.20250101-000000.md", "outside snapshot\n");
  }
  std::string root() const { return root_.string(); }
  // The book's folder, opened as a command opens it.
  fs::Folder book() const {
    auto b = project::open_book(root_);
    EXPECT_TRUE(b) << b.error().display();
    return std::move(*b);
  }

  testing::TempDir tmp_;
  fsys::path root_, outside_;
};

// ---------------------------------------------------------------------------------------
// Links in place of the folders.

using Command = std::function<std::string(const std::string& root)>;

// What `run` answers on the book at `root`, opened as a command opens it.
template <class Run>
std::string in_book(const std::string& root, Run run) {
  auto book = project::open_book(root);
  if (!book) return error_of(book);
  return error_of(run(*book));
}

// Each folder of the hidden folder that a command uses, with every command that uses it.
struct Store {
  const char* folder;
  std::vector<std::pair<const char*, Command>> commands;
};

std::vector<Store> stores() {
  using namespace extract_runs;
  return {
      {"codex-extract-drafts",
       {{"write_codex_draft", [](const std::string& r) { return in_book(r, [](auto& b) { return write_codex_draft(b, a_draft("codex-extract-2")); }); }},
        {"read_codex_extract_draft", [](const std::string& r) { return in_book(r, [](auto& b) { return read_codex_extract_draft(b); }); }},
        {"read_codex_draft", [](const std::string& r) { return in_book(r, [](auto& b) { return read_codex_draft(b, "keep"); }); }},
        {"clear_codex_extract_draft", [](const std::string& r) { return in_book(r, [](auto& b) { return clear_codex_extract_draft(b, "keep"); }); }},
        {"apply_codex_extract_decisions",
         [](const std::string& r) {
           return in_book(r, [&](auto& b) {
             return apply_codex_extract_decisions({r, "keep", std::vector<std::string>{"cand-anna"}, std::nullopt}, b);
           });
         }}}},
      {"chats",
       {{"list_chat_threads",
         [](const std::string& r) { return in_book(r, [](auto& b) { return assistant::list_chat_threads(b); }); }},
        {"read_chat_thread",
         [](const std::string& r) { return in_book(r, [](auto& b) { return assistant::read_chat_thread(b, "keep"); }); }},
        {"write_chat_thread",
         [](const std::string& r) {
           return in_book(r, [](auto& b) { return assistant::write_chat_thread(b, {"new", "New", "", "", {}}); });
         }},
        {"delete_chat_thread",
         [](const std::string& r) { return in_book(r, [](auto& b) { return assistant::delete_chat_thread(b, "keep"); }); }}}},
      {"codex",
       {{"create_codex_entry", [](const std::string& r) {
           return in_book(r, [](auto& b) { return codex::create_codex_entry_command(b, codex::CodexKind::Note, "N"); });
         }},
        {"list_codex_entries", [](const std::string& r) { return in_book(r, [](auto& b) { return codex::list_codex_entries_command(b); }); }},
        {"read_codex_entry", [](const std::string& r) { return in_book(r, [](auto& b) { return codex::read_codex_entry_command(b, "keep"); }); }},
        {"update_codex_entry",
         [](const std::string& r) { return in_book(r, [](auto& b) { return codex::update_codex_entry_command(b, "keep", {}, "changed"); }); }},
        {"delete_codex_entry", [](const std::string& r) { return in_book(r, [](auto& b) { return codex::delete_codex_entry_command(b, "keep"); }); }},
        {"apply_codex_extract_decisions", [](const std::string& r) {
           return in_book(r, [&](auto& b) -> AppResult<json::Value> {
             // The draft itself stands in a real drafts folder.
             auto w = write_codex_draft(b, a_draft("codex-extract-3"));
             if (!w) return fail(w.error());
             return apply_codex_extract_decisions(
                 {r, "codex-extract-3", std::vector<std::string>{"cand-anna", "cand-veyl"}, std::nullopt}, b);
           });
         }}}},
      {"digests",
       {{"store_chapter_digest",
         [](const std::string& r) {
           extract::ChapterDigest d;
           d.file = "chapters/001-one.md";
           d.synopsis = "inside";
           auto book = project::open_book(r);
           if (!book) return error_of(book);
           store_chapter_digest(*book, d);
           return std::string("(no reply)");
         }},
        {"load_chapter_digest", [](const std::string& r) {
           auto book = project::open_book(r);
           if (!book) return error_of(book);
           return load_chapter_digest(*book, "chapters/001-one.md") ? std::string("read through the link")
                                                                     : std::string("(no reply)");
         }}}},
      {"exports",
       {{"export_project", [](const std::string& r) {
           auto book = book::Book::open(r);
           if (!book) return error_of(book);
           return error_of(exporter::export_project(**book, "md", std::nullopt));
         }}}},
      {"snapshots",
       {{"list_snapshots", [](const std::string& r) {
           snapshots::SnapshotStore store;
           return in_book(r, [&](auto& b) { return snapshots::list_snapshots_command(store, b, "chapters/001-one.md"); });
         }},
        {"read_snapshot", [](const std::string& r) {
           return in_book(r, [](auto& b) {
             return snapshots::read_snapshot_command(b, "chapters/001-one.md", "20250101-000000");
           });
         }}}},
  };
}

TEST_F(Stores, LinkedFoldersLeaveEverythingOutsideAsItWas) {
  const auto before = tree_of(outside_);
  for (const bool relative : {false, true}) {
    for (const Store& store : stores()) {
      // A link at the store's folder, and a link in place of the whole hidden folder.
      for (const bool whole : {false, true}) {
        fsys::remove_all(root_ / ".tamsel");
        fsys::path at = whole ? root_ / ".tamsel" : root_ / ".tamsel" / store.folder;
        fsys::create_directories(at.parent_path());
        fsys::path to = relative ? fsys::path(whole ? "../outside" : "../../outside") : outside_;
        fsys::create_symlink(to, at);
        const std::string label = std::string(relative ? "relative " : "absolute ") + "link at " +
                                  at.lexically_relative(root_).string();
        for (const auto& [name, run] : store.commands) {
          const std::string got = run(root());
          // Named as the book names it, never by where the book lies on this machine.
          const std::string escapes =
              "invalid argument: path escapes project root: " + at.lexically_relative(root_).string();
          const std::string folder = store.folder;
          if (folder == "digests")
            EXPECT_EQ(got, "(no reply)") << label << ": " << name;
          else if (folder == "exports")
            EXPECT_TRUE(got.starts_with("io: refusing to write through a symbolic link: " + at.string()))
                << label << ": " << got;
          else
            EXPECT_EQ(got, escapes) << label << ": " << name;
          EXPECT_EQ(tree_of(outside_), before) << label << ": " << name;
          EXPECT_TRUE(fsys::is_symlink(at)) << label << ": " << name;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------
// Files that are not what their names say.

TEST_F(Stores, LinkedAndSpecialFilesInTheStoresAreNeitherFollowedNorRemoved) {
  const auto before = tree_of(outside_);
  fsys::create_directories(root_ / ".tamsel/chats");
  fsys::create_directories(root_ / ".tamsel/codex-extract-drafts");
  fsys::create_directories(root_ / ".tamsel/digests");
  fsys::create_symlink(outside_ / "keep.json", root_ / ".tamsel/chats/keep.json");
  fsys::create_symlink(outside_ / "keep.json", root_ / ".tamsel/codex-extract-drafts/keep.json");
  fsys::create_symlink(outside_ / "chapters-001-one-md.json", root_ / ".tamsel/digests/chapters-001-one-md.json");
  fsys::create_directories(root_ / ".tamsel/codex");
  fsys::create_symlink(outside_ / "keep.md", root_ / ".tamsel/codex/keep.md");
  const std::string chat = ".tamsel/chats/keep.json";
  const std::string draft = ".tamsel/codex-extract-drafts/keep.json";
  EXPECT_EQ(error_of(assistant::read_chat_thread(book(), "keep")),
            "invalid argument: path escapes project root: " + chat);
  EXPECT_EQ(error_of(assistant::delete_chat_thread(book(), "keep")),
            "invalid argument: path escapes project root: " + chat);
  EXPECT_EQ(assistant::list_chat_threads(book())->size(), 0u);
  EXPECT_EQ(error_of(extract_runs::read_codex_draft(book(), "keep")),
            "invalid argument: path escapes project root: " + draft);
  EXPECT_EQ(error_of(extract_runs::clear_codex_extract_draft(book(), "keep")),
            "invalid argument: path escapes project root: " + draft);
  EXPECT_FALSE(extract_runs::load_chapter_digest(book(), "chapters/001-one.md"));
  EXPECT_EQ(error_of(codex::delete_codex_entry_command(book(), "keep")),
            "invalid argument: path escapes project root: .tamsel/codex/keep.md");
  EXPECT_TRUE(fsys::is_symlink(root_ / ".tamsel/codex/keep.md"));
  // A new draft replaces the other drafts, and leaves a link among them where it is.
  ASSERT_TRUE(extract_runs::write_codex_draft(book(), a_draft("codex-extract-4")));
  EXPECT_EQ(names_in(root_ / ".tamsel/codex-extract-drafts"),
            (std::vector<std::string>{"codex-extract-4.json", "keep.json"}));
  EXPECT_EQ(tree_of(outside_), before);
}

TEST_F(Stores, FifoNamedAsAChatThreadIsRefusedAtOnce) {
  const fsys::path fifo = root_ / ".tamsel/chats/waiting.json";
  fsys::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_TRUE(assistant::write_chat_thread(book(), {"other", "Other", "", "", {}}));
  std::string read;
  std::size_t listed = 99;
  EXPECT_TRUE(testing::returns_without_a_writer(fifo, [&] {
    read = error_of(assistant::read_chat_thread(book(), "waiting"));
    auto l = assistant::list_chat_threads(book());
    listed = l ? l->size() : 98;
  }));
  EXPECT_EQ(read, "io: not a regular file: " + fifo.string());
  EXPECT_EQ(listed, 1u);
}

// ---------------------------------------------------------------------------------------
// The drafts folder listing.

TEST_F(Stores, NewestDraftSkipsEntriesThatCannotBeRead) {
  ASSERT_TRUE(extract_runs::write_codex_draft(book(), a_draft("codex-extract-1")));
  const fsys::path dir = root_ / ".tamsel/codex-extract-drafts";
  fsys::create_symlink(tmp_.path() / "nowhere.json", dir / "codex-extract-9.json");
  fsys::create_directory(dir / "codex-extract-8.json");
  ASSERT_EQ(::mkfifo((dir / "codex-extract-7.json").c_str(), 0644), 0);
  AppResult<std::optional<extract_runs::CodexExtractDraft>> got = std::nullopt;
  EXPECT_TRUE(testing::returns_without_a_writer(dir / "codex-extract-7.json",
                                       [&] { got = extract_runs::read_latest_codex_draft(book()); }));
  ASSERT_TRUE(got) << got.error().display();
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->id, "codex-extract-1");
  // A newest draft file that fails as it is read still fails the read.
  put(dir / "codex-extract-6.json", "caf\xE9");
  EXPECT_EQ(error_of(extract_runs::read_latest_codex_draft(book())), "io: stream did not contain valid UTF-8");
}

// ---------------------------------------------------------------------------------------
// Applying a draft again after an interruption.

// A temporary file as a write of a process that no longer runs leaves it, and one of this
// running process.
std::string dead_temp(std::string_view stem, std::string_view ext) {
  return std::string(stem) + ".7ffffffe-0-deadbeef" + std::string(ext) + ".tmp";
}
std::string live_temp(std::string_view stem, std::string_view ext) {
  char pid[32];
  std::snprintf(pid, sizeof pid, "%lx", static_cast<unsigned long>(::getpid()));
  return std::string(stem) + "." + pid + "-0-00000000" + std::string(ext) + ".tmp";
}

TEST_F(Stores, ApplyAgainAfterAnInterruptionMakesEachEntryOnce) {
  const fsys::path codex_dir = root_ / ".tamsel/codex";
  put(codex_dir / "char-mara.md",
      codex::render_codex_entry({"char-mara", codex::CodexKind::Character, "Mara", {}, {}, "t", "t"}, "A pilot.\n"));
  put(codex_dir / dead_temp("char-anna-berg-101010", ".md"), "half an entry");
  put(codex_dir / "note-old.md.tmp", "an older temporary name");
  put(codex_dir / live_temp("char-busy", ".md"), "being written");
  fsys::create_symlink(tmp_.path() / "outside" / "keep.md", codex_dir / "planted.md.tmp");
  ASSERT_TRUE(extract_runs::write_codex_draft(book(), a_draft("codex-extract-5")));
  const extract_runs::ApplyCodexExtractArgs args{root(), "codex-extract-5",
                                                 std::vector<std::string>{"cand-anna", "cand-veyl"},
                                                 std::vector<std::string>{"enrich-char-mara"}};
  // The entries are written, then the chapters cannot be linked: the state a kill between
  // the entry files and project.json leaves.
  const std::string project = get(root_ / "project.json");
  put(root_ / "project.json", "{");
  ASSERT_FALSE(extract_runs::apply_codex_extract_decisions(args, book()));
  const auto written = names_in(codex_dir);
  put(root_ / "project.json", project);
  // The page applies the same draft again; and once more, as if the reply had been lost.
  for (int round = 0; round < 2; ++round) {
    auto r = extract_runs::apply_codex_extract_decisions(args, book());
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(names_in(codex_dir), written) << round;
    EXPECT_EQ(r->find("created")->as_array().size(), 2u);
    EXPECT_EQ(json::write(*r->find("linked_chapters")), "2");
    EXPECT_EQ(json::write(*r->find("enriched")), "1");
  }
  std::vector<std::string> entries;
  for (const auto& n : written)
    if (n.ends_with(".md")) entries.push_back(n);
  ASSERT_EQ(entries.size(), 3u) << ::testing::PrintToString(written);
  EXPECT_TRUE(entries[0].starts_with("char-anna-berg-")) << entries[0];
  EXPECT_EQ(entries[1], "char-mara.md");
  EXPECT_TRUE(entries[2].starts_with("place-veyl-")) << entries[2];
  const std::string anna = entries[0].substr(0, entries[0].size() - 3);
  const std::string veyl = entries[2].substr(0, entries[2].size() - 3);
  auto p = project::read_project(root_);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->structure[0].chapter().codex_refs, (std::vector<std::string>{anna}));
  EXPECT_EQ(p->structure[1].chapter().codex_refs, (std::vector<std::string>{anna, veyl}));
  EXPECT_EQ(codex::read_codex_entry(book(), "char-mara")->body,
            "A pilot.\n\n## Update\n- She sails.\n  - _\"Mara lied.\"_ \u2014 Two\n");
  // The leftovers of dead writers are gone; a running writer's file and a link stay.
  EXPECT_FALSE(fsys::exists(codex_dir / dead_temp("char-anna-berg-101010", ".md")));
  EXPECT_FALSE(fsys::exists(codex_dir / "note-old.md.tmp"));
  EXPECT_TRUE(fsys::exists(codex_dir / live_temp("char-busy", ".md")));
  EXPECT_TRUE(fsys::is_symlink(codex_dir / "planted.md.tmp"));
  EXPECT_EQ(get(tmp_.path() / "outside" / "keep.md"),
            codex::render_codex_entry({"keep", codex::CodexKind::Note, "Keep", {}, {}, "t", "t"}, "x\n"));
}

TEST_F(Stores, ChatThreadWriteRemovesWhatKilledWritesLeft) {
  const fsys::path chats = root_ / ".tamsel/chats";
  put(chats / dead_temp("chat-1", ".json"), "{\"id\":");
  put(chats / "chat-2.json.tmp", "{");
  put(chats / live_temp("chat-3", ".json"), "being written");
  ASSERT_TRUE(assistant::write_chat_thread(book(), {"chat-4", "Four", "", "", {}}));
  EXPECT_EQ(names_in(chats), (std::vector<std::string>{live_temp("chat-3", ".json"), "chat-4.json"}));
}

// ---------------------------------------------------------------------------------------
// A second running copy of the program.

TEST_F(Stores, ThreadSuggestionsWaitForAnotherCopysChangeOfTheProject) {
  const fsys::path locked = tmp_.path() / "locked", go = tmp_.path() / "go";
  pid_t other = ::fork();
  if (other == 0) {
    // The other copy changes the second chapter inside the folder lock.
    auto lock = project::lock_project(root_);
    if (!lock) ::_exit(2);
    auto p = project::read_project(root_);
    if (!p) ::_exit(3);
    put(locked, "");
    for (int i = 0; i < 60000 && !fsys::exists(go); ++i) ::usleep(1000);
    p->structure[1].chapter().thread_suggestions = {{"Theirs", "e", "d", 0.9f}};
    ::_exit(project::write_project(root_, *p) ? 0 : 4);
  }
  for (int i = 0; i < 60000 && !fsys::exists(locked); ++i) ::usleep(1000);
  ASSERT_TRUE(fsys::exists(locked));
  std::thread ours([&] {
    EXPECT_TRUE(extract_runs::store_thread_suggestions(book(), "chapters/001-one.md", {{"Ours", "e", "d", 0.8f}}));
  });
  // Give our store every chance to run ahead of the other copy's write.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  put(go, "");
  int status = 0;
  ::waitpid(other, &status, 0);
  ours.join();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  auto p = project::read_project(root_);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->structure[0].chapter().thread_suggestions.size(), 1u);
  EXPECT_EQ(p->structure[0].chapter().thread_suggestions[0].name, "Ours");
  ASSERT_EQ(p->structure[1].chapter().thread_suggestions.size(), 1u);
  EXPECT_EQ(p->structure[1].chapter().thread_suggestions[0].name, "Theirs");
}

}  // namespace
}  // namespace tamsel
