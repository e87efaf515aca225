// Every command that writes, cut off at each of its changes to the disk (each write,
// create, rename, unlink and sync) by a file system that then forgets what was not synced,
// as a power cut does. Afterwards every file is as it was or as the command left it, the
// book opens, and a command that answered success kept all it did.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <regex>

#include "app/bridge.h"
#include "app/dispatch.h"
#include "app/fake_shell.h"
#include "core/json.h"
#include "support/cut_fs.h"

namespace tamsel {
namespace {

namespace fsys = std::filesystem;

// The work folder of this program and the file system's mount in it. The trash and the
// configuration are on the mount too; GLib reads the data folder once, so it is set
// before anything runs.
const fsys::path& work() {
  // The folder is made once, on the first call, which happens while `environment` below is
  // initialized. No test is running then to report a failure, so a failed mkdtemp aborts.
  static const fsys::path dir = [] {
    char tmpl[] = "/tmp/tamsel-power-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    return fsys::path(tmpl);
  }();
  return dir;
}
// Worked out without asking the file system, because the environment needs the path before
// anything is mounted. SetUp checks that the real mount has the same root.
fsys::path mount_root() { return work() / "cutfs"; }
// A namespace-scope initializer, so it runs before main and before the first test. The bus address
// names a socket that does not exist, so nothing here can reach the session bus of the desktop
// running the tests.
[[maybe_unused]] const bool environment = [] {
  ::setenv("XDG_DATA_HOME", (mount_root() / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (mount_root() / "config").c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tamsel-power-bus", 1);
  return true;
}();

// `value` is the answer written out as JSON text, for a refusal as well as a success. The
// exception is a timeout, where it is the plain text "no answer".
struct Reply {
  bool ok;
  std::string value;
};

// One application, as one window's page sees it.
class Window {
 public:
  Window() { app_.close_confirmed = &closed_; }
  // Runs in the destructor's body, while app_ and shell_ still exist. It waits for the answer as
  // every call does, then drops it.
  ~Window() { (void)call("stop_watching", "{}"); }
  Reply call(std::string_view name, const std::string& args) {
    // `args` goes into the message as it is, so it must already be one complete JSON object. Only
    // the command's name is quoted here.
    std::string message = "{\"token\":\"tok\",\"cmd\":" + json::quote(name) + ",\"args\":" + args + "}";
    // The callback shares ownership of the promise. An answer that comes after the wait below has
    // given up still finds a live promise, though this call has returned. It may be set only once:
    // a second answer would throw.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    app::handle_bridge_message(app_, message, "tok", "main", app::Responder([promise](bool ok, json::Value v) {
                                 promise->set_value({ok, json::write(v)});
                               }));
    // A command that never answers becomes a failed reply after 30 seconds instead of hanging the
    // whole run.
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return {false, "no answer"};
    return future.get();
  }

