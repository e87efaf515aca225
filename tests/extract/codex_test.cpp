// Codex prompts, the reply schema and the lenient reader of codex replies, and the name
// key; this test links only the extraction core and src/core.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/unicode.h"
#include "extract/extract.h"

using namespace tamsel;
using namespace tamsel::extract;

namespace {

// Budgets and item counts are in characters, so lengths are measured with this and not with
// size(): the em dashes in the prompt rules take three bytes each but count as one.
std::size_t chars(std::string_view s) { return unicode::char_count(s); }

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Every test of this file sees a machine with less than 16 GiB (the budget tests install
// the same value; the source is read once per process).
void small_machine() { set_total_memory_source([] { return kSixteenGiB - 1; }); }

// The fields are path, title and text, in that order. Both golden prompts below spell out all
// three, so a change here must be repeated there.
const ChapterText kHarbour{"chapters/001-the-harbour.md", "The Harbour", "Anna walked to Veyl."};

// --- name key -------------------------------------------------------------------------

TEST(NormalizeNameKey, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Punctuation is dropped before white space is collapsed: "Anna-Berg" closes up to "annaberg",
  // while "Anna - Berg" keeps one space from the two around the hyphen. Lower-casing covers Greek
  // and Cyrillic, and a sigma at the end of a word takes its final form. Accents are kept, so the
  // two spellings of Zoe with different accents give different keys. A name of nothing but
  // punctuation gives an empty key, which callers must expect.
  const Case cases[] = {
      {"  Sir ANNA   Berg!  ", "sir anna berg"},
      {"ANNA  BERG.", "anna berg"},
      {"Anna-Berg", "annaberg"},
      {"Anna - Berg", "anna berg"},
      {"O'Brien", "obrien"},
      {"Zo\u00eb", "zo\u00eb"},
      {"Zo\u00e9", "zo\u00e9"},
      {"\u041c\u0410\u0420\u0418\u042f", "\u043c\u0430\u0440\u0438\u044f"},
      {"\u039f\u0394\u03a5\u03a3\u03a3\u0395\u03a5\u03a3", "\u03bf\u03b4\u03c5\u03c3\u03c3\u03b5\u03c5\u03c2"},
      {"Agent\u00a0\u0037\u00bd", "agent 7\u00bd"},
      {"\tline\none\r\n", "line one"},
      {"\u2014!!\u2014", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_name_key(c.in), c.out) << c.in;
}

// --- prompt ---------------------------------------------------------------------------

TEST(CodexPrompt, SystemPromptAndFixedExamples) {
  EXPECT_EQ(chars(kCodexSystemPrompt), 543u);
  // As many bytes as characters means that the system prompt is plain ASCII; one typographic quote
  // or dash would make the two counts differ.
  EXPECT_EQ(kCodexSystemPrompt.size(), 543u);
  EXPECT_TRUE(kCodexSystemPrompt.starts_with("You extract draft world-bible Codex candidates from fiction. "));
  EXPECT_TRUE(kCodexSystemPrompt.ends_with("rather than omitting it."));
  EXPECT_EQ(kCodexSystemPrompt.find('\n'), std::string_view::npos);

  // The two shape examples: 286 and 239 characters.
  std::string bare = codex_prompt_text(kHarbour, "None", "", 12, {});
  // One known entity is enough to switch on the enrichments part of the shape. The entity's fields
  // are id, name, excerpt and kind; the excerpt is blank here.
  std::string with = codex_prompt_text(kHarbour, "None", "", 12, {{"id", "Mara", "", "character"}});
  std::size_t at = bare.find("{\"items\"");
  ASSERT_NE(at, std::string::npos);
  // The search stops at the outermost closing brace of the shape, so neither length includes that
  // brace. The second length starts at the comma that joins enrichments to items. Both shapes are
  // ASCII, so byte offsets serve as character counts.
  EXPECT_EQ(bare.find("}\n\nRules:") - at, 286u);
  std::size_t enrich = with.find(",\"enrichments\"");
  ASSERT_NE(enrich, std::string::npos);
  EXPECT_EQ(with.find("}\n\nRules:") - enrich, 239u);
}

TEST(CodexPrompt, GoldenWithoutKnownEntities) {
  // The comparison is exact down to the white space: the raw string starts right after its
  // parenthesis and ends right after the closing chapter tag, so the prompt has no line feed at
  // either end. A change of wording in the rules must be made in both golden texts. The item count
  // stands twice in one rule.
  const std::string expected = R"GOLD(Existing Codex names/aliases to skip:
None

Return JSON with this exact shape:
{"items":[{"kind":"character|place|lore","name":"canonical name","aliases":["optional"],"tags":["optional short tags"],"summary":"1-2 sentence useful note","body":"short markdown note for a Codex card","evidence":["short exact quote or close phrase from the chapter"],"confidence":0.0}]}

Rules:
- Return every named character AND every named place you find. Characters and places are equally important — never drop a named place to save room for more characters.
- kind must be one of character, place, lore.
- aliases, tags, and evidence must always be arrays, even when there is only one item.
- Return up to 12 new candidates (or up to 12 per part if the prose is labeled as a chapter part).
- A named character mentioned in dialogue, action, or narration counts — don't skip them because their role is brief. Same rule for places.
- aliases must only include OTHER surface forms of the SAME entity (nicknames, titles, contractions). NEVER list a different person's or place's name as an alias.
- Only include candidates supported by the chapter text.
- Do not include names from the existing list as new items.
- Evidence must be short; max 240 characters each.
- Prefer fewer-but-named candidates over generic descriptors.

Chapter title: The Harbour
Chapter file: chapters/001-the-harbour.md

<chapter>
Anna walked to Veyl.
</chapter>)GOLD";
  // The third argument is what goes between the chapter tags; the text inside the chapter struct
  // is not used for it. That lets a caller pass one part of a chapter together with the title and
  // path of the whole.
  EXPECT_EQ(codex_prompt_text(kHarbour, "None", kHarbour.text, 12, {}), expected);
  EXPECT_EQ(codex_prompt_text(kHarbour, "None", kHarbour.text, 12, {}).find("enrichments"), std::string::npos);
}

TEST(CodexPrompt, GoldenWithOneEntityOfBlankExcerpt) {
  // Known entities change the prompt in three places: the shape gains enrichments, the rules gain
  // a last entry, and the list of entities stands between the rules and the chapter title. The
  // skip list is a separate argument, so Mara can be listed as known without being in it.
  const std::string expected = R"GOLD(Existing Codex names/aliases to skip:
anna berg, veyl

Return JSON with this exact shape:
{"items":[{"kind":"character|place|lore","name":"canonical name","aliases":["optional"],"tags":["optional short tags"],"summary":"1-2 sentence useful note","body":"short markdown note for a Codex card","evidence":["short exact quote or close phrase from the chapter"],"confidence":0.0}],"enrichments":[{"name":"existing entity name from the list below","new_facts":["a fact about them revealed in THIS chapter"],"summary":"optional refined 1-2 sentence note","evidence":["short exact quote, max 240 chars"],"confidence":0.0}]}

Rules:
- Return every named character AND every named place you find. Characters and places are equally important — never drop a named place to save room for more characters.
- kind must be one of character, place, lore.
- aliases, tags, and evidence must always be arrays, even when there is only one item.
- Return up to 13 new candidates (or up to 13 per part if the prose is labeled as a chapter part).
- A named character mentioned in dialogue, action, or narration counts — don't skip them because their role is brief. Same rule for places.
- aliases must only include OTHER surface forms of the SAME entity (nicknames, titles, contractions). NEVER list a different person's or place's name as an alias.
- Only include candidates supported by the chapter text.
- Do not include names from the existing list as new items.
- Evidence must be short; max 240 characters each.
- Prefer fewer-but-named candidates over generic descriptors.
- Known entities already in the Codex that appear in THIS chapter (listed below): DO NOT return them as new items. Instead add an "enrichments" entry with ONLY what is NEW here (new facts, development, relationships). Omit an entity entirely if nothing new is revealed about it.

Known entities appearing in this chapter:
- Mara: (no summary yet)

Chapter title: The Harbour
Chapter file: chapters/001-the-harbour.md

<chapter>
Anna walked to Veyl.
</chapter>)GOLD";
  // An excerpt of only white space counts as missing and is shown as "(no summary yet)". The id
  // does not appear in the prompt.
  std::vector<KnownEntity> known{{"char-mara-101010", "Mara", "  \n\t ", "character"}};
  EXPECT_EQ(codex_prompt_text(kHarbour, "anna berg, veyl", kHarbour.text, 13, known), expected);

  // An excerpt is listed trimmed.
  known[0].excerpt = "  A sailor from Veyl.\n";
  std::string p = codex_prompt_text(kHarbour, "None", "x", 12, known);
  // The pattern reaches from the line feed before the entry to the chapter title, so it also
  // proves that the trimmed excerpt leaves exactly one blank line after the list.
  EXPECT_NE(p.find("\n- Mara: A sailor from Veyl.\n\nChapter title: "), std::string::npos);
}

TEST(CodexPrompt, SkipList) {
  EXPECT_EQ(codex_skip_list({}), "None");
  // The set supplies byte order whatever the order of insertion. An empty key is not filtered out:
  // it sorts first and takes a place, which is why the list starts with a separator.
  EXPECT_EQ(codex_skip_list({"veyl", "anna berg", ""}), ", anna berg, veyl");
  std::set<std::string> many;
  // The names run from n100 to n180, all of the same length, so byte order equals number order and
  // the 80 that fit are known in advance.
  for (int i = 0; i < 81; ++i) many.insert("n" + std::to_string(100 + i));
  std::string list = codex_skip_list(many);
  std::string expected;
  for (int i = 0; i < 80; ++i) expected += (i ? ", n" : "n") + std::to_string(100 + i);
  EXPECT_EQ(list, expected);  // n180, last in byte order, is the one left out
}

TEST(CodexPrompt, ItemCount) {
  struct Case {
    std::size_t chars;
    bool local;
    std::size_t items;
  };
  // The count is one item per 2500 characters, rounded up, with a floor of 12 and a ceiling of 40,
  // or 20 for the local model. So 30000 / 2500 gives 12, one character more gives 13, and 50001
  // gives 21 in the cloud but stays at 20 locally. Pairs on either side of a step catch a change
  // in the rounding.
  const Case cases[] = {{0, false, 12},      {30000, false, 12},  {30001, false, 13},
                        {50000, false, 20},  {50001, false, 21},  {100000, false, 40},
                        {100001, false, 40}, {100000, true, 20},  {50001, true, 20},
                        {30001, true, 13},   {200000, false, 40}};
  for (const auto& c : cases) EXPECT_EQ(codex_item_count(c.chars, c.local), c.items) << c.chars << " " << c.local;
}

TEST(CodexPrompt, CloudIsOnePromptHoweverLong) {
  small_machine();
  ChapterText big{"chapters/002-long.md", "Long", repeat("word ", 40000)};  // 200,000 characters
  // At 200,000 characters the text is far over the 36000 that prompt_budget gives for openai, and
  // still it is not split. One item per 2500 characters would be 80, so the ceiling of 40 applies.
  auto prompts = build_codex_prompt(big, {"anna berg"}, false, {});
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0], codex_prompt_text(big, "anna berg", big.text, 40, {}));
}

