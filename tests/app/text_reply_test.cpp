// A responder that takes text gets, for the commands that write their answer straight from
// the typed result, the very text a value responder's answer is written as.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "app/bridge.h"
#include "app/dispatch.h"
#include "fake_shell.h"
#include "project/project.h"

namespace tamsel {
namespace {

// as_text records which of the responder's two callbacks answered, so a test can tell the routes
// apart even when the texts are equal.
struct Answer {
  bool ok = false;
  bool as_text = false;
  std::string text;
};

class TextReplyTest : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so root already exists when its path goes into
  // the environment. The bus address names a missing socket, which keeps the tests off the user's
  // session bus.
  TextReplyTest() {
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  }
  ~TextReplyTest() override {
    // With an error code remove_all reports failure instead of throwing, which a destructor must
    // not do.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::filesystem::path root = [] {
    // mkdtemp replaces the X characters in place, so it needs a writable array and not a string
    // literal.
    char tmpl[] = "/tmp/tamsel-text-reply-XXXXXX";
    return std::filesystem::path(::mkdtemp(tmpl));
  }();

  // Sends one message and waits for its answer (a search answers from a task of its own).
  Answer call(std::string_view name, const std::string& args_json, bool text) {
    std::string message = "{\"token\":\"tok\",\"cmd\":" + json::quote(name) + ",\"args\":" +
                          args_json + "}";
    // Both callbacks share the promise, and their copies keep it alive if an answer comes after
    // the wait below has given up. A second answer would throw, since a promise can be set only
    // once.
    auto answer = std::make_shared<std::promise<Answer>>();
    auto got = answer->get_future();
    // Stays empty when text is false, which makes the responder one that takes values only.
    app::Responder::TextFn take_text;
    if (text)
      take_text = [answer](const app::Responder::WriteFn& write_value) {
        answer->set_value({true, true, json::gather(json::kCompact, write_value)});
      };
    app::handle_bridge_message(
        app, message, "tok", "main",
        app::Responder([answer](bool ok, json::Value v) { answer->set_value({ok, false, json::write(v)}); },
                       take_text));
    // A lost answer becomes a failed Answer after ten seconds instead of hanging the test.
    if (got.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return {false, false, "no answer"};
    return got.get();
  }

  test::FakeShell shell;
  app::App app{shell};
};

TEST_F(TextReplyTest, SearchAndOpenAnswerTheSameTextEitherWay) {
  const auto book = root / "book \"q\"";
  std::filesystem::create_directories(book / "chapters");
  project::Project p;
  // A control character and a dash outside ASCII, so both ways of writing must escape and pass
  // through the same bytes.
  p.title = "T\x01 \xE2\x80\x94";
  for (int i = 0; i < 3; ++i) {
    project::ChapterNode c;
    c.title = "C" + std::to_string(i);
    c.file = "chapters/c" + std::to_string(i) + ".md";
    // A tiny float here and a NaN in the corkboard below are numbers on which two writers could
    // easily differ.
    c.thread_suggestions = {project::ThreadSuggestion{"n", "", "", 1e-6f}};
    p.structure.push_back(project::StructureNode(c));
    std::ofstream(book / c.file) << "The lamb said \"the\"\tthe\nand \xC3\xA9the end\r\nthe\n";
  }
  p.corkboard_layout.freeform_positions["a"] = project::CorkboardPoint{0.1f, std::nanf("")};
  ASSERT_TRUE(project::write_project(book, p));

  // A book with a chapter file its structure does not name: the reply lists it last.
  const auto strays = root / "strays";
  std::filesystem::create_directories(strays / "chapters");
  ASSERT_TRUE(project::write_project(strays, p));
  std::ofstream(strays / "chapters/left \"over\".md") << "x\n";

  const std::string path = json::quote(book.string());
  // The checks after the loop pick rows 0 and 5 by index, so new rows belong at the end.
  const std::string calls[][2] = {
      {"search_project", "{\"projectPath\":" + path + ",\"query\":\"the\"}"},
      {"search_project", "{\"projectPath\":" + path + ",\"query\":\"nothing\"}"},
      {"search_project", "{\"projectPath\":" + path + ",\"query\":\"(\",\"options\":{\"regex\":true}}"},
      {"open_project", "{\"path\":" + path + "}"},
      {"open_project", "{\"path\":" + json::quote((root / "missing").string()) + "}"},
      {"open_project", "{\"path\":" + json::quote(strays.string()) + "}"},
  };
  for (const auto& [name, args] : calls) {
    Answer by_value = call(name, args, false);
    Answer by_text = call(name, args, true);
    EXPECT_EQ(by_text.ok, by_value.ok) << name << " " << args;
    // Failures still go as values; answers as text.
    EXPECT_EQ(by_text.as_text, by_value.ok) << name << " " << args;
    EXPECT_EQ(by_text.text, by_value.text) << name << " " << args;
  }
  // The expected ending is spelled out by hand, so a mistake shared by both routes would still
  // show.
  EXPECT_TRUE(call("open_project", calls[5][1], true).text.ends_with(
      ",\"path\":" + json::quote(strays.string()) + ",\"unnamed_files\":[\"chapters/left \\\"over\\\".md\"]}"));
  EXPECT_NE(call("search_project", calls[0][1], true).text.find("\"preview\":\"The lamb said \\\"the\\\"\\tthe\""),
            std::string::npos);
}

}  // namespace
}  // namespace tamsel
