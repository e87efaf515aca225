/*
 * Pins down, mostly with tables of input and expected output, how a book's HTML becomes Markdown
 * and how that text is then tidied. html_to_markdown, convert_html and clean_markdown are tested
 * apart, while document_to_markdown shows conversion and clean-up working together. The
 * hand-written text scans are compared with regular expressions, which act as their specification,
 * over fixed inputs and seeded random ones. Very large inputs hold the limits on nesting depth and
 * tree memory, and smaller tables cover headings, slugs, links and title pages. The tests share no
 * mutable state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/regex.h"
#include "epub_import/epub_import.h"

namespace tamsel::epub_import {
namespace {

// One row of a clean-up table. The title is what a leading heading is compared with, and the name
// is printed when the row fails.
struct CleanCase {
  std::string name;
  std::string markdown;
  std::string title;
  std::string expected;
};

TEST(CleanMarkdown, EdgeCases) {
  // The scene-break row shows the thresholds: a single star already counts as a break, three
  // dashes do too, but two dashes stay text. In the blank-run row five empty lines shrink to two.
  // The result ends in a line feed even when nothing else is left.
  const std::vector<CleanCase> cases{
      {"heading equal to the title is dropped, leading blanks kept", "\n\n# CHAPTER ONE\n\nText.\n",
       "Chapter One", "\n\nText.\n"},
      {"heading of another text stays", "## Prologue\n\nText\n\n# Chapter 1\n", "Chapter 1",
       "## Prologue\n\nText\n\n# Chapter 1\n"},
      {"only the first non-blank line is tested", "Text\n\n# Chapter 1\n", "Chapter 1",
       "Text\n\n# Chapter 1\n"},
      {"hashes and blanks stripped before comparing", "  ###  The Storm  \nx\n", " the storm ", "x\n"},
      {"case folding is ASCII only", "# ÉTÉ\nx\n", "été", "# ÉTÉ\nx\n"},
      {"scene breaks", "a\n* * *\nb\n***\nc\n*\nd\n---\ne\n- - -\nf\n--\n", "T",
       "a\n***\nb\n***\nc\n***\nd\n***\ne\n***\nf\n--\n"},
      {"blank runs keep two", "a\n\n\n\n\n\nb\n", "T", "a\n\n\nb\n"},
      {"white-space lines are blank", "a\n \t\n  \n   \nb\n", "T", "a\n\n\nb\n"},
      {"trailing blanks removed", "a\n\n\n  \n", "T", "a\n"},
      {"empty result is one line feed", "\n \n", "T", "\n"},
      {"lone backslash lines emptied", "a\n\\\n  \\  \nb\\\n", "T", "a\n\n\nb\\\n"},
      // The converter leaves no markup: what looks like a comment or a tag is the book's text.
      {"comments are text", "a \\<!-- x\ny --> b <!--z-->c\n", "T", "a \\<!-- x\ny --> b <!--z-->c\n"},
      {"tags are text", "<alice> are you there? <b>x</b> <3 <a\n", "T", "<alice> are you there? <b>x</b> <3 <a\n"},
      {"carriage returns before line feeds go", "a\r\n\r\n\r\n\r\nb\r\n", "T", "a\n\n\nb\n"},
      {"a removed first heading leaves the scene break test", "# T\n***\n", "T", "***\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_markdown(c.markdown, c.title), c.expected) << c.name;
}

// The hand-written scans give exactly what their patterns give, on fixed cases and on
// random texts built from the characters that matter to them.
struct Pass {
  const char* name;
  const char* pattern;
  // Passed on to the regex options for the expected side only; the scan gets no such flag and must
  // have the same case behaviour built in.
  bool caseless;
  std::string (*scan)(std::string_view);
};

// Builds the expected result for a scan by deleting each match of the pattern. Both regex steps
// are checked with EXPECT, so a failure is recorded here and the caller still gets a string to
// compare.
std::string replace_with(const char* pattern, bool caseless, std::string_view text) {
  regex::Options o;
  o.case_insensitive = caseless;
  auto re = regex::Regex::compile(pattern, o);
  EXPECT_TRUE(re.has_value());
  auto r = re->replace_all(text, "", false);
  EXPECT_TRUE(r.has_value());
  // A failed replacement yields an empty string, which keeps the caller's comparison running after
  // the failure above has been recorded.
  return r ? r->text : std::string();
}

// Covers more than its name says: the test that calls it expects script, style, nav and head
// elements all to be gone.
std::string remove_script(std::string_view s) { return remove_elements(s); }

// The converter escapes the marks of a scene-break paragraph; the clean-up still reads
// the line as the scene break, while an escaped backslash or other text keeps the line.
TEST(CleanMarkdown, EscapedSceneBreaks) {
  // Each row is a line and what it becomes between blank lines. Three escaped dashes turn into a
  // break but two do not, the same threshold as for unescaped marks. In the row with two
  // backslashes and a star, the first backslash escapes the second, so the line holds a real
  // backslash and is kept.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"\\* \\* \\*", "***\n"},
      {"  \\*\\*\\*  ", "***\n"},
      {"\\*", "***\n"},
      {"\\- - -", "***\n"},
      {"\\-\\-\\-", "***\n"},
      {"\\-\\-", "\\-\\-\n"},
      {"\\\\*", "\\\\*\n"},
      {"\\* a \\*", "\\* a \\*\n"},
  };
  for (const auto& [line, body] : cases) EXPECT_EQ(clean_markdown("x\n\n" + line + "\n", "T"), "x\n\n" + body) << line;
  // Runs conversion and clean-up together: the converter's escaped marks must still be recognised
  // by the later step, or these paragraphs would come out as literal stars and dashes.
  EXPECT_EQ(document_to_markdown("<p>a</p><p>* * *</p><p>- - -</p><p>*</p><p>b</p>", "T"),
            "a\n\n***\n\n***\n\n***\n\nb\n");
}

TEST(TextPasses, MatchTheirPatterns) {
  // Both patterns also swallow one backslash directly before the match, so two backslashes before
  // a comment leave one behind. The comment pattern is lazy and ends at the first closing mark,
  // even where a second opening mark lies inside. A tag name must be followed by white space, a
  // slash, a backslash or the closing bracket, so ab-c is no tag.
  const std::vector<Pass> passes{
      {"comments", "(?s)\\\\?<!--.*?-->", false, &remove_comments},
      {"tags", "\\\\?</?[a-zA-Z][a-zA-Z0-9]*(?:\\s[^>]*?)?/?\\\\?>", false, &remove_tags},
  };
  // The first row checks that the two dashes of a comment's opening cannot also serve as its end.
  // The rows with Unicode spaces test which characters count as white space after a tag name; the
  // regex engine supplies that answer, not this table. In the row with a quoted closing bracket
  // the tag ends at that bracket, since the pattern knows nothing of quotes.
  const std::vector<std::string> fixed{
      "<!-->x-->", "\\<!--a-->b", "\\\\<!--a-->", "<!--a<!--b-->c-->", "<!-- never closed",
      "<a x", "<a\u00a0x>", "<a\u2028x>", "<a\u0085x>", "<a\u3000x>", "<a\u180ex>", "<a\u200bx>",
      "<a/\\>", "<a\\>", "<a/>", "<a//>", "<a\\\\>", "</b2>", "<2a>", "\\</a \\> x>", "<a x <b>",
      "<<a>>", "\\\\<a>", "<a\tb=\">\">", "<ab-c>", "<a\x0b>",
  };
  // The seed is fixed and the values are reduced with a plain modulus. The standard fixes this
  // generator's output but not that of its distributions, so a failing input comes back on every
  // run.
  std::mt19937 rng(7);
  // Whole comment marks are listed beside their single characters because random single characters
  // would rarely line up into a complete comment.
  const std::vector<std::string> atoms{"<", ">", "/", "\\", "a", "B", "1", " ", "\t", "\n", "-",
                                       "!", "<!--", "-->", "x", "\u00a0", "\u2029", "é"};
  std::vector<std::string> inputs = fixed;
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    // Lengths run from 0 to 23 atoms, so empty inputs are tested as well.
    int len = static_cast<int>(rng() % 24);
    for (int k = 0; k < len; ++k) s += atoms[rng() % atoms.size()];
    inputs.push_back(s);
  }
  // ASSERT stops at the first mismatch and prints the pass and the input, instead of reporting
  // thousands of related failures.
  for (const Pass& p : passes)
    for (const std::string& in : inputs)
      ASSERT_EQ(p.scan(in), replace_with(p.pattern, p.caseless, in)) << p.name << ": " << in;
}

TEST(TextPasses, ElementRemovalMatchesItsPatterns) {
  // The near misses matter here: header begins with head, navx begins with nav, and the long s is
  // a case variant of s in Unicode folding but not in ASCII.
  const std::vector<std::string> atoms{"<script>", "</script>", "<SCRIPT a='>'>", "</ScRiPt>",
                                       "<style>", "</style>", "<nav>", "</nav>", "<navx>",
                                       "<head>", "<header>", "</head>", "</header>", "<ſcript>",
                                       "</ſtyle>", "x", " ", "\n", ">", "<", "</"};
  std::mt19937 rng(11);
  // The name is matched as a prefix, so a header start tag opens a head element and the first
  // input leaves just b. The end tag must be exact: a blank before its bracket does not close the
  // script, so the second input leaves just c. Nesting is not tracked, so the nav input keeps its
  // last c and the final end tag.
  std::vector<std::string> inputs{"<header>a</head>b", "<script>a</script >b</script>c",
                                  "<nav>a<nav>b</nav>c</nav>", "<scriptx y>z</script>"};
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    int len = static_cast<int>(rng() % 14);
    for (int k = 0; k < len; ++k) s += atoms[rng() % atoms.size()];
    inputs.push_back(s);
  }
  for (const std::string& in : inputs) {
    std::string expected = in;
    // The order is part of the rule, since each name works on what the last one left. Take a nav
    // holding a script whose content is a nav end tag: removing the script first hides that end
    // tag, and the nav then goes as a whole. With nav first, the removal would stop inside the
    // script.
    for (const char* name : {"script", "style", "nav", "head"})
      expected = replace_with(("(?is)<" + std::string(name) + "[^>]*>.*?</" + name + ">").c_str(),
                              false, expected);
    // Case folding comes from the flags inside each pattern, which is why the caseless argument
    // above is false.
    ASSERT_EQ(remove_script(in), expected) << in;
  }
}

TEST(TextPasses, FirstHeadingMatchesItsPattern) {
  // Levels one to three qualify and h4 is passed over. The start tag is matched loosely, so h10
  // counts as h1, and the end tag may have another level. An empty first heading ends the search
  // with no title instead of falling through to the next one. Inner tags go and blanks collapse,
  // but entities stay encoded.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"<h1> The <em>Storm</em> </h1>", "The Storm"},
      {"<h2>Pride &amp; Prejudice</h2>", "Pride &amp; Prejudice"},
      {"<H3 class='x'>\nA\nB</h1>", "A B"},
      {"<h4>no</h4><h2>yes</H2>", "yes"},
      {"<h1>   </h1><h2>later</h2>", std::nullopt},
      {"<h1>open only", std::nullopt},
      {"<h1 never closed", std::nullopt},
      {"<h1>a <b unfinished</h1>", "a <b unfinished"},
      {"<h10>x</h1>", "x"},
  };
  for (const auto& [html, want] : cases) EXPECT_EQ(first_heading_title(html), want) << html;
}

struct HtmlCase {
  std::string name;
  std::string html;
  std::string markdown;
};

TEST(HtmlToMarkdown, Blocks) {
  // A rule comes out as spaced stars here; turning it into the plain form is left to the clean-up.
  // Characters that could open a heading, quote, list or fence are escaped after each line break
  // as well as at the start of a paragraph, because Markdown reads every line afresh. Decoded
  // entities that look like tags survive, while the same marks in a textarea, which a parser keeps
  // as raw text, are removed.
  const std::vector<HtmlCase> cases{
      {"headings", "<h1>One</h1><h2>Two</h2><h6>Six</h6>", "# One\n\n## Two\n\n###### Six\n"},
      {"paragraphs with collapsed blanks", "<p> a \n  b </p>\n<p>c</p>", "a b\n\nc\n"},
      {"rule", "<p>a</p><hr/><p>b</p>", "a\n\n* * *\n\nb\n"},
      {"line break", "<p>a<br/>b<br></p>", "a\nb\n"},
      {"two line breaks end the paragraph", "<p>a<br/><br/>b<br/> <br/>c</p>", "a\n\nb\n\nc\n"},
      {"line break in a heading is a space", "<h2>a<br/>b</h2>", "## a b\n"},
      {"each line's start escaped", "<p>a<br/># b<br/>&gt; c<br/>- d<br/>+ e<br/>2) f<br/>===<br/>~~~</p>",
       "a\n\\# b\n\\> c\n\\- d\n\\+ e\n2\\) f\n\\===\n\\~~~\n"},
      {"line breaks in a quote", "<blockquote><p>a<br/>b</p></blockquote>", "> a\n> b\n"},
      {"ruby keeps its base text", "<p><ruby>昨夕<rp>(</rp><rt>ゆうべ</rt><rp>)</rp></ruby>は<ruby><rb>漢</rb><rt>かん</rt></ruby></p>",
       "昨夕は漢\n"},
      {"an image's alternative text stays", "<p>See<img src=\"m.png\" alt=\" the map \"/>here.</p><p><img src=\"x.png\"/></p>",
       "See the map here.\n"},
      {"footnote markers stand apart", "<p>word<a href=\"#n1\" epub:type=\"noteref\">1</a>next "
       "word<sup><a href=\"n.html#2\">2</a></sup>, and<a class=\"footnote-ref\" href=\"#3\"><sup>3</sup></a>.</p>",
       "word 1 next word 2, and 3.\n"},
      {"quoted markup stays text", "<p>&lt;alice&gt; and &lt;b&gt;bold&lt;/b&gt; &lt;!-- c --&gt;</p>",
       "<alice> and <b>bold</b> <!-- c -->\n"},
      {"markup the parser kept as raw text goes", "<p>a</p><textarea>b <b>c</b> <!-- d --></textarea>",
       "a\n\nb c\n"},
      {"emphasis", "<p>a <em>b</em> <strong>c d</strong> <i> e </i>f</p>", "a *b* **c d** *e* f\n"},
      {"empty emphasis vanishes", "<p>a<em> </em>b</p>", "a b\n"},
      {"markdown characters escaped", "<p>2*3_4 \\ `x`</p><p># not</p><p>- no</p><p>1. no</p>",
       "2\\*3\\_4 \\\\ \\`x\\`\n\n\\# not\n\n\\- no\n\n1\\. no\n"},
      {"lists", "<ul><li>a</li><li>b<ol><li>c</li><li>d</li></ol></li></ul>",
       "- a\n- b\n  1. c\n  2. d\n"},
      {"quote", "<blockquote><p>a</p><p>b</p></blockquote>", "> a\n>\n> b\n"},
      {"pre keeps text", "<pre>a  *b*\n  c</pre>", "```\na  *b*\n  c\n```\n"},
      {"script, style and head skipped", "<head><title>T</title></head><script>x</script><p>y</p>",
       "y\n"},
      {"entities decoded", "<p>&lt;a x &amp; &eacute;</p>", "<a x & é\n"},
      {"divs and sections", "<section><div>a</div><div>b</div></section>", "a\n\nb\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_markdown(c.html), c.markdown) << c.name;
}

// Wraps the inner text in depth copies of one element, all properly closed, so the nesting depth
// equals the depth asked for.
std::string nested(const std::string& tag, std::size_t depth, const std::string& inner = "x") {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += "<" + tag + ">";
  s += inner;
  for (std::size_t i = 0; i < depth; ++i) s += "</" + tag + ">";
  return s;
}

// A document cut at the fragment targets of its navigation: at elements with the id, or
// links with the name, in document order whatever the order of the ids asked for.
TEST(HtmlToMarkdown, CutsAtFragmentTargets) {
  const std::string html =
      "<h1>Front</h1><p>intro</p><section id=\"b\"><h2>B</h2><p>b text <span id=\"mid\">mid</span> more</p>"
      "</section><p><a name=\"a\"></a>a text</p><blockquote><p>q</p><p id=\"q2\">r</p></blockquote>";
  // The position in this list is what a piece reports as its target: a is 0, b is 1, mid is 3 and
  // q2 is 5. The second b adds no piece and the unknown id adds none either.
  auto doc = convert_html(html, {"a", "b", "unknown", "mid", "b", "q2"});
  ASSERT_TRUE(doc.has_value());
  std::vector<std::pair<std::size_t, std::string>> got;
  // Flattened to pairs so that one comparison checks the order, the targets and the text together.
  for (const auto& p : doc->pieces) got.emplace_back(p.target, p.markdown);
  EXPECT_EQ(got, (std::vector<std::pair<std::size_t, std::string>>{
                     {kNoTarget, "# Front\n\nintro\n"},
                     {1, "## B\n\nb text\n"},
                     {3, "mid more\n"},
                     {0, "a text\n"},
                     // A cut inside a quote starts the piece that the whole quote goes to.
                     {5, "> q\n>\n> r\n"},
                 }));
  auto whole = convert_html(html, {});
  ASSERT_TRUE(whole.has_value());
  // Must stop the test on a mismatch, because the next line indexes the first piece.
  ASSERT_EQ(whole->pieces.size(), 1u);
  EXPECT_EQ(whole->pieces[0].markdown, html_to_markdown(html));
  // A target at the very start still leaves an empty piece before it. A caller can therefore take
  // the first piece as the text before any target.
  auto first = convert_html("<p id=\"x\">all</p>", {"x"});
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->pieces.size(), 2u);
  EXPECT_EQ(first->pieces[0].markdown, "");
  EXPECT_EQ(first->pieces[1].markdown, "all\n");
}

TEST(HtmlToMarkdown, NestingLimit) {
  // The limit is inclusive: 1024 levels convert and 1025 are refused.
  EXPECT_EQ(html_nesting_depth(nested("div", 1024)), 1024u);
  EXPECT_TRUE(html_to_markdown(nested("div", 1024)).has_value());
  EXPECT_FALSE(html_to_markdown(nested("div", 1025)).has_value());
  // Not counted: void, self-closed and optional-end elements, script content, comments.
  std::string flat;
  // The closing bracket inside the quoted attribute must not end the img tag, or the rest of the
  // tag would be read as text.
  for (int i = 0; i < 5000; ++i) flat += "<p><li><br><img src='a>b'/><x/><td>";
  flat += "<script>" + nested("div", 2000) + "</script><!--" + nested("div", 2000) + "-->";
  EXPECT_EQ(html_nesting_depth(flat), 0u);
  // A stray end tag closes nothing.
  std::string stray;
  for (int i = 0; i < 3000; ++i) stray += "<div></span>";
  EXPECT_EQ(html_nesting_depth(stray), 3000u);
  // The result is the greatest depth reached, not the depth at the end. Here div, span and b make
  // 3, the div's end tag closes all three, and the later i only reaches 1.
  EXPECT_EQ(html_nesting_depth("<div><span><b></div>x<i>"), 3u);
}

TEST(HtmlToMarkdown, HostileDocumentsEndQuickly) {
  // One million nested spans would overflow the stack when the tree is freed.
  EXPECT_FALSE(document_to_markdown(nested("span", 1'000'000), "T").has_value());
  EXPECT_FALSE(document_to_markdown(nested("div", 200'000), "T").has_value());
  std::string lt;
  // Each decoded piece looks like the start of a tag that never closes. A scan that searched from
  // each one to the end of the text would take quadratic time. Each piece counts as two words,
  // hence 600,000.
  for (int i = 0; i < 300'000; ++i) lt += "&lt;a x ";
  auto body = document_to_markdown("<p>" + lt + "</p>", "T");
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(count_words(*body), 600'000u);
  std::string openings;
  // Opens scripts, headings and comments without ever closing them, so a search for any of their
  // ends finds nothing. The document must still convert.
  for (int i = 0; i < 200'000; ++i) openings += "<script><h1><!--&lt;!--";
  EXPECT_TRUE(document_to_markdown(openings, "T").has_value());
  // A paragraph of many short lines, and a document cut at many targets.
  std::string lines = "<p>";
  // Each line needs its hash escaped. The expected count is one word per line, so the escaped hash
  // is not counted as a word.
  for (int i = 0; i < 300'000; ++i) lines += "# a<br/>";
  auto poem = document_to_markdown(lines + "</p>", "T");
  ASSERT_TRUE(poem.has_value());
  EXPECT_EQ(count_words(*poem), 300'000u);
  std::string sections;
  std::vector<std::string> ids;
  for (int i = 0; i < 100'000; ++i) {
    ids.push_back("s" + std::to_string(i));
    sections += "<p id=\"" + ids.back() + "\">x</p>";
  }
  auto cut = convert_html(sections, ids);
  ASSERT_TRUE(cut.has_value());
  // One piece for each of the 100,000 ids, plus the empty one before the first target.
  EXPECT_EQ(cut->pieces.size(), 100'001u);
}

// The parser's memory for one document is bounded: a flat run of tiny elements (and
// formatting elements re-opened in every paragraph) makes the document unreadable once
// its tree passes the budget, and the same document fits a larger one.
TEST(HtmlToMarkdown, TreeMemoryBudget) {
  std::string flat;
  for (int i = 0; i < 20'000; ++i) flat += "<p>w</p>";
  // Refused by its start tags before parsing, and by what the parser took.
  EXPECT_FALSE(html_to_markdown(flat, 1024, std::size_t{1} << 20).has_value());
  EXPECT_FALSE(html_to_markdown(flat, 1024, std::size_t{4} << 20).has_value());
  auto fits = html_to_markdown(flat, 1024, std::size_t{64} << 20);
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ(count_words(*fits), 20'000u);

  std::string reopened = "<div>";
  // The ids differ because the HTML standard re-opens at most three identical formatting elements.
  // With 400 distinct ones left open by the div, the parser must rebuild all of them in each later
  // paragraph, about 8 million elements from a small source. The written nesting is only 401 deep,
  // so the depth limit does not refuse this document; the budget must.
  for (int i = 0; i < 400; ++i) reopened += "<b id=b" + std::to_string(i) + ">";
  reopened += "</div>";
  for (int i = 0; i < 20'000; ++i) reopened += "<p>w</p>";
  EXPECT_FALSE(html_to_markdown(reopened, 1024, std::size_t{16} << 20).has_value());
}

TEST(ImportSlug, Table) {
  // Letters are lower-cased, a run of other characters between words becomes one hyphen, and none
  // is left at either end. Accented letters are not transliterated. A title with nothing usable
  // falls back to chapter, so a slug is never empty in these rows.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Chapter One", "chapter-one"}, {"  The -- Storm!  ", "the-storm"}, {"¿Qué?", "qu"},
      {"!!!", "chapter"},             {"", "chapter"},                    {"a_b-c", "a-b-c"},
      {"ÀB9", "b9"},                  {"Dune", "dune"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(import_slug(in), out) << in;
  std::string long_title;
  for (int i = 0; i < 40; ++i) long_title += "word ";
  // Forty words of four letters and 39 hyphens make 199 characters.
  std::string slug = import_slug(long_title);  // "word-" repeated: cut at 200, no "-" at the end
  EXPECT_EQ(slug.size(), 199u);
  EXPECT_FALSE(slug.ends_with('-'));
}

TEST(ResolveHref, Table) {
  // Each row is a base directory, a link and the path expected inside the archive. Percent escapes
  // are decoded before dot segments are resolved, so an encoded parent step counts like a plain
  // one. From OEBPS the first step up reaches the root and the second has nowhere to go, which
  // gives no path. A malformed escape stays as written, and a leading slash starts from the root,
  // ignoring the base.
  const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> cases{
      {"OEBPS", "text/ch.xhtml", "OEBPS/text/ch.xhtml"},
      {"OEBPS/nav", "../a/ch.xhtml#x", "OEBPS/a/ch.xhtml"},
      {"", "./a/./b.xhtml", "a/b.xhtml"},
      {"OEBPS", "ch%201.xhtml", "OEBPS/ch 1.xhtml"},
      {"OEBPS", "ch%2x.xhtml", "OEBPS/ch%2x.xhtml"},
      {"OEBPS", "../../etc/passwd", std::nullopt},
      {"OEBPS", "%2e%2e/%2e%2e/x", std::nullopt},
      {"OEBPS", "/abs/x.xhtml", "abs/x.xhtml"},
      {"OEBPS", "text\\ch.xhtml", "OEBPS/text\\ch.xhtml"},
      {"OEBPS", "#only", std::nullopt},
  };
  for (const auto& [base, href, want] : cases) EXPECT_EQ(resolve_href(base, href), want) << href;
  EXPECT_EQ(strip_fragment("a.xhtml#b#c"), "a.xhtml");
  EXPECT_EQ(strip_fragment("a.xhtml"), "a.xhtml");
}

}  // namespace
}  // namespace tamsel::epub_import

namespace tamsel::epub_import {
namespace {

// What the writers would read as markup is escaped, inline code is a code span, the look a
// style gives is kept as emphasis, and a line number keeps apart from the verse.
TEST(HtmlToMarkdown, TextKeepsItsMeaning) {
  StyleRules rules;
  // The sheet mixes rules that must count with ones that must not. Lists of selectors, a numeric
  // weight, an important mark and rules inside a media block are honoured. The descendant selector
  // for deep is passed over, so that text stays plain.
  rules.add_css("/* the book's sheet */ .it, span.em2 { font-style: italic } .heavy { font-weight: 700 !important }\n"
                "@media screen { .scr { font-weight: bold } } @font-face { font-family: x; font-style: italic }\n"
                "p .deep { font-style: italic } .ln { float: right } cite { font-style: oblique }\n"
                "h2, .drop { font-weight: bold; float: left }");
  // A code span's fence must be longer than any run of backticks inside it, so one inner backtick
  // needs two outside, and a block containing three needs four. Content that starts or ends with a
  // backtick also gets a blank on each side. The sheet has no rule for linenum, so that number
  // must be set apart without help from a float, whereas the floated drop cap must stay joined to
  // its word.
  const std::vector<HtmlCase> cases{
      {"a link's brackets", "<p>c[[3]].c[[5]] and [[[x]]] but [one] [two]</p>",
       "c\\[\\[3]].c\\[\\[5]] and \\[\\[\\[x]]] but [one] [two]\n"},
      {"inline code", "<p>run <code>ls *.md</code> or <kbd>a`b</kbd> or <code>`x`</code>, <code> </code>end</p>",
       "run `ls *.md` or ``a`b`` or `` `x` ``, end\n"},
      {"code in pre is the block's", "<pre><code>a ```b\n```\n</code></pre>", "````\na ```b\n```\n````\n"},
      {"style attribute", "<p>a <span style=\"font-style: italic\">b</span> <span style=\"FONT-WEIGHT:bold\">c</span> "
                          "<span style=\"font: italic bold 1em serif\">d</span></p>",
       "a *b* **c** ***d***\n"},
      {"classes of the sheet", "<p><span class=\"it\">a</span> <span class=\"em2\">b</span> <b class=\"heavy\">c</b> "
                               "<span class=\"scr\">d</span> <cite>e</cite></p>",
       "*a* *b* **c** **d** *e*\n"},
      {"selectors the reading passes over", "<p><span class=\"deep\">a</span> <em class=\"em2\">b</em> "
                                            "<i class=\"x\">c</i></p>",
       "a *b* *c*\n"},
      {"emphasis in emphasis opens once", "<p><span class=\"it\">a <em>b</em> c</span></p>", "*a b c*\n"},
      {"emphasis of a block in each paragraph", "<div class=\"it\"><p>a</p><p>b</p></div>", "*a*\n\n*b*\n"},
      {"bold ending inside italic", "<p><b>a <i>b</b> c</i></p>", "**a *b*** *c*\n"},
      {"a heading keeps its own look", "<h2 class=\"heavy\">Title</h2>", "## Title\n"},
      {"line numbers stand apart", "<p>Sing, goddess<span class=\"ln\">5</span><br/>the wrath"
                                   "<span class=\"linenum\">10</span></p>",
       "Sing, goddess 5\nthe wrath 10\n"},
      {"a floated drop cap stays in its word", "<p><span class=\"drop\">T</span>he sea</p>", "**T**he sea\n"},
  };
  for (const auto& c : cases) {
    // The rules are passed by pointer, which means the arguments before it, including the depth
    // limit and the budget, have to be spelled out.
    auto doc = convert_html(c.html, {}, 1024, std::size_t{64} << 20, &rules);
    ASSERT_TRUE(doc.has_value()) << c.name;
    EXPECT_EQ(doc->pieces.front().markdown, c.markdown) << c.name;
  }
}

