// Digest and thread prompts, schemas and reply readers.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/unicode.h"
#include "extract/extract.h"

using namespace tamsel;
using namespace tamsel::extract;

namespace {

// Counts characters, not bytes. The prompt budgets below are in characters, so a length taken with
// size() would be too large for text holding an em dash or an ellipsis.
std::size_t chars(std::string_view s) { return unicode::char_count(s); }

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Starts at 1, so text without a newline is one line, and a trailing newline counts one more,
// empty line.
std::size_t count_lines(std::string_view s) {
  std::size_t n = 1;
  for (char c : s) n += c == '\n';
  return n;
}

// --- digest ---------------------------------------------------------------------------

TEST(DigestPrompt, FixedTexts) {
  // The character and byte counts differ by 6 because the prompt holds some non-ASCII characters.
  // Pinning both catches an edit that swaps such a character for an ASCII look-alike.
  EXPECT_EQ(chars(kDigestSystemPrompt), 439u);
  EXPECT_EQ(kDigestSystemPrompt.size(), 445u);
  std::string p = digest_user_prompt("T", "chapters/001-t.md", "X");
  EXPECT_EQ(count_lines(p), 22u);
  EXPECT_TRUE(p.starts_with("Return JSON with this exact shape:\n{\n\"synopsis\": "));
  EXPECT_TRUE(p.ends_with("\n\nChapter title: T\nChapter file: chapters/001-t.md\n\n<chapter>\nX\n</chapter>"));
  // In candidate_threads just the name is required, so a model may leave out the note. The whole
  // text is compared, which also fixes the order of the keys.
  EXPECT_EQ(tamsel::json::write(digest_reply_schema()),
            R"({"type":"object","properties":{"synopsis":{"type":"string"},"entities":{"type":"array","items":{"type":"string"}},)"
            R"("places":{"type":"array","items":{"type":"string"}},"candidate_threads":{"type":"array","items":{"type":"object",)"
            R"("properties":{"name":{"type":"string"},"note":{"type":"string"}},"required":["name"]}},)"
            R"("setups":{"type":"array","items":{"type":"string"}}},"required":["synopsis","entities","places","candidate_threads","setups"]})");
}

TEST(DigestPrompt, FitsWholeOrSplitsIntoHeadedParts) {
  ChapterText small{"chapters/001-a.md", "A", "Short text."};
  auto one = split_digest_prompts(small, 36000);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], digest_user_prompt("A", "chapters/001-a.md", "Short text."));
  // A chapter that fits the budget is sent exactly as digest_user_prompt builds it, with no part
  // header.
  EXPECT_EQ(one[0].find("[Part"), std::string::npos);

  // The size of the prompt around an empty chapter. A part's text has to fit in what the budget
  // leaves after this and a reserve of 256.
  std::size_t overhead = chars(digest_user_prompt("A", "chapters/001-a.md", ""));
  std::size_t budget = overhead + 256 + 100;  // a part limit of 100 characters
  std::string para = repeat("w", 90);
  // Two paragraphs joined by a blank line take 90 + 2 + 90 = 182 characters, over the limit of
  // 100, so each paragraph becomes a part of its own and four paragraphs give four parts.
  ChapterText big{"chapters/001-a.md", "A", para + "\n\n" + para + "\n\n" + para + "\n\n" + para};
  auto parts = split_digest_prompts(big, budget);
  ASSERT_EQ(parts.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    // Parts are numbered from 1. The header is a little over 100 characters and so fits in the
    // reserve of 256. The blank lines between paragraphs are dropped at the splits, since each
    // part is exactly header plus paragraph.
    std::string header = "[Part " + std::to_string(i + 1) +
                         " of 4 of one chapter \u2014 digest only what is in this excerpt; earlier parts are already covered.]\n\n";
    EXPECT_EQ(parts[i], digest_user_prompt("A", "chapters/001-a.md", header + para));
  }
}

