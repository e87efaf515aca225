/*
 * Runs the project registry and the book folders it lists against real files under a throwaway
 * directory. The fixture passes the functions a callback that names the config directory, so
 * projects.json, its numbered .bak copies and the books land under one temporary root. Many tests
 * create a book, change files behind the registry's back, call a function that reads the list
 * again, and compare the result with what is stored. The returned entry and the stored one are
 * checked apart, because their created fields can differ. Several expected word counts rest on the
 * seven words of the starter chapter.
 */
#include "project/registry.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/fs.h"
#include "project/project_commands.h"

namespace tamsel::project {
namespace {

namespace stdfs = std::filesystem;

// Owns a unique directory for the lifetime of one test. mkdtemp writes the generated name over the
// X characters, so the template has to be a writable array and not a pointer to a literal. The
// removal passes an error_code because an exception leaving the destructor would end the whole
// test program.
struct TempDir {
  stdfs::path path;
  TempDir() {
    char tmpl[] = "/tmp/tamsel-registry-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    stdfs::remove_all(path, ec);
  }
};

// Binary mode keeps the bytes exact. A file that cannot be opened gives an empty string, so a
// missing file shows up as a failed comparison and not as an exception.
std::string slurp(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole file, making parent folders first. The stream is a temporary, closed at the
// end of the statement, so the bytes are in the file before the next call reads it.
void spit(const stdfs::path& p, std::string_view s) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

class RegistryTest : public ::testing::Test {
 protected:
  // Has to stay the first member: config and books are built from its path, and members are
  // initialized in declaration order.
  TempDir tmp;
  stdfs::path config = tmp.path / "config" / "com.tamsel.tamsel";
  stdfs::path books = tmp.path / "books";
  // Reads config when it is called, through the captured fixture. SetUp makes only the books
  // folder, so the first write to the registry happens with no config folder in place.
  ConfigDirFn dir = [this]() -> AppResult<stdfs::path> { return config; };
  void SetUp() override { stdfs::create_directories(books); }

  // Uses EXPECT and not ASSERT, because a fatal assertion can only return from a void function.
  // After a failure the caller gets an empty entry and its own checks fail in turn.
  ProjectEntry create(std::string title) {
    CreateProjectArgs a;
    a.parent_dir = books.string();
    a.title = std::move(title);
    auto r = create_project(dir, a);
    EXPECT_TRUE(r.has_value()) << r.error().display();
    return r.value_or(ProjectEntry{});
  }
};

// A run of characters other than ASCII letters and digits becomes one dash, and dashes at the ends
// are dropped: "  My  Book!!  " gives "my-book". Letters outside ASCII are not transliterated, so
// the accented letter in the last title just disappears. A title that leaves nothing becomes
// "untitled".
TEST(ProjectFolderSlug, Titles) {
  struct Case {
    const char* title;
    const char* slug;
  };
  // The literal is split after \x9C because the b and e that follow are hex digits and would be
  // read as part of the escape.
  const Case cases[] = {
      {"  My  Book!!  ", "my-book"}, {"2nd Draft", "2nd-draft"}, {"\xC3\x9C" "ber alles", "ber-alles"},
      {"\xD0\x92\xD0\xBE\xD0\xB9\xD0\xBD\xD0\xB0", "untitled"}, {"", "untitled"}, {"a_b-c", "a-b-c"},
      {"---", "untitled"}, {"Caf\xC3\xA9 Noir", "caf-noir"},
  };
  for (const auto& c : cases) EXPECT_EQ(project_folder_slug(c.title), c.slug) << c.title;
}

TEST_F(RegistryTest, CreateProjectLaysOutTheFolderAndRegistersIt) {
  auto e = create("My  Book!!");
  stdfs::path folder = books / "my-book.tamsel";
  EXPECT_EQ(e.path, folder.string());
  EXPECT_EQ(slurp(folder / "chapters" / "001-chapter-one.md"), "# Chapter One\n\nBegin your story here.\n");
  EXPECT_TRUE(stdfs::is_directory(folder / ".tamsel" / "snapshots"));
  EXPECT_TRUE(stdfs::is_directory(folder / ".tamsel" / "exports"));
  // The returned entry leaves created empty, although the stored one has it filled, as the listing
  // below shows.
  EXPECT_EQ(e.created, "");
  EXPECT_FALSE(e.missing);
  // Words are runs between white space, so the heading mark counts: "#", "Chapter", "One", then
  // "Begin", "your", "story", "here." make 7.
  EXPECT_EQ(e.total_word_count, 7u);
  auto p = read_project(folder);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->title, "My  Book!!");
  EXPECT_EQ(p->language, "en");
  ASSERT_EQ(p->structure.size(), 1u);
  EXPECT_EQ(p->structure[0].chapter().file, "chapters/001-chapter-one.md");

  // The same title gives the same slug, so the folder name takes the first free number. The title
  // inside the project is not changed by this.
  EXPECT_EQ(create("My  Book!!").path, (books / "my-book-1.tamsel").string());
  EXPECT_EQ(create("My  Book!!").path, (books / "my-book-2.tamsel").string());

  auto listed = list_projects(dir);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 3u);
  // The newest registration comes first, which puts the first book made at index 2.
  EXPECT_EQ((*listed)[0].path, (books / "my-book-2.tamsel").string());
  EXPECT_EQ((*listed)[2].created, (*listed)[2].last_opened);
}

// The candidates are x and then x-1 to x-98, 99 names in all. The setup takes x and the first 97
// numbers, leaving exactly one free.
TEST_F(RegistryTest, FolderSuffixesStopAt98) {
  spit(books / "x.tamsel", "a file of that name counts as taken");
  for (int n = 1; n <= 97; ++n) stdfs::create_directories(books / ("x-" + std::to_string(n) + ".tamsel"));
  EXPECT_EQ(create("x").path, (books / "x-98.tamsel").string());
  CreateProjectArgs a;
  a.parent_dir = books.string();
  a.title = "x";
  // The call above used up x-98, so this one has to fail and not go on to x-99.
  auto r = create_project(dir, a);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "invalid argument: too many existing projects with this name");
}

