/*
 * Checks four commands that edit the project record: chapter planning data, project fields, the
 * corkboard layout and the collections. Most cases run through the same path: JSON text is decoded
 * into the command's argument type, the command runs on a temporary book, and its reply and the
 * stored project are compared with an expected value built by hand. Decoding errors and command
 * errors are tested apart, because a value can decode well and still be refused by the command.
 * Refused commands must also leave project.json byte for byte as it was. Loops that change the
 * book build a new one for each case, so no case sees what another stored.
 */
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "fixture.h"

namespace tamsel::chapters {
namespace {

using namespace testing;

// Two kinds of failure stay apart here: text that is not JSON is reported by parse() as a failure
// of the test itself, while JSON of the wrong shape comes back as the error of the result for the
// caller to check.
json::Result<ChapterMetaPatch> patch_of(std::string_view text) {
  return json::from_value<ChapterMetaPatch>(parse(text));
}

// The fields that the cases clear or keep start with values other than their defaults. Otherwise a
// patch that wrongly cleared beat on null, or one that failed to clear it on an empty string,
// could not be told from a right one.
ChapterNode planned_chapter() {
  ChapterNode c;
  c.title = "Inner";
  c.file = "a.md";
  c.synopsis = "old synopsis";
  c.tags = {"x"};
  c.tension = 5;
  c.beat = "Catalyst";
  c.story_date = "Day 1";
  return c;
}

// ---------------------------------------------------------------------------------------
// update_chapter_metadata

TEST(ChapterMetaPatch, AppliesPresentFieldsToTheDepthFirstChapter) {
  // Each change edits a copy of planned_chapter(), so an empty lambda states that the patch must
  // leave the whole chapter alone. For the optional texts beat and story_date an empty string
  // clears and null keeps; tension is a number with no empty form, so it is cleared by
  // clear_tension, which also wins when a tension is sent with it.
  const struct {
    std::string name;
    std::string patch;
    std::function<void(ChapterNode&)> change;  // applied to the expected chapter
  } cases[] = {
      {"empty patch", "{}", [](ChapterNode&) {}},
      {"empty synopsis", R"({"synopsis":""})", [](ChapterNode& c) { c.synopsis = ""; }},
      {"null synopsis", R"({"synopsis":null})", [](ChapterNode&) {}},
      {"empty beat clears", R"({"beat":""})", [](ChapterNode& c) { c.beat.reset(); }},
      {"null beat keeps", R"({"beat":null})", [](ChapterNode&) {}},
      {"beat of one space", R"({"beat":" "})", [](ChapterNode& c) { c.beat = " "; }},
      {"empty story date clears", R"({"story_date":""})", [](ChapterNode& c) { c.story_date.reset(); }},
      {"tension 7", R"({"tension":7})", [](ChapterNode& c) { c.tension = 7; }},
      {"null tension keeps", R"({"tension":null})", [](ChapterNode&) {}},
      {"empty tags", R"({"tags":[]})", [](ChapterNode& c) { c.tags.clear(); }},
      {"tags as sent", R"({"tags":["a","a",""]})",
       [](ChapterNode& c) { c.tags = {"a", "a", ""}; }},
      {"title, status and file change nothing",
       R"({"title":"T","status":"final","file":"b.md","unknown":1})", [](ChapterNode&) {}},
      {"clear tension", R"({"clear_tension":true})", [](ChapterNode& c) { c.tension.reset(); }},
      {"clear tension wins over tension", R"({"tension":9,"clear_tension":true})",
       [](ChapterNode& c) { c.tension.reset(); }},
      {"clear tension false", R"({"clear_tension":false})", [](ChapterNode&) {}},
      {"clear tension null", R"({"clear_tension":null,"tension":2})",
       [](ChapterNode& c) { c.tension = 2; }},
      {"every field",
       R"({"synopsis":"s","pov":"p","setting":"st","tags":["t"],"notes":"n","needs_work":true,
           "revision_round":4294967295,"timeline":"tl","characters":["c"],"purpose":"pu",
           "codex_refs":["r"],"codex_link_ignores":["i"],
           "annotations":[{"id":"n1","from":1,"to":4,"body":"b"}],"tension":255,
           "threads":["th"],"thread_suggestions":[{"name":"sg","confidence":0.5}],
           "beat":"Midpoint","story_date":"Day 9"})",
       [](ChapterNode& c) {
         // This case sends the largest values the two integer fields can take, 4294967295 for the
         // 32-bit revision_round and 255 for the 8-bit tension; one more in either is refused
         // while decoding.
         c.synopsis = "s";
         c.pov = "p";
         c.setting = "st";
         c.tags = {"t"};
         c.notes = "n";
         c.needs_work = true;
         c.revision_round = 4294967295u;
         c.timeline = "tl";
         c.characters = {"c"};
         c.purpose = "pu";
         c.codex_refs = {"r"};
         c.codex_link_ignores = {"i"};
         // The patch gives only id, from, to and body. The empty strings and the false here are
         // what the keys left out of the JSON must decode to.
         c.annotations = {ChapterAnnotation{"n1", 1, 4, "", "b", false, ""}};
         c.tension = 255;
         c.threads = {"th"};
         // The confidence 0.5 has an exact binary form, so it survives being written to disk and
         // read back and can be compared with ==.
         c.thread_suggestions = {ThreadSuggestion{"sg", "", "", 0.5f}};
         c.beat = "Midpoint";
         c.story_date = "Day 9";
       }},
  };
  for (const auto& c : cases) {
    // Both chapters name the file a.md. The walk goes into part P before it reaches its later
    // sibling, so Inner is the one to be patched and Outer must stay untouched; a search of the
    // top level first would pick Outer.
    ProjectDir dir({part("P", {planned_chapter()}), chapter("Outer", "a.md")});
    auto patch = patch_of(c.patch);
    // Decoding has to be asserted before the patch is dereferenced below. A failed assertion
    // leaves the whole test, so the cases after it do not run.
    ASSERT_TRUE(patch) << c.name << ": " << patch.error().to_string();
    auto r = update_chapter_metadata(dir.folder(), "a.md", *patch);
    ASSERT_TRUE(r) << c.name << ": " << r.error().display();
    dir.expect_reply_is_disk(*r);
    Project p = dir.read();
    ChapterNode expected = planned_chapter();
    c.change(expected);
    // Comparing whole chapters also catches a change to a field the patch did not name, such as a
    // title or file taken over from the case that sends them.
    EXPECT_EQ(p.structure[0].part().children[0].chapter(), expected) << c.name;
    EXPECT_EQ(p.structure[1].chapter(), chapter("Outer", "a.md").chapter()) << c.name;
  }
}

