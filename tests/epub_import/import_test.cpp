// The two commands through the bridge, as the page calls them.
#include <gtest/gtest.h>

#include "support/ordinary_user.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "app/bridge.h"
#include "app/dispatch.h"
#include "app/fake_shell.h"
#include "core/time_text.h"
#include "epub_import/books.h"
#include "epub_import/epub_import.h"
#include "project/project.h"
#include "support/file_bytes.h"
#include "project/registry.h"
#include "support/temp_dir.h"

namespace tamsel::epub_import {
namespace {

namespace stdfs = std::filesystem;
using testing::container_xml;
using testing::Item;
using testing::nav_point;
using testing::ncx_xml;
using testing::package_xml;
using testing::words;
using testing::xhtml;

// What the bridge answered to one call. On failure `value` holds the error's text as a JSON
// string, which is why the tests compare it with json::quote(...) and not with the bare text.
struct Reply {
  bool ok;
  std::string value;  // JSON text
};

// Each test runs against its own temporary folder, configuration folder and App, so projects
// registered by one test are not seen by the next. Tests build a book with book(), send a command
// with call(), and then look at the reply and at the files below `parent`.
class ImportCommands : public ::testing::Test {
 protected:
  // The registry of projects is found through XDG_CONFIG_HOME, so it has to point into the
  // temporary folder before a command runs; otherwise the tests would write to the user's own
  // list. The variable belongs to the whole process, and the next fixture overwrites it.
  ImportCommands() {
    app.close_confirmed = &flag;
    ::setenv("XDG_CONFIG_HOME", (tmp.path() / "config").c_str(), 1);
    stdfs::create_directories(parent);
  }

  // Sends one command and blocks until its answer arrives, so a command that gives no answer hangs
  // the test. `args_json` goes into the message as it stands and must already be valid JSON; only
  // the name is quoted here.
  Reply call(std::string_view name, const std::string& args_json) {
    std::string message = "{\"token\":\"tok\",\"cmd\":" + json::quote(name) + ",\"args\":" + args_json + "}";
    // The promise is shared because a promise can't be copied: this way the lambda can be copied,
    // and the promise lives as long as the responder that holds it.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    // The "tok" given here is the token expected, and matches the one written into the message.
    app::handle_bridge_message(app, message, "tok", "main",
                               app::Responder([promise](bool ok, json::Value v) {
                                 promise->set_value({ok, json::write(v)});
                               }));
    return future.get();
  }

  // A book with the given title and chapter titles, each chapter of 25 distinct words.
  std::string book(const std::string& title, const std::vector<std::string>& chapters,
                   const std::string& language = "fr", const std::string& name = "book.epub") {
    // The package lies in OEBPS, so the names in the manifest and the table of contents are
    // relative to that folder, while the zip entries carry the whole path.
    std::vector<testing::ZipEntry> entries{{"META-INF/container.xml", container_xml("OEBPS/p.opf")}};
    std::vector<Item> manifest{{"ncx", "toc.ncx", ""}};
    std::vector<std::string> spine;
    std::string points;
    // Chapter i gets the id "c<i>" and words starting with "c<i>w", so a test can tell from the
    // text which chapter it came from. The chapter titles stand only in the ncx, not in the
    // chapter's own text.
    for (std::size_t i = 0; i < chapters.size(); ++i) {
      std::string id = "c" + std::to_string(i);
      manifest.push_back({id, id + ".xhtml", ""});
      spine.push_back(id);
      points += nav_point(chapters[i], id + ".xhtml");
      entries.push_back({"OEBPS/" + id + ".xhtml", xhtml("<p>" + words(25, "c" + std::to_string(i) + "w") + "</p>")});
    }
    // An empty title leaves the dc:title element out altogether, which is how a test gets a book
    // without a title. The language is written even when blank. Both go in as raw XML, so a title
    // with "&" or "<" would have to be escaped by the caller.
    std::string meta = (title.empty() ? "" : "<dc:title>" + title + "</dc:title>") +
                       "<dc:creator>Ann</dc:creator><dc:language>" + language +
                       "</dc:language><dc:description>About</dc:description>";
    entries.push_back({"OEBPS/p.opf", package_xml(meta, manifest, spine, "ncx")});
    entries.push_back({"OEBPS/toc.ncx", ncx_xml(points)});
    // The same name gives the same path, so a test that still needs an earlier book must pass
    // another name.
    auto path = tmp.path() / name;
    testing::write_zip(path, entries);
    return path.string();
  }