// A text of paragraphs of `para` characters whose total is exactly `total` characters.
std::string paragraphs(std::size_t total, std::size_t para) {
  std::string out;
  while (chars(out) < total) {
    if (!out.empty()) out += "\n\n";
    // If the separator has just overshot the total, this unsigned subtraction wraps to a huge
    // number; min then adds one full paragraph and the loop below trims the excess. With total 11
    // and para 10 the text grows to 22 and is cut back to ten letters and one line feed. Trimming
    // by bytes works because the text is ASCII.
    std::size_t left = total - chars(out);
    out += repeat("a", std::min(left, para));
  }
  while (chars(out) > total) out.pop_back();
  return out;
}

TEST(CodexPrompt, LocalFitsExactlyOrSplits) {
  small_machine();
  // The sizes below are built on the small budget. If another value had been read earlier in the
  // process they would not sit on the boundary, so the test stops here.
  ASSERT_EQ(prompt_budget("gemma_local"), kSmallLocalBudget);
  ChapterText ch{"chapters/003-c.md", "C", ""};
  // The overhead is the length of the prompt around an empty text. It holds for the full text as
  // well, because any text within this budget is under 30,000 characters and asks for 12 items,
  // the same number in the same width.
  std::size_t overhead = chars(codex_prompt_text(ch, "None", "", 12, {}));
  ch.text = paragraphs(kSmallLocalBudget - overhead, 1000);
  auto one = build_codex_prompt(ch, {}, true, {});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(chars(one[0]), kSmallLocalBudget);

  // One character over the budget is enough to force the split, so this and the case above mark
  // both sides of the boundary.
  ch.text += "b";
  auto two = build_codex_prompt(ch, {}, true, {});
  ASSERT_EQ(two.size(), 2u);
  // The overhead does not include the part header that each split prompt carries, and kPartMargin
  // is the room kept for it. The parts are expected to come from split_by_budget with this limit,
  // so a change in how the limit is worked out shows up here.
  std::size_t limit = kSmallLocalBudget - overhead - kPartMargin;
  auto parts = split_by_budget(ch.text, limit);
  ASSERT_EQ(parts.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_EQ(two[i], codex_prompt_text(ch, "None", codex_part_text(i + 1, 2, parts[i]), 12, {}));
}

TEST(CodexPrompt, LocalSplitIntoThreePartsWithTheirOwnCounts) {
  small_machine();
  // Two such paragraphs with their break make 20,004 characters, more than the small budget even
  // before the overhead, so each paragraph must become a part of its own.
  std::string para = repeat("b", 10001);
  ChapterText ch{"chapters/004-d.md", "D", para + "\n\n" + para + "\n\n" + para};  // 30,007 characters
  std::vector<KnownEntity> known{{"place-veyl-1", "Veyl", "A port.", "place"}};
  auto prompts = build_codex_prompt(ch, {"anna berg"}, true, known);
  ASSERT_EQ(prompts.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // The header is written out here instead of being taken from codex_part_text, so that its
    // wording is pinned as well. Parts are numbered from 1.
    std::string header = "[Part " + std::to_string(i + 1) +
                         " of 3 \u2014 sequential excerpt from one chapter; emit any new candidates "
                         "spotted here. Earlier parts have already been scanned.]\n\n";
    // The whole chapter would ask for 13; each part is counted alone.
    EXPECT_EQ(prompts[i], codex_prompt_text(ch, "anna berg", header + para, 12, known));
    // Each part carries the full list of known entities and the skip list, since each prompt has
    // to stand alone for the model.
    EXPECT_NE(prompts[i].find("\n- Veyl: A port."), std::string::npos);
  }
  EXPECT_EQ(codex_item_count(chars(ch.text), true), 13u);
}

TEST(CodexPrompt, LocalOverheadBeyondBudgetGivesOneWholePrompt) {
  small_machine();
  // The title alone uses up the whole budget, so the prompt is too long even with no text and
  // splitting the chapter could not help. The result is one prompt over the budget with the text
  // uncut and no part header, not an empty list or an error.
  ChapterText ch{"chapters/005-e.md", repeat("T", kSmallLocalBudget), "Short. Text."};
  auto prompts = build_codex_prompt(ch, {}, true, {});
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0], codex_prompt_text(ch, "None", "Short. Text.", 12, {}));
  EXPECT_EQ(prompts[0].find("[Part"), std::string::npos);
}