// Decoding is strict about ranges and types: 300 and -1 do not fit the 8-bit tension, 4294967296
// is one past the largest 32-bit value, and 1 does not pass for true. A repeated key is an error
// here, whereas repeated keys inside freeform_positions are accepted with the later one winning.
TEST(ChapterMetaPatch, UndecodablePatches) {
  const struct {
    std::string patch;
    std::string error;
  } cases[] = {
      {R"({"tension":300})", "invalid value: integer `300`, expected u8"},
      {R"({"tension":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"tension":1.5})", "invalid type: floating point `1.5`, expected u8"},
      {R"({"revision_round":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"clear_tension":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"clear_tension":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"synopsis":5})", "invalid type: integer `5`, expected a string"},
      {R"({"tags":"a"})", "invalid type: string \"a\", expected a sequence"},
      {R"({"annotations":[{"id":"n","from":1}]})", "missing field `to`"},
      {R"({"thread_suggestions":[{"evidence":"e"}]})", "missing field `name`"},
      {R"({"beat":"a","beat":"b"})", "duplicate field `beat`"},
      {R"(["s"])", "invalid type: sequence, expected struct ChapterMetaPatch"},
  };
  for (const auto& c : cases) {
    auto r = patch_of(c.patch);
    ASSERT_FALSE(r) << c.patch;
    EXPECT_EQ(r.error().to_string(), c.error) << c.patch;
  }
}

// ---------------------------------------------------------------------------------------
// update_project_metadata