  // `extra` is appended inside the inner object and therefore has to begin with a comma, as in
  // ",\"title_override\":\"x\"". The object is nested because the command's one parameter is
  // itself called `args`.
  std::string import_args(const std::string& epub, const std::string& extra = "") {
    return "{\"args\":{\"epub_path\":" + json::quote(epub) + ",\"parent_dir\":" + json::quote(parent.string()) +
           extra + "}}";
  }

  // The names directly inside `p`, files and folders alike. They are sorted because a directory
  // iterator gives them in no fixed order. A folder that does not exist throws, so the test fails
  // instead of seeing an empty list.
  std::vector<std::string> listing(const stdfs::path& p) {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(p)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Members are initialised in the order of declaration: `parent` is built from `tmp`, and `app`
  // from `shell`, so each must come after the one it uses.
  tamsel::testing::TempDir tmp;
  stdfs::path parent = tmp.path() / "projects";
  test::FakeShell shell;
  app::App app{shell};
  std::atomic<bool> flag{false};
};

TEST_F(ImportCommands, PreviewRepliesTheBookInItsKeyOrder) {
  Reply r = call("preview_epub", "{\"path\":" + json::quote(book("Dune", {"One", "Two"})) + "}");
  ASSERT_TRUE(r.ok);
  // Comparing the whole text, not single fields, is what pins the order of the keys as well as
  // their values.
  EXPECT_EQ(r.value,
            "{\"title\":\"Dune\",\"author\":\"Ann\",\"language\":\"fr\",\"description\":\"About\","
            "\"chapters\":[{\"title\":\"One\",\"word_count\":25,\"part\":null},{\"title\":\"Two\",\"word_count\":25,"
            "\"part\":null}],\"parts\":[],\"left_out\":[],\"not_imported\":{\"images\":0,\"images_with_text\":0,\"footnote_refs\":0,"
            "\"vertical_writing\":false,\"page_direction\":\"\"}}");
  const std::string missing = (tmp.path() / "none.epub").string();
  EXPECT_EQ(call("preview_epub", "{\"path\":" + json::quote(missing) + "}").value,
            json::quote("invalid argument: EPUB file does not exist: " + missing));
}

TEST_F(ImportCommands, ImportWritesTheProjectAndRegistersIt) {
  // The titles are chosen for their file names: the number in front keeps the two "Interlude"
  // files apart, "¿Qué?" is reduced to "qu", and "!!!" leaves nothing, so "chapter" takes its
  // place. The two blanks are the book's language.
  const std::string epub = book("Ignored", {"Interlude", "Second", "¿Qué?", "!!!", "Interlude"}, "  ");
  // The override " Dune " wins over the book's "Ignored" and is trimmed before it names the
  // folder. An empty author override also counts as given: it clears "Ann" instead of falling back
  // to it.
  Reply r = call("import_epub_project", import_args(epub, ",\"title_override\":\" Dune \",\"author_override\":\"\""));
  ASSERT_TRUE(r.ok) << r.value;
  const stdfs::path folder = parent / "dune.tamsel";
  auto reply = json::parse(r.value);
  ASSERT_TRUE(reply.has_value());
  std::vector<std::string> keys;
  for (const auto& [k, v] : reply->as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "title", "author", "last_opened", "created", "missing",
                                            "total_word_count", "left_out"}));
  // The indices rest on the key order checked just above: 0 is path, 1 title, 2 author, 3
  // last_opened, 4 created and 6 total_word_count.
  EXPECT_EQ(reply->as_object()[0].second.as_string(), folder.string());
  EXPECT_EQ(reply->as_object()[1].second.as_string(), "Dune");
  EXPECT_EQ(reply->as_object()[2].second.as_string(), "");
  EXPECT_EQ(reply->as_object()[3].second, reply->as_object()[4].second);
  // The words of the five chapters, as the list of books counts them.
  EXPECT_EQ(json::write(reply->as_object()[6].second), "125");
  // Five chapters of 25 words make 125. Counting again from the folder shows that the number in
  // the reply agrees with what was written.
  EXPECT_EQ(project::project_word_count(folder.string()), 125u);