TEST(DigestReply, LenientReading) {
  // One reply with many departures from the schema: prose and a code fence around the object, a
  // bare string where a list belongs, a number for a list, and lists with mixed types. The reader
  // keeps what it can use and drops the rest without failing.
  auto d = parse_digest_reply(
      "Here you go:\n```json\n{\"synopsis\": \"  Mara leaves. \", \"entities\": \"Mara\", "
      "\"places\": 5, \"setups\": [\"the key\", 3, \"  \", \" the door \"], "
      "\"candidate_threads\": [\"the heist\", {\"name\": \"Mara's exile\", \"description\": \"why\"}, "
      "{\"note\": \"no name\"}, {\"name\": \"x\", \"note\": \" n \"}, 7]}\n```\nDone.");
  EXPECT_EQ(d.synopsis, "Mara leaves.");
  // A single string is read as a list of one, while the number given for places yields an empty
  // list.
  EXPECT_EQ(d.entities, (std::vector<std::string>{"Mara"}));
  EXPECT_TRUE(d.places.empty());
  // Strings are trimmed, and the number 3 and the blank string are left out.
  EXPECT_EQ(d.setups, (std::vector<std::string>{"the key", "the door"}));
  // A bare string becomes a thread with an empty note, and "description" is taken as the note when
  // that is the key given. The object without a name and the number 7 are dropped.
  EXPECT_EQ(d.candidate_threads,
            (std::vector<CandidateThread>{{"the heist", ""}, {"Mara's exile", "why"}, {"x", "n"}}));
  // The reply says nothing about the source chapter, so the reader leaves both of these fields
  // empty.
  EXPECT_TRUE(d.file.empty());
  EXPECT_TRUE(d.content_hash.empty());

  // An unusable reply gives an empty digest, not an error, unlike parse_threads_reply below. A
  // synopsis of blanks counts as empty too, as it is trimmed.
  EXPECT_TRUE(digest_is_empty(parse_digest_reply("{\"a\":1} {\"b\":2}")));  // two objects
  EXPECT_TRUE(digest_is_empty(parse_digest_reply("no json")));
  EXPECT_TRUE(digest_is_empty(parse_digest_reply("[1,2]")));
  EXPECT_TRUE(digest_is_empty(parse_digest_reply("{\"synopsis\": \"   \"}")));
}

// Names are compared trimmed and with ASCII case folded, and the first spelling stays: " anna"
// from the second part disappears into "Anna". For threads the first note stays as well, so "note
// 2" is lost. Unnamed threads and blank setups are dropped.
TEST(DigestMerge, DedupsAcrossParts) {
  ChapterDigest p1, p2;
  p1.synopsis = " First. ";
  p1.entities = {"Anna", "Boris"};
  p1.candidate_threads = {{"The Heist", "note 1"}, {"", "dropped"}};
  p2.synopsis = "  ";
  p2.entities = {" anna", "Cleo"};
  p2.candidate_threads = {{"the heist", "note 2"}, {"Exile", ""}};
  p2.setups = {"  "};
  auto m = merge_part_digests({p1, p2});
  // The blank synopsis of the second part adds nothing, not even a separator after "First.".
  EXPECT_EQ(m.synopsis, "First.");
  EXPECT_EQ(m.entities, (std::vector<std::string>{"Anna", "Boris", "Cleo"}));
  EXPECT_EQ(m.candidate_threads, (std::vector<CandidateThread>{{"The Heist", "note 1"}, {"Exile", ""}}));
  EXPECT_TRUE(m.setups.empty());
  // The space is trimmed and Z folds to z; the é is the same on both sides.
  EXPECT_TRUE(names_equal(" Zoé", "zoé"));
  EXPECT_FALSE(names_equal("Zoé", "ZOÉ"));  // only ASCII letters fold
}

TEST(DigestHash, SipHash13) {
  // Fixed values, because a digest carries this hash in content_hash: a change in the algorithm or
  // the hex form would make it differ from hashes computed earlier for the same text.
  EXPECT_EQ(content_hash("abc"), "ef09e0f4895a251d");
  EXPECT_EQ(content_hash(""), "30406ea523c53def");
  // Line endings are hashed as they stand, so turning LF into CRLF counts as a change of content.
  EXPECT_NE(content_hash("a\nb"), content_hash("a\r\nb"));
  // SipHash takes its input in blocks of 8 bytes; these two inputs lie on either side of a block's
  // end.
  EXPECT_NE(content_hash("12345678"), content_hash("123456789"));
}