TEST(ProjectMetadata, FieldsAndTheirRules) {
  using U = ProjectMetadataUpdate;
  // Each case pairs an edit of the update with the edit it must cause in the stored project.
  // Title, language and framework are trimmed, with a blank language or framework ignored, while
  // description is stored with its spaces.
  const struct {
    std::string name;
    std::function<void(U&)> set;
    std::function<void(Project&)> change;
  } cases[] = {
      {"nothing", [](U&) {}, [](Project&) {}},
      {"title trimmed", [](U& u) { u.title = "  New Title \t"; }, [](Project& p) { p.title = "New Title"; }},
      {"language trimmed", [](U& u) { u.language = " fr "; }, [](Project& p) { p.language = "fr"; }},
      {"blank language ignored", [](U& u) { u.language = "   "; }, [](Project&) {}},
      {"empty author clears", [](U& u) { u.author = ""; }, [](Project& p) { p.author = ""; }},
      {"target 0", [](U& u) { u.target_word_count = 0u; }, [](Project& p) { p.target_word_count = 0u; }},
      {"blank framework ignored", [](U& u) { u.beats_framework = " "; }, [](Project&) {}},
      {"framework trimmed", [](U& u) { u.beats_framework = " hero "; },
       [](Project& p) { p.beats_framework = "hero"; }},
      {"as sent",
       [](U& u) { u.description = " d "; u.notes = "n"; u.genre = "g"; u.logline = "l"; u.pov = "first"; u.tense = "past"; },
       [](Project& p) {
         p.description = " d ";
         p.notes = "n";
         p.genre = "g";
         p.logline = "l";
         p.pov = "first";
         p.tense = "past";
       }},
  };
  for (const auto& c : cases) {
    ProjectDir dir({chapter("One", "chapters/001-one.md")});
    Project start = dir.read();
    // Starting from a target of 80000 shows that an update of 0 is stored as a real value and not
    // taken for a field that was not sent; in the other cases the 80000 must survive.
    start.target_word_count = 80000;
    start.description = "old";
    dir.write(start);
    U update;
    c.set(update);
    auto r = update_project_metadata(dir.folder(), update);
    ASSERT_TRUE(r) << c.name << ": " << r.error().display();
    dir.expect_reply_is_disk(*r);
    // The expected project is a copy of the starting one, so the comparison covers the fields the
    // update left unset as well as those it changed.
    Project expected = start;
    c.change(expected);
    EXPECT_EQ(dir.read(), expected) << c.name;
  }
}

// The third title is U+3000, the ideographic space, followed by a tab, so blank means Unicode
// white space and not just ASCII spaces.
TEST(ProjectMetadata, BlankTitleIsRefused) {
  ProjectDir dir;
  const std::string before = dir.bytes();
  for (std::string t : {"", "   ", "\xe3\x80\x80\t"}) {
    ProjectMetadataUpdate u;
    u.title = t;
    // A valid change travels with the bad title to show that the update is all or nothing: the new
    // author must not reach the disk when the title is refused.
    u.author = "someone else";
    EXPECT_EQ(error_of(update_project_metadata(dir.folder(), u)),
              "invalid argument: title cannot be empty");
  }
  EXPECT_EQ(dir.bytes(), before);
}

// A change that would make project.json larger than a read of it takes is refused before
// anything is written: the book stays one the next opening reads.
TEST(ProjectMetadata, AChangeOverTheReadCapIsRefusedAndTheFileKeepsItsBytes) {
  ProjectDir dir;
  const std::string before = dir.bytes();
  ProjectMetadataUpdate u;
  // At 65 MiB the notes alone pass the 64 MiB limit, whatever the rest of the project adds.
  u.notes = std::string(65 * 1024 * 1024, 'n');
  EXPECT_EQ(error_of(update_project_metadata(dir.folder(), u)),
            "io: " + (fsys::path(dir.path()) / "project.json").string() + " is too large to read (the limit is 64 MiB)");
  EXPECT_EQ(dir.bytes(), before);
  // The same update with short notes goes through, so it was the size that caused the refusal, and
  // the refused attempt left the book usable.
  u.notes = std::string(1024, 'n');
  EXPECT_TRUE(update_project_metadata(dir.folder(), u));
}

// ---------------------------------------------------------------------------------------
// update_corkboard_layout

json::Result<CorkboardLayoutArg> layout_of(std::string_view text) {
  return json::from_value<CorkboardLayoutArg>(parse(text));
}

