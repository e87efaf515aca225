/*
 * Pins down how project.json is read into a Project and written back, down to the byte and the
 * error column. The usual path is to put bytes in a temporary folder, call read_project, check the
 * record, then call write_project and compare the file. Tests of single rules skip the disk and go
 * through json::from_text or json::from_value, whose messages lack the "json: " prefix that
 * read_project's errors show. The last tests cover the file under stress: a writer killed in the
 * middle of its work, and threads that must hold PROJECT_LOCK over a whole read and write to keep
 * each other's changes.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "project/project.h"
#include "support/temp_dir.h"
#include "support/file_bytes.h"

namespace tamsel::project {
namespace {

using tamsel::testing::TempDir;
namespace fsys = std::filesystem;

using tamsel::testing::get;
using tamsel::testing::put;

// Exact bytes for a project with nothing but a title: sorted keys, two-space indent, no newline at
// the end. An unset target_word_count is written as null, while the layout, collections and
// threads are left out when they hold their defaults.
constexpr std::string_view kTitleOnlyFile =
    "{\n"
    "  \"author\": \"\",\n"
    "  \"beats_framework\": \"save-the-cat\",\n"
    "  \"created\": \"\",\n"
    "  \"description\": \"\",\n"
    "  \"genre\": \"\",\n"
    "  \"language\": \"en\",\n"
    "  \"logline\": \"\",\n"
    "  \"notes\": \"\",\n"
    "  \"pov\": \"\",\n"
    "  \"structure\": [],\n"
    "  \"target_word_count\": null,\n"
    "  \"tense\": \"\",\n"
    "  \"title\": \"Only\"\n"
    "}";

TEST(ProjectFile, TitleOnlyReadsDefaultsAndWritesThirteenSortedKeys) {
  TempDir dir;
  // Neither path nor extra survives: the path comes from the folder that was read, and extra, an
  // unknown key, is missing from the bytes written back below.
  put(dir.path() / "project.json", R"({"title":"Only","path":"/elsewhere","extra":{"a":[1,2]}})");
  auto p = read_project(dir.path());
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(p->title, "Only");
  EXPECT_EQ(p->language, "en");
  EXPECT_EQ(p->beats_framework, "save-the-cat");
  EXPECT_EQ(p->author, "");
  EXPECT_TRUE(p->structure.empty());
  EXPECT_FALSE(p->target_word_count);
  EXPECT_EQ(p->corkboard_layout, CorkboardLayout{});
  EXPECT_TRUE(p->corkboard_layout.snap_to_grid);
  EXPECT_TRUE(p->collections.empty());
  EXPECT_TRUE(p->threads.empty());
  // The stored path key is ignored: the folder as given is the path.
  EXPECT_EQ(p->path, dir.path().string());

  ASSERT_TRUE(write_project(dir.path(), *p));
  EXPECT_EQ(get(dir.path() / "project.json"), kTitleOnlyFile);
  EXPECT_FALSE(fsys::exists(dir.path() / "project.json.tmp"));
}

TEST(ProjectFile, ReplyFormOfTitleOnlyProjectHasFourteenKeysPathLast) {
  TempDir dir;
  put(dir.path() / "project.json", R"({"title":"Only"})");
  auto p = read_project(dir.path());
  ASSERT_TRUE(p) << p.error().display();
  // The reply keeps the record's own key order instead of sorting, and it adds the path, which the
  // file leaves out; hence fourteen keys against the file's thirteen. The path is quoted through
  // json::quote so that the expected text is right whatever characters the temporary folder's name
  // has.
  EXPECT_EQ(project_to_reply_json(*p),
            R"({"title":"Only","author":"","language":"en","description":"","notes":"",)"
            R"("created":"","structure":[],"genre":"","logline":"","target_word_count":null,)"
            R"("pov":"","tense":"","beats_framework":"save-the-cat","path":)" +
                json::quote(dir.path().string()) + "}");
}

TEST(ProjectFile, GoldenFileRoundTripsByteForByte) {
  // The fixture must already have the form the writer produces, with sorted keys and the same
  // indent, because bytes are compared and not meaning. A change to the written form means
  // changing this file too.
  const fsys::path golden = fsys::path(TAMSEL_SOURCE_DIR) / "tests/fixtures/project/golden.json";
  const std::string original = get(golden);
  ASSERT_FALSE(original.empty());
  TempDir dir;
  put(dir.path() / "project.json", original);
  auto p = read_project(dir.path());
  ASSERT_TRUE(p) << p.error().display();

  // Spot checks that the fixture's content arrived where it belongs.
  ASSERT_EQ(p->structure.size(), 2u);
  const auto& part = p->structure[0].part();
  EXPECT_EQ(part.title, "Part One");
  ASSERT_EQ(part.children.size(), 3u);
  const auto& ch = part.children[0].chapter();
  EXPECT_EQ(ch.status, ChapterStatus::Revised);
  // This is the largest uint32_t. With 18446744073709551615, the largest uint64_t, and 255, the
  // largest uint8_t, further down, it shows that whole numbers are neither narrowed nor passed
  // through a signed type or a double on the way.
  EXPECT_EQ(ch.revision_round, 4294967295u);
  // Zero and the empty string are values that were set, which is not the same as absent: the beat
  // is "" here, while the chapter at children[2] has none. A writer that dropped them would fail
  // the byte comparison below.
  EXPECT_EQ(ch.tension, std::optional<uint8_t>(0));
  EXPECT_EQ(ch.beat, std::optional<std::string>(""));
  ASSERT_EQ(ch.annotations.size(), 2u);
  EXPECT_EQ(ch.annotations[1].from, 18446744073709551615ull);
  // Two annotations may share an id; the reader neither refuses nor merges them.
  EXPECT_EQ(ch.annotations[1].id, ch.annotations[0].id);
  ASSERT_EQ(ch.thread_suggestions.size(), 2u);
  EXPECT_EQ(ch.thread_suggestions[0].confidence, 0.7f);
  EXPECT_TRUE(part.children[1].is_part());
  EXPECT_TRUE(part.children[1].part().children.empty());
  EXPECT_EQ(part.children[2].chapter().tension, std::optional<uint8_t>(255));
  EXPECT_FALSE(part.children[2].chapter().beat);
  EXPECT_EQ(p->structure[1].chapter().status, ChapterStatus::Final);
  EXPECT_FALSE(p->corkboard_layout.snap_to_grid);
  EXPECT_EQ(p->corkboard_layout.freeform_positions.at("chapters/002-nörd.md").x, 0.1f);
  ASSERT_EQ(p->collections.size(), 2u);
  EXPECT_TRUE(p->collections[1].files.empty());
  EXPECT_EQ(p->target_word_count, std::optional<uint32_t>(90000));

  ASSERT_TRUE(write_project(dir.path(), *p));
  EXPECT_EQ(get(dir.path() / "project.json"), original);
  // A second cycle does not drift.
  auto again = read_project(dir.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *p);
}

TEST(ProjectFile, ReplyKeepsDeclarationOrderAndShortSinglePrecision) {
  Project p;
  p.title = "T";
  p.path = "/books/t";
  ChapterNode c;
  c.title = "One";
  c.file = "c.md";
  c.thread_suggestions.push_back({"Sea", "", "", 0.7f});
  p.structure.push_back(PartNode{"P", {StructureNode(c)}});
  p.corkboard_layout.freeform_positions["c.md"] = {0.1f, 120.0f};

  // The file form widens a float to double before printing it, so 0.1f becomes 0.10000000149011612
  // and 0.7f becomes 0.699999988079071. The reply below prints the shortest text that still names
  // the same float, 0.1 and 0.7. A whole number keeps its fraction in both, as 120.0.
  const std::string file = project_to_file_text(p);
  EXPECT_NE(file.find("\"x\": 0.10000000149011612"), std::string::npos) << file;
  EXPECT_NE(file.find("\"y\": 120.0"), std::string::npos) << file;
  EXPECT_NE(file.find("\"confidence\": 0.699999988079071"), std::string::npos) << file;

  EXPECT_EQ(
      project_to_reply_json(p),
      R"({"title":"T","author":"","language":"en","description":"","notes":"","created":"",)"
      R"("structure":[{"type":"part","title":"P","children":[{"type":"chapter","title":"One",)"
      R"("file":"c.md","status":"draft","synopsis":"","pov":"","setting":"","tags":[],"notes":"",)"
      R"("needs_work":false,"revision_round":0,"timeline":"","characters":[],"purpose":"",)"
      R"("codex_refs":[],"annotations":[],"thread_suggestions":[{"name":"Sea","evidence":"",)"
      R"("description":"","confidence":0.7}]}]}],"genre":"","logline":"",)"
      R"("target_word_count":null,"pov":"","tense":"","beats_framework":"save-the-cat",)"
      R"("corkboard_layout":{"freeform_positions":{"c.md":{"x":0.1,"y":120.0}},"snap_to_grid":true},)"
      R"("path":"/books/t"})");

  // Stored and read back, the point keeps its single-precision value.
  TempDir dir;
  ASSERT_TRUE(write_project(dir.path(), p));
  auto back = read_project(dir.path());
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->corkboard_layout.freeform_positions.at("c.md").x, 0.1f);
  EXPECT_EQ(back->structure, p.structure);
}

// Omission rules and defaults that the golden file does not show.
TEST(ProjectFile, OmissionsAndDefaultsOfNestedRecords) {
  struct Case {
    const char* name;
    std::string input;     // the project object
    std::string expected;  // compact reply without the path
  };
  // Opens the project object and leaves it open, so a case has to supply its own fields and the
  // closing brace.
  const std::string head = R"({"title":"T",)";
  const std::string tail_reply =
      R"("genre":"","logline":"","target_word_count":null,"pov":"","tense":"",)"
      R"("beats_framework":"save-the-cat")";
  // In an expected reply, meta stands before structure and tail_reply after it. The layout,
  // collections and threads follow tail_reply, and just when there is something to show.
  const std::string meta = R"("title":"T","author":"","language":"en","description":"",)"
                           R"("notes":"","created":"",)";
  // Ends in "annotations":[]} which is 17 characters long. The annotation case cuts off exactly
  // those 17 to put filled lists in their place, so a change to the end of this text means
  // changing that number as well.
  const std::string bare_chapter =
      R"({"type":"chapter","title":"c","file":"f","status":"draft","synopsis":"","pov":"",)"
      R"("setting":"","tags":[],"notes":"","needs_work":false,"revision_round":0,"timeline":"",)"
      R"("characters":[],"purpose":"","codex_refs":[],"annotations":[]})";
  // In the first row threads and Title mean nothing to a chapter and are skipped, as keys match by
  // exact case, and null optionals come out as absent. In the view mode row the second b replaces
  // the first, giving 5.0 and 6.0, and the whole numbers read there are written with a fraction.
  const Case cases[] = {
      {"tag last, status as single-key map, null optionals",
       head + R"("structure":[{"title":"c","file":"f","status":{"draft":null},"tension":null,)"
              R"("beat":null,"story_date":null,"threads":[],"Title":"x","type":"chapter"}]})",
       "{" + meta + R"("structure":[)" + bare_chapter + "]," + tail_reply + "}"},
      {"empty layout and lists are left out",
       head + R"("structure":[],"corkboard_layout":{},"collections":[],"threads":[]})",
       "{" + meta + R"("structure":[],)" + tail_reply + "}"},
      {"snap_to_grid false alone",
       head + R"("corkboard_layout":{"snap_to_grid":false}})",
       "{" + meta + R"("structure":[],)" + tail_reply +
           R"(,"corkboard_layout":{"snap_to_grid":false}})"},
      {"view mode alone keeps snap_to_grid, later position wins, extra point key dropped",
       head + R"("corkboard_layout":{"view_mode":"grid","freeform_positions":{)"
              R"("b":{"x":1,"y":2},"a":{"y":3.5,"x":4,"z":0},"b":{"x":5,"y":6}}}})",
       "{" + meta + R"("structure":[],)" + tail_reply +
           R"(,"corkboard_layout":{"freeform_positions":{"a":{"x":4.0,"y":3.5},)"
           R"("b":{"x":5.0,"y":6.0}},"snap_to_grid":true,"view_mode":"grid"}})"},
      {"thread definition and collection defaults",
       head + R"("threads":[{"name":"n"}],"collections":[{"name":"b","id":"a"},{"id":"a","name":"c","files":["x"]}]})",
       "{" + meta + R"("structure":[],)" + tail_reply +
           R"(,"collections":[{"id":"a","name":"b"},{"id":"a","name":"c","files":["x"]}],)"
           R"("threads":[{"name":"n","description":"","linked_codex_ids":[]}]})"},
      {"annotation and suggestion defaults, confidence 1 reads as 1.0",
       head + R"("structure":[{"type":"chapter","title":"c","file":"f","annotations":)"
              R"([{"to":9,"from":20,"id":"a","From":1}],"thread_suggestions":[{"name":"s","confidence":1}]}]})",
       "{" + meta + R"("structure":[)" + bare_chapter.substr(0, bare_chapter.size() - 17) +
           R"("annotations":[{"id":"a","from":20,"to":9,"quote":"","body":"","done":false,"created":""}],)"
           R"("thread_suggestions":[{"name":"s","evidence":"","description":"","confidence":1.0}]}],)" +
           tail_reply + "}"},
      {"empty language stays empty, null word count absent",
       R"({"title":"T","language":"","target_word_count":null,"target_word_count_x":1})",
       R"({"title":"T","author":"","language":"","description":"","notes":"","created":"",)"
       R"("structure":[],)" + tail_reply + "}"},
  };
  for (const auto& c : cases) {
    auto p = json::from_text<Project>(c.input);
    ASSERT_TRUE(p) << c.name << ": " << p.error().to_string();
    std::string reply = project_to_reply_json(*p);
    // A project read from text alone has an empty path, so its reply ends in these 11 characters.
    // They are cut off and the closing brace is put back, which lets the expected texts leave the
    // path out.
    const std::string path_suffix = R"(,"path":""})";
    ASSERT_TRUE(reply.ends_with(path_suffix)) << reply;
    EXPECT_EQ(reply.substr(0, reply.size() - path_suffix.size()) + "}", c.expected) << c.name;
  }
}

// Builds the JSON text of `levels` nested arrays and objects: the project object, the
// structure list, then parts; `chapter_tags` adds one more level inside the last chapter.
std::string nested(int parts, bool chapter_tags) {
  std::string s = R"({"title":"t","structure":[)";
  // Each part adds two levels, its object and its children list. nested(1, false) is project,
  // structure, part, children and chapter: five levels.
  for (int i = 0; i < parts; ++i) s += R"({"type":"part","title":"p","children":[)";
  s += R"({"type":"chapter","title":"c","file":"f")";
  if (chapter_tags) s += R"(,"tags":[])";
  s += "}";
  for (int i = 0; i < parts; ++i) s += "]}";
  s += "]}";
  return s;
}

TEST(ProjectFile, BadInputsFailWithExactTexts) {
  const std::string too_deep = nested(62, true);  // 2 + 2*62 + 2 = 128 levels
  // Column of the bracket that opens level 128. find counts from 0 and gives the quote before
  // tags; 7 more reaches the bracket, and 1 more turns the index into a column, as columns count
  // from 1.
  const std::string deep_col = std::to_string(too_deep.find(R"("tags":[)") + 8);
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  // The columns differ by kind of error. A syntax error points at the character that cannot stand
  // there, such as the x in column 15 of the trailing text row. A bad field of the project itself
  // points at the end of its value: null ends in column 25. A bad field in a structure node is
  // reported after the node has closed: status 2 stands in column 77, but the error says 79, the
  // bracket closing the list. A bad tag is reported at once, at its closing quote.
  const Case cases[] = {
      {"missing title", R"({"author":"x"})", "json: missing field `title` at line 1 column 14"},
      {"duplicate key", R"({"title":"a","title":"b"})",
       "json: duplicate field `title` at line 1 column 20"},
      {"chapter without file", R"({"title":"t","structure":[{"type":"chapter","title":"c"}]})",
       "json: missing field `file` at line 1 column 57"},
      {"capitalised tag",
       "{\n  \"title\": \"t\",\n  \"structure\": [\n    {\"type\": \"Chapter\", \"title\": \"c\", "
       "\"file\": \"f.md\"}\n  ]\n}",
       "json: unknown variant `Chapter`, expected `part` or `chapter` at line 4 column 22"},
      {"status as empty map",
       R"({"title":"t","structure":[{"type":"chapter","title":"c","file":"f","status":{}}, {"type":"part","title":"p","children":[]}]})",
       "json: invalid value: map, expected map with a single key at line 1 column 81"},
      {"status as number",
       R"({"title":"t","structure":[{"type":"chapter","title":"c","file":"f","status":2}]})",
       "json: invalid type: integer `2`, expected string or map at line 1 column 79"},
      {"tension with a fraction",
       R"({"title":"t","structure":[{"type":"chapter","title":"c","file":"f","tension":7.0}]})",
       "json: invalid type: floating point `7.0`, expected u8 at line 1 column 82"},
      {"from as string",
       R"({"title":"t","structure":[{"type":"chapter","title":"c","file":"f","annotations":[{"id":"a","from":"3","to":1}]}]})",
       "json: invalid type: string \"3\", expected u64 at line 1 column 113"},
      {"128 levels", too_deep, "json: recursion limit exceeded at line 1 column " + deep_col},
      {"byte-order mark", "\xEF\xBB\xBF{\"title\":\"t\"}", "json: expected value at line 1 column 1"},
      {"invalid UTF-8", "{\"title\":\"\xFF\"}", "io: stream did not contain valid UTF-8"},
      {"null text", R"({"title":"t","genre":null})",
       "json: invalid type: null, expected a string at line 1 column 25"},
      {"negative word count", R"({"title":"t","target_word_count":-1})",
       "json: invalid value: integer `-1`, expected u32 at line 1 column 35"},
      {"null list", R"({"title":"t","threads":null})",
       "json: invalid type: null, expected a sequence at line 1 column 27"},
      {"trailing text", R"({"title":"t"} x)", "json: trailing characters at line 1 column 15"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    put(dir.path() / "project.json", c.bytes);
    auto p = read_project(dir.path());
    ASSERT_FALSE(p) << c.name;
    EXPECT_EQ(p.error().display(), c.expected) << c.name;
  }

  // One level less reads.
  put(dir.path() / "project.json", nested(62, false));
  // Without the tags list the depth is 2 + 2*62 + 1 = 127, so 127 levels are allowed and the
  // bracket that opens level 128 is refused.
  auto ok = read_project(dir.path());
  EXPECT_TRUE(ok) << ok.error().display();

  fsys::remove(dir.path() / "project.json");
  // A missing file is reported with the system's own text and error number, under the io prefix
  // and without a position.
  auto missing = read_project(dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "io: No such file or directory (os error 2)");
}

// Nodes whose tag comes after their other keys (as in written files), nested in parts:
// the same outcome, text and position whichever way the node is read.
TEST(ProjectFile, TagAfterTheNodesEntries) {
  // Written files have sorted keys, so type comes after children, file and title, and the reader
  // meets a node's contents before it knows which kind of node it is. These cases make sure that
  // the delay changes neither the outcome nor the reported place.
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;  // "ok" when it reads
  };
  const Case cases[] = {
      {"chapter in a part without file",
       R"({"title":"t","structure":[{"type":"part","title":"p","children":[{"type":"chapter","title":"c"}]}]})",
       "json: missing field `file` at line 1 column 98"},
      {"bad status, tag last",
       R"({"title":"t","structure":[{"title":"p","children":[{"file":"f","title":"c","type":"chapter","status":"done"}],"type":"part"}, {"type":"chapter","title":"d","file":"g"}]})",
       "json: unknown variant `done`, expected one of `draft`, `revised`, `final` at line 1 column 126"},
      {"unknown children key in a chapter",
       R"({"title":"t","structure":[{"children":[{"bogus":[1,{"type":"x"}]}],"file":"f","title":"c","type":"chapter"}]})",
       "ok"},
      {"out-of-range tension in a part",
       R"({"title":"t","structure":[{"children":[{"type":"chapter","title":"c","file":"f","tension":300}],"title":"p","type":"part"}]})",
       "json: invalid value: integer `300`, expected u8 at line 1 column 123"},
      {"tag twice, last",
       R"({"title":"t","structure":[{"children":[],"title":"p","type":"part","type":"part"}]})",
       "json: duplicate field `type` at line 1 column 73"},
      {"syntax error after a part's children",
       R"({"title":"t","structure":[{"children":[{"type":"chapter","title":"c","file":"f"}],"title":"p","type":"part","extra":[1,}]})",
       "json: expected value at line 1 column 120"},
      {"tag twice, one escaped",
       R"({"title":"t","structure":[{"children":[],"title":"p","typ\u0065":"part","type":"part"}]})",
       "json: duplicate field `type` at line 1 column 78"},
      {"broken after the tag",
       R"({"title":"t","structure":[{"type":"chapter","title":"c","file":"f" "x"}]})",
       "json: expected `,` or `}` at line 1 column 68"},
      {"escaped tag",
       R"({"title":"t","structure":[{"type":"ch\u0061pter","title":"c","file":"f"}]})",
       "ok"},
      {"brackets inside strings, broken node after",
       R"({"title":"t","structure":[{"title":"c]}","file":"f\"]}","type":"chapter"},{"type":"part"]})",
       "json: expected `,` or `}` at line 1 column 89"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    put(dir.path() / "project.json", c.bytes);
    auto p = read_project(dir.path());
    EXPECT_EQ(p ? std::string("ok") : p.error().display(), c.expected) << c.name;
  }
}

// Type and value failures of nested records, as the reader words them.
TEST(ProjectFile, NestedRecordFailures) {
  struct Case {
    const char* name;
    std::string input;
    std::string message;
  };
  // Makes a project with one chapter and puts the given fields after its required ones. The
  // argument is the inside of an object, without braces or a leading comma.
  auto chapter = [](std::string extra) {
    return R"({"title":"t","structure":[{"type":"chapter","title":"c","file":"f",)" + extra + "}]}";
  };
  // Where more than one field is missing, a single one is named: the annotation with just a "to"
  // lacks both id and from, and the error speaks of id. A capitalised Title is an unknown key, so
  // that chapter fails for want of a title.
  const Case cases[] = {
      {"second tag", R"({"title":"t","structure":[{"type":"part","type":"part"}]})",
       "duplicate field `type`"},
      {"no tag", R"({"title":"t","structure":[{"title":"p","children":[]}]})",
       "missing field `type`"},
      {"tag not a string", R"({"title":"t","structure":[{"type":1}]})",
       "invalid type: integer `1`, expected variant identifier"},
      {"node not an object", R"({"title":"t","structure":[[]]})",
       "invalid type: sequence, expected internally tagged enum StructureNode"},
      {"part without children", R"({"title":"t","structure":[{"type":"part","title":"p"}]})",
       "missing field `children`"},
      {"capitalised title key",
       R"({"title":"t","structure":[{"type":"chapter","Title":"c","file":"f"}]})",
       "missing field `title`"},
      {"field twice in a node", chapter(R"("pov":"a","pov":"b")"), "duplicate field `pov`"},
      {"status with two keys", chapter(R"("status":{"draft":null,"final":null})"),
       "invalid value: map, expected map with a single key"},
      {"unknown status", chapter(R"("status":"done")"),
       "unknown variant `done`, expected one of `draft`, `revised`, `final`"},
      {"status map with a value", chapter(R"("status":{"final":1})"),
       "invalid type: integer `1`, expected unit variant"},
      {"tension 256", chapter(R"("tension":256)"), "invalid value: integer `256`, expected u8"},
      {"revision round -1", chapter(R"("revision_round":-1)"),
       "invalid value: integer `-1`, expected u32"},
      {"synopsis null", chapter(R"("synopsis":null)"), "invalid type: null, expected a string"},
      {"annotations null", chapter(R"("annotations":null)"),
       "invalid type: null, expected a sequence"},
      {"annotation without id and from", chapter(R"("annotations":[{"to":1}])"),
       "missing field `id`"},
      {"annotation from 3.0", chapter(R"("annotations":[{"id":"a","from":3.0,"to":1}])"),
       "invalid type: floating point `3.0`, expected u64"},
      {"done as 1", chapter(R"("annotations":[{"id":"a","from":0,"to":1,"done":1}])"),
       "invalid type: integer `1`, expected a boolean"},
      {"annotation not an object", chapter(R"("annotations":[1])"),
       "invalid type: integer `1`, expected struct ChapterAnnotation"},
      {"confidence null", chapter(R"("thread_suggestions":[{"name":"n","confidence":null}])"),
       "invalid type: null, expected f32"},
      {"layout null", R"({"title":"t","corkboard_layout":null})",
       "invalid type: null, expected struct CorkboardLayout"},
      {"snap as string", R"({"title":"t","corkboard_layout":{"snap_to_grid":"true"}})",
       "invalid type: string \"true\", expected a boolean"},
      {"positions not a map", R"({"title":"t","corkboard_layout":{"freeform_positions":[]}})",
       "invalid type: sequence, expected a map"},
      {"point without y",
       R"({"title":"t","corkboard_layout":{"freeform_positions":{"a":{"x":1}}}})",
       "missing field `y`"},
      {"point x twice",
       R"({"title":"t","corkboard_layout":{"freeform_positions":{"a":{"x":1,"x":2,"y":0}}}})",
       "duplicate field `x`"},
      {"point not an object",
       R"({"title":"t","corkboard_layout":{"freeform_positions":{"a":5}}})",
       "invalid type: integer `5`, expected struct CorkboardPoint"},
      {"collection without id", R"({"title":"t","collections":[{"name":"n"}]})",
       "missing field `id`"},
      {"collection without name", R"({"title":"t","collections":[{"id":"i"}]})",
       "missing field `name`"},
      {"thread definition not an object", R"({"title":"t","threads":["x"]})",
       "invalid type: string \"x\", expected struct ThreadDef"},
      {"project not an object", R"("t")", "invalid type: string \"t\", expected struct Project"},
      {"project as array", R"(["t"])", "invalid type: sequence, expected struct Project"},
  };
  for (const auto& c : cases) {
    auto p = json::from_text<Project>(c.input);
    ASSERT_FALSE(p) << c.name;
    EXPECT_EQ(p.error().message, c.message) << c.name;
    // Exact columns are checked in the tests above; here it is enough that an error from text has
    // a position at all.
    EXPECT_TRUE(p.error().has_position()) << c.name;
  }
}

TEST(ProjectFile, ChapterStatusFromValue) {
  using json::Value;
  // A status may be a plain string or a map whose single key is the status name and whose value is
  // null. Value() is that null.
  EXPECT_EQ(chapter_status_from_value(Value("revised")), ChapterStatus::Revised);
  EXPECT_EQ(chapter_status_from_value(Value(Value::Object{{"final", Value()}})),
            ChapterStatus::Final);
  struct Case {
    Value v;
    std::string message;
  };
  // Case matters, so Final is refused although final reads. A map is judged by its number of keys
  // first, then by its value, which must be null: true fails as something other than a unit
  // variant. None of these errors has a position, since there is no text to point into.
  const Case cases[] = {
      {Value("Final"), "unknown variant `Final`, expected one of `draft`, `revised`, `final`"},
      {Value::object(), "invalid value: map, expected map with a single key"},
      {Value(2), "invalid type: integer `2`, expected string or map"},
      {Value(), "invalid type: null, expected string or map"},
      {Value(Value::Object{{"final", Value(true)}}),
       "invalid type: boolean `true`, expected unit variant"},
  };
  for (const auto& c : cases) {
    auto s = chapter_status_from_value(c.v);
    ASSERT_FALSE(s) << c.message;
    EXPECT_EQ(s.error().message, c.message);
    EXPECT_FALSE(s.error().has_position());
  }
}

// A structure list arriving as a value (a command argument) follows the same node rules.
TEST(ProjectFile, StructureFromValueHasNoPositions) {
  // The part has its tag last and the chapter after it has its tag first, so both orders are
  // covered for values as well.
  auto v = json::parse(R"([{"children":[{"file":"a.md","title":"A","type":"chapter"}],"title":"P","type":"part"},)"
                       R"({"type":"chapter","title":"B","file":"b.md","status":"final"}])");
  ASSERT_TRUE(v);
  auto s = json::from_value<std::vector<StructureNode>>(*v);
  ASSERT_TRUE(s) << s.error().to_string();
  ASSERT_EQ(s->size(), 2u);
  EXPECT_EQ((*s)[0].part().children[0].chapter().file, "a.md");
  EXPECT_EQ((*s)[1].chapter().status, ChapterStatus::Final);

  auto bad = json::parse(R"([{"type":"chapter","title":"B"}])");
  ASSERT_TRUE(bad);
  auto e = json::from_value<std::vector<StructureNode>>(*bad);
  ASSERT_FALSE(e);
  // With no position to add, to_string gives the bare message.
  EXPECT_EQ(e.error().to_string(), "missing field `file`");
}

// Nodes read in place from text and nodes read from a parsed value (always the buffered
// way) agree: the same record, or the same error text.
// Keys are looked for in sorted order first; a file whose keys come in any other order
// reads the same.
TEST(ProjectFile, KeysInAnyOrderReadTheSame) {
  const std::string golden = get(fsys::path(TAMSEL_SOURCE_DIR) / "tests/fixtures/project/golden.json");
  auto sorted = json::from_text<Project>(golden);
  ASSERT_TRUE(sorted) << sorted.error().to_string();
  auto value = json::parse(golden);
  ASSERT_TRUE(value);
  // Every object's members reversed, and every other object's rotated by one.
  int seen = 0;
  // A std::function, since a lambda has no name by which to call itself. It changes the value in
  // place and goes down through arrays and objects alike.
  std::function<void(json::Value&)> reorder = [&](json::Value& v) {
    if (v.is_array())
      for (auto& x : v.as_array()) reorder(x);
    if (!v.is_object()) return;
    auto& members = v.as_object();
    // seen counts objects, so the two changes take turns. The first object, the project itself, is
    // rotated, which turns keys a, b, c into b, c, a; the next is reversed to c, b, a. An object
    // that is empty must skip the rotation, because begin() + 1 would pass its end.
    if (seen++ % 2)
      std::reverse(members.begin(), members.end());
    else if (!members.empty())
      std::rotate(members.begin(), members.begin() + 1, members.end());
    for (auto& [k, x] : members) reorder(x);
  };
  reorder(*value);
  // Guards the test itself: if the walk stopped near the top, the nested records would keep their
  // sorted keys and the comparison below would prove little.
  ASSERT_GT(seen, 10);
  // kCompact writes members in the order they are held. kPrettySorted would sort them again and
  // undo the shuffle.
  const std::string shuffled = json::write(*value, json::kCompact);
  ASSERT_NE(shuffled.find("\"title\""), std::string::npos);
  auto read = json::from_text<Project>(shuffled);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(*read, *sorted);
}

TEST(ProjectFile, NodesReadInPlaceAsFromAValue) {
  // Good and bad nodes are mixed, and the test does not say which is which; it asks just that both
  // ways agree. The rows with a key given twice also need json::parse to keep both members, or the
  // value side could not report the duplicate that the text side finds.
  const char* cases[] = {
      R"([{"type":"chapter","title":"c","file":"f","status":"final","tension":3}])",
      R"([{"title":"c","file":"f","type":"chapter","annotations":[{"id":"a","from":1,"to":2}]}])",
      R"([{"children":[{"file":"f","title":"c","type":"chapter"}],"title":"p","type":"part"}])",
      R"([{"type":"part","title":"p","children":[],"status":5,"file":[1]}])",
      R"([{"type":"part","title":"p","children":[],"file":"a","file":"b"}])",
      R"([{"type":"chapter","title":"c","file":"f","children":3}])",
      R"([{"type":"chapter","title":"c","file":"f","children":[{"type":"bogus"}]}])",
      R"([{"type":"part","title":"p","children":[{"type":"chapter","title":"c"}]}])",
      R"([{"type":"part","title":"p"}])",
      R"([{"type":"part","children":[]}])",
      R"([{"type":"chapter","file":"f"}])",
      R"([{"title":"c","file":"f"}])",
      R"([{"type":"chapter","type":"part","title":"c","file":"f"}])",
      R"([{"type":"volume","title":"c","file":"f"}])",
      R"([{"type":"chapter","title":"c","title":"d","file":"f"}])",
      R"([{"type":"chapter","title":"c","file":"f","status":{"revised":null}}])",
      R"([{"type":"chapter","title":"c","file":"f","revision_round":-1}])",
      R"([{"type":"chapter","title":"c","file":"f","needs_work":true,"unknown":{"a":[1,2]}}])",
      R"([{"type":"chapter","title":"c","file":"f","children":[],"children":[]}])",
      R"([{"type":"part","title":"p","children":[],"children":[]}])",
      R"([{"type":"part","title":"p","children":[{"type":"part","title":"q","children":[{"title":"c","file":"f","type":"chapter","tension":256}]}]}])",
      R"([["chapter","c","f"]])",
      R"([7])",
  };
  for (const char* text : cases) {
    auto from_text = json::from_text<std::vector<StructureNode>>(text);
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed) << text;
    auto from_value = json::from_value<std::vector<StructureNode>>(*parsed);
    // Success or failure must match before either side is opened, as the branch below reads both
    // records or both errors. Messages are compared without positions, because an error from text
    // has one and an error from a value has none.
    ASSERT_EQ(from_text.has_value(), from_value.has_value()) << text;
    if (from_text)
      EXPECT_EQ(*from_text, *from_value) << text;
    else
      EXPECT_EQ(from_text.error().message, from_value.error().message) << text;
  }
}

// The file and reply texts written straight from the record are those of its Value.
TEST(ProjectFile, TextsWrittenFromTheRecordEqualTheValuesTexts) {
  Project p;
  // The values are picked to be hard to write: a quote, a multi-byte character and a control
  // character here, and further down NaN, infinity and a very small float. The two writers are
  // compared with each other and not with a fixed text, so a deliberate change of format has to be
  // made in both.
  p.title = "T \"q\" \xE2\x80\x94 \x01";
  p.path = "/books/a \"b\"";
  p.target_word_count = 90000;
  ChapterNode c;
  c.title = "One";
  c.file = "chapters/one.md";
  c.status = ChapterStatus::Revised;
  c.tags = {"a", "b"};
  c.tension = 7;
  c.thread_suggestions = {ThreadSuggestion{"n", "e", "d", 0.7f},
                          ThreadSuggestion{"m", "", "", std::nanf("")}};
  c.annotations = {ChapterAnnotation{"id", 1, 2, "q", "b", true, "2024"}};
  c.story_date = "spring";
  PartNode part{"Part", {StructureNode(c), StructureNode(PartNode{"Empty", {}})}};
  p.structure = {StructureNode(part), StructureNode(c)};
  p.corkboard_layout.freeform_positions["x"] = CorkboardPoint{1e-6f, std::numeric_limits<float>::infinity()};
  p.corkboard_layout.view_mode = "grid";
  p.collections = {ProjectCollection{"c1", "Coll", {"a.md"}}};
  p.threads = {ThreadDef{"t", "d", {"x"}}};
  json::Value v = project_to_value(p);
  EXPECT_EQ(project_to_file_text(p), json::write(v, json::kPrettySorted));
  // project_to_value leaves the path out, as the file does. Adding it last gives the reply's
  // order, because members stay in the order they were added.
  v.add("path", json::Value(p.path));
  EXPECT_EQ(project_to_reply_json(p), json::write(v, json::kCompact));
  TempDir dir;
  ASSERT_TRUE(write_project(dir.path(), p));
  EXPECT_EQ(get(dir.path() / "project.json"), project_to_file_text(p));
  // A default project has its optional parts empty, so this also compares what the two writers
  // leave out.
  EXPECT_EQ(project_to_file_text(Project{}), json::write(project_to_value(Project{}), json::kPrettySorted));
}

TEST(ProjectFile, NonFiniteFloatIsWrittenInRange) {
  TempDir dir;
  // 1e39 is beyond the largest float, about 3.4e38, so it reads as infinity. JSON has no number
  // for infinity, so the writer puts the largest finite float of the same sign, and the next read
  // gives max() and lowest(). The value changes once, but the file stays readable.
  put(dir.path() / "project.json",
      R"({"title":"t","corkboard_layout":{"freeform_positions":{"a":{"x":1e39,"y":-1e39}}}})");
  auto p = read_project(dir.path());
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_TRUE(std::isinf(p->corkboard_layout.freeform_positions.at("a").x));
  ASSERT_TRUE(write_project(dir.path(), *p));
  auto back = read_project(dir.path());
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->corkboard_layout.freeform_positions.at("a").x, std::numeric_limits<float>::max());
  EXPECT_EQ(back->corkboard_layout.freeform_positions.at("a").y,
            std::numeric_limits<float>::lowest());
}

TEST(ProjectFile, WriteDoesNotCreateTheFolder) {
  TempDir dir;
  Project p;
  p.title = "t";
  // A missing folder is an error and not a request to make one, so a wrong path leaves nothing
  // behind on disk.
  auto r = write_project(dir.path() / "missing", p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Io);
  EXPECT_FALSE(fsys::exists(dir.path() / "missing"));
}

// Builds a project wholly determined by n, so the bytes expected for a version can be made again
// from the number in its title. The chapter count runs from 20 to 59, which makes the files differ
// in length as well as content.
Project version(int n) {
  Project p;
  p.title = "v" + std::to_string(n);
  p.target_word_count = static_cast<uint32_t>(n);
  for (int i = 0; i < 20 + n % 40; ++i) {
    ChapterNode c;
    c.title = "Chapter " + std::to_string(i);
    c.file = "chapters/" + std::to_string(i) + ".md";
    // Between 200 and 499 copies of one letter. For n = 3 and i = 5 that is 200 + (111 + 5) % 300
    // = 316 times the letter d.
    c.synopsis = std::string(static_cast<std::size_t>(200 + (n * 37 + i) % 300), 'a' + n % 26);
    p.structure.push_back(std::move(c));
  }
  return p;
}

// The file is replaced by one rename: a writer killed at any moment leaves a complete
// file that is one of the versions written.
TEST(ProjectFile, KilledWriterLeavesAWholeVersion) {
  TempDir dir;
  ASSERT_TRUE(write_project(dir.path(), version(0)));
  // The fixed seed gives the same sequence of random numbers on each run.
  std::mt19937 rng(12345);
  for (int round = 0; round < 200; ++round) {
    // Rounds start 1000 versions apart, so a file left from the round before shows as a number
    // below start, provided a round writes fewer than 1000 versions.
    const int start = round * 1000;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    ASSERT_NE(pid, -1);
    // The child leaves by _exit alone, which runs no destructors, so its copy of dir is not
    // destroyed while the parent still uses the folder. Its loop has no other way out than a
    // failed write or the parent's kill.
    if (pid == 0) {
      // Tell the parent once the first version of this round is in place, then keep
      // rewriting until killed.
      if (!write_project(dir.path(), version(start))) ::_exit(1);
      char one = 1;
      if (::write(ready[1], &one, 1) != 1) ::_exit(1);
      for (int n = start + 1;; ++n)
        if (!write_project(dir.path(), version(n))) ::_exit(1);
    }
    ::close(ready[1]);
    char byte = 0;
    // The parent has closed its own write end by now. Were it still open, this read would wait for
    // ever if the child died before sending its byte; as it is, read returns 0 and started is
    // false.
    const bool started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    // A wait of up to 2 ms lets the kill land at different points of a write. Starting the clock
    // after the byte means the first version of the round is already in place.
    if (started) ::usleep(std::uniform_int_distribution<useconds_t>(0, 2000)(rng));
    ::kill(pid, SIGKILL);
    int status = 0;
    // Collects the child, which also makes sure that nothing is still writing when the file is
    // read below.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child that ended by itself had a write or its signal to the parent fail. Only one ended by
    // a signal was still rewriting when it was stopped.
    ASSERT_TRUE(started && WIFSIGNALED(status)) << "writer failed in round " << round;

    auto p = read_project(dir.path());
    ASSERT_TRUE(p) << "round " << round << ": " << p.error().display();
    ASSERT_TRUE(p->title.starts_with("v"));
    const int n = std::stoi(p->title.substr(1));
    EXPECT_GE(n, start) << "round " << round;
    // A readable title is not enough, as a mixed file could have one. The version it names is
    // built again and all bytes are compared.
    EXPECT_EQ(get(dir.path() / "project.json"), project_to_file_text(version(n)))
        << "round " << round;
  }
}

// Read-modify-write cycles under the lock never lose an update.
TEST(ProjectFile, LockedReadModifyWriteLosesNoUpdate) {
  TempDir dir;
  Project p;
  p.title = "counter";
  // Must hold a value from the start, because the threads add to it through the optional without
  // checking.
  p.target_word_count = 0;
  ASSERT_TRUE(write_project(dir.path(), p));
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Held until the end of the pass, over both the read and the write. If it covered the
        // write alone, two threads could read the same count, say 5, and both store 6, losing one
        // update. On a failed read, continue releases it too.
        std::lock_guard lock(PROJECT_LOCK);
        auto cur = read_project(dir.path());
        if (!cur) {
          ++failures;
          continue;
        }
        *cur->target_word_count += 1;
        // Each pass adds a name of its own, such as t3-17, so the list grows by one entry for each
        // update kept.
        cur->threads.push_back({"t" + std::to_string(t) + "-" + std::to_string(i), "", {}});
        if (!write_project(dir.path(), *cur)) ++failures;
      }
    });
  }
  // The joins must come before the final read, or updates could still be under way.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  auto end = read_project(dir.path());
  ASSERT_TRUE(end);
  // 8 threads of 40 rounds make 320. The counter and the list are checked separately, so a lost
  // update shows in both.
  EXPECT_EQ(end->target_word_count, std::optional<uint32_t>(kThreads * kRounds));
  EXPECT_EQ(end->threads.size(), static_cast<std::size_t>(kThreads * kRounds));
}

}  // namespace
}  // namespace tamsel::project