TEST(PreAnalysis, Lines) {
  ChapterDigest d;
  // An empty digest gives a placeholder text, not an empty string.
  EXPECT_EQ(pre_analysis_text(d), "(no pre-analysis available)");
  d.synopsis = " S. ";
  d.entities = {"A", "B"};
  d.places = {"P"};
  // A blank note leaves just the name, a thread without a name is skipped, and a real note follows
  // its name after an em dash. Threads and setups are joined with semicolons, entities with
  // commas.
  d.candidate_threads = {{"one", "  "}, {"", "x"}, {"two", " why "}};
  d.setups = {"s1", "s2"};
  EXPECT_EQ(pre_analysis_text(d),
            "Synopsis: S.\nEntities: A, B\nPlaces: P\nPossible threads: one; two \u2014 why\nSetups: s1; s2");
}

// --- threads ------------------------------------------------------------------------

ThreadPromptContext context(std::string full, std::string short_, std::string codex, uint64_t total) {
  return {std::move(full), std::move(short_), std::move(codex), total};
}

TEST(ThreadsPrompt, FixedTextsAndSlots) {
  EXPECT_EQ(chars(kThreadsSystemPrompt), 267u);
  ChapterText ch{"chapters/002-b.md", "B", "Text."};
  auto ctx = context("", "", "", 3);
  // The chapter index counts from 0, so 1 prints as "chapter 2 of 3". Empty outline, codex and
  // names each give a line in brackets, while the blank pre-analysis gives no section at all.
  std::string p = threads_prompt_sections(ch, 1, ctx, threads_names_text({}), "", "", ch.text, "   ");
  EXPECT_EQ(count_lines(p), 57u);
  EXPECT_NE(p.find("## Manuscript outline (3 chapters total)\n(no chapter synopses available)\n"), std::string::npos);
  EXPECT_NE(p.find("\n(codex is empty \u2014 name threads using terms from the chapter prose)\n"), std::string::npos);
  EXPECT_NE(p.find("'Maya grieves':\n(none yet \u2014 this is the first scan)\n"), std::string::npos);
  EXPECT_NE(p.find("This is chapter 2 of 3. Title: \"B\". File: chapters/002-b.md\n\n<chapter>\nText.\n</chapter>\n"),
            std::string::npos);
  EXPECT_TRUE(p.starts_with("## What counts as a thread\n"));
  EXPECT_TRUE(p.ends_with("{\"threads\":[{\"name\":\"...\",\"description\":\"...\",\"evidence\":\"...\",\"confidence\":0.7}]}"));

  // With leads present, their section stands between the file line and the chapter, and the text
  // is trimmed.
  std::string with = threads_prompt_sections(ch, 1, ctx, "n", "", "", ch.text, "  leads  ");
  EXPECT_NE(with.find("File: chapters/002-b.md\n\n## Pre-analysis of this chapter (automatic \u2014 use as "
                      "leads, verify against the prose)\nleads\n\n<chapter>\nText."),
            std::string::npos);
}

TEST(ThreadsPrompt, NamesTextSortedAndCapped) {
  // The order is that of the std::set, by byte, so capitals come before small letters. "Alpha" and
  // "alpha" both stay: no case folding here, unlike in the digest merge.
  EXPECT_EQ(threads_names_text({"beta", "Alpha", "alpha"}), "Alpha, alpha, beta");
  std::set<std::string> many;
  for (int i = 0; i < 100; ++i) many.insert("name" + std::to_string(100 + i));
  std::string text = threads_names_text(many);
  std::size_t commas = 0;
  for (char c : text) commas += c == ',';
  // 79 commas separate 80 names: of the 100 in the set, name100 to name179 are kept.
  EXPECT_EQ(commas, 79u);
  EXPECT_TRUE(text.starts_with("name100, name101"));
  EXPECT_TRUE(text.ends_with("name179"));
}

// The window is the chapter's line with up to ten lines on each side. For index 15 of 40 lines
// that is L5 to L25, leaving 5 lines before and 40 - 26 = 14 after. At index 0 or 10 nothing is
// missing in front, so no marker stands there.
TEST(ThreadsPrompt, OutlineWindow) {
  std::string outline;
  for (int k = 0; k < 40; ++k) outline += (k ? "\n" : "") + std::string("L") + std::to_string(k);
  std::string w15 = outline_window(outline, 15);
  EXPECT_TRUE(w15.starts_with("[\u20265 earlier chapters omitted\u2026]\nL5\n"));
  EXPECT_TRUE(w15.ends_with("\nL25\n[\u202614 later chapters omitted\u2026]"));
  std::string w0 = outline_window(outline, 0);
  EXPECT_TRUE(w0.starts_with("L0\n"));
  EXPECT_TRUE(w0.ends_with("L10\n[\u202629 later chapters omitted\u2026]"));
  std::string w10 = outline_window(outline, 10);
  EXPECT_TRUE(w10.starts_with("L0\n"));
  EXPECT_TRUE(w10.ends_with("L20\n[\u202619 later chapters omitted\u2026]"));
  EXPECT_EQ(outline_window("", 3), "");
  EXPECT_EQ(outline_window("a\nb", 30), "a\nb");  // no line taken: unchanged
  EXPECT_EQ(outline_window("a\r\nb", 0), "a\nb");
}