TEST(CorkboardLayout, CleansPositionsAndTexts) {
  // The two lengths sit on either side of the limit for layout texts: 64 bytes are kept and 65 are
  // not.
  const std::string k64(64, 'k');
  const std::string k65(65, 'k');
  const struct {
    std::string name;
    std::string layout;
    std::function<void(project::CorkboardLayout&)> expected;  // from the default layout
  } cases[] = {
      {"empty object: defaults", "{}", [](project::CorkboardLayout&) {}},
      {"negative x", R"({"freeform_positions":{"chapters/001-a.md":{"x":-12.5,"y":40}}})",
       [](project::CorkboardLayout& l) { l.freeform_positions["chapters/001-a.md"] = {0, 40}; }},
      {"negative zero", R"({"freeform_positions":{"a.md":{"x":-0.0,"y":0.25}}})",
       [](project::CorkboardLayout& l) { l.freeform_positions["a.md"] = {0, 0.25f}; }},
      {"key trimmed", R"({"freeform_positions":{" chapters/001-a.md ":{"x":1,"y":2}}})",
       [](project::CorkboardLayout& l) { l.freeform_positions["chapters/001-a.md"] = {1, 2}; }},
      {"blank key dropped, even out of range",
       R"({"freeform_positions":{"  ":{"x":1e39,"y":2},"b.md":{"x":3,"y":4}}})",
       [](project::CorkboardLayout& l) { l.freeform_positions["b.md"] = {3, 4}; }},
      {"later trimmed key wins",
       R"({"freeform_positions":{" a.md":{"x":1,"y":1},"a.md":{"x":2,"y":2}}})",
       [](project::CorkboardLayout& l) { l.freeform_positions["a.md"] = {2, 2}; }},
      {"repeated key: later wins",
       R"({"freeform_positions":{"a.md":{"x":1,"y":1},"a.md":{"x":5,"y":6}}})",
       [](project::CorkboardLayout& l) { l.freeform_positions["a.md"] = {5, 6}; }},
      {"largest float kept", R"({"freeform_positions":{"a.md":{"x":3.4028235e38,"y":0}}})",
       [](project::CorkboardLayout& l) {
         // The decimal text is a rounded form of the largest float and converts to exactly that
         // value, so it is still finite and must be kept.
         l.freeform_positions["a.md"] = {3.4028235e38f, 0};
       }},
      {"snap off", R"({"snap_to_grid":false})",
       [](project::CorkboardLayout& l) { l.snap_to_grid = false; }},
      {"texts clamped",
       R"({"view_mode":")" + k65 + R"(","group_mode":"  )" + k64 + R"(  ","density":"   ",
           "status_filter":" draft ","focus_filter":"f","sort_key":"k","sort_direction":"asc",
           "collection_id":"c1"})",
       [k64](project::CorkboardLayout& l) {
         // view_mode and density are missing here on purpose. The 65-byte text and the blank one
         // are both dropped, which leaves the defaults, while group_mode is trimmed before it is
         // measured and so fits with its 64 bytes.
         l.group_mode = k64;
         l.status_filter = "draft";
         l.focus_filter = "f";
         l.sort_key = "k";
         l.sort_direction = "asc";
         l.collection_id = "c1";
       }},
  };
  for (const auto& c : cases) {
    ProjectDir dir;
    Project start = dir.read();
    // The stored layout begins with values that no case sends. As the expected layout is built
    // from the defaults, the test fails if the command merges into the old layout instead of
    // replacing it: neither "old" nor old.md may remain.
    start.corkboard_layout.view_mode = "old";
    start.corkboard_layout.freeform_positions["old.md"] = {7, 7};
    dir.write(start);
    auto layout = layout_of(c.layout);
    ASSERT_TRUE(layout) << c.name << ": " << layout.error().to_string();
    auto r = update_corkboard_layout(dir.folder(), *layout);
    ASSERT_TRUE(r) << c.name << ": " << r.error().display();
    dir.expect_reply_is_disk(*r);
    project::CorkboardLayout expected;
    c.expected(expected);
    EXPECT_EQ(dir.read().corkboard_layout, expected) << c.name;
  }
}