TEST(CodexPrompt, CallSpec) {
  small_machine();
  auto cloud = codex_model_call("u", false);
  EXPECT_EQ(cloud.system, kCodexSystemPrompt);
  EXPECT_EQ(cloud.user, "u");
  // The addresses are compared: the call points at the one shared schema and holds no copy, so
  // that schema must outlive the call.
  EXPECT_EQ(cloud.schema, &codex_reply_schema());
  EXPECT_EQ(cloud.temperature, 0.2f);
  EXPECT_EQ(cloud.top_p, 0.9f);
  EXPECT_EQ(cloud.top_k, 40);
  // The small machine is in force here too, yet the cloud call keeps its 8192 tokens; the lower
  // limit applies only to the local model.
  EXPECT_EQ(cloud.max_tokens, 8192);
  EXPECT_EQ(codex_model_call("u", true).max_tokens, 2048);  // below 16 GiB
}

TEST(CodexReply, Schema) {
  // The written text is compared as a whole, so the order of keys counts. The schema asks for more
  // than the reader insists on: it requires items, for example, while parse_codex_reply accepts an
  // object without them. Aliases, tags and body are left optional, and so is the whole enrichments
  // list.
  EXPECT_EQ(json::write(codex_reply_schema()),
            R"({"type":"object","properties":{"items":{"type":"array","items":{"type":"object","properties":{)"
            R"("kind":{"type":"string","enum":["character","place","lore"]},"name":{"type":"string"},)"
            R"("aliases":{"type":"array","items":{"type":"string"}},"tags":{"type":"array","items":{"type":"string"}},)"
            R"("summary":{"type":"string"},"body":{"type":"string"},"evidence":{"type":"array","items":{"type":"string"}},)"
            R"("confidence":{"type":"number"}},"required":["kind","name","summary","evidence","confidence"]}},)"
            R"("enrichments":{"type":"array","items":{"type":"object","properties":{"name":{"type":"string"},)"
            R"("new_facts":{"type":"array","items":{"type":"string"}},"summary":{"type":"string"},)"
            R"("evidence":{"type":"array","items":{"type":"string"}},"confidence":{"type":"number"}},)"
            R"("required":["name","new_facts","confidence"]}}},"required":["items"]})");
  EXPECT_EQ(&codex_reply_schema(), &codex_reply_schema());
}