TEST(ThreadsPrompt, CodexCutAndChapterElision) {
  // Exactly 3000 characters still fit.
  std::string exact = repeat("c", 3000);
  EXPECT_EQ(cut_codex_block(exact), exact);
  // The first two lines with the newline between them take 1500 + 1 + 1499 = 3000 characters, so
  // both stay whole and "zz" gives way to the marker.
  std::string lines = repeat("x", 1500) + "\n" + repeat("y", 1499) + "\n" + "zz";
  EXPECT_EQ(cut_codex_block(lines), repeat("x", 1500) + "\n" + repeat("y", 1499) + "\n[\u2026truncated\u2026]");
  // The cut falls back to whole lines. One line of 3001 characters has no earlier line end, so
  // nothing but the marker remains.
  EXPECT_EQ(cut_codex_block(repeat("q", 3001)), "\n[\u2026truncated\u2026]");

  // Each é takes two bytes, so this is 36000 bytes but 18000 characters: the limit counts
  // characters and includes its end value.
  std::string t18000 = repeat("é", 18000);
  EXPECT_EQ(elide_chapter_text(t18000), t18000);
  // At 18001 characters the first 14000 and the last 4000 stay, which leaves out just the "b"
  // between them.
  std::string t = repeat("a", 14000) + "b" + repeat("c", 4000);
  EXPECT_EQ(elide_chapter_text(t),
            repeat("a", 14000) + "\n\n[\u2026middle of chapter elided to fit context window\u2026]\n\n" + repeat("c", 4000));
}

// Each input is large enough for its own step to shorten it: the chapter is over 18000 characters,
// the codex over 3000, and a window around index 15 leaves out some of the 30 outline lines.
TEST(ThreadsPrompt, ShorteningSteps) {
  ChapterText ch{"chapters/001-a.md", "A", repeat("t", 20000)};
  std::string full, brief;
  for (int k = 0; k < 30; ++k) {
    full += (k ? "\n" : "") + std::string("Ch ") + std::to_string(k) + " \u2014 " + repeat("s", 200);
    brief += (k ? "\n" : "") + std::string("Ch ") + std::to_string(k) + " \u2014 POV: Somebody Long";
  }
  auto ctx = context(full, brief, repeat("k", 5000), 30);
  std::set<std::string> names{"n"};
  // Builds the expected prompt of one step from the pieces under test. The names set {"n"} renders
  // as "n", which is why the literal stands here.
  auto at = [&](std::string outline, std::string codex, std::string text) {
    return threads_prompt_sections(ch, 15, ctx, "n", outline, codex, text, "");
  };
  std::string s2 = at(full, ctx.codex_block, ch.text);
  std::string s3 = at(brief, ctx.codex_block, ch.text);
  std::string win = outline_window(brief, 15);
  std::string s4 = at(win, ctx.codex_block, ch.text);
  std::string s5 = at(win, cut_codex_block(ctx.codex_block), ch.text);
  std::string s6 = at(win, cut_codex_block(ctx.codex_block), elide_chapter_text(ch.text));
  // Every step must be strictly shorter than the one before, or a budget of one character less
  // could match two steps and the checks below would prove nothing.
  ASSERT_GT(chars(s2), chars(s3));
  ASSERT_GT(chars(s3), chars(s4));
  ASSERT_GT(chars(s4), chars(s5));
  ASSERT_GT(chars(s5), chars(s6));
  // A prompt exactly as long as the budget is accepted, and one character less moves to the next
  // step. Steps add up: short outline, windowed outline, cut codex, elided chapter, each on top of
  // the earlier ones.
  EXPECT_EQ(build_threads_prompt(ch, 15, ctx, names, "", chars(s2)), s2);
  EXPECT_EQ(build_threads_prompt(ch, 15, ctx, names, "", chars(s2) - 1), s3);
  EXPECT_EQ(build_threads_prompt(ch, 15, ctx, names, "", chars(s3) - 1), s4);
  EXPECT_EQ(build_threads_prompt(ch, 15, ctx, names, "", chars(s4) - 1), s5);
  EXPECT_EQ(build_threads_prompt(ch, 15, ctx, names, "", chars(s5) - 1), s6);
  // When even the shortest form is too long, its end is cut off at the budget, counted in
  // characters.
  std::string cut = build_threads_prompt(ch, 15, ctx, names, "", chars(s6) - 10);
  EXPECT_EQ(cut, std::string(unicode::truncate_chars(s6, chars(s6) - 10)));
}

