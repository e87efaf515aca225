/*
 * Pins the text format of a codex entry: a block of keys between two --- lines, then the body.
 * Rendering and parsing are checked separately against fixed text and then against each other,
 * since what the writer quotes or flattens must come back from the reader unchanged. The reader is
 * lenient about unknown lines but strict about the fences, the kind and the id. The JSON spelling
 * of the kind is covered at the end.
 */
#include <gtest/gtest.h>

#include "codex/codex.h"

namespace tamsel::codex {
namespace {

// The aliases hold what is hardest to write in a list: a comma, a backslash before a quote, and
// two backslashes in a row.
CodexEntry sample() {
  CodexEntry e;
  e.id = "char-anna-140509";
  e.kind = CodexKind::Character;
  e.name = "Anna";
  e.aliases = {"Smith, J.", "a\\\"b", "x\\\\y"};
  e.tags = {"hero"};
  e.created = "2024-05-01T14:05:09";
  e.updated = "2024-05-01T14:05:09";
  return e;
}

TEST(FrontMatterWrite, CanonicalText) {
  CodexEntry e = sample();
  e.aliases = {};
  e.tags = {"a", "b c"};
  // The timestamps are quoted because they contain colons. An empty body still gets its own line
  // feed after the blank separator line, which is why the text ends in three.
  EXPECT_EQ(render_codex_entry(e, ""),
            "---\nid: char-anna-140509\nkind: character\nname: Anna\naliases: []\n"
            "tags: [a, b c]\ncreated: \"2024-05-01T14:05:09\"\nupdated: \"2024-05-01T14:05:09\"\n"
            "---\n\n\n");
  EXPECT_TRUE(render_codex_entry(e, "body").ends_with("---\n\nbody\n"));
  // A body that already ends in a line feed gets no second one.
  EXPECT_TRUE(render_codex_entry(e, "body\n").ends_with("---\n\nbody\n"));
}

// Quoting is triggered by an empty value, a space at either end, or characters such as colon,
// hash, comma, bracket and double quote. A backslash alone does not trigger it, but inside quotes
// both backslash and quote are escaped: the three characters q\" are written as "q\\\"".
TEST(FrontMatterWrite, ScalarQuotingRules) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a:b", "\"a:b\""},
      {"#x", "\"#x\""},
      {"a,b", "\"a,b\""},
      {"[x]", "\"[x]\""},
      {" lead", "\" lead\""},
      {"trail ", "\"trail \""},
      {"\tlead", "\tlead"},  // only the space counts at the edges
      {"a\rb", "a\rb"},      // a carriage return does not cause quoting
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "back\\slash"},
      {"q\\\"", "\"q\\\\\\\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_front_matter_scalar(c.in), c.out) << c.in;
  EXPECT_EQ(format_front_matter_list({}), "[]");
  // Items are quoted one by one, so the comma inside b,c cannot be taken for a separator.
  EXPECT_EQ(format_front_matter_list({"a", "b,c"}), "[a, \"b,c\"]");
}

TEST(FrontMatterRead, ScalarsAndLists) {
  // Outer spaces are trimmed first, then escapes are undone, but only inside a matching pair of
  // quotes. A lone quote is therefore kept as it is, and backslashes in plain text stay literal.
  EXPECT_EQ(parse_front_matter_scalar("  \"a \\\"b\\\" \\\\c\" "), "a \"b\" \\c");
  EXPECT_EQ(parse_front_matter_scalar("\""), "\"");
  EXPECT_EQ(parse_front_matter_scalar("a\\b"), "a\\b");
  EXPECT_EQ(parse_front_matter_scalar("   "), "");
  // Empty items are dropped, even quoted ones, and text without surrounding brackets reads as an
  // empty list rather than as an error.
  EXPECT_EQ(parse_front_matter_list("[Anna, \"Smith, J.\", \"\"]"),
            (std::vector<std::string>{"Anna", "Smith, J."}));
  EXPECT_EQ(parse_front_matter_list("Anna, Bob"), std::vector<std::string>{});
  EXPECT_EQ(parse_front_matter_list("[]"), std::vector<std::string>{});
  EXPECT_EQ(parse_front_matter_list("[a\\b, \"unbalanced]"),
            (std::vector<std::string>{"a\\b", "\"unbalanced"}));
}