  EXPECT_EQ(listing(folder / "chapters"),
            (std::vector<std::string>{"001-interlude.md", "002-second.md", "003-qu.md", "004-chapter.md",
                                      "005-interlude.md"}));
  // Beside the folders, the copy of the structure every write of project.json keeps.
  EXPECT_EQ(listing(folder / ".tamsel"), (std::vector<std::string>{"exports", "project.json.bak", "snapshots"}));
  EXPECT_EQ(testing::get(folder / ".tamsel" / "project.json.bak"), testing::get(folder / "project.json"));
  std::ifstream in(folder / "chapters" / "002-second.md");
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The chapter's file holds just its text and one closing newline; the title is kept in
  // project.json and not repeated as a heading.
  EXPECT_EQ(body, words(25, "c1w") + "\n");

  auto p = project::read_project(folder);
  ASSERT_TRUE(p.has_value()) << p.error().display();
  EXPECT_EQ(p->title, "Dune");
  EXPECT_EQ(p->author, "");
  EXPECT_EQ(p->language, "en");  // the book's blank language
  EXPECT_EQ(p->description, "About");
  EXPECT_EQ(p->created, timetext::local_date_text());
  EXPECT_EQ(p->beats_framework, "save-the-cat");
  // This has to stop the test on failure, because the next lines index into the structure.
  ASSERT_EQ(p->structure.size(), 5u);
  // The title keeps the characters that were dropped from the file name.
  EXPECT_EQ(p->structure[2].chapter().title, "¿Qué?");
  EXPECT_EQ(p->structure[2].chapter().file, "chapters/003-qu.md");
  EXPECT_EQ(p->structure[2].chapter().status, project::ChapterStatus::Draft);

