/*
 * Runs the assistant's tools by name against a small book on disk and compares their whole JSON
 * answers as text. The fixture writes a project with two chapters under one part, plus a loose
 * file that the structure does not name. run opens the folder again for each call and turns either
 * outcome into one string: a tool's own {"error":...} answer is a normal result, while a failed
 * call starts with ERR. The tests rely on that difference to tell a refused request from a book
 * that cannot be read.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "assistant/assistant.h"
#include "core/json.h"
#include "support/book_folder.h"
#include "support/temp_dir.h"

namespace tamsel::assistant {
namespace {

namespace stdfs = std::filesystem;

class ToolsTest : public ::testing::Test {
 protected:
  // Arrival sets pov, status and tags while Dock leaves them out, so the answers show both stored
  // values and defaults, such as the draft status. The expected counts in the tests come from
  // these texts, so a change here changes them too.
  ToolsTest() {
    put("project.json", R"({"title":"Salt","author":"A","structure":[
      {"type":"part","title":"One","children":[
        {"type":"chapter","title":"Arrival","file":"chapters/a.md","pov":"Mira","status":"revised","tags":["t"]},
        {"type":"chapter","title":"Dock","file":"chapters/b.md"}]}]})");
    put("chapters/a.md", words(100));
    put("chapters/b.md", words(100) + "\n\nsword here");
    put("loose.md", "one two");
  }
  // Gives n one-letter words joined by single spaces, so 2n - 1 characters: 199 for 100 words.
  // Zero gives an empty string.
  static std::string words(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += i ? " w" : "w";
    return s;
  }
  void put(const std::string& rel, const std::string& text) {
    stdfs::create_directories((dir_.path() / rel).parent_path());
    std::ofstream(dir_.path() / rel, std::ios::binary) << text;
  }
  // Arguments that do not parse are passed on as a default json::Value, so the tool still runs and
  // answers for itself.
  std::string run(std::string_view name, std::string_view args) {
    auto v = json::parse(args);
    auto r = execute_tool(tamsel::testing::book_folder(dir_.path()), name, v ? *v : json::Value());
    if (!r) return "ERR " + r.error().display();
    return json::write(*r);
  }
  testing::TempDir dir_;
};

TEST_F(ToolsTest, Table) {
  struct Case {
    std::string name, args, want;
  };
  // Missing, empty or wrongly typed arguments give the missing answer, but search_book just finds
  // nothing. A case_sensitive given as the string "true" does not count as true, so SWORD still
  // matches sword. Lines count from 1 and columns from 0. Stats accept loose.md and use the path
  // as its title, whereas metadata wants the exact file text of the structure. The book's totals
  // are sums: 100 + 102 = 202 words, 199 + 211 = 410 characters.
  const Case cases[] = {
      {"Read_chapter", "{}", R"({"error":"unknown tool: Read_chapter"})"},
      {"read_chapter", "null", R"({"error":"missing `file`"})"},
      {"read_chapter", R"({"file":""})", R"({"error":"missing `file`"})"},
      {"get_chapter_stats", "[1]", R"({"error":"missing `file`"})"},
      {"get_chapter_metadata", R"({"file":5})", R"({"error":"missing `file`"})"},
      {"read_codex_entry", "null", R"({"error":"missing `id`"})"},
      {"search_book", "null", R"({"hits":[],"returned":0,"total_hits":0})"},
      {"search_book", R"({"query":5})", R"({"hits":[],"returned":0,"total_hits":0})"},
      {"search_book", R"({"query":"SWORD","case_sensitive":"true"})",
       R"({"hits":[{"col":0,"file":"chapters/b.md","line":3,"preview":"sword here"}],"returned":1,"total_hits":1})"},
      {"search_book", R"({"query":"SWORD","case_sensitive":true})", R"({"hits":[],"returned":0,"total_hits":0})"},
      {"read_chapter", R"({"file":"chapters/a.md"})", R"({"content":")" + words(100) + R"(","file":"chapters/a.md"})"},
      {"read_chapter", R"({"file":"loose.md"})", R"({"error":"chapter not found: loose.md"})"},
      {"read_chapter", R"({"file":"../secret.txt"})", R"({"error":"chapter not found: ../secret.txt"})"},
      {"get_chapter_stats", R"({"file":"./loose.md"})",
       R"({"characters":7,"estimated_reading_minutes":1,"file":"./loose.md","paragraphs":1,"title":"./loose.md","words":2})"},
      {"get_chapter_stats", R"({"file":"chapters/a.md"})",
       R"({"characters":199,"estimated_reading_minutes":1,"file":"chapters/a.md","paragraphs":1,"title":"Arrival","words":100})"},
      {"get_chapter_metadata", R"({"file":"./chapters/a.md"})", R"({"error":"chapter not found: ./chapters/a.md"})"},
      {"get_chapter_metadata", R"({"file":"chapters/a.md"})",
       R"({"characters":[],"codex_refs":[],"file":"chapters/a.md","needs_work":false,"notes":"","pov":"Mira","purpose":"","revision_round":0,"setting":"","status":"revised","synopsis":"","tags":["t"],"timeline":"","title":"Arrival"})"},
      {"list_chapters", "{}",
       R"({"author":"A","chapters":[{"depth":0,"title":"One","type":"part"},{"depth":1,"file":"chapters/a.md","pov":"Mira","status":"revised","synopsis":"","title":"Arrival","type":"chapter"},{"depth":1,"file":"chapters/b.md","pov":"","status":"draft","synopsis":"","title":"Dock","type":"chapter"}],"description":"","title":"Salt"})"},
      {"get_manuscript_stats", "{}",
       R"({"chapter_count":2,"chapters":[{"estimated_reading_minutes":1,"file":"chapters/a.md","paragraphs":1,"title":"Arrival","words":100},{"estimated_reading_minutes":1,"file":"chapters/b.md","paragraphs":2,"title":"Dock","words":102}],"characters":410,"estimated_reading_minutes":1,"paragraphs":3,"title":"Salt","words":202})"},
      {"list_codex_entries", R"({"kind":"Character"})", R"({"entries":[]})"},
      {"get_writing_stats", "{}", R"({"days":{},"last_edited_at":null,"last_edited_chapter":null})"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.name, c.args), c.want) << c.name << " " << c.args;
  // One missing chapter file fails the whole statistics call; it is not skipped or counted as
  // empty.
  stdfs::remove(dir_.path() / "chapters" / "b.md");
  EXPECT_TRUE(run("get_manuscript_stats", "{}").starts_with("ERR io: ")) << run("get_manuscript_stats", "{}");
}

// read_chapter reads the chapters that the structure names, by the file text stored there,
// and nothing else of the book's folder: every other file answers the not-found text.
TEST_F(ToolsTest, ReadChapterReadsOnlyTheChaptersOfTheStructure) {
  // These files really exist, so a not-found answer for them comes from the structure and not from
  // the disk.
  put(".tamsel/chats/other-thread.json", R"({"id":"other-thread","messages":[]})");
  put(".tamsel/settings.json", "{}");
  put(".tamsel/codex/mira.md", "Mira");
  put("chapters/c.md", "not in the structure");
  // /chapters/a.md shows that a leading slash is not dropped to match a chapter, and chapters that
  // a folder name is no match either.
  for (const char* file : {"project.json", ".tamsel/chats/other-thread.json", ".tamsel/settings.json",
                           ".tamsel/codex/mira.md", "chapters/c.md", "./chapters/c.md", "chapters",
                           "/chapters/a.md", "/etc/hostname"}) {
    const std::string args = "{\"file\":" + json::quote(file) + "}";
    EXPECT_EQ(run("read_chapter", args), "{\"error\":" + json::quote(std::string("chapter not found: ") + file) + "}")
        << file;
  }
  // Inside the raw string \n is a backslash and an n, which is how the JSON answer writes the
  // chapter's two newlines.
  EXPECT_EQ(run("read_chapter", R"({"file":"chapters/b.md"})"),
            R"({"content":")" + words(100) + R"(\n\nsword here","file":"chapters/b.md"})");
  // The name is compared in its plain form, and the answer names the file as asked.
  for (const char* file : {"./chapters/a.md", "chapters//a.md", "chapters/./a.md", "chapters\\a.md", "chapters/a.md/"}) {
    // json::quote is needed for the name with a backslash, which must be doubled to be valid JSON.
    const std::string args = "{\"file\":" + json::quote(file) + "}";
    EXPECT_EQ(run("read_chapter", args), R"({"content":")" + words(100) + R"(","file":)" + json::quote(file) + "}")
        << file;
  }
  // A chapter that is a link is refused by the name the book gives it: where the book lies
  // on this machine never goes to the service.
  stdfs::remove(dir_.path() / "chapters" / "b.md");
  // The old file has to go first, since a link cannot be created over an existing name. The
  // structure still names b.md, so the request passes the lookup and fails at the path check, as
  // ERR and not as a not-found answer.
  stdfs::create_symlink("/etc/hostname", dir_.path() / "chapters" / "b.md");
  for (const char* tool : {"read_chapter", "get_chapter_stats"}) {
    const std::string got = run(tool, R"({"file":"chapters/b.md"})");
    EXPECT_EQ(got, "ERR invalid argument: path escapes project root: chapters/b.md") << tool;
    EXPECT_EQ(got.find(dir_.path().string()), std::string::npos) << tool;
  }
  // A chapter of the structure is still read inside the book only.
  put("project.json", R"({"title":"Salt","structure":[{"type":"chapter","title":"Out","file":"../secret.txt"}]})");
  // The same name was only not found while the structure did not list it. Now it is listed, so the
  // path check has to stop it.
  EXPECT_EQ(run("read_chapter", R"({"file":"../secret.txt"})"),
            "ERR invalid argument: path escapes project root: ../secret.txt");
  stdfs::remove(dir_.path() / "project.json");
  // Without project.json there is no structure to look in, so the call fails even though
  // chapters/a.md is still on disk.
  EXPECT_TRUE(run("read_chapter", R"({"file":"chapters/a.md"})").starts_with("ERR io: "));
}

}  // namespace
}  // namespace tamsel::assistant