// --- reply ----------------------------------------------------------------------------

constexpr std::string_view kNoObject = "codex extraction returned no JSON object";
// The prefix ends with a colon and a space, and the message of the JSON reader is appended to it.
// The codex part of the wording matters, as is_codex_parse_failure rejects the same phrase from
// another extraction.
constexpr std::string_view kParseFailed = "codex extraction JSON parse failed: ";

TEST(CodexReply, Failures) {
  struct Case {
    const char* name;
    const char* reply;
    std::string_view prefix;
  };
  // Which prefix is expected depends on whether a brace span was found. Two objects form one span
  // from the first opening to the last closing brace, with the word between them inside, so they
  // fail in parsing. A field that is present must have a usable type: a null summary is refused
  // although a missing one is accepted. An item given as an array has eight places, so the ninth
  // element makes it fail. Repeated keys are refused at the top level and inside an item.
  const Case cases[] = {
      {"two_objects", "{\"items\":[]} and {\"items\":[]}", kParseFailed},
      {"close_before_open", "} then {", kNoObject},
      {"no_braces", "I found nothing.", kNoObject},
      {"empty", "", kNoObject},
      {"items_null", "{\"items\":null}", kParseFailed},
      {"items_object", "{\"items\":{}}", kParseFailed},
      {"summary_null", "{\"items\":[{\"kind\":\"place\",\"name\":\"Veyl\",\"summary\":null}]}", kParseFailed},
      {"name_number", "{\"items\":[{\"kind\":\"place\",\"name\":7}]}", kParseFailed},
      {"kind_bool", "{\"items\":[{\"kind\":true,\"name\":\"Veyl\"}]}", kParseFailed},
      {"repeated_key", "{\"items\":[{\"name\":\"a\",\"name\":\"b\"}]}", kParseFailed},
      {"repeated_top_key", "{\"items\":[],\"items\":[]}", kParseFailed},
      {"element_string", "{\"items\":[\"Anna\"]}", kParseFailed},
      {"array_too_long", "{\"items\":[[\"place\",\"Veyl\",[],[],\"\",\"\",[],0.5,\"extra\"]]}", kParseFailed},
      {"enrichment_name_null", "{\"items\":[],\"enrichments\":[{\"name\":null}]}", kParseFailed},
      {"broken", "{\"items\":[{\"kind\":\"place\",}]}", kParseFailed},
  };
  for (const auto& c : cases) {
    auto r = parse_codex_reply(c.reply);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), AppError::Kind::Api) << c.name;
    EXPECT_TRUE(r.error().text().starts_with(c.prefix)) << c.name << ": " << r.error().text();
    EXPECT_TRUE(is_codex_parse_failure(r.error())) << c.name;
  }
  // The reader's own message follows the prefix.
  auto r = parse_codex_reply("{\"items\":null}");
  EXPECT_NE(r.error().text().find("line 1 column"), std::string::npos) << r.error().text();
}