// Coordinates that do not fit a float still decode, and it is the command that refuses them. One
// bad position refuses the whole layout, even beside a good one, and the message names the key
// after trimming.
TEST(CorkboardLayout, OutOfRangeCoordinateIsRefused) {
  const struct {
    std::string layout;
    std::string error;
  } cases[] = {
      {R"({"freeform_positions":{" chapters/001-a.md ":{"x":1e39,"y":40}}})",
       "invalid argument: invalid corkboard position for chapters/001-a.md"},
      {R"({"freeform_positions":{"a.md":{"x":1,"y":-1e39}}})",
       "invalid argument: invalid corkboard position for a.md"},
      // Just past the midpoint between the largest float and 2^128 rounds to infinity.
      {R"({"freeform_positions":{"a.md":{"x":3.40282357e38,"y":1}}})",
       "invalid argument: invalid corkboard position for a.md"},
      {R"({"freeform_positions":{"a.md":{"x":1,"y":1},"b.md":{"x":1e300,"y":1}}})",
       "invalid argument: invalid corkboard position for b.md"},
  };
  for (const auto& c : cases) {
    ProjectDir dir;
    const std::string before = dir.bytes();
    auto layout = layout_of(c.layout);
    ASSERT_TRUE(layout) << c.layout << ": " << layout.error().to_string();
    EXPECT_EQ(error_of(update_corkboard_layout(dir.folder(), *layout)), c.error) << c.layout;
    EXPECT_EQ(dir.bytes(), before) << c.layout;
  }
}

// A position needs both coordinates, although the layout's own fields may all be left out, as the
// empty object in the cleaning test shows.
TEST(CorkboardLayout, UndecodableLayouts) {
  const struct {
    std::string layout;
    std::string error;
  } cases[] = {
      {R"({"freeform_positions":{"a.md":{"x":1}}})", "missing field `y`"},
      {R"({"freeform_positions":{"a.md":{"x":"1","y":2}}})",
       "invalid type: string \"1\", expected f32"},
      {R"({"snap_to_grid":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"view_mode":3})", "invalid type: integer `3`, expected a string"},
      {R"([])", "invalid type: sequence, expected struct CorkboardLayout"},
  };
  for (const auto& c : cases) {
    auto r = layout_of(c.layout);
    ASSERT_FALSE(r) << c.layout;
    EXPECT_EQ(r.error().to_string(), c.error) << c.layout;
  }
}

TEST(CorkboardLayout, ClampLayoutText) {
  EXPECT_EQ(clamp_layout_text("  grid \n"), "grid");
  EXPECT_EQ(clamp_layout_text("\xc2\xa0" "grid" "\xe2\x80\x83"), "grid");  // Unicode spaces
  EXPECT_EQ(clamp_layout_text(std::string(64, 'a')), std::string(64, 'a'));
  // A text over the limit becomes empty; it is not cut down to its first 64 bytes.
  EXPECT_EQ(clamp_layout_text(std::string(65, 'a')), "");
  EXPECT_EQ(clamp_layout_text(std::string(63, 'a') + "\xc3\xa9"), "");  // 64 characters, 65 bytes
  EXPECT_EQ(clamp_layout_text(""), "");
}

// ---------------------------------------------------------------------------------------
// update_project_collections

json::Result<std::vector<ProjectCollection>> collections_of(std::string_view text) {
  return json::from_value<std::vector<ProjectCollection>>(parse(text));
}