TEST(CleanMarkdown, ParagraphsOfAMarkAloneAreSceneBreaks) {
  // The escaped bytes are the UTF-8 form of the asterism, U+2042. Unlike a line of stars, which is
  // a break even between two lines of text, a hash or an asterism must have blank lines around it
  // to count.
  const std::vector<CleanCase> cases{
      {"asterism", "a\n\n\xE2\x81\x82\n\nb\n", "T", "a\n\n***\n\nb\n"},
      {"a hash, escaped as the converter writes it", "a\n\n\\#\n\nb\n\n\\# # #\n", "T", "a\n\n***\n\nb\n\n***\n"},
      {"stars", "a\n\n\\*\\*\\*\n\n\\* \\* \\*\n", "T", "a\n\n***\n\n***\n"},
      {"a hash or asterism inside a paragraph stays", "a\n\\#\n\xE2\x81\x82\nb\n", "T", "a\n\\#\n\xE2\x81\x82\nb\n"},
      {"a heading stays", "a\n\n# One\n", "T", "a\n\n# One\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_markdown(c.markdown, c.title), c.expected) << c.name;
}

TEST(ShiftHeadings, NoneAboveTheTitleNorSkippingALevel) {
  // A heading's new level follows its place in the outline, starting at two. In the second row
  // levels 3, 5, 6, 4, 3 become 2, 3, 4, 3, 2: D is deeper than A but not than B, so it lands
  // beside B. Results stop at six, so the fifth and sixth levels of the fourth row merge. Lines in
  // a code fence are left alone and do not affect later headings.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"# A\n\ntext\n\n## B\n", "## A\n\ntext\n\n### B\n"},
      {"### A\n\n##### B\n\n###### C\n\n#### D\n\n### E\n", "## A\n\n### B\n\n#### C\n\n### D\n\n## E\n"},
      {"#### A\n\n# B\n\n## C\n", "## A\n\n## B\n\n### C\n"},
      {"# 1\n## 2\n### 3\n#### 4\n##### 5\n###### 6\n", "## 1\n### 2\n#### 3\n##### 4\n###### 5\n###### 6\n"},
      {"> # Quoted\n\n- #### In a list\n", "> ## Quoted\n\n- ### In a list\n"},
      {"```\n# a comment in code\n```\n\n#### After\n", "```\n# a comment in code\n```\n\n## After\n"},
      {"\\# not a heading\n#hashtag\n", "\\# not a heading\n#hashtag\n"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(shift_headings(in), want) << in;
}

TEST(TitlePage, TheTitleTheAuthorAndAtMostFiveOtherWords) {
  const std::string title = "The Old Man and the Sea";
  const std::string author = "Ernest Hemingway";
  // The title and author are matched without regard to case or punctuation. Here "by" is the only
  // other word, while the sentence in the rejected row adds far more than five.
  EXPECT_TRUE(is_title_page("# The Old Man and the Sea\n\nby Ernest Hemingway\n", title, author));
  EXPECT_TRUE(is_title_page("# Title Page\n\nTHE OLD MAN AND THE SEA. Ernest Hemingway. A Novel, Scribner 1952\n",
                            title, author));
  EXPECT_FALSE(is_title_page("# The Old Man and the Sea\n\nHe was an old man who fished alone\n", title, author));
  // A lone line feed is what the clean-up returns for an empty text, so an empty page counts as a
  // title page.
  EXPECT_TRUE(is_title_page("\n", title, author));
}

}  // namespace
}  // namespace tamsel::epub_import