TEST(CodexReply, LenientReading) {
  // The reply wraps the object in prose and a code fence, which the search for braces skips.
  // Unknown keys are ignored, both in an item and at the top level.
  auto r = parse_codex_reply(
      "Here is the JSON:\n```json\n"
      "{\"items\":[{\"kind\":\"Character\",\"name\":\" Anna Berg \",\"aliases\":\"Annie\",\"tags\":[\"sailor\",\"\"],"
      "\"summary\":\"s\",\"body\":\"b\",\"evidence\":[{\"quote\":\"q\"},null,3,[\"nested\"],"
      "{\"quote\":null,\"text\":\"t\"},{\"quote\":\"\",\"text\":\"u\"},{\"text\":{\"quote\":\"deep\"}},{\"other\":1},"
      "true,2.0],\"confidence\":\" 0.8 \",\"unknown\":{\"x\":[1,2]}},"
      "[\"note\",\"Veyl\"],"
      "{\"kind\":\"lore\",\"name\":\"The Tide\",\"confidence\":\"high\",\"evidence\":{\"value\":0.5}},"
      "{\"kind\":\"place\",\"name\":\"Port\",\"confidence\":1,\"aliases\":null},"
      "{\"kind\":\"place\",\"name\":\"Far\",\"confidence\":1.7,\"tags\":7}],"
      "\"enrichments\":[{\"name\":\"Mara\",\"new_facts\":\"She sails.\",\"confidence\":\"0.9\"},"
      "[\"Veyl\",[\"f1\",\"f2\"],\"sum\",[\"e\"],0.4]],\"extra\":null}\n```\nDone.");
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->items.size(), 5u);
  const auto& a = r->items[0];
  EXPECT_EQ(a.kind, "Character");
  EXPECT_EQ(a.name, " Anna Berg ");  // stored as the reply has it
  // A single string where a list is expected becomes a list of one.
  EXPECT_EQ(a.aliases, std::vector<std::string>{"Annie"});
  EXPECT_EQ(a.tags, (std::vector<std::string>{"sailor", ""}));
  EXPECT_EQ(a.summary, "s");
  EXPECT_EQ(a.body, "b");
  // Ten elements give seven texts. The null, the nested array and the object without a known key
  // are dropped. A null quote falls through to text, but an empty quote counts as found and wins
  // over "u". An object inside text is searched in turn, and numbers and booleans become their
  // JSON text, so 2.0 keeps its decimal.
  EXPECT_EQ(a.evidence, (std::vector<std::string>{"q", "3", "t", "", "deep", "true", "2.0"}));
  EXPECT_EQ(a.confidence, 0.8f);

  // An item may also be an array read by position, kind first and name second. Places missing at
  // the end leave their fields empty.
  const auto& v = r->items[1];
  EXPECT_EQ(v.kind, "note");
  EXPECT_EQ(v.name, "Veyl");
  EXPECT_TRUE(v.aliases.empty());
  EXPECT_TRUE(v.summary.empty());
  EXPECT_EQ(v.confidence, std::nullopt);

  // A confidence that cannot be read costs only that value; the item itself is kept.
  EXPECT_EQ(r->items[2].confidence, std::nullopt);
  EXPECT_EQ(r->items[2].evidence, std::vector<std::string>{"0.5"});
  EXPECT_EQ(r->items[3].confidence, 1.0f);
  EXPECT_TRUE(r->items[3].aliases.empty());
  EXPECT_EQ(r->items[4].confidence, 1.7f);  // not clamped here
  EXPECT_EQ(r->items[4].tags, std::vector<std::string>{"7"});

  ASSERT_EQ(r->enrichments.size(), 2u);
  EXPECT_EQ(r->enrichments[0].name, "Mara");
  EXPECT_EQ(r->enrichments[0].new_facts, std::vector<std::string>{"She sails."});
  EXPECT_EQ(r->enrichments[0].confidence, 0.9f);
  // The positions of an enrichment differ from those of an item: name, new facts, summary,
  // evidence, confidence.
  EXPECT_EQ(r->enrichments[1].name, "Veyl");
  EXPECT_EQ(r->enrichments[1].new_facts, (std::vector<std::string>{"f1", "f2"}));
  EXPECT_EQ(r->enrichments[1].summary, "sum");
  EXPECT_EQ(r->enrichments[1].evidence, std::vector<std::string>{"e"});
  EXPECT_EQ(r->enrichments[1].confidence, 0.4f);
}