TEST(Collections, CleanedAndStored) {
  ProjectDir dir;
  Project start = dir.read();
  // This earlier collection is not in the list sent below, so it must be gone afterwards: the
  // command replaces the whole list.
  start.collections = {ProjectCollection{"old", "Old", {"x.md"}}};
  dir.write(start);

  // File names are trimmed before they are compared, so "x" and " x" count as one, as do "y" and
  // "y ", and the empty entry is dropped. Five entries become x and y in the order of their first
  // appearance. The second collection omits files, which stands for an empty list.
  auto sent = collections_of(R"([
      {"id":" c1 ","name":" Draft pages ","files":["x"," x","","y","y "]},
      {"id":"c2","name":"Empty"}])");
  ASSERT_TRUE(sent) << sent.error().to_string();
  auto r = update_project_collections(dir.folder(), *sent);
  ASSERT_TRUE(r) << r.error().display();
  dir.expect_reply_is_disk(*r);
  const std::vector<ProjectCollection> expected = {{"c1", "Draft pages", {"x", "y"}},
                                                   {"c2", "Empty", {}}};
  EXPECT_EQ(dir.read().collections, expected);

  // An empty list is a valid request that removes every collection, not a request to change
  // nothing.
  auto none = update_project_collections(dir.folder(), {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(dir.read().collections.empty());
}

// The cases fix the order of the checks as well as the rules. Collections are checked one after
// another, so a blank name in the first is reported before a blank id in the second; within one
// collection the id comes before the name. Ids are compared after trimming, so "a" and " a "
// clash, but with case, so "A" and "a" do not.
TEST(Collections, Refusals) {
  const struct {
    std::string collections;
    std::string error;
  } cases[] = {
      {R"([{"id":"a","name":"A"},{"id":" a ","name":"B"}])",
       "invalid argument: duplicate collection id: a"},
      {R"([{"id":"a","name":"  "},{"id":"","name":"B"}])",
       "invalid argument: collection name cannot be empty"},
      {R"([{"id":" ","name":"  "}])", "invalid argument: collection id cannot be empty"},
      {R"([{"id":"A","name":"x"},{"id":"a","name":"y"},{"id":"a","name":"z"}])",
       "invalid argument: duplicate collection id: a"},
  };
  for (const auto& c : cases) {
    ProjectDir dir;
    Project start = dir.read();
    start.collections = {ProjectCollection{"old", "Old", {}}};
    dir.write(start);
    const std::string before = dir.bytes();
    auto sent = collections_of(c.collections);
    ASSERT_TRUE(sent) << c.collections;
    EXPECT_EQ(error_of(update_project_collections(dir.folder(), *sent)), c.error) << c.collections;
    EXPECT_EQ(dir.bytes(), before) << c.collections;
  }
}

// These inputs fail by shape, before the command could apply its own rules: files may be left out,
// but when present it must be a list, and a single collection is not accepted in place of a list.
TEST(Collections, UndecodableCollections) {
  const struct {
    std::string collections;
    std::string error;
  } cases[] = {
      {R"([{"name":"A"}])", "missing field `id`"},  // an id is required
      {R"([{"id":"a"}])", "missing field `name`"},
      {R"([{"id":"a","name":"A","files":"x"}])", "invalid type: string \"x\", expected a sequence"},
      {R"({"id":"a","name":"A"})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto r = collections_of(c.collections);
    ASSERT_FALSE(r) << c.collections;
    EXPECT_EQ(r.error().to_string(), c.error) << c.collections;
  }
}

// ---------------------------------------------------------------------------------------
// The book-record commands report a project that cannot be read before their own checks.

TEST(BookRecords, ReadFailureComesFirst) {
  // The folder holds no project.json, so reading the project must fail for every command called
  // below.
  TempDir plain;
  const fs::Folder p = tamsel::testing::book_folder(plain.path());
  ProjectMetadataUpdate blank;
  // The three arguments prepared here would each be refused with "invalid argument" on a readable
  // project: a blank title, a coordinate beyond the float range, and a collection with an empty id
  // and name.
  blank.title = " ";
  CorkboardLayoutArg far;
  far.freeform_positions["a.md"] = {{1e39}, {0}};
  const std::vector<ProjectCollection> bad = {{"", "", {}}};
  // The braced list works because the four commands share one result type. Each error must start
  // with "io: ", which rfind with position 0 tests as a prefix; an "invalid argument" would mean
  // that a command checked its input before it read the project.
  for (const auto& r : {update_project_metadata(p, blank), update_corkboard_layout(p, far),
                        update_project_collections(p, bad),
                        update_chapter_metadata(p, "a.md", ChapterMetaPatch{})})
    EXPECT_EQ(error_of(r).rfind("io: ", 0), 0u) << error_of(r);
  // A failed command must not create a project.json or leave a temporary file behind in a folder
  // that is not a book.
  EXPECT_TRUE(fsys::is_empty(plain.path()));
}

}  // namespace
}  // namespace tamsel::chapters