  // The same folder the command used: the application's own folder below the XDG_CONFIG_HOME set
  // in the constructor.
  auto registry = project::load_registry([this]() -> AppResult<stdfs::path> {
    return tmp.path() / "config" / "com.tamsel.tamsel";
  });
  ASSERT_TRUE(registry.has_value());
  ASSERT_FALSE(registry->empty());
  std::string entry = json::write(project::project_entry_to_value(registry->front()));
  // The reply is the registry's entry with one more key at the end. Taking off the closing brace
  // lets the test append `left_out` and compare the texts whole, so the two can't drift apart in a
  // field or in key order.
  entry.pop_back();
  EXPECT_EQ(entry + ",\"left_out\":[]}", r.value);
}

// The reply of an import names every spine document that made no chapter, as the preview
// does.
TEST_F(ImportCommands, ImportReplyNamesWhatWasLeftOut) {
  // The spine is b, a, gone. "b" has only a heading, "a" has 25 words and becomes the chapter, and
  // "gone" is not in the manifest at all.
  std::vector<testing::ZipEntry> entries{
      {"META-INF/container.xml", container_xml("p.opf")},
      {"p.opf", package_xml("<dc:title>Short</dc:title>", {{"a", "a.xhtml", ""}, {"b", "b.xhtml", ""}}, {"b", "a", "gone"})},
      {"a.xhtml", xhtml("<p>" + words(25) + "</p>")},
      {"b.xhtml", xhtml("<h1>Title page</h1>")}};
  const auto path = tmp.path() / "short.epub";
  testing::write_zip(path, entries);
  // Positions count from 1 over the whole spine, including the document that became a chapter, so
  // the two entries are 1 and 3 and not 1 and 2. Words of the heading are not counted, hence 0. A
  // spine entry without a manifest item has no file or title to name.
  const std::string left =
      "[{\"spine_position\":1,\"file\":\"b.xhtml\",\"title\":\"Title page\",\"reason\":\"too_short\",\"word_count\":0},"
      "{\"spine_position\":3,\"file\":\"\",\"title\":\"\",\"reason\":\"missing\",\"word_count\":0}]";
  Reply preview = call("preview_epub", "{\"path\":" + json::quote(path.string()) + "}");
  ASSERT_TRUE(preview.ok) << preview.value;
  // In the preview another key follows `left_out`, hence the comma; in the import's reply it is
  // the last key, so the text must end with it.
  EXPECT_NE(preview.value.find("\"left_out\":" + left + ","), std::string::npos) << preview.value;
  Reply r = call("import_epub_project", import_args(path.string(), ""));
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_TRUE(r.value.ends_with(",\"left_out\":" + left + "}")) << r.value;
}

TEST_F(ImportCommands, FolderNamesMoveOnPastAnythingThatExists) {
  const std::string epub = book("My Book", {"One"});
  // A folder, a plain file and a dangling link take the first three names, so the import has to
  // arrive at "my-book-3". The link matters because a check that follows links would report its
  // name as free.
  stdfs::create_directories(parent / "my-book.tamsel");
  std::ofstream(parent / "my-book-1.tamsel") << "a plain file";
  ASSERT_EQ(::symlink("/nonexistent/target", (parent / "my-book-2.tamsel").c_str()), 0);
  Reply r = call("import_epub_project", import_args(epub));
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_TRUE(stdfs::exists(parent / "my-book-3.tamsel" / "project.json"));

  // With 3 made by the import above, this fills the names up to 98. The search ends there: the
  // call fails and 99 is not made.
  for (int i = 4; i <= 98; ++i) stdfs::create_directories(parent / ("my-book-" + std::to_string(i) + ".tamsel"));
  Reply full = call("import_epub_project", import_args(epub));
  EXPECT_EQ(full.value, json::quote("invalid argument: too many existing projects with this name"));
  EXPECT_FALSE(stdfs::exists(parent / "my-book-99.tamsel"));

  // Titles without letters or digits, and "Chapter!", go to "untitled".
  for (std::string title : {"Chapter!", "Ωμέγα"}) {
    // Both titles lead to the same folder name, so the second import has to move on to
    // "untitled-1".
    Reply u = call("import_epub_project", import_args(book(title, {"One"}, "fr", "u.epub")));
    ASSERT_TRUE(u.ok) << u.value;
  }
  EXPECT_TRUE(stdfs::exists(parent / "untitled.tamsel"));
  EXPECT_TRUE(stdfs::exists(parent / "untitled-1.tamsel"));

  // A very long title still makes a folder and files within the name limit; the project
  // keeps the whole title, its white space as a reader shows it.
  std::string long_title;
  // 60 times 5 characters is 300, more than the 255 bytes that common file systems allow for one
  // name. The title is used for the book and for its chapter, so both the folder and the file name
  // have to be shortened.
  for (int i = 0; i < 60; ++i) long_title += "Long ";
  Reply l = call("import_epub_project", import_args(book(long_title, {long_title}, "fr", "l.epub")));
  ASSERT_TRUE(l.ok) << l.value;
  auto entry = json::parse(l.value);
  // The path is taken from the reply, since the shortened folder name is not fixed by this test.
  auto p = project::read_project(entry->as_object()[0].second.as_string());
  ASSERT_TRUE(p.has_value());
  // Only the blank at the end is lost: 299 of the 300 characters remain.
  EXPECT_EQ(p->title, long_title.substr(0, long_title.size() - 1));
}

TEST_F(ImportCommands, ChecksComeInOrderAndCreateNothingOnFailure) {
  // This book has no title, and the first call also names a missing parent. The reply speaks of
  // the parent, which shows that it is checked before the title.
  const std::string untitled = book("", {"One"});
  const std::string missing_parent = (tmp.path() / "gone").string();
  Reply parent_first = call("import_epub_project",
                            "{\"args\":{\"epub_path\":" + json::quote(untitled) + ",\"parent_dir\":" + json::quote(missing_parent) + "}}");
  EXPECT_EQ(parent_first.value, json::quote("invalid argument: parent directory does not exist: " + missing_parent));
  // A link whose target is missing counts as a parent that does not exist. The book for this call
  // gets its own file name so that the untitled one stays in place for the call after it.
  const std::string dangling = (tmp.path() / "dangling").string();
  ASSERT_EQ(::symlink("/nonexistent/folder", dangling.c_str()), 0);
  Reply link_parent = call("import_epub_project",
                           "{\"args\":{\"epub_path\":" + json::quote(book("Linked", {"One"}, "fr", "linked.epub")) +
                               ",\"parent_dir\":" + json::quote(dangling) + "}}");
  EXPECT_EQ(link_parent.value, json::quote("invalid argument: parent directory does not exist: " + dangling));
  // An override of blanks is no title, and the book has none to fall back to.
  Reply no_title = call("import_epub_project", import_args(untitled, ",\"title_override\":\"   \""));
  EXPECT_EQ(no_title.value, json::quote("invalid argument: imported book has no title; please provide one"));
  EXPECT_TRUE(listing(parent).empty());
  // Only the beginning is compared here; the preview test checks the full text with its path.
  Reply bad_book = call("import_epub_project", import_args((tmp.path() / "none.epub").string()));
  EXPECT_TRUE(bad_book.value.starts_with("\"invalid argument: EPUB file does not exist: ")) << bad_book.value;
}

// The paths of an import are checked as create_project checks its parent folder, before
// the book is read; nothing is made and nothing registered.
TEST_F(ImportCommands, PathsAreCheckedLikeANewProjectsParent) {
  const std::string epub = book("Dune", {"One"});
  // One text serves for both paths, and it doesn't repeat the path.
  const std::string nul = json::quote("invalid argument: path contains a NUL character");
  const struct {
    std::string name, epub_json, parent_json, reply;
  } cases[] = {
      {"relative parent", json::quote(epub), "\"rel/projects\"",
       json::quote("invalid argument: parent folder must be an absolute path: rel/projects")},
      {"dot parent", json::quote(epub), "\".\"", json::quote("invalid argument: parent folder must be an absolute path: .")},
      {"NUL in the parent", json::quote(epub), "\"" + parent.string() + "\\u0000x\"", nul},
      {"NUL in the book's path", "\"" + epub + "\\u0000x\"", json::quote(parent.string()), nul},
  };
  for (const auto& c : cases) {
    Reply r = call("import_epub_project", "{\"args\":{\"epub_path\":" + c.epub_json + ",\"parent_dir\":" + c.parent_json + "}}");
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.value, c.reply) << c.name;
  }
  EXPECT_TRUE(listing(parent).empty());
  // A relative parent would have been resolved against the working directory, so that is where a
  // stray folder would appear.
  EXPECT_FALSE(stdfs::exists(stdfs::current_path() / "rel"));
  // The registry must be untouched too, not only the disk.
  EXPECT_EQ(call("list_projects", "{}").value, "[]");
}