TEST(ThreadsReply, Reading) {
  auto ok = parse_threads_reply("Sure:\n{\"threads\": [], \"extra\": 1}\nThanks");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->threads.empty());

  // A confidence in a string is trimmed and read as a number; null or a word gives no confidence
  // and the item stays. An item may also be an array, read by position as name, then evidence.
  auto items = parse_threads_reply(
      "{\"threads\":[{\"name\":\"the key\",\"description\":\"d\",\"evidence\":\"e\",\"confidence\":\" 0.8 \"},"
      "{\"name\":\"b\",\"confidence\":null},{\"name\":\"c\",\"confidence\":\"high\"},[\"arr\",\"ev\"]]}");
  ASSERT_TRUE(items) << items.error().display();
  ASSERT_EQ(items->threads.size(), 4u);
  EXPECT_EQ(items->threads[0].confidence, 0.8f);
  EXPECT_EQ(items->threads[0].evidence, "e");
  EXPECT_EQ(items->threads[1].confidence, std::nullopt);
  EXPECT_EQ(items->threads[2].confidence, std::nullopt);
  EXPECT_EQ(items->threads[3].name, "arr");
  EXPECT_EQ(items->threads[3].evidence, "ev");
  // A missing "threads" key means no threads, whereas a null there is an error, as the cases below
  // show.
  EXPECT_TRUE(parse_threads_reply("{}").value().threads.empty());

  struct Bad {
    const char* reply;
    const char* prefix;
  };
  // Without an opening brace followed by a closing one, the reply counts as having no object.
  // Otherwise the failure is a parse error: a reply cut off in its second item, nulls, and a key
  // given twice, at the top or inside an item.
  for (auto [reply, prefix] : {Bad{"} then { nothing", "threads extraction returned no JSON object"},
                               Bad{"", "threads extraction returned no JSON object"},
                               Bad{"no braces", "threads extraction returned no JSON object"},
                               Bad{"{\"threads\": [{\"name\": \"x\"}, {\"name\": \"y\", \"evidence\": \"e", "threads extraction JSON parse failed: "},
                               Bad{"{\"threads\":[{\"description\":null}]}", "threads extraction JSON parse failed: "},
                               Bad{"{\"threads\":null}", "threads extraction JSON parse failed: "},
                               Bad{"{\"threads\":[],\"threads\":[]}", "threads extraction JSON parse failed: "},
                               Bad{"{\"threads\":[{\"name\":\"a\",\"name\":\"b\"}]}", "threads extraction JSON parse failed: "}}) {
    auto r = parse_threads_reply(reply);
    ASSERT_FALSE(r) << reply;
    EXPECT_EQ(r.error().kind(), AppError::Kind::Api);
    EXPECT_TRUE(r.error().text().starts_with(prefix)) << r.error().text();
    EXPECT_TRUE(is_threads_parse_failure(r.error()));
  }
  // The test needs both the Api kind and one of the two texts: the same words under another kind
  // do not count, nor does an Api error for a failed request.
  EXPECT_FALSE(is_threads_parse_failure(AppError::other("threads extraction returned no JSON object")));
  EXPECT_FALSE(is_threads_parse_failure(AppError::api("groq threads-extract 503 Service Unavailable: x")));
}

TEST(ThreadsReply, SchemaText) {
  // The schema requires all four fields of a thread, though parse_threads_reply accepts items with
  // fewer.
  EXPECT_EQ(tamsel::json::write(threads_reply_schema()),
            R"({"type":"object","properties":{"threads":{"type":"array","items":{"type":"object","properties":)"
            R"({"name":{"type":"string"},"description":{"type":"string"},"evidence":{"type":"string"},)"
            R"("confidence":{"type":"number"}},"required":["name","description","evidence","confidence"]}}},"required":["threads"]})");
}

}  // namespace