 private:
  // Declared before app_, which is constructed from it and destroyed before it.
  test::FakeShell shell_;
  app::App app_{shell_};
  std::atomic<bool> closed_{false};
};

std::string q(const fsys::path& p) { return json::quote(p.string()); }

// Temporary files are left out of the comparisons in run_cut: an interrupted command may leave one
// behind, whole or not.
bool is_temporary(const std::string& name) { return name.ends_with(".tmp"); }

// For failure messages only. `it` must be an iterator into `in`, since it is compared with that
// map's end; texts over 200 bytes are shortened.
std::string shown(const std::map<std::string, std::string>::const_iterator& it,
                  const std::map<std::string, std::string>& in) {
  if (it == in.end()) return "(none)";
  return it->second.size() > 200 ? it->second.substr(0, 200) + "..." : it->second;
}

// `args` is a function, so its JSON is built afresh for each run, just before the command is sent.
struct Case {
  std::string name;
  std::string command;
  std::function<std::string()> args;
};

// SetUp mounts the file system and builds one book, and make_book keeps a copy of the disk in
// image_. Each run then starts from that copy through reset(), so no case sees what an earlier
// case or cut left behind.
class PowerCut : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mounted before make_book, whose books, configuration and data all live on the mount.
    // Skipping here also keeps the test body from running.
    fs_ = std::make_unique<testing::CutFs>(work());
    if (!fs_->mounted()) GTEST_SKIP() << "no FUSE here: " << fs_->why_not();
    ASSERT_EQ(fs_->root(), mount_root());
    make_book();
  }
  void TearDown() override { fs_.reset(); }

  fsys::path book() const { return fs_->root() / "books" / "the-long-night.tamsel"; }
  fsys::path epub() const { return work() / "import.epub"; }

  // A book with chapters, a codex entry, a thread, snapshots, a chat, settings and
  // statistics, all on the disk.
  void make_book() {
    fsys::create_directories(fs_->root() / "books");
    fsys::create_directories(fs_->root() / "config");
    fsys::create_directories(fs_->root() / "data");
    Window w;
    // A failed ASSERT leaves only this lambda, so make_book goes on to the next step. The failure
    // is still fatal to SetUp, and the test body does not run.
    auto must = [&](std::string_view name, const std::string& args) {
      Reply r = w.call(name, args);
      ASSERT_TRUE(r.ok) << name << ": " << r.value;
    };
    must("create_project", "{\"args\":{\"parent_dir\":" + q(fs_->root() / "books") +
                               ",\"title\":\"The Long Night\",\"author\":\"A. Writer\",\"genre\":\"\","
                               "\"logline\":\"\",\"pov\":\"\",\"tense\":\"\"}}");
    ASSERT_TRUE(fsys::exists(book() / "project.json")) << book();
    must("open_project", "{\"path\":" + q(book()) + "}");
    must("create_chapter", p() + ",\"title\":\"The Second\"}");
    must("save_chapter", p() + ",\"path\":" + q(book() / "chapters/001-chapter-one.md") + ",\"content\":\"It was dark. The night was long.\\n\"}");
    // A second, different text for the same chapter; the snapshot list read below must hold at
    // least one stamp. The text has to keep the word "dark", which the "replace" case looks for: a
    // command that changes nothing fails the test.
    must("save_chapter", p() + ",\"path\":" + q(book() / "chapters/001-chapter-one.md") + ",\"content\":\"It was dark. The night was longer than any night before it, and the harbour lay still under a sky without stars while the boats waited for a wind that would not come.\\n\"}");
    must("create_codex_entry", p() + ",\"kind\":\"character\",\"name\":\"Mara\"}");
    must("upsert_thread_def", "{\"args\":{\"project_path\":" + q(book()) +
                                  ",\"def\":{\"name\":\"The debt\",\"description\":\"d\",\"linked_codex_ids\":[]}}}");
    must("write_chat_thread", p() + ",\"thread\":{\"id\":\"t-1\",\"title\":\"T\",\"created\":\"c\",\"updated\":\"u\",\"messages\":[]}}");
    must("write_settings", p() + ",\"settings\":{\"goal_words\":800,\"lock_final_chapters\":false}}");
    must("write_writing_stats", p() + ",\"stats\":{\"days\":{\"2026-01-02\":{\"words\":5}}}}");
    must("write_app_settings", "{\"settings\":{}}");
    Reply list = w.call("list_snapshots", p() + ",\"file\":\"chapters/001-chapter-one.md\"}");
    ASSERT_TRUE(list.ok) << list.value;
    // The matches point into list.value, so the reply must outlive them. Assigning to stamp_
    // copies the first stamp out.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(list.value, m, std::regex("\"stamp\":\"([^\"]+)\""))) << list.value;
    stamp_ = m[1];
    Reply codex = w.call("list_codex_entries", p() + "}");
    ASSERT_TRUE(std::regex_search(codex.value, m, std::regex("\"id\":\"([^\"]+)\""))) << codex.value;
    codex_id_ = m[1];
    // The export gives the "import" case its input. It is copied out of the mount, where neither
    // reset() nor a cut can touch it.
    must("export_project", p() + ",\"format\":\"epub\"}");
    for (const auto& e : fsys::recursive_directory_iterator(book() / ".tamsel" / "exports"))
      if (e.path().extension() == ".epub") fsys::copy_file(e.path(), epub(), fsys::copy_options::overwrite_existing);
    ASSERT_TRUE(fsys::exists(epub()));
    // The draft is written by hand, not by a command. Its ids "d-1" and "cand-1" are the ones the
    // "draft clear" and "draft apply" cases send, so they must change together.
    fsys::create_directories(book() / ".tamsel" / "codex-extract-drafts");
    std::ofstream(book() / ".tamsel" / "codex-extract-drafts" / "d-1.json")
        << "{\"id\":\"d-1\",\"project_path\":" << q(book())
        << ",\"provider\":\"x\",\"model\":\"m\",\"created\":\"c\",\"updated\":\"u\",\"chapter_count\":1,"
           "\"candidates\":[{\"id\":\"cand-1\",\"kind\":\"character\",\"name\":\"Tomas\",\"aliases\":[],"
           "\"tags\":[],\"summary\":\"s\",\"body\":\"b\",\"evidence\":[],"
           "\"chapter_files\":[\"chapters/001-chapter-one.md\"],\"confidence\":0.9}],\"enrichments\":[]}";
    // Settled before copying, because the image is taken from the backing folder and the draft
    // above was written without a sync.
    fs_->settle();
    image_ = work() / "image";
    fsys::remove_all(image_);
    fsys::copy(fs_->backing(), image_, fsys::copy_options::recursive | fsys::copy_options::copy_symlinks);
  }

  // The object is left open on purpose: callers append further fields and the closing brace, or
  // just "}" when the project is the only argument.
  std::string p() const { return "{\"projectPath\":" + q(book()); }

  // The disk as make_book left it.
  void reset() {
    // Removes what is in the backing folder but not the folder itself, which the mount stands on.
    // Configuration and data are put back along with the book. No Window should be open meanwhile,
    // as its files would change beneath it.
    for (const auto& e : fsys::directory_iterator(fs_->backing())) fsys::remove_all(e.path());
    for (const auto& e : fsys::directory_iterator(image_))
      fsys::copy(e.path(), fs_->backing() / e.path().filename(),
                 fsys::copy_options::recursive | fsys::copy_options::copy_symlinks);
    fs_->settle();
  }

  // Each command must succeed on the book from make_book and change the disk at least once.
  // Titles, file names and ids used here have to match what make_book created.
  std::vector<Case> cases() {
    const std::string pj = q(book());
    return {
        {"chapter save", "save_chapter",
         [=, this] { return p() + ",\"path\":" + q(book() / "chapters/001-chapter-one.md") + ",\"content\":\"A new morning.\\n\"}"; }},
        {"chapter create", "create_chapter", [=, this] { return p() + ",\"title\":\"A Third\"}"; }},
        {"chapter rename", "rename_chapter",
         [=, this] { return p() + ",\"file\":\"chapters/001-chapter-one.md\",\"newTitle\":\"The First\"}"; }},
        {"chapter delete", "delete_chapter", [=, this] { return p() + ",\"file\":\"chapters/002-the-second.md\"}"; }},
        {"metadata", "update_project_metadata", [=, this] { return p() + ",\"title\":\"The Longer Night\"}"; }},
        {"chapter status", "set_chapter_status",
         [=, this] { return p() + ",\"file\":\"chapters/001-chapter-one.md\",\"status\":\"revised\"}"; }},
        {"codex create", "create_codex_entry", [=, this] { return p() + ",\"kind\":\"place\",\"name\":\"The Harbour\"}"; }},
        {"thread rename", "rename_thread",
         [=] { return "{\"args\":{\"project_path\":" + pj + ",\"old_name\":\"The debt\",\"new_name\":\"The loan\"}}"; }},
        {"replace", "replace_project", [=, this] { return p() + ",\"query\":\"dark\",\"replacement\":\"light\"}"; }},
        {"statistics", "write_writing_stats",
         [=, this] { return p() + ",\"stats\":{\"days\":{\"2026-01-03\":{\"words\":9}}}}"; }},
        {"project settings", "write_settings",
         [=, this] { return p() + ",\"settings\":{\"goal_words\":900,\"lock_final_chapters\":true}}"; }},
        {"registry", "touch_project", [=] { return "{\"path\":" + pj + "}"; }},
        {"chat write", "write_chat_thread",
         [=, this] {
           return p() + ",\"thread\":{\"id\":\"t-2\",\"title\":\"U\",\"created\":\"c\",\"updated\":\"u\",\"messages\":[]}}";
         }},
        {"chat delete", "delete_chat_thread", [=, this] { return p() + ",\"id\":\"t-1\"}"; }},
        {"reorder", "reorder_structure",
         [=, this] {
           // Names both existing chapters in swapped order, so the structure really changes.
           return p() + ",\"newStructure\":[{\"type\":\"chapter\",\"title\":\"The Second\",\"file\":\"chapters/002-the-second.md\"},"
                        "{\"type\":\"chapter\",\"title\":\"Chapter One\",\"file\":\"chapters/001-chapter-one.md\"}]}";
         }},
        {"chapter metadata", "update_chapter_metadata",
         [=, this] { return p() + ",\"file\":\"chapters/001-chapter-one.md\",\"patch\":{\"synopsis\":\"Night.\"}}"; }},
        {"codex update", "update_codex_entry",
         [=, this] { return p() + ",\"id\":" + json::quote(codex_id_) + ",\"patch\":{\"name\":\"Mara Vell\"},\"body\":\"Tall.\"}"; }},
        {"codex delete", "delete_codex_entry", [=, this] { return p() + ",\"id\":" + json::quote(codex_id_) + "}"; }},
        {"thread define", "upsert_thread_def",
         [=] {
           return "{\"args\":{\"project_path\":" + pj +
                  ",\"def\":{\"name\":\"The storm\",\"description\":\"e\",\"linked_codex_ids\":[]}}}";
         }},
        {"snapshot restore", "restore_snapshot",
         [=, this] { return p() + ",\"file\":\"chapters/001-chapter-one.md\",\"stamp\":" + json::quote(stamp_) + "}"; }},
        {"app settings", "write_app_settings", [] { return std::string("{\"settings\":{\"theme\":\"midnight\"}}"); }},
        {"draft clear", "clear_codex_extract_draft", [=, this] { return p() + ",\"draftId\":\"d-1\"}"; }},
        {"draft apply", "apply_codex_extract_decisions",
         [=] {
           return "{\"args\":{\"project_path\":" + pj + ",\"draft_id\":\"d-1\",\"accepted_candidate_ids\":[\"cand-1\"]}}";
         }},
        {"export", "export_project", [=, this] { return p() + ",\"format\":\"docx\"}"; }},
        {"import", "import_epub_project",
         [=, this] {
           // The epub is an export of this same book, and the target is the folder where the book
           // already stands, so the import has to place a second one beside it.
           return "{\"args\":{\"epub_path\":" + q(epub()) + ",\"parent_dir\":" + q(fs_->root() / "books") + "}}";
         }},
    };
  }

  // Runs `c` with the disk cut at its `point`-th change (0: never), then cuts the power.
  // The failures found, as text.
  std::string run_cut(const Case& c, std::uint64_t point) {
    reset();
    // The first of three pictures of the disk: `before` the command, `live` as programs see it
    // after the command, and `kept` after the power cut.
    std::map<std::string, std::string> before = testing::files_below(fs_->root());
    Reply reply;
    {
      Window w;
      Reply opened = w.call("open_project", "{\"path\":" + q(book()) + "}");
      if (!opened.ok) return "the book did not open before the command: " + opened.value;
      // Armed only after the book is open, so point 1 is the command's own first change. The test
      // counts changes from the same moment.
      fs_->cut_at(point);
      reply = w.call(c.command, c.args());
    }
    fs_->cut_at(0);
    // Read after the Window is gone and before the cut, which drops whatever was not synced.
    std::map<std::string, std::string> live = testing::files_below(fs_->root());
    fs_->cut();
    std::map<std::string, std::string> kept = testing::files_below(fs_->root());
    std::string failures;
    auto fault = [&](const std::string& text) { failures += "  " + text + "\n"; };
    // A kept file must equal its old or its live version. For "chapter save" that means the long
    // text about the harbour or "A new morning."; an empty or half-written chapter matches neither
    // and is reported.
    for (const auto& [name, bytes] : kept) {
      if (is_temporary(name)) continue;
      auto b = before.find(name);
      auto l = live.find(name);
      if ((b == before.end() || b->second != bytes) && (l == live.end() || l->second != bytes))
        fault(name + " is neither its old nor its new version: " + shown(kept.find(name), kept));
    }
    if (point == 0) {
      // What the command answered success for is all on the disk (a reply after the cut
      // is one a real power cut would never have given).
      if (!reply.ok) fault("the command failed without a cut: " + reply.value);
      for (const auto& [name, bytes] : live) {
        if (is_temporary(name)) continue;
        auto k = kept.find(name);
        if (k == kept.end() || k->second != bytes)
          fault("after success, " + name + " is lost: kept " + shown(k, kept) + ", written " + bytes.substr(0, 200));
      }
      // The other direction: a file the command removed, such as the chapter in "chapter delete",
      // must not return once success was answered.
      for (const auto& [name, bytes] : kept)
        if (!is_temporary(name) && !live.contains(name)) fault("after success, " + name + " came back");
    }
    // A new application, as after a restart: it knows only what the disk kept, nothing the first
    // Window held in memory.
    Window after;
    Reply opened = after.call("open_project", "{\"path\":" + q(book()) + "}");
    if (!opened.ok) fault("the book does not open: " + opened.value);
    return failures;
  }

  std::unique_ptr<testing::CutFs> fs_;
  fsys::path image_;
  std::string stamp_;
  std::string codex_id_;
};