// A book is not made inside another book's folder: the import and the location check of
// the dialog refuse a parent that is a project folder or lies inside one, also reached
// through a link or "..".
TEST_F(ImportCommands, ParentInsideAProjectIsRefused) {
  // `old` counts as a project although its project.json is an empty object, so a folder is refused
  // without its project having to be readable.
  const stdfs::path old = parent / "old.tamsel";
  stdfs::create_directories(old / "chapters" / "deeper");
  std::ofstream(old / "project.json") << "{}";
  // The link lies outside the project and points into it, so comparing the path as written would
  // not find the project.
  ASSERT_EQ(::symlink((old / "chapters").c_str(), (tmp.path() / "link").c_str()), 0);
  const std::string epub = book("Dune", {"One"});
  // The text names the project's folder and not the path that was asked for, so all the spellings
  // below give the same reply.
  const std::string refused = json::quote("invalid argument: parent folder is inside an existing project: " + old.string());
  for (const stdfs::path& inside : {old, old / "chapters", old / "chapters" / "deeper", tmp.path() / "link",
                                    old / "chapters" / ".." / "chapters"}) {
    Reply r = call("import_epub_project", "{\"args\":{\"epub_path\":" + json::quote(epub) +
                                              ",\"parent_dir\":" + json::quote(inside.string()) + "}}");
    EXPECT_EQ(r.value, refused) << inside;
    Reply check = call("check_import_location", "{\"parentDir\":" + json::quote(inside.string()) + "}");
    EXPECT_FALSE(check.ok) << inside;
    EXPECT_EQ(check.value, refused) << inside;
  }
  // The refused imports must have left nothing in the project, neither at its top nor among its
  // chapters.
  EXPECT_EQ(listing(old), (std::vector<std::string>{"chapters", "project.json"}));
  EXPECT_EQ(listing(old / "chapters"), std::vector<std::string>{"deeper"});

  // Beside the project is fine, and the location check says the same as the import would.
  EXPECT_EQ(call("check_import_location", "{\"parentDir\":" + json::quote(parent.string()) + "}").value, "null");
  EXPECT_EQ(call("check_import_location", "{\"parentDir\":\"rel\"}").value,
            json::quote("invalid argument: parent folder must be an absolute path: rel"));
  const std::string gone = (tmp.path() / "gone").string();
  EXPECT_EQ(call("check_import_location", "{\"parentDir\":" + json::quote(gone) + "}").value,
            json::quote("invalid argument: parent directory does not exist: " + gone));
  // `parent` contains a project but is not inside one, so the import goes through.
  EXPECT_TRUE(call("import_epub_project", import_args(epub)).ok);
  EXPECT_TRUE(stdfs::exists(parent / "dune.tamsel" / "project.json"));
}