TEST(FrontMatterRead, RoundTripsEveryWrittenValue) {
  std::vector<std::string> values = {"",        "x",        " pad ",  "a:b",   "\"",
                                     "\\",      "\\\\",     "\\\"",   "a,b",   "[",
                                     "]",       "#",        "ünï cödé", "q\"\\\"r"};
  for (const auto& v : values) {
    EXPECT_EQ(parse_front_matter_scalar(quote_front_matter_scalar(v)), v) << v;
    auto list = parse_front_matter_list(format_front_matter_list({v, "z"}));
    std::vector<std::string> expect;
    // An empty value survives as a scalar but vanishes from a list, so only "z" is expected back
    // in that case.
    if (!v.empty()) expect.push_back(v);
    expect.push_back("z");
    EXPECT_EQ(list, expect) << v;
  }
}

TEST(FrontMatterRead, WholeEntryRoundTrip) {
  CodexEntry e = sample();
  e.name = "Na\"me \\ with quotes";
  // The second body contains a --- line of its own; the front matter ends at the first closing
  // fence, so the later one must stay body text.
  for (std::string body : {std::string(""), std::string("Body text\n\n---\nmore\n")}) {
    auto parsed = parse_codex_entry(render_codex_entry(e, body));
    ASSERT_TRUE(parsed) << parsed.error().display();
    EXPECT_EQ(parsed->entry, e);
    EXPECT_EQ(parsed->body, body);
  }
  auto added = parse_codex_entry(render_codex_entry(e, "no newline"));
  ASSERT_TRUE(added);
  EXPECT_EQ(added->body, "no newline\n");
  // The reader drops all blank lines between the closing fence and the text, so blank lines at the
  // start of a body do not survive a round trip.
  auto lead = parse_codex_entry(render_codex_entry(e, "\n\nafter blanks\n"));
  ASSERT_TRUE(lead);
  EXPECT_EQ(lead->body, "after blanks\n");
  auto padded = e;
  // Edge spaces cause quoting and so survive. A leading tab does not, and the reader's trim then
  // removes it.
  padded.name = " spaced ";
  EXPECT_EQ(parse_codex_entry(render_codex_entry(padded, ""))->entry.name, " spaced ");
  padded.name = "\ttabbed";
  EXPECT_EQ(parse_codex_entry(render_codex_entry(padded, ""))->entry.name, "tabbed");
}

TEST(FrontMatterRead, LenientReading) {
  // Keys match by exact case, so Name lands in other_lines and the name stays empty. Of two
  // aliases lines the later wins. Carriage returns are stripped from the front matter but kept in
  // the body.
  auto crlf = parse_codex_entry(
      "---\r\nkind: place\r\nid: p1\r\nName: ignored\r\nnonsense line\r\nfoo: bar\r\n"
      "aliases: [x]\r\naliases: [y, z]\r\n---\r\n\r\nText\r\n");
  ASSERT_TRUE(crlf) << crlf.error().display();
  EXPECT_EQ(crlf->entry.id, "p1");
  EXPECT_EQ(crlf->entry.kind, CodexKind::Place);
  EXPECT_EQ(crlf->entry.name, "");
  EXPECT_EQ(crlf->entry.aliases, (std::vector<std::string>{"y", "z"}));
  EXPECT_TRUE(crlf->entry.tags.empty());
  EXPECT_EQ(crlf->body, "Text\r\n");
  EXPECT_EQ(crlf->other_lines, (std::vector<std::string>{"Name: ignored", "nonsense line", "foo: bar"}));
}

TEST(FrontMatterWrite, OtherLinesFollowTheKnownKeysAsOneLineEach) {
  CodexEntry e{"n1", CodexKind::Note, "N", {}, {}, "c", "u"};
  // The bare --- is not written, as it would close the front matter early, and the blank line is
  // dropped too. The one with a trailing space is kept, because the reader does not take it for a
  // fence.
  auto text = render_codex_entry(e, "", {"mood: calm", "two\nid: other", "---", "   ", "--- "});
  EXPECT_EQ(text,
            "---\nid: n1\nkind: note\nname: N\naliases: []\ntags: []\ncreated: c\nupdated: u\n"
            "mood: calm\ntwo id: other\n--- \n---\n\n\n");
  auto parsed = parse_codex_entry(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->entry.id, "n1");
  EXPECT_EQ(parsed->other_lines, (std::vector<std::string>{"mood: calm", "two id: other", "--- "}));
}