TEST_F(PowerCut, EveryCommandKeepsOldOrNewAtEveryPointAndSuccessLasts) {
  std::uint64_t points = 0;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // The whole command first: how many changes it makes, and that it works here at all.
    reset();
    std::uint64_t changes = 0;
    {
      Window w;
      ASSERT_TRUE(w.call("open_project", "{\"path\":" + q(book()) + "}").ok);
      // Changes made while opening the book are subtracted, so that `changes` covers the command
      // alone and agrees with how run_cut arms its cut.
      const std::uint64_t at_start = fs_->changes();
      Reply r = w.call(c.command, c.args());
      ASSERT_TRUE(r.ok) << c.command << ": " << r.value;
      changes = fs_->changes() - at_start;
    }
    ASSERT_GT(changes, 0u) << c.command << " changed nothing";
    // One round more than there are changes. With 3 changes, rounds 1 to 3 cut at those points,
    // and round 4 passes 0: the command runs to its end and the power goes afterwards, which tests
    // that success lasts.
    for (std::uint64_t point = 1; point <= changes + 1; ++point) {
      const std::string failures = run_cut(c, point > changes ? 0 : point);
      EXPECT_EQ(failures, "") << c.name << ", cut at change " << point << " of " << changes;
      ++points;
    }
  }
  std::cout << "power cuts: " << points << " points\n";
}

}  // namespace
}  // namespace tamsel