// `check` as an ordinary user meets it (see tamsel::testing::as_ordinary_user).
AppResult<void> as_ordinary_user(const std::function<AppResult<void>()>& check) {
  // The support function's callback returns a bool, so the result of the check is carried out
  // through this variable. It stays empty if the callback did not run.
  std::optional<AppResult<void>> out;
  // The full qualification is needed: the bare name would find this function, not the one in the
  // support code.
  const bool ran = tamsel::testing::as_ordinary_user([&] {
    out = check();
    return true;
  });
  // The tests compare the error's text, so failing to change user shows up as a wrong answer and
  // not as a pass.
  if (!ran || !out) return fail(AppError::other("could not take nobody's credentials"));
  return *out;
}

// An imported book is made as a new folder in the chosen place: only an existing folder
// that the user may write in is accepted there. A device, a FIFO, a process's memory, a
// file, a missing path, the file system's root and a read-only folder are refused, each
// with a text that names the path.
TEST_F(ImportCommands, OnlyAFolderTheUserCanWriteInIsAnImportLocation) {
  // Reachable by the ordinary user of as_ordinary_user.
  stdfs::permissions(tmp.path(), stdfs::perms::owner_all | stdfs::perms::group_read | stdfs::perms::group_exec |
                                     stdfs::perms::others_read | stdfs::perms::others_exec);
  const std::string fifo = (tmp.path() / "pipe").string();
  // The pipe is made so that its type, not its permissions, is the ground for refusing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const std::string file = (tmp.path() / "notes.txt").string();
  std::ofstream(file) << "notes";
  const std::string read_only = (tmp.path() / "read-only").string();
  stdfs::create_directories(read_only);
  ASSERT_EQ(::chmod(read_only.c_str(), 0555), 0);
  const std::string open = (tmp.path() / "open").string();
  stdfs::create_directories(open);
  // Set with chmod because a mode given at creation is cut down by the umask. The folder belongs
  // to the user running the test, so the other user can write in it only through the permissions
  // for others.
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  const std::string missing = (tmp.path() / "missing").string();

  struct Case {
    std::string path;
    std::string answer;  // the error's display text, "" for accepted
    // Root is not held back by file modes. If the tests run as root, the call through the bridge
    // would accept "/" and the read-only folder, so cases with this flag are checked only as the
    // ordinary user.
    bool modes;          // the answer rests on file modes (root would be let in)
  };
  const std::string not_a_directory = "invalid argument: parent folder is not a directory: ";
  const std::string not_writable = "invalid argument: parent folder is not writable: ";
  const std::vector<Case> cases{
      {"/dev/zero", not_a_directory + "/dev/zero", false},
      {fifo, not_a_directory + fifo, false},
      {"/proc/self/mem", not_a_directory + "/proc/self/mem", false},
      {file, not_a_directory + file, false},
      {missing, "invalid argument: parent directory does not exist: " + missing, false},
      {"/", not_writable + "/", true},
      {read_only, not_writable + read_only, true},
      {open, "", false},
  };
  for (const Case& c : cases) {
    // Calls the check directly rather than through the bridge, so that it runs within the borrowed
    // credentials. Success becomes "", the mark for an accepted path in the table.
    auto r = as_ordinary_user([&] { return check_import_location(c.path); });
    EXPECT_EQ(r ? std::string() : r.error().display(), c.answer) << c.path;
    if (c.modes) continue;
    // The same through the bridge, as this program's own user.
    EXPECT_EQ(call("check_import_location", "{\"parentDir\":" + json::quote(c.path) + "}").value,
              c.answer.empty() ? "null" : json::quote(c.answer))
        << c.path;
  }
  // The check must leave no trace, not even in the folder it accepted.
  EXPECT_TRUE(listing(open).empty());
  EXPECT_TRUE(listing(read_only).empty());
}