// The opening fence must be the very first bytes, so a byte order mark, blank line or leading
// space counts as missing front matter. The kind is checked before the id: with both absent, the
// message is about the kind. An id quoted as empty counts as missing.
TEST(FrontMatterRead, Failures) {
  struct Case {
    std::string text, message;
  } cases[] = {
      {"", "codex entry missing front matter"},
      {"---", "codex entry missing front matter"},
      {"\xEF\xBB\xBF---\nid: a\nkind: note\n---\n", "codex entry missing front matter"},
      {"\n---\nid: a\nkind: note\n---\n", "codex entry missing front matter"},
      {" ---\nid: a\n---\n", "codex entry missing front matter"},
      {"----\nid: a\n---\n", "codex entry missing front matter"},
      {"---\nid: a\nkind: note\n--- \n", "codex entry front matter not terminated"},
      {"---\nid: a\nkind: note\n ---\n", "codex entry front matter not terminated"},
      {"---\n---\n", "unknown codex kind: "},
      {"---\nid: a\nkind: Character\n---\n", "unknown codex kind: Character"},
      {"---\nkind: lore\n---\n", "codex entry missing id"},
      {"---\nid: \"\"\nkind: lore\n---\n", "codex entry missing id"},
  };
  for (const auto& c : cases) {
    auto r = parse_codex_entry(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind(), AppError::Kind::InvalidArgument);
    EXPECT_EQ(r.error().display(), "invalid argument: " + c.message) << c.text;
  }
}

TEST(FrontMatterWrite, LineBreaksInValuesBecomeSpaces) {
  // Each of CR, LF, NEL, LS and PS would otherwise let a value start a line of its own.
  const std::string breaks[] = {"\r", "\n", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
  for (const auto& br : breaks) {
    CodexEntry e = sample();
    e.name = "Evil" + br + "id: hijacked" + br + "kind: lore";
    e.aliases = {"a" + br + "id: x"};
    e.tags = {"t" + br + "kind: place"};
    auto text = render_codex_entry(e, "");
    auto parsed = parse_codex_entry(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->entry.id, "char-anna-140509");
    EXPECT_EQ(parsed->entry.kind, CodexKind::Character);
    // A break turns into exactly one space whatever its length in bytes, so the three-byte LS
    // shortens the name by two bytes.
    EXPECT_EQ(parsed->entry.name, "Evil id: hijacked kind: lore");
    EXPECT_EQ(parsed->entry.aliases, std::vector<std::string>{"a id: x"});
    EXPECT_EQ(parsed->entry.tags, std::vector<std::string>{"t kind: place"});
  }
}

TEST(CodexKindJson, DecodesOnlyTheFourNames) {
  EXPECT_EQ(*json::from_text<CodexKind>("\"lore\""), CodexKind::Lore);
  auto bad = json::from_text<CodexKind>("\"Lore\"");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().to_string().find("unknown variant `Lore`"), std::string::npos);
  EXPECT_FALSE(json::from_value<CodexKind>(json::Value(3)));
}

TEST(CodexKindJson, SingleKeyObjectWithNullNamesAKindToo) {
  EXPECT_EQ(*json::from_text<CodexKind>(" { \"place\" : null } "), CodexKind::Place);
  EXPECT_EQ(*json::from_value<CodexKind>(*json::parse("{\"note\":null}")), CodexKind::Note);
  EXPECT_EQ(*json::from_text<std::vector<CodexKind>>("[{\"lore\":null},\"character\"]"),
            (std::vector<CodexKind>{CodexKind::Lore, CodexKind::Character}));
  // The object form needs exactly one key, a known name in exact case, and null as its value. Both
  // decoders, from text and from a parsed value, must refuse the same inputs.
  for (const char* bad : {"{}", "{\"place\":1}", "{\"Place\":null}", "{\"place\":null,\"lore\":null}",
                          "{\"place\":\"x\"}", "[\"place\"]", "null"}) {
    EXPECT_FALSE(json::from_text<CodexKind>(bad)) << bad;
    EXPECT_FALSE(json::from_value<CodexKind>(*json::parse(bad))) << bad;
  }
  auto bad = json::from_text<CodexKind>("{\"Place\":null}");
  EXPECT_NE(bad.error().to_string().find("unknown variant `Place`"), std::string::npos) << bad.error().to_string();
  // The plain form keeps its message and position.
  auto wrong = json::from_text<CodexKind>("  5");
  // The two leading spaces count towards the position, which puts the 5 at column 3.
  EXPECT_EQ(wrong.error().to_string(), "invalid type: integer `5`, expected variant identifier at line 1 column 3");
}

}  // namespace
}  // namespace tamsel::codex
