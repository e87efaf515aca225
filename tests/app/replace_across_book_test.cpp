// A replace across a book of many chapters, through the commands as the page sends them:
// under a desktop's usual open-file limit it changes every chapter, and a read of one
// chapter sent while it runs waits only for that chapter.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <future>
#include <string>

#include "app/bridge.h"
#include "bridge_call.h"
#include "app/dispatch.h"
#include "core/json.h"
#include "fake_shell.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace tamsel {
namespace {

namespace stdfs = std::filesystem;

using Reply = test::BridgeReply;

// The soft limit of open files set to `soft` for as long as this lives.
class OpenFileLimit {
 public:
  explicit OpenFileLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    struct rlimit low = old_;
    low.rlim_cur = std::min<rlim_t>(soft, old_.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &low);
  }
  ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }

 private:
  struct rlimit old_ {};
};

class ReplaceAcrossBook : public ::testing::Test {
 protected:
  ReplaceAcrossBook() {
    app.close_confirmed = &flag;
    ::setenv("XDG_CONFIG_HOME", (tmp.path() / "config").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  }
  ~ReplaceAcrossBook() override { ::unsetenv("TAMSEL_TEST_CHAPTER_WRITE_DELAY_MS"); }

  static std::string file_of(int i) { return "chapters/" + std::to_string(1000 + i) + ".md"; }
  // A book of `texts.size()` chapters with these texts, held open as the page holds it.
  void make_book(const std::vector<std::string>& texts) {
    std::string structure;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      testing::put(book / file_of(static_cast<int>(i)), texts[i]);
      structure += std::string(i ? "," : "") + R"({"type":"chapter","title":"C","file":")" +
                   file_of(static_cast<int>(i)) + "\"}";
    }
    testing::put(book / "project.json", R"({"title":"B","structure":[)" + structure + "]}");
    ASSERT_TRUE(call("open_project", "{\"path\":" + json::quote(book.string()) + "}").get().ok);
  }
  std::future<Reply> call(std::string_view name, const std::string& args) { return test::send_bridge(app, name, args); }
  std::string at(const std::string& more = "") const {
    return "{\"projectPath\":" + json::quote(book.string()) + more + "}";
  }
  std::future<Reply> read(int i) {
    return call("read_chapter", at(",\"path\":" + json::quote((book / file_of(i)).string())));
  }

  testing::TempDir tmp;
  stdfs::path book = tmp.path() / "Book";
  test::FakeShell shell;
  app::App app{shell};
  std::atomic<bool> flag{false};
};

// Each chapter's snapshot, its sidecar and its new text are open at once only for a batch
// of chapters, so the limit a desktop session sets leaves none of them out.
TEST_F(ReplaceAcrossBook, UnderTheUsualOpenFileLimitEveryChapterIsChanged) {
  constexpr int kChapters = 1200;
  make_book(std::vector<std::string>(kChapters, "the lamb and the lamb\n"));
  OpenFileLimit limit(1024);
  const Reply r = call("replace_project", at(R"(,"query":"lamb","replacement":"sheep")")).get();
  ASSERT_TRUE(r.ok) << r.value.substr(0, 500);
  auto v = json::parse(r.value);
  ASSERT_TRUE(v);
  EXPECT_EQ(json::write(*v->find("files_changed")), std::to_string(kChapters));
  EXPECT_EQ(v->find("unchanged"), nullptr) << r.value.substr(0, 500);
  for (int i = 0; i < kChapters; ++i) ASSERT_EQ(testing::get(book / file_of(i)), "the sheep and the sheep\n") << i;
  std::size_t snapshots = 0, sidecars = 0;
  for (const auto& e : stdfs::directory_iterator(book / ".tamsel/snapshots")) {
    if (e.path().extension() == ".md" && testing::get(e.path()) == "the lamb and the lamb\n") ++snapshots;
    if (e.path().extension() == ".json") ++sidecars;
  }
  EXPECT_EQ(snapshots, std::size_t{kChapters});
  EXPECT_EQ(sidecars, std::size_t{kChapters});
}

// A replace slowed at each batch: a read of a chapter it does not write is answered while
// it runs, one of a chapter of its first batch once that batch is written (with the new
// text), and one of its last batch with the new text.
TEST_F(ReplaceAcrossBook, AReadWaitsOnlyForItsOwnChapter) {
  // Batches of 16 chapters (the limit sizes them), three of them.
  constexpr int kChapters = 48;
  std::vector<std::string> texts(kChapters, "one apple\n");
  texts.back() = "a pear\n";
  make_book(texts);
  OpenFileLimit limit(256);
  ::setenv("TAMSEL_TEST_CHAPTER_WRITE_DELAY_MS", "400", 1);
  auto replace = call("replace_project", at(R"(,"query":"apple","replacement":"plum")"));
  auto untouched = read(kChapters - 1);
  auto first = read(0);
  auto last = read(kChapters - 2);

  ASSERT_EQ(untouched.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_NE(replace.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(untouched.get().value, "\"a pear\\n\"");

  ASSERT_EQ(first.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_NE(replace.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(first.get().value, "\"one plum\\n\"");

  ASSERT_EQ(last.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(last.get().value, "\"one plum\\n\"");
  const Reply r = replace.get();
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_NE(r.value.find("\"files_changed\":47"), std::string::npos) << r.value;
}

}  // namespace
}  // namespace tamsel