// Anything but a regular file where the book should be is refused before it is opened:
// a FIFO with no writer answers at once instead of holding the call.
TEST_F(ImportCommands, OnlyARegularFileIsReadAsTheBook) {
  const std::string fifo = (tmp.path() / "fifo.epub").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = (tmp.path() / "folder.epub").string();
  stdfs::create_directories(folder);
  // Preview and import must give the same refusal, so both are tried on each path. The folder
  // shows that the rule is about the type of file and not about pipes alone.
  for (const std::string& path : {fifo, folder}) {
    const std::string refused = json::quote("invalid argument: not a regular file: " + path);
    EXPECT_EQ(call("preview_epub", "{\"path\":" + json::quote(path) + "}").value, refused);
    EXPECT_EQ(call("import_epub_project", import_args(path)).value, refused);
  }
  EXPECT_TRUE(listing(parent).empty());
  // A link to a book is read as the book.
  ASSERT_EQ(::symlink(book("Linked", {"One"}).c_str(), (tmp.path() / "link.epub").c_str()), 0);
  // The type that counts is that of the link's target, not of the link itself.
  EXPECT_TRUE(call("preview_epub", "{\"path\":" + json::quote((tmp.path() / "link.epub").string()) + "}").ok);
}

// The preview and the import run as tasks: while a large book is read, another call is
// answered; the book's answer comes after it.
TEST_F(ImportCommands, ReadingABookLeavesTheBridgeAnswering) {
  // 24 << 20 is 25,165,824 bytes; at 8 bytes for each "<p>w</p>" that is over three million
  // paragraphs. The size is there to keep the book's task busy while the second call is made. A
  // smaller text could be finished first and the order below would no longer hold.
  std::string flat = "<html><body>";
  while (flat.size() < (std::size_t{24} << 20)) flat += "<p>w</p>";
  flat += "</body></html>";
  const std::string path = (tmp.path() / "slow.epub").string();
  testing::write_zip(path, {{"META-INF/container.xml", container_xml("p.opf")},
                            {"p.opf", package_xml("<dc:title>Slow</dc:title>", {{"f", "f.xhtml", ""}, {"ok", "ok.xhtml", ""}}, {"f", "ok"})},
                            {"f.xhtml", flat},
                            {"ok.xhtml", xhtml("<p>" + words(25) + "</p>")}});
  for (const std::string command : {"preview_epub", "import_epub_project"}) {
    // The book's answer may come on another thread, so `order` is changed only under this lock.
    std::mutex m;
    std::vector<std::string> order;
    auto book_done = std::make_shared<std::promise<bool>>();
    auto book_future = book_done->get_future();
    const std::string args = command == "preview_epub" ? "{\"path\":" + json::quote(path) + "}" : import_args(path);
    // Sent directly and not with call(), which would wait for the book's answer before the second
    // command could be sent.
    app::handle_bridge_message(app, "{\"token\":\"tok\",\"cmd\":" + json::quote(command) + ",\"args\":" + args + "}",
                               "tok", "main", app::Responder([&m, &order, book_done](bool ok, json::Value) {
                                 std::lock_guard l(m);
                                 order.push_back("book");
                                 // Fulfilled after the entry is added, so that `order` holds the
                                 // book once the future below is ready.
                                 book_done->set_value(ok);
                               }));
    // If the book were read within the bridge call, its answer would already be recorded by now
    // and "book" would stand first.
    Reply other = call("get_word_count", "{\"content\":\"two words\"}");
    {
      std::lock_guard l(m);
      order.push_back("other");
    }
    EXPECT_TRUE(other.value.starts_with("{\"words\":2,")) << other.value;
    // Waits for the book before `order` is compared. The responder refers to `m` and `order` by
    // reference, so this round of the loop can't end without its answer.
    EXPECT_TRUE(book_future.get()) << command;
    EXPECT_EQ(order, (std::vector<std::string>{"other", "book"})) << command;
  }
  EXPECT_TRUE(stdfs::exists(parent / "slow.tamsel" / "project.json"));
}

