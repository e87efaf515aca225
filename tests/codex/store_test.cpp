/*
 * Runs the codex commands against real files in a temporary book folder. The fixture makes a fresh
 * book with a project.json and freezes the clock at 14:05:09, so generated ids and timestamps can
 * be compared as exact text. Tests either create entries through the commands or plant raw files
 * with put(), then check the reply, the bytes on disk, or both. The clock, the trash function and
 * the environment are shared by the whole process; the first two are reset after each test, while
 * the environment is set once for all of them.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <fstream>

#include "codex/codex.h"
#include "project/project.h"
#include "core/fs.h"
#include "core/time_text.h"
#include "support/book_folder.h"
#include "support/temp_dir.h"

namespace tamsel::codex {
namespace {

namespace stdfs = std::filesystem;
using tamsel::testing::TempDir;

// The trash and local times are process-wide: both are fixed before any test runs, the
// trash under a folder of this process so that nothing reaches the real one.
stdfs::path data_home() {
  // Declared ahead of the flag below because its initialiser uses the path. As a static it lasts
  // until the process ends, so the trash folder outlives the individual tests.
  static TempDir dir;
  // The value itself is unused; a static initialiser is simply a way to run the environment setup
  // exactly once, however often the function is called.
  static const bool set = [] {
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    return true;
  }();
  (void)set;
  return dir.path();
}
// Initialising this constant is what runs data_home() ahead of the tests. Without it the variables
// would be set only when a test first asked for the path, after others might have used the trash
// or local time.
const stdfs::path kDataHome = data_home();

// The arguments are added as seconds since midnight: 14, 5, 9 gives 50709, which is written as
// 2024-05-01T14:05:09 because TZ is UTC.
timetext::SystemTime at_utc(int h, int m, int s) {
  // 2024-05-01 in UTC.
  return timetext::SystemTime(std::chrono::seconds(1714521600 + h * 3600 + m * 60 + s));
}

class CodexStore : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "Book.tamsel";
    stdfs::create_directories(root_);
    // The commands refuse a folder without this file. The stream is a temporary, so it is flushed
    // and closed at the end of the statement, before a command can look at the file.
    std::ofstream(root_ / "project.json") << "{\"title\":\"Book\"}";
    timetext::set_clock([] { return at_utc(14, 5, 9); });
  }
  void TearDown() override {
    // Both hooks outlive the fixture object; clearing them keeps a frozen clock or a refusing
    // trash from leaking into the next test.
    timetext::set_clock(nullptr);
    set_trash_function(nullptr);
  }
  // Writes the bytes as given, past the renderer, so tests can plant damaged, CRLF or invalid
  // UTF-8 files. It creates the codex folder itself, as SetUp leaves that out and one test depends
  // on its absence.
  void put(const std::string& name, const std::string& text) {
    stdfs::create_directories(codex_dir(root_));
    std::ofstream(codex_dir(root_) / name, std::ios::binary) << text;
  }
  // The book, opened for each call as its command opens it.
  fs::Folder project() const { return tamsel::testing::book_folder(root_); }
  TempDir dir_;
  stdfs::path root_;
};

TEST_F(CodexStore, CreateWritesCanonicalFileAndReplyWithoutBody) {
  // The id is a prefix for the kind, the slug of the name and the local time as HHMMSS: char,
  // anna-marie-o-neill and 140509. The apostrophe becomes a hyphen in the id but stays in the
  // name.
  auto reply = create_codex_entry_command(project(), CodexKind::Character, "Anna-Marie O'Neill");
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(json::write(*reply),
            "{\"id\":\"char-anna-marie-o-neill-140509\",\"kind\":\"character\","
            "\"name\":\"Anna-Marie O'Neill\",\"aliases\":[],\"tags\":[],"
            "\"created\":\"2024-05-01T14:05:09\",\"updated\":\"2024-05-01T14:05:09\"}");
  auto text = fs::read_text(codex_entry_path(root_, "char-anna-marie-o-neill-140509"));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "---\nid: char-anna-marie-o-neill-140509\nkind: character\n"
            "name: Anna-Marie O'Neill\naliases: []\ntags: []\n"
            "created: \"2024-05-01T14:05:09\"\nupdated: \"2024-05-01T14:05:09\"\n---\n\n\n");

  // With the clock frozen, the same kind and name produce the same id. The second create must fail
  // instead of overwriting the first entry.
  auto again = create_codex_entry_command(project(), CodexKind::Character, "Anna-Marie O'Neill");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(),
            "invalid argument: codex id collision: char-anna-marie-o-neill-140509");
}

// Runs of other characters collapse into one hyphen and are trimmed at the ends. The two bytes of
// the accented letter count as such, so Café 42 becomes caf-42. A name with no ASCII letter or
// digit, or an empty one, uses "entry".
TEST_F(CodexStore, NewIds) {
  struct Case {
    CodexKind kind;
    std::string name, id;
  } cases[] = {
      {CodexKind::Character, "Anna-Marie O'Neill", "char-anna-marie-o-neill-140509"},
      {CodexKind::Place, "  --Anna--  ", "place-anna-140509"},
      {CodexKind::Lore, "\xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0", "lore-entry-140509"},
      {CodexKind::Note, "", "note-entry-140509"},
      {CodexKind::Note, "Caf\xC3\xA9 42", "note-caf-42-140509"},
  };
  for (const auto& c : cases) EXPECT_EQ(new_codex_entry_id(c.kind, c.name), c.id) << c.name;
}

TEST_F(CodexStore, EmptyNameIsWrittenQuoted) {
  auto reply = create_codex_entry_command(project(), CodexKind::Character, "");
  ASSERT_TRUE(reply);
  auto text = fs::read_text(codex_entry_path(root_, "char-entry-140509"));
  EXPECT_NE(text->find("\nname: \"\"\n"), std::string::npos);
}

TEST_F(CodexStore, UpdateKeepsAwkwardAliasesAndReadReturnsThem) {
  ASSERT_TRUE(create_codex_entry_command(project(), CodexKind::Place, "Harbour"));
  // Moving the clock on makes `updated` differ from `created`, which shows that an update touches
  // only the former.
  timetext::set_clock([] { return at_utc(15, 0, 0); });
  CodexMetaPatch patch;
  // After C++ escaping the last two values are a\"b and c\\d: text that already looks escaped and
  // would lose characters if it were unescaped once too often.
  patch.aliases = std::vector<std::string>{"Smith, J.", "a\\\"b", "c\\\\d"};
  auto updated = update_codex_entry_command(project(), "place-harbour-140509", patch,
                                            std::string("The *harbour*."));
  ASSERT_TRUE(updated) << updated.error().display();
  auto read = read_codex_entry_command(project(), "place-harbour-140509");
  ASSERT_TRUE(read);
  // The reply carries the body as sent; the file adds the final line feed.
  EXPECT_EQ(updated->find("body")->as_string(), "The *harbour*.");
  EXPECT_EQ(*updated->find("aliases"), *read->find("aliases"));
  // JSON escapes the aliases once more, so the two backslashes of c\\d appear as four in the reply
  // text.
  EXPECT_EQ(json::write(*read),
            "{\"id\":\"place-harbour-140509\",\"kind\":\"place\",\"name\":\"Harbour\","
            "\"aliases\":[\"Smith, J.\",\"a\\\\\\\"b\",\"c\\\\\\\\d\"],\"tags\":[],"
            "\"created\":\"2024-05-01T14:05:09\",\"updated\":\"2024-05-01T15:00:00\","
            "\"body\":\"The *harbour*.\\n\"}");

  // An empty patch without a body changes only `updated`; a null list leaves it, an
  // empty list clears it.
  timetext::set_clock([] { return at_utc(16, 0, 0); });
  auto same = update_codex_entry(project(), "place-harbour-140509", {}, std::nullopt);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->entry.aliases.size(), 3u);
  EXPECT_EQ(same->body, "The *harbour*.\n");
  EXPECT_EQ(same->entry.updated, "2024-05-01T16:00:00");
  // Null decodes to an unset optional, the empty array to a set but empty list, and the unknown
  // key x is ignored.
  auto decoded = json::from_text<CodexMetaPatch>("{\"aliases\":null,\"tags\":[],\"x\":1}");
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(decoded->aliases);
  auto cleared = update_codex_entry(project(), "place-harbour-140509", *decoded, std::nullopt);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->entry.aliases.size(), 3u);
  CodexMetaPatch clear;
  // A list that is set but empty replaces the old one, unlike the unset list just above, which
  // left all three aliases in place.
  clear.aliases = std::vector<std::string>{};
  EXPECT_TRUE(update_codex_entry(project(), "place-harbour-140509", clear, std::nullopt)
                  ->entry.aliases.empty());
}

TEST_F(CodexStore, UpdateKeepsTheWritersOwnFrontMatterLines) {
  // Lines the program does not know, among and after the known keys: a key of the
  // writer's, a comment, a list under a key of theirs, a line without a colon, a key that
  // differs from a known one only in case.
  put("char-mara.md",
      "---\r\nid: char-mara\r\nmood: wistful\r\nkind: character\r\n# a comment: kept\r\n"
      "name: Mara\r\nfriends:\r\n  - Sam\r\n  - Ada\r\nName: not the name\r\n"
      "a line without a colon\r\ncreated: c\r\nupdated: u\r\n---\r\n\r\nA pilot.\r\n");
  // The order is that of the file, not grouped by key. Carriage returns are gone, but the
  // indentation of the list items is kept, since without it they would no longer belong under
  // friends.
  const std::vector<std::string> kept = {"mood: wistful", "# a comment: kept", "friends:", "  - Sam",
                                         "  - Ada", "Name: not the name", "a line without a colon"};
  auto read = read_codex_entry(project(), "char-mara");
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->other_lines, kept);
  EXPECT_EQ(read->entry.name, "Mara");

  timetext::set_clock([] { return at_utc(15, 0, 0); });
  CodexMetaPatch patch;
  patch.name = "Mara Vey";
  auto updated = update_codex_entry(project(), "char-mara", patch, std::string("A pilot.\n"));
  ASSERT_TRUE(updated) << updated.error().display();
  std::ifstream in(codex_dir(root_) / "char-mara.md", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The known keys come first in fixed order, with aliases and tags added although the file had
  // neither, and the unknown lines follow in their old order. CRLF has become LF. The value c
  // stays unquoted while the new timestamp gains quotes for its colons.
  EXPECT_EQ(text,
            "---\nid: char-mara\nkind: character\nname: Mara Vey\naliases: []\ntags: []\n"
            "created: c\nupdated: \"2024-05-01T15:00:00\"\n"
            "mood: wistful\n# a comment: kept\nfriends:\n  - Sam\n  - Ada\nName: not the name\n"
            "a line without a colon\n---\n\nA pilot.\n");
  // A second update keeps them again, the same and in the same order.
  auto again = update_codex_entry(project(), "char-mara", {}, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(read_codex_entry(project(), "char-mara")->other_lines, kept);
  EXPECT_EQ(read_codex_entry(project(), "char-mara")->entry.name, "Mara Vey");
}

TEST_F(CodexStore, UpdateFlattensLineBreaksInNames) {
  ASSERT_TRUE(create_codex_entry_command(project(), CodexKind::Note, "Plan"));
  CodexMetaPatch patch;
  patch.name = "Plan\nid: other\nkind: lore";
  patch.tags = std::vector<std::string>{"x\xE2\x80\xA8kind: place"};
  auto updated = update_codex_entry(project(), "note-plan-140509", patch, std::nullopt);
  ASSERT_TRUE(updated);
  // The entry returned by the update is already flattened, not just the file; otherwise the
  // comparison with the entry read back would fail.
  EXPECT_EQ(updated->entry.name, "Plan id: other kind: lore");
  auto read = read_codex_entry(project(), "note-plan-140509");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->entry, updated->entry);
  EXPECT_EQ(read->entry.id, "note-plan-140509");
  EXPECT_EQ(read->entry.kind, CodexKind::Note);
}

TEST_F(CodexStore, ListingSortsByLowerCaseNameAndSkipsOthers) {
  auto entry = [](const std::string& id, const std::string& name) {
    CodexEntry e;
    e.id = id;
    e.kind = CodexKind::Note;
    e.name = name;
    return render_codex_entry(e, "");
  };
  // Both names are "alpha" in lower case, so they tie, and the expected order puts a before b.
  // Beta2 follows beta, although its capital would sort it earlier in a plain byte comparison.
  put("b.md", entry("b", "alpha"));
  put("a.md", entry("a", "Alpha"));
  put("c.md", entry("c", "beta"));
  put("0.md", entry("0", "Beta2"));
  // None of the entries from here on may be listed: no front matter, an upper-case extension, a
  // .tmp suffix, invalid UTF-8, a name that is only the extension, and a folder. Several are named
  // Aaa so that a wrongly accepted one would show up at the front.
  put("damaged.md", "no front matter");
  put("x.MD", entry("x", "Aaa upper"));
  put("x.md.tmp", entry("y", "Aaa tmp"));
  put("bad-utf8.md", entry("z", "Aaa \xFF"));
  put(".md", entry("dot", "Aaa dot"));
  stdfs::create_directories(codex_dir(root_) / "sub.md");
  auto list = list_codex_entries_command(project());
  ASSERT_TRUE(list) << list.error().display();
  std::vector<std::string> ids;
  for (const auto& v : list->as_array()) ids.push_back(v.find("id")->as_string());
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "0"}));
  EXPECT_EQ(list->as_array()[0].find("body"), nullptr);

  // The listing passes over a damaged file in silence, but reading it by id reports what is wrong.
  auto damaged = read_codex_entry_command(project(), "damaged");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().display(), "invalid argument: codex entry missing front matter");
}

TEST_F(CodexStore, MissingFolderAndMissingEntries) {
  auto list = list_codex_entries_command(project());
  ASSERT_TRUE(list);
  EXPECT_EQ(json::write(*list), "[]");
  auto read = read_codex_entry_command(project(), "char-x-000000");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().display(), "invalid argument: codex entry not found: char-x-000000");
  auto upd = update_codex_entry_command(project(), "char-x-000000", {}, std::nullopt);
  ASSERT_FALSE(upd);
  EXPECT_EQ(upd.error().display(), "invalid argument: codex entry not found: char-x-000000");
  // Deleting an entry that does not exist succeeds with null, whereas reading or updating it is an
  // error.
  auto del = delete_codex_entry_command(project(), "char-x-000000");
  ASSERT_TRUE(del);
  EXPECT_TRUE(del->is_null());
  // None of the calls above, the listing included, may create the codex folder as a side effect.
  EXPECT_FALSE(stdfs::exists(codex_dir(root_)));
}

TEST_F(CodexStore, IdsThatAreNotOneNameComponentAreRefused) {
  // The explicit length is needed: without it the string would end at the NUL and hold only "a".
  const std::string nul("a\0b", 3);
  // One more than the 255 bytes that common Linux file systems allow for a file name.
  const std::string long_id(256, 'x');
  for (const std::string& id : std::vector<std::string>{"../x", "a/b", "a\\b", ".", "..", "", nul, long_id}) {
    // The NUL and length cases have messages of their own, and the NUL message leaves the id out.
    // The same text is expected from read, update and delete, so the id must be checked before the
    // file is looked for; otherwise delete would return null for these ids.
    const std::string expected =
        id == nul       ? "invalid argument: path contains a NUL character"
        : id == long_id ? "invalid argument: name too long: " + long_id
                        : "invalid argument: invalid name component: " + id;
    auto r = read_codex_entry_command(project(), id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), expected);
    auto u = update_codex_entry_command(project(), id, {}, std::nullopt);
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().display(), expected);
    auto d = delete_codex_entry_command(project(), id);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().display(), expected);
  }
  // Dots and spaces within a name are allowed; it is only the names "." and ".." as a whole that
  // are refused, not two dots in a row.
  EXPECT_TRUE(::tamsel::project::check_name_component("a..b c"));
}

TEST_F(CodexStore, FolderWithoutProjectFileIsRefused) {
  auto bare = dir_.path() / "bare";
  stdfs::create_directories(bare);
  const std::string expected =
      "invalid argument: not a Tamsel project (missing project.json): " + bare.string();
  EXPECT_EQ(list_codex_entries_command(tamsel::testing::book_folder(bare)).error().display(), expected);
  EXPECT_EQ(create_codex_entry_command(tamsel::testing::book_folder(bare), CodexKind::Note, "x").error().display(),
            expected);
  EXPECT_EQ(read_codex_entry_command(tamsel::testing::book_folder(bare), "x").error().display(), expected);
  EXPECT_EQ(delete_codex_entry_command(tamsel::testing::book_folder(bare), "x").error().display(), expected);
  // The create call above must fail before it makes any folder, so a directory that is not a book
  // stays as it was.
  EXPECT_FALSE(stdfs::exists(bare / ".tamsel"));
}

TEST_F(CodexStore, DeleteMovesTheFileIntoTheTrash) {
  ASSERT_TRUE(create_codex_entry_command(project(), CodexKind::Lore, "Old Magic"));
  auto path = codex_entry_path(root_, "lore-old-magic-140509");
  ASSERT_TRUE(stdfs::exists(path));
  auto del = delete_codex_entry_command(project(), "lore-old-magic-140509");
  ASSERT_TRUE(del) << del.error().display();
  EXPECT_FALSE(stdfs::exists(path));
  // The freedesktop.org trash layout: the file itself goes under files, and a record of the same
  // name plus .trashinfo goes under info. Both lie below kDataHome because XDG_DATA_HOME points
  // there.
  EXPECT_TRUE(stdfs::exists(kDataHome / "Trash" / "files" / "lore-old-magic-140509.md"));
  EXPECT_TRUE(stdfs::exists(kDataHome / "Trash" / "info" / "lore-old-magic-140509.md.trashinfo"));
  EXPECT_EQ(list_codex_entries_command(project())->as_array().size(), 0u);
}

TEST_F(CodexStore, TrashRefusalIsReportedAndTheFileStays) {
  ASSERT_TRUE(create_codex_entry_command(project(), CodexKind::Lore, "Kept"));
  // Replaces the real trash for this test only, so the refusal does not depend on the machine. The
  // error must reach the caller with its text intact, and delete must not fall back to removing
  // the file for good.
  set_trash_function([](const stdfs::path&) -> AppResult<void> {
    return fail(AppError::trash("Trashing on system internal mounts is not supported"));
  });
  auto del = delete_codex_entry_command(project(), "lore-kept-140509");
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error().display(), "trash: Trashing on system internal mounts is not supported");
  EXPECT_TRUE(stdfs::exists(codex_entry_path(root_, "lore-kept-140509")));
}

TEST_F(CodexStore, WriteMarkdownAtomicCreatesFoldersAndReplaces) {
  auto path = root_ / "deep" / "er" / "x.md";
  auto book = fs::Folder::open(root_);
  ASSERT_TRUE(book);
  // The path is relative to the opened folder, and neither deep nor er exists yet, so the first
  // write has to create both. The second finds the file in place and must replace it whole.
  ASSERT_TRUE(write_markdown_atomic(*book, "deep/er/x.md", "one"));
  ASSERT_TRUE(write_markdown_atomic(*book, "deep/er/x.md", "two"));
  EXPECT_EQ(*fs::read_text(path), "two");
  // No temporary file of this name may remain beside the target after a successful write.
  EXPECT_FALSE(stdfs::exists(root_ / "deep" / "er" / "x.md.tmp"));
}

}  // namespace
}  // namespace tamsel::codex
