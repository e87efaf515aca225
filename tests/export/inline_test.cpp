// The Markdown read inside a block, shared by the EPUB, DOCX and PDF writers: emphasis
// as styled pieces, "#" headings and scene-break marks.
#include <gtest/gtest.h>

#include <algorithm>

#include "export/markdown.h"

namespace tamsel::exporter::detail {
namespace {

// The pieces written compactly: plain text as it stands, bold in [b:...], italic in
// [i:...], both in [bi:...].
std::string pieces(std::string_view text) {
  std::string out;
  for (const auto& p : emphasis_pieces(text)) {
    if (!p.bold && !p.italic) {
      out += p.text;
      continue;
    }
    out += std::string("[") + (p.bold ? "b" : "") + (p.italic ? "i" : "") + ":" + std::string(p.text) + "]";
  }
  return out;
}

// The pieces written compactly as above, neighbours of one style together, each break
// as "|".
std::string pieces_with_breaks(std::string_view text) {
  std::string out;
  std::string run;
  bool bold = false, italic = false;
  auto flush = [&] {
    if (run.empty()) return;
    if (!bold && !italic) out += run;
    else out += std::string("[") + (bold ? "b" : "") + (italic ? "i" : "") + ":" + run + "]";
    run.clear();
  };
  for (const auto& p : emphasis_pieces(text)) {
    if (p.text == "\n") {
      flush();
      out += "|";
      continue;
    }
    if (p.bold != bold || p.italic != italic) flush();
    bold = p.bold;
    italic = p.italic;
    run += p.text;
  }
  flush();
  return out;
}

// Marks pair as a CommonMark reader pairs them (each expected value is what pandoc's
// commonmark reader makes of the text).
TEST(InlineEmphasis, MarksPairByTheDelimiterRules) {
  struct Case {
    const char* text;
    const char* pieces;
  } cases[] = {
      {"She had **drowned** once", "She had [b:drowned] once"},
      {"the *still* water and _under_", "the [i:still] water and [i:under]"},
      {"**a *b* c**", "[b:a ][bi:b][b: c]"},
      {"*a **b** c*", "[i:a ][bi:b][i: c]"},
      {"***utterly still***", "[bi:utterly still]"},
      {"**x *y* z**", "[b:x ][bi:y][b: z]"},
      {"*x **y** z*", "[i:x ][bi:y][i: z]"},
      {"*foo**bar**baz*", "[i:foo][bi:bar][i:baz]"},
      {"***x**", "*[b:x]"},
      {"*a **b* c**", "[i:a ][i:b][i: c]"},
      {"*(*foo*)*", "[i:(][i:foo][i:)]"},
      {"_a_b_", "[i:a_b]"},
      {"a snake_case_name", "a snake_case_name"},
      {"a ** b ** c and * not *", "a ** b ** c and * not *"},
      {"****", "****"},
      {"**unclosed and *one", "**unclosed and *one"},
      {"**unclosed", "**unclosed"},
      {"«*mot*» and “_word_”", "«[i:mot]» and “[i:word]”"},
      {"no marks at all", "no marks at all"},
      {"x < y & **\"z\"**", "x < y & [b:\"z\"]"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(pieces(c.text), c.pieces) << c.text;
  // The XHTML form nests the elements exactly as the spans nest.
  EXPECT_EQ(emphasis_xhtml("*a **b** c* & <d>"), "<em>a <strong>b</strong> c</em> &amp; &lt;d&gt;");
  EXPECT_EQ(emphasis_xhtml("***utterly still***"), "<em><strong>utterly still</strong></em>");
  EXPECT_EQ(emphasis_xhtml("nul\x01 **b\x02**"), "nul <strong>b</strong>");
}

// A backslash before ASCII punctuation leaves the character alone, never a mark; a line
// feed is a break without the blanks around it.
TEST(InlineEmphasis, EscapesAndLineBreaks) {
  struct Case {
    const char* text;
    const char* pieces;
  } cases[] = {
      {R"(\*not\* \_x\_ \# h \\ \[\])", R"(*not* _x_ # h \ [])"},
      {R"(\**bold**)", "*[i:bold]*"},
      {R"(**a \*b\* c**)", "[b:a *b* c]"},
      {R"(a\b and \é stay)", R"(a\b and \é stay)"},
      {"trailing \\", "trailing \\"},
      {"Line a  \n   Line b\nLine c", "Line a|Line b|Line c"},
      {"*across\nlines*", "[i:across]|[i:lines]"},
      {"hard\\\nbreak", "hard|break"},
  };
  for (const auto& c : cases) EXPECT_EQ(pieces_with_breaks(c.text), c.pieces) << c.text;
  EXPECT_EQ(emphasis_xhtml("one\ntwo \\<b\\>"), "one<br/>two &lt;b&gt;");
  EXPECT_EQ(plain_inline("# \\*x\\* **y**\nz"), "# *x* y z");
}

// A scene-break line inside a block (as a chapter stored with CRLF gives it) is a block
// of its own; the lines around it stay blocks.
TEST(InlineBlocks, SceneBreakLinesSplitABlock) {
  auto blocks = [](std::string_view text) {
    std::vector<std::string> out;
    for_each_block(text, [&](std::string_view b) { out.emplace_back(b); });
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(blocks("Line a\n* * *\nLine b"), (V{"Line a", "* * *", "Line b"}));
  EXPECT_EQ(blocks("Line a\n  ***  \n\nLine b\n---\n# # #\nc\nd"),
            (V{"Line a", "***", "Line b", "---", "# # #", "c\nd"}));
  EXPECT_EQ(blocks("* * *\nLine b"), (V{"* * *", "Line b"}));
  EXPECT_EQ(blocks("*\n*\n*"), (V{"*\n*\n*"}));
  EXPECT_EQ(blocks("a *\n* b"), (V{"a *\n* b"}));
}

// A block is trimmed of every White_Space character at either end, ASCII or not, and only
// of those: a character that merely looks blank, or a broken byte, stays.
TEST(InlineBlocks, TrimmedOfWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view text, block;
  } cases[] = {
      {"plain", "plain"},
      {" \t\r\v\fpadded \t\r\v\f", "padded"},
      {"ends in ideographic space\u3000", "ends in ideographic space"},
      {"\u00A0no-break\u2003 \u3000\t ", "no-break"},
      {"Москва\u2028 \n", "Москва"},
      {"Жизнь", "Жизнь"},
      {"a\x1F", "a\x1F"},              // a control that is not White_Space
      {"zero width\u200B ", "zero width\u200B"},  // nor is U+200B
      {"broken \xE2\x80 ", "broken \xE2\x80"},
      {"\u3000\u3000", ""},
      {" \n ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_block(c.text), c.block) << c.text;
}

TEST(InlineBlocks, DirectionAndLanguage) {
  EXPECT_EQ(first_strong_rtl("«مرحبا» hello"), std::optional<bool>(true));
  EXPECT_EQ(first_strong_rtl("12, \"Hello\" שלום"), std::optional<bool>(false));
  EXPECT_EQ(first_strong_rtl("** 123 **"), std::nullopt);
  for (const char* tag : {"ar", "AR-eg", "he", "fa-IR", "ur", "yi", "az-Arab", "ku_Arab"})
    EXPECT_TRUE(language_is_rtl(tag)) << tag;
  for (const char* tag : {"", "en", "arn", "her", "zh-CN", "hi"}) EXPECT_FALSE(language_is_rtl(tag)) << tag;
}

TEST(InlineBlocks, HeadingsAndSceneBreaks) {
  struct Case {
    const char* block;
    int level;  // 0: not a heading
    const char* text;
  } cases[] = {
      {"# Chapter One", 1, "Chapter One"},     {"### Night", 3, "Night"},
      {"####### Deep", 6, "Deep"},             {"#hashtag", 1, "hashtag"},
      {"# **Bold**", 1, "**Bold**"},           {"# Title\nbody", 1, "Title\nbody"},
      {"#####", 5, ""},                        {"# # #", 0, ""},
      {"###", 0, ""},                          {"Not # a heading", 0, ""},
  };
  for (const auto& c : cases) {
    auto h = heading_block(c.block);
    if (c.level == 0) {
      EXPECT_FALSE(h) << c.block;
      continue;
    }
    ASSERT_TRUE(h) << c.block;
    EXPECT_EQ(h->level, c.level) << c.block;
    EXPECT_EQ(h->text, c.text) << c.block;
  }
  for (const char* mark : {"***", "* * *", "*\n*\n*", "---", "------", "# # #", "###"})
    EXPECT_TRUE(is_scene_break_block(mark)) << mark;
  for (const char* other : {"- - -", "****", "**", "#####", "# Heading", "text"})
    EXPECT_FALSE(is_scene_break_block(other)) << other;
}

// Code spans as a CommonMark reader reads them (each expected value is what pandoc's
// commonmark reader makes of the text): no emphasis or escape inside, one space stripped
// at each end, a run of backticks closed only by a run as long, an unclosed run as text.
TEST(InlineEmphasis, CodeSpans) {
  auto code = [](std::string_view text) {
    std::string out;
    const auto pieces = emphasis_pieces(text);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const auto& p = pieces[i];
      std::string t(p.text);
      // A code span may come in several pieces; none holds a line feed.
      EXPECT_FALSE(p.code && t.find('\n') != std::string::npos) << text;
      while (p.code && i + 1 < pieces.size() && pieces[i + 1].code && pieces[i + 1].italic == p.italic &&
             pieces[i + 1].bold == p.bold)
        t += pieces[++i].text;
      if (p.code) out += "[c" + std::string(p.italic ? "i" : "") + ":" + t + "]";
      else if (p.bold || p.italic) out += std::string("[") + (p.bold ? "b" : "") + (p.italic ? "i" : "") + ":" + t + "]";
      else out += t;
    }
    return out;
  };
  struct Case {
    const char* text;
    const char* pieces;
  } cases[] = {
      {"open `boat_log_final.txt` now", "open [c:boat_log_final.txt] now"},
      {"`*not italic*` but *this*", "[c:*not italic*] but [i:this]"},
      {"``a `b` c``", "[c:a `b` c]"},
      {"` `` `", "[c:``]"},
      {"`  `", "[c:  ]"},
      {"`\\*x\\*`", "[c:\\*x\\*]"},
      {"\\`not code`", "`not code`"},
      {"`unclosed and *em*", "`unclosed and [i:em]"},
      {"```a``", "```a``"},
      {"*a `b*` c*", "[i:a ][ci:b*][i: c]"},
      {"`line\nbreak`", "[c:line break]"},
      {"no code here", "no code here"},
  };
  for (const auto& c : cases) EXPECT_EQ(code(c.text), c.pieces) << c.text;
  EXPECT_EQ(emphasis_xhtml("a `<b> & *c*` d"), "a <code>&lt;b&gt; &amp; *c*</code> d");
  EXPECT_EQ(plain_inline("a `x\ny` b"), "a x y b");
}

}  // namespace
}  // namespace tamsel::exporter::detail