TEST_F(RegistryTest, CreateProjectErrors) {
  CreateProjectArgs a;
  a.parent_dir = (tmp.path / "nope").string();
  a.title = "t";
  EXPECT_EQ(create_project(dir, a).error().display(),
            "invalid argument: parent directory does not exist: " + a.parent_dir);
  // A parent that exists but is a regular file is not reported as missing; the failure comes back
  // as an I/O error, so only its kind is compared.
  spit(tmp.path / "file", "x");
  a.parent_dir = (tmp.path / "file").string();
  EXPECT_EQ(create_project(dir, a).error().kind(), AppError::Kind::Io);
}

// Null stands for absent only where the field is optional, as language is. The author may be left
// out, as the first input does, but a null there is a type error.
TEST_F(RegistryTest, CreateProjectArgsDecoding) {
  auto ok = json::from_value<CreateProjectArgs>(*json::parse(R"({"parent_dir":"/p","title":"t","language":null})"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_FALSE(ok->language.has_value());
  auto bad = json::from_value<CreateProjectArgs>(*json::parse(R"({"parent_dir":"/p","title":"t","author":null})"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().to_string(), "invalid type: null, expected a string");
  auto missing = json::from_value<CreateProjectArgs>(*json::parse(R"({"title":"t"})"));
  EXPECT_EQ(missing.error().to_string(), "missing field `parent_dir`");
}

// The initializer follows the field order of ProjectEntry, and the file must list its keys in that
// same order. Comparing whole text also pins the two-space indent and the missing newline at the
// end.
TEST_F(RegistryTest, FileLayoutIsTheRecordOrderPrettyWithoutFinalNewline) {
  std::vector<ProjectEntry> entries{{"/b/one", "One", "Ann", "2026-01-02T03:04:05+00:00", "c", true, 12}};
  ASSERT_TRUE(save_registry(dir, entries).has_value());
  EXPECT_EQ(slurp(config / "projects.json"),
            "{\n  \"projects\": [\n    {\n      \"path\": \"/b/one\",\n      \"title\": \"One\",\n"
            "      \"author\": \"Ann\",\n      \"last_opened\": \"2026-01-02T03:04:05+00:00\",\n"
            "      \"created\": \"c\",\n      \"missing\": true,\n      \"total_word_count\": 12\n    }\n  ]\n}");
  struct stat st {};
  ASSERT_EQ(stat((config / "projects.json").c_str(), &st), 0);
  // The mask leaves only the permission bits: the owner may read and write, and nobody else has
  // access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto loaded = load_registry(dir);
  ASSERT_TRUE(loaded.has_value());
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_FALSE((*loaded)[0].missing);  // never read back
  // Saving replaces the list and does not merge with it, and an empty array stays on one line.
  ASSERT_TRUE(save_registry(dir, {}).has_value());
  EXPECT_EQ(slurp(config / "projects.json"), "{\n  \"projects\": []\n}");
}

// Blank text, a missing projects key, an entry without last_opened, broken JSON, text after the
// document and a repeated key all read as an empty list. One bad entry empties the list as a
// whole; the good ones are not picked out.
TEST_F(RegistryTest, DamagedOrBlankRegistriesReadEmptyButNonUtf8FailsWithIo) {
  const char* empties[] = {"", "  \n\t", "{}", "{\"projects\": [{\"path\": \"/a\", \"title\": \"t\"}]}",
                           "not json", "{\"projects\": []} x",
                           "{\"projects\": [{\"path\": \"/a\", \"path\": \"/b\", \"title\": \"t\", \"last_opened\": \"x\"}]}"};
  for (const char* text : empties) {
    spit(config / "projects.json", text);
    auto r = load_registry(dir);
    ASSERT_TRUE(r.has_value()) << text;
    EXPECT_TRUE(r->empty()) << text;
  }
  spit(config / "projects.json", "{\"projects\": [{\"path\": \"/a\", \"title\": \"t\", \"last_opened\": \"x\", \"missing\": 7}]}");
  EXPECT_EQ(load_registry(dir)->size(), 1u);  // the missing key is ignored whatever it holds
  // These bytes cannot be UTF-8 text. Unlike damaged JSON, that is returned as an error, so a
  // caller cannot take it for an empty list.
  spit(config / "projects.json", "\xff\xfe");
  auto bad = load_registry(dir);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().display(), "io: stream did not contain valid UTF-8");
}

// The notices of kept copies belong to no fixture and are cleared by taking them, so the test
// takes leftovers first. After that, each round must yield exactly the copy it caused.
TEST_F(RegistryTest, EveryDamagedRegistryIsKeptNumberedBeforeTheNextWrite) {
  (void)take_damaged_registry_copies();
  const stdfs::path file = config / "projects.json";
  const std::string damaged[] = {"{\"projects\": [{\"path\": \"/a\"", "six books, truncated", "{} x"};
  auto e = create("Book");  // a good registry with one entry, written once
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    spit(file, damaged[i]);
    ::chmod(file.c_str(), 0644);
    // The registering command reads the damaged list as empty and writes its own entry, but
    // only after the damaged file is kept.
    auto reg = register_project(dir, e.path);
    ASSERT_TRUE(reg.has_value()) << reg.error().display();
    // Numbers start at 1, so round 0 expects projects.1.bak.
    const stdfs::path copy = config / ("projects." + std::to_string(i + 1) + ".bak");
    EXPECT_EQ(take_damaged_registry_copies(), std::vector<stdfs::path>{copy});
    EXPECT_EQ(load_registry(dir)->size(), 1u);
    struct stat st;
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    // The damaged file was opened up to 0644 above, so a copy that merely kept its mode would fail
    // here.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // No copy was replaced by a later one.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(slurp(config / ("projects." + std::to_string(i + 1) + ".bak")), damaged[i]);
  // A good or missing list leaves no copy and no notice.
  EXPECT_TRUE(list_projects(dir).has_value());
  // With the file gone, listing still succeeds, and there is nothing to keep a copy of.
  stdfs::remove(file);
  EXPECT_TRUE(list_projects(dir).has_value());
  EXPECT_TRUE(take_damaged_registry_copies().empty());
  EXPECT_FALSE(stdfs::exists(config / "projects.4.bak"));
}

TEST_F(RegistryTest, UpsertMovesToFrontAndKeeps32) {
  std::vector<ProjectEntry> list;
  for (int i = 0; i < 33; ++i) upsert_registry_entry(list, ProjectEntry{"/p" + std::to_string(i), "t", "", "now", "", false, 0});
  ASSERT_EQ(list.size(), 32u);
  EXPECT_EQ(list.front().path, "/p32");
  EXPECT_EQ(list.back().path, "/p1");  // /p0, the oldest, was dropped
  // The entry came in with an empty created field, which was filled from its last_opened value.
  EXPECT_EQ(list.front().created, "now");
  // Puts a second /p5 in by hand, making 33 entries. The upsert has to remove both, leaving 31,
  // and then add one, so the 32 below does not come from trimming.
  list.push_back(ProjectEntry{"/p5", "dup", "", "x", "", false, 0});
  upsert_registry_entry(list, ProjectEntry{"/p5", "again", "", "later", "", false, 0});
  EXPECT_EQ(list.size(), 32u);  // both earlier /p5 entries replaced by one
  EXPECT_EQ(list.front().title, "again");
}

// Touching and registering treat the creation time differently: a touch keeps the stored value,
// while registering a known path again sets it to the new last_opened.
TEST_F(RegistryTest, RegisterTouchUnregisterAndListing) {
  auto e = create("Book");
  ASSERT_TRUE(touch_project(dir, e.path).has_value());
  auto stored = load_registry(dir);
  std::string created = (*stored)[0].created;
  EXPECT_FALSE(created.empty());
  auto touched = touch_project(dir, e.path);
  ASSERT_TRUE(touched.has_value());
  EXPECT_EQ(touched->created, created);
  auto reg = register_project(dir, e.path);
  ASSERT_TRUE(reg.has_value());
  // As with a new project, the caller sees an empty created field while the saved entry has a
  // value.
  EXPECT_EQ(reg->created, "");
  EXPECT_EQ(load_registry(dir)->front().created, reg->last_opened);

  EXPECT_EQ(register_project(dir, books.string()).error().display(),
            "invalid argument: not a Tamsel project (missing project.json): " + books.string());

  // A project deleted outside the program is listed as missing and keeps its count.
  stdfs::remove_all(e.path);
  auto listed = list_projects(dir);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_TRUE((*listed)[0].missing);
  // With the folder gone there is nothing to count, so the last stored number stands.
  EXPECT_EQ((*listed)[0].total_word_count, 7u);

  // Removing a path that is not listed is no error; the unchanged list comes back.
  auto after = unregister_project(dir, "/not/there");
  EXPECT_EQ(after->size(), 1u);
  after = unregister_project(dir, e.path);
  EXPECT_TRUE(after->empty());
}

// The imported record has no chapters and is registered with 0 words, while the folder at that
// path still holds the starter chapter. Listing counts from the folder, so it finds 7.
TEST_F(RegistryTest, ImportedProjectsAreRecountedOnListing) {
  auto e = create("Counted");
  Project p;
  p.title = "Imported";
  auto imp = register_imported_project(dir, e.path, p);
  ASSERT_TRUE(imp.has_value());
  // Unlike register_project, this call returns the created field already filled.
  EXPECT_EQ(imp->created, imp->last_opened);
  EXPECT_EQ(imp->total_word_count, 0u);
  auto listed = list_projects(dir);
  EXPECT_EQ((*listed)[0].total_word_count, 7u);
  EXPECT_EQ(load_registry(dir)->front().total_word_count, 7u);  // saved after the recount
}

// Neither an escaping path nor a missing file makes the count fail; each adds nothing. The
// structure ends up as starter, escaping, missing, starter, which gives 7 + 0 + 0 + 7 = 14.
TEST_F(RegistryTest, WordCountSkipsEscapingAndMissingChapters) {
  auto e = create("Words");
  auto p = read_project(e.path);
  ChapterNode out;
  out.title = "x";
  out.file = "../outside.md";
  ChapterNode gone;
  gone.title = "y";
  gone.file = "chapters/none.md";
  p->structure.emplace_back(out);
  p->structure.emplace_back(gone);
  p->structure.emplace_back(p->structure[0]);  // a file named twice counts twice
  ASSERT_TRUE(write_project(e.path, *p).has_value());
  spit(tmp.path / "outside.md", "a b c");
  EXPECT_EQ(project_word_count(e.path), 14u);
  // The em space and the no-break space part words too. The literal is split before "four" because
  // f is a hex digit and would extend the escape.
  EXPECT_EQ(count_whitespace_words("  one\xE2\x80\x83" "two\n\nthree\xC2\xA0" "four "), 4u);
}

// Every ASCII character parts two words exactly when it is Unicode white space; ill-formed
// bytes and the wide white space between ASCII text count as they did.
TEST(RegistryWords, WhitespaceCountAgreesWithUnicodeOnEveryAsciiCharacter) {
  for (int c = 0; c < 0x80; ++c) {
    // Building the string from a char keeps the NUL at c = 0 inside the text, so that value is
    // tested as well.
    const std::string text = std::string("a") + static_cast<char>(c) + "b";
    EXPECT_EQ(count_whitespace_words(text), u_isUWhiteSpace(c) ? 2u : 1u) << "character " << c;
  }
  struct Case {
    std::string_view text;
    uint64_t words;
  };
  // The separators 0x1C and 0x1F are not Unicode white space, so x, y and z stay one word.
  // Ill-formed bytes count as word characters: 0xFF and a lone 0xC3 around a space make two.
  for (const Case& k : {Case{"", 0}, Case{" \t\n", 0}, Case{"x\x1Fy\x1Cz", 1}, Case{"one\xE3\x80\x80two", 2},
                        Case{"\xFF \xC3", 2}, Case{"caf\xC3\xA9\xC2\x85ol\xC3\xA9", 2}, Case{"a\vb\fc\rd", 4}})
    EXPECT_EQ(count_whitespace_words(k.text), k.words) << k.text;
}

TEST_F(RegistryTest, OpenProject) {
  auto e = create("Open Me");
  // Opening must make the hidden folders again when they are gone, as can happen to a book copied
  // without them.
  stdfs::remove_all(stdfs::path(e.path) / ".tamsel");
  auto r = open_project_record(e.path);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_TRUE(stdfs::is_directory(stdfs::path(e.path) / ".tamsel" / "snapshots"));
  auto reply = json::parse(project_to_reply_json(*r));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->find("path")->as_string(), e.path);
  // The path is appended after the record's own fields, so it has to be the last key of the reply.
  EXPECT_EQ(reply->as_object().back().first, "path");

  EXPECT_EQ(open_project_record((tmp.path / "nope").string()).error().display(),
            "invalid argument: project path does not exist: " + (tmp.path / "nope").string());
  stdfs::path plain = tmp.path / "plain";
  stdfs::create_directories(plain);
  EXPECT_EQ(open_project_record(plain.string()).error().display(),
            "invalid argument: not a Tamsel project (missing project.json): " + plain.string());
  EXPECT_FALSE(stdfs::exists(plain / ".tamsel"));  // nothing created in a folder that is not a project
}

// Read through a book already opened, the record is that book's, even once its path leads
// to another book: the other book gets nothing made in it.
TEST_F(RegistryTest, OpenProjectThroughTheOpenedFolderReadsThatBook) {
  auto mine = create("Mine");
  auto theirs = create("Theirs");
  stdfs::remove_all(stdfs::path(mine.path) / ".tamsel");
  stdfs::remove_all(stdfs::path(theirs.path) / ".tamsel");
  // Opened before the rename, so the handle stays with the folder of "Mine" wherever its name
  // goes.
  auto opened = fs::Folder::open(stdfs::path(mine.path));
  ASSERT_TRUE(opened.has_value());
  const stdfs::path moved = mine.path + ".moved";
  stdfs::rename(mine.path, moved);
  // From here the old path leads to "Theirs". Code that went by the path and not the handle would
  // read that title and make .tamsel there.
  stdfs::create_directory_symlink(theirs.path, mine.path);
  auto r = open_project_record(*opened, mine.path);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->title, "Mine");
  // The reply keeps the path it was given, not the place the folder was moved to.
  EXPECT_EQ(r->path, mine.path);
  EXPECT_TRUE(stdfs::is_directory(moved / ".tamsel" / "snapshots"));
  EXPECT_FALSE(stdfs::exists(stdfs::path(theirs.path) / ".tamsel"));
  EXPECT_TRUE(unnamed_chapter_files(*opened, *r).empty());
}

}  // namespace
}  // namespace tamsel::project