TEST_F(ImportCommands, ExclusionsAndTheArrayForm) {
  // The array form gives the fields by position: the book, the parent folder, the two overrides
  // and the excluded indices. In [0,0,99] the repeated 0 drops chapter A once and 99, beyond the
  // five chapters, is ignored.
  const std::string epub = book("Five", {"A", "B", "C", "D", "E"});
  Reply r = call("import_epub_project",
                 "{\"args\":[" + json::quote(epub) + "," + json::quote(parent.string()) + ",null,null,[0,0,99]]}");
  ASSERT_TRUE(r.ok) << r.value;
  auto p = project::read_project(parent / "five.tamsel");
  ASSERT_TRUE(p.has_value());
  std::vector<std::string> files;
  for (const auto& n : p->structure) files.push_back(n.chapter().file + "=" + n.chapter().title);
  // Files are numbered after the exclusions, so B becomes 001 and no gap is left for A.
  EXPECT_EQ(files, (std::vector<std::string>{"chapters/001-b.md=B", "chapters/002-c.md=C", "chapters/003-d.md=D",
                                             "chapters/004-e.md=E"}));

  // The order of the indices doesn't matter, and excluding all chapters is allowed: the project is
  // made with an empty chapters folder. It is "five-1" because the first import took "five".
  Reply all = call("import_epub_project", import_args(epub, ",\"excluded_indices\":[4,3,2,1,0]"));
  ASSERT_TRUE(all.ok) << all.value;
  EXPECT_TRUE(listing(parent / "five-1.tamsel" / "chapters").empty());
  EXPECT_TRUE(project::read_project(parent / "five-1.tamsel")->structure.empty());

  // The last three elements may be left out of the array; the table below shows that one element
  // is too few and six are too many.
  Reply two = call("import_epub_project", "{\"args\":[" + json::quote(epub) + "," + json::quote(parent.string()) + "]}");
  EXPECT_TRUE(two.ok) << two.value;

  const std::string prefix = "\"invalid args `args` for command `import_epub_project`: ";
  // These calls fail while the arguments are decoded, before a path is looked at; "a" and "b"
  // would otherwise be answered with an error about the paths. A repeated key is refused instead
  // of the last one winning, and an index can't be negative.
  const std::vector<std::pair<std::string, std::string>> rejected{
      {"[" + json::quote(epub) + "]", "invalid length 1, expected struct ImportEpubArgs with 5 elements"},
      {"[\"a\",\"b\",null,null,[],true]", "invalid length 6, expected struct ImportEpubArgs with 5 elements"},
      {"{\"epub_path\":\"a\"}", "missing field `parent_dir`"},
      {"{\"epub_path\":\"a\",\"parent_dir\":\"b\",\"parent_dir\":\"c\"}", "duplicate field `parent_dir`"},
      {"{\"epub_path\":\"a\",\"parent_dir\":\"b\",\"excluded_indices\":[-1]}", "invalid value: integer `-1`"},
      {"5", "invalid type: integer `5`, expected struct ImportEpubArgs"},
  };
  for (const auto& [args, text] : rejected) {
    Reply x = call("import_epub_project", "{\"args\":" + args + "}");
    EXPECT_FALSE(x.ok) << args;
    // Only the start is compared, so the prefix opens the JSON string with a quote and does not
    // close it.
    EXPECT_TRUE(x.value.starts_with(prefix + text)) << x.value;
  }
}

}  // namespace
}  // namespace tamsel::epub_import
