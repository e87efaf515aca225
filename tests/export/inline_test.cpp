// The Markdown read inside a block, shared by the EPUB, DOCX and PDF writers: emphasis
// as styled pieces, "#" headings and scene-break marks.
#include <gtest/gtest.h>

#include "export/internal.h"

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

TEST(InlineEmphasis, PiecesFollowTheEpubRules) {
  struct Case {
    const char* text;
    const char* pieces;
  } cases[] = {
      {"She had **drowned** once", "She had [b:drowned] once"},
      {"the *still* water and _under_", "the [i:still] water and [i:under]"},
      {"**a *b* c**", "[b:a ][bi:b][b: c]"},
      {"*a **b** c*", "[i:a ][bi:b][i: c]"},
      // An italic span that would cross the bold one stays as written.
      {"*a **b* c**", "*a [b:b* c]"},
      {"a snake_case_name", "a snake[i:case]name"},
      {"****", "[i:*]*"},
      {"**unclosed and *one", "[i:*unclosed and ]one"},
      {"**unclosed", "**unclosed"},
      {"no marks at all", "no marks at all"},
      {"x < y & **\"z\"**", "x < y & [b:\"z\"]"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(pieces(c.text), c.pieces) << c.text;
  // The XHTML form nests the elements exactly as the spans nest.
  EXPECT_EQ(emphasis_xhtml("*a **b** c* & <d>"), "<em>a <strong>b</strong> c</em> &amp; &lt;d&gt;");
  EXPECT_EQ(emphasis_xhtml("nul\x01 **b\x02**"), "nul <strong>b</strong>");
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

}  // namespace
}  // namespace tamsel::exporter::detail
