// The shell's operations as rows of the command table: reached through the bridge like every
// command, read by the same readers, gated by the main window's permission set, and checked
// before the shell is asked to do anything.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <regex>
#include <map>
#include <set>
#include <sstream>

#include "app/dispatch.h"
#include "bridge_call.h"
#include "fake_shell.h"
#include "support/temp_dir.h"

namespace tamsel {
namespace {

using Reply = test::BridgeReply;

class ShellOperationsTest : public ::testing::Test {
 protected:
  ShellOperationsTest() {
    app.close_confirmed = &flag;
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    shell.shell_operations = &ops;
  }

  Reply call(std::string_view name, const std::string& args_json, bool bytes = false,
             std::string_view window = "main") {
    return test::call_bridge_from(app, window, name, args_json, bytes, std::chrono::seconds(5));
  }
  static std::string str(std::string_view s) { return json::quote(s); }
  static std::string replaced(std::string text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
    return text;
  }

  testing::TempDir dir;
  test::FakeShell shell;
  test::RecordingOperations ops;
  app::App app{shell};
  std::atomic<bool> flag{false};
};

// The key each row of the shell operations reads first (none for the rows that take no
// argument): the argument names the page sends, pinned here by row.
const std::map<std::string_view, std::optional<std::string_view>> kFirstKeys = {
    {"plugin:opener|open_url", "url"},
    {"plugin:opener|open_path", "path"},
    {"plugin:opener|reveal_item_in_dir", "paths"},
    {"plugin:window|set_title", "title"},
    {"plugin:window|set_theme", "theme"},
    {"plugin:app|version", std::nullopt},
    {"plugin:dialog|open", "options"},
    {"plugin:dialog|message", "message"},
    {"plugin:process|restart", std::nullopt},
    {"plugin:process|exit", "code"},
    {"plugin:updater|check", std::nullopt},
    {"plugin:updater|download_and_install", "id"},
    {"plugin:test|emit_events", "event"},
};

TEST_F(ShellOperationsTest, EveryRowIsReachedAndStopsAtDecodingWithTheCommandsText) {
  // The ordinary command's texts, with its name and key put in each row's place.
  const std::string bytes_text = call("read_settings", "{}", true).value;
  const std::string typed_text = call("read_settings", R"({"projectPath":5})").value;
  ASSERT_NE(bytes_text.find("bytes payload"), std::string::npos) << bytes_text;
  ASSERT_NE(typed_text.find("invalid type: integer `5`"), std::string::npos) << typed_text;

  // Every row of the table, each with its case; a case of a row the table lacks can only be
  // the test build's own row, in a build without it.
  std::set<std::string_view> rows;
  for (const app::Command& row : app::shell_operation_table()) rows.insert(row.name);
  for (const auto& [name, key] : kFirstKeys) {
    if (!rows.count(name)) {
      EXPECT_EQ(name, "plugin:test|emit_events") << "no row for " << name;
    }
  }

  for (const app::Command& row : app::shell_operation_table()) {
    const auto c = kFirstKeys.find(row.name);
    if (c == kFirstKeys.end()) {
      ADD_FAILURE() << "no case for " << row.name;
      continue;
    }
    const std::optional<std::string_view>& first_key = c->second;
    std::string name(row.name);
    SCOPED_TRACE(name);
    if (row.access == app::Access::NoWindow) {
      // Outside the permission set: refused before anything is read.
      EXPECT_EQ(call(name, "{}", true).value, str("Command " + name + " not allowed by ACL"));
      continue;
    }
    Reply bytes = call(name, "{}", true);
    if (!first_key) {
      EXPECT_NE(bytes.value, str("Command " + name + " not found"));
      continue;
    }
    std::string key(*first_key);
    EXPECT_FALSE(bytes.ok);
    EXPECT_EQ(bytes.value, replaced(replaced(bytes_text, "read_settings", name), "projectPath", key));
    // Every key read first is optional text or a record: a number is the wrong type for each.
    Reply typed = call(name, "{" + json::quote(key) + ":5}");
    EXPECT_FALSE(typed.ok);
    EXPECT_NE(typed.value.find("invalid args `" + key + "` for command `" + name + "`: invalid type: integer `5`"),
              std::string::npos)
        << typed.value;
  }
  // Only the rows that read nothing reached the shell.
  EXPECT_EQ(ops.calls(), (std::vector<std::string>{"restart", "check_update"}));
  EXPECT_TRUE(shell.exits.empty());
}

TEST_F(ShellOperationsTest, ThePermissionSetIsTheRowsThePageCalls) {
  // The names the page invokes, as its shell module lists them.
  std::ifstream in(std::string(TAMSEL_SOURCE_DIR) + "/ui/src/base/shell.ts");
  std::stringstream text;
  text << in.rdbuf();
  std::set<std::string> page;
  const std::string source = text.str();
  const std::regex quoted("\"(plugin:[a-z_]+\\|[a-z_]+)\"");
  for (std::sregex_iterator it(source.begin(), source.end(), quoted), end; it != end; ++it) page.insert((*it)[1]);
  // The page names every row of the main window but the test build's own.
  std::set<std::string> main_rows;
  for (const app::Command& row : app::shell_operation_table())
    if (row.access == app::Access::MainWindow && row.name != "plugin:test|emit_events") main_rows.emplace(row.name);
  ASSERT_EQ(page.size(), main_rows.size());

  std::vector<std::string> granted = app::main_window_permissions();
  std::set<std::string> expected = page;
  if (app::find_command("plugin:test|emit_events")) expected.insert("plugin:test|emit_events");
  EXPECT_EQ(std::set<std::string>(granted.begin(), granted.end()), expected);
  EXPECT_EQ(granted.size(), expected.size());
  EXPECT_EQ(app.permissions, granted);
  // The one row the page never calls stays outside the set.
  ASSERT_NE(app::find_command("plugin:process|exit"), nullptr);
  EXPECT_FALSE(expected.count("plugin:process|exit"));
  // A granted operation from any other window is refused.
  EXPECT_EQ(call("plugin:window|set_title", R"({"title":"x"})", false, "other").value,
            str("Command plugin:window|set_title not allowed by ACL"));
  // Shell rows are not among the commands.
  for (const auto& c : app::command_table()) EXPECT_FALSE(std::string_view(c.name).starts_with("plugin:")) << c.name;
  EXPECT_TRUE(ops.calls().empty());
}

TEST_F(ShellOperationsTest, WhatThePageHandsOverIsCheckedBeforeTheShellSeesIt) {
  const std::filesystem::path book = dir.path() / "Book";
  std::filesystem::create_directories(book / ".tamsel" / "exports");
  std::ofstream(book / "project.json") << "{}";
  std::ofstream(book / ".tamsel" / "exports" / "book.md") << "# Book\n";
  const std::string exported = std::filesystem::canonical(book / ".tamsel" / "exports" / "book.md").string();
  std::ofstream(dir.path() / "notes.md") << "x\n";
  const std::string outside = (dir.path() / "notes.md").string();

  struct Case {
    std::string name, command, args;
    bool ok;
    std::string answer;  // the answer's JSON text, or "" where only the outcome counts
    std::string call;    // what the shell records; "" for nothing
  };
  const std::vector<Case> cases{
      {"web link", "plugin:opener|open_url", R"({"url":"https://example.org/a"})", true, "null",
       "open_url https://example.org/a"},
      {"file URL refused", "plugin:opener|open_url", R"({"url":"file:///etc/passwd"})", false, "", ""},
      {"exported file", "plugin:opener|open_path", "{\"path\":" + json::quote(exported) + "}", true, "null",
       "open_path " + exported},
      {"file outside the exports", "plugin:opener|open_path", "{\"path\":" + json::quote(outside) + "}", false, "",
       ""},
      {"reveal one path", "plugin:opener|reveal_item_in_dir", "{\"paths\":[" + json::quote(exported) + "]}", true,
       "null", "reveal " + exported},
      {"reveal: two paths fall back to path", "plugin:opener|reveal_item_in_dir",
       "{\"paths\":[\"a\",\"b\"],\"path\":" + json::quote(exported) + "}", true, "null", "reveal " + exported},
      {"reveal outside", "plugin:opener|reveal_item_in_dir", "{\"paths\":[" + json::quote(outside) + "]}", false,
       "", ""},
      {"title", "plugin:window|set_title", R"({"title":"Chapter One"})", true, "null", "set_title Chapter One"},
      {"dark theme", "plugin:window|set_theme", R"({"theme":"dark"})", true, "null", "set_theme dark"},
      {"no theme is light", "plugin:window|set_theme", R"({"theme":null})", true, "null", "set_theme light"},
      {"unknown theme", "plugin:window|set_theme", R"({"theme":"blue"})", false, str("unknown theme: blue"), ""},
      {"version", "plugin:app|version", "{}", true, str("9.9.9"), ""},
      {"folder dialog", "plugin:dialog|open",
       R"({"options":{"title":"Pick","directory":true,"multiple":false,"defaultPath":"/tmp","filters":[{"name":"Books","extensions":["epub","md"]}]}})",
       true, str("ran"), "open_dialog title=Pick directory from=/tmp Books:.epub.md"},
      {"dialog without options", "plugin:dialog|open", "{}", true, str("ran"), "open_dialog"},
      {"one label", "plugin:dialog|message", R"({"message":"m","title":null,"kind":"info","buttons":"Fine"})", true,
       str("ran"), "message_dialog info m ok=Fine"},
      {"no buttons", "plugin:dialog|message", R"({"message":"m","title":"T","kind":"warning","buttons":null})",
       true, str("ran"), "message_dialog warning m title=T ok=Ok"},
      {"OkCancel", "plugin:dialog|message", R"({"message":"m","kind":"error","buttons":"OkCancel"})", true,
       str("ran"), "message_dialog error m cancel=Cancel ok=Ok"},
      {"ok and cancel", "plugin:dialog|message", R"({"message":"m","buttons":{"ok":"Delete","cancel":"Keep"}})",
       true, str("ran"), "message_dialog info m cancel=Keep ok=Delete"},
      {"yes, no and cancel", "plugin:dialog|message", R"({"message":"m","buttons":{"yes":"Save","no":"Discard"}})",
       true, str("ran"), "message_dialog info m cancel=Cancel no=Discard yes=Save"},
      {"install", "plugin:updater|download_and_install", R"({"id":"abc"})", true, "null", "install_update abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = ops.calls().size();
    Reply r = call(c.command, c.args);
    EXPECT_EQ(r.ok, c.ok) << r.value;
    if (!c.answer.empty()) {
      EXPECT_EQ(r.value, c.answer);
    } else if (!c.ok) {
      EXPECT_NE(r.value.find("not allowed"), std::string::npos) << r.value;
    }
    std::vector<std::string> calls = ops.calls();
    if (c.call.empty()) {
      EXPECT_EQ(calls.size(), before);
    } else {
      ASSERT_EQ(calls.size(), before + 1);
      EXPECT_EQ(calls.back(), c.call);
    }
  }
}

TEST_F(ShellOperationsTest, AShellWithoutOperationsKnowsNone) {
  shell.shell_operations = nullptr;
  EXPECT_EQ(call("plugin:app|version", "{}").value, str("Command plugin:app|version not found"));
  EXPECT_EQ(call("plugin:window|set_title", R"({"title":"x"})").value,
            str("Command plugin:window|set_title not found"));
}

}  // namespace
}  // namespace tamsel