TEST(CodexReply, EmptyShapes) {
  // Missing lists are read as empty, whereas an items key that is present but null is a failure,
  // as the table of failures shows.
  auto only_enrichments = parse_codex_reply("{\"enrichments\":[]}");
  ASSERT_TRUE(only_enrichments);
  EXPECT_TRUE(only_enrichments->items.empty());
  EXPECT_TRUE(only_enrichments->enrichments.empty());
  auto nothing = parse_codex_reply("  {}  ");
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->items.empty());
}

TEST(CodexReply, LenientText) {
  struct Case {
    const char* json;
    std::optional<std::string> text;
  };
  // No text at all and an empty text are different results: null and arrays give the first, an
  // empty string the second. In an object quote is preferred to name whatever their order, and a
  // key whose value gives no text, such as quote with an array, passes the turn to the next one.
  // The search goes down through nested objects.
  const Case cases[] = {
      {"\"x\"", "x"},          {"\"\"", ""},          {"3", "3"},
      {"-4", "-4"},            {"2.0", "2.0"},        {"0.5", "0.5"},
      {"1e20", "1e20"},        {"true", "true"},      {"false", "false"},
      {"null", std::nullopt},  {"[\"a\"]", std::nullopt},
      {"{\"name\":\"n\",\"quote\":\"q\"}", "q"},
      {"{\"value\":{\"text\":{\"name\":4}}}", "4"},
      {"{\"quote\":[1],\"value\":\"v\"}", "v"},
      {"{\"x\":\"y\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.json);
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(lenient_text(*v), c.text) << c.json;
  }
  using L = std::vector<std::string>;
  EXPECT_EQ(lenient_text_list(*json::parse("null")), L{});
  // One empty string makes a list of one empty text, while null and an object without a usable key
  // make an empty list. The same rule applies to each element of an array.
  EXPECT_EQ(lenient_text_list(*json::parse("\"\"")), L{""});
  EXPECT_EQ(lenient_text_list(*json::parse("{\"quote\":\"q\"}")), L{"q"});
  EXPECT_EQ(lenient_text_list(*json::parse("{}")), L{});
  EXPECT_EQ(lenient_text_list(*json::parse("[null,[],\"\",false]")), (L{"", "false"}));
}

TEST(CodexReply, ParseFailureTest) {
  EXPECT_TRUE(is_codex_parse_failure(AppError::api("codex extraction returned no JSON object")));
  EXPECT_TRUE(is_codex_parse_failure(AppError::api("codex extraction JSON parse failed: x")));
  // Both the kind and the text must match: here the text is right and the kind is wrong. The last
  // two cases have the right kind but come from a failed request and from a different extraction,
  // so they must not be taken for an unreadable codex reply.
  EXPECT_FALSE(is_codex_parse_failure(AppError::invalid_argument("codex extraction JSON parse failed: x")));
  EXPECT_FALSE(is_codex_parse_failure(AppError::io("codex extraction returned no JSON object")));
  EXPECT_FALSE(is_codex_parse_failure(AppError::api("groq extract 500 Internal Server Error: {}")));
  EXPECT_FALSE(is_codex_parse_failure(AppError::api("threads extraction JSON parse failed: x")));
}

}  // namespace
