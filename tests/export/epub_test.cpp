// The EPUB book: block rendering, pages, the archive's entries and their order, the
// metadata and table of contents, and epubcheck's verdict on a set of awkward books.
#include <gtest/gtest.h>
#include <zip.h>

#include "export/export.h"
#include "export/helpers.h"

namespace tamsel::exporter {
namespace {

namespace stdfs = std::filesystem;
using testing::put;
using testing::quote;
using testing::run;
using testing::slurp;
using testing::TempDir;

TEST(EpubBlocks, Table) {
  struct Case {
    std::string text, lines;
  } cases[] = {
      {"***", "<p class=\"scene-break\">* * *</p>\n"},
      {"* * *", "<p class=\"scene-break\">* * *</p>\n"},
      {"*  *  *", "<p class=\"scene-break\">* * *</p>\n"},
      {"*\n*\n*", "<p class=\"scene-break\">* * *</p>\n"},
      {"---", "<p class=\"scene-break\">* * *</p>\n"},
      {"------", "<p class=\"scene-break\">* * *</p>\n"},
      {"# # #", "<p class=\"scene-break\">* * *</p>\n"},
      {"- - -", "<p>- - -</p>\n"},
      {"****", "<p>****</p>\n"},
      {"### Night", "<h3>Night</h3>\n"},
      {"####### Deep", "<h6>Deep</h6>\n"},
      {"#hashtag", "<h1>hashtag</h1>\n"},
      {"# **Bold** \\#1", "<h1>**Bold** #1</h1>\n"},
      {"# Title\nbody text", "<h1>Title\nbody text</h1>\n"},
      {"# <T&>", "<h1>&lt;T&amp;&gt;</h1>\n"},
      {"Some **bold** and *soft* and _under_ text",
       "<p>Some <strong>bold</strong> and <em>soft</em> and <em>under</em> text</p>\n"},
      {"a snake_case_name", "<p>a snake_case_name</p>\n"},
      {"x < y & \"z\" 'q'", "<p>x &lt; y &amp; &quot;z&quot; 'q'</p>\n"},
      {"**a *b* c**", "<p><strong>a <em>b</em> c</strong></p>\n"},
      {"***utterly still***", "<p><em><strong>utterly still</strong></em></p>\n"},
      {"*x **y** z*", "<p><em>x <strong>y</strong> z</em></p>\n"},
      // Marks pair as a CommonMark reader pairs them.
      {"*a **b* c**", "<p><em>a <em><em>b</em> c</em></em></p>\n"},
      {"**a _b** c_", "<p><strong>a _b</strong> c_</p>\n"},
      {"*x* and *a **b* c**", "<p><em>x</em> and <em>a <em><em>b</em> c</em></em></p>\n"},
      // Escaped characters print alone; a line feed is a line break.
      {"\\*not\\* \\_x\\_ \\# h", "<p>*not* _x_ # h</p>\n"},
      {"\\# not a heading", "<p># not a heading</p>\n"},
      {"one\ntwo  \n  three", "<p>one<br/>two<br/>three</p>\n"},
      {"one\r\ntwo\r\n\r\nthree", "<p>one<br/>two</p>\n<p>three</p>\n"},
      {"Line a\r\n* * *\r\nLine b", "<p>Line a</p>\n<p class=\"scene-break\">* * *</p>\n<p>Line b</p>\n"},
      {"first\n\n\nsecond", "<p>first</p>\n<p>second</p>\n"},
      {"  \n\n \t \n\n", ""},
      {"", ""},
      {"bell\x07 nul\x01 vt\x0b ff\x0c end", "<p>bell nul vt ff end</p>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_epub_blocks(c.text), c.lines) << c.text;
}

// Quotations, code and lists as CommonMark reads them, and the line breaks of verse.
TEST(EpubBlocks, QuotationsCodeAndLists) {
  struct Case {
    std::string text, lines;
  } cases[] = {
      // A letter of two paragraphs in a quotation; a lazy line goes on its paragraph.
      {"> Dear Anna,\n>\n> I write again.\n> Yours, M.",
       "<blockquote>\n<p>Dear Anna,</p>\n<p>I write again.<br/>Yours, M.</p>\n</blockquote>\n"},
      {">Frisch weht der Wind\nder Heimat zu", "<blockquote>\n<p>Frisch weht der Wind<br/>der Heimat zu</p>\n</blockquote>\n"},
      {"> > inner\n\nout", "<blockquote>\n<blockquote>\n<p>inner</p>\n</blockquote>\n</blockquote>\n<p>out</p>\n"},
      {"> - a\n> - b\n>\n> after",
       "<blockquote>\n<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n<p>after</p>\n</blockquote>\n"},
      // Fenced code keeps its blank lines, leading spaces and marks; the fence's indent goes.
      {"```c\nint main() {\n\n    return *p < 0;\n}\n```\nAfter.",
       "<pre><code>int main() {\n\n    return *p &lt; 0;\n}</code></pre>\n<p>After.</p>\n"},
      {"  ~~~\n    a *b*\n  c\n  ~~~~", "<pre><code>  a *b*\nc</code></pre>\n"},
      {"```\nnever closed\n\n> kept", "<pre><code>never closed\n\n&gt; kept</code></pre>\n"},
      // Indented code, blank lines inside kept and after it dropped; a paragraph's indented
      // line is no code.
      {"Text.\n\n    log 1\n\n      log 2\n\n\nAfter.", "<p>Text.</p>\n<pre><code>log 1\n\n  log 2</code></pre>\n<p>After.</p>\n"},
      {"Text\n    still text", "<p>Text<br/>still text</p>\n"},
      {"\tTabbed code", "<pre><code>Tabbed code</code></pre>\n"},
      // Lists: nested, numbered from 3, with ")" marks, loose, with two paragraphs.
      {"- one\n- two\n  - two a\n  - two b\n- three",
       "<ul>\n<li>one</li>\n<li>\n<p>two</p>\n<ul>\n<li>two a</li>\n<li>two b</li>\n</ul>\n</li>\n<li>three</li>\n</ul>\n"},
      // EPUB 2's XHTML has no start attribute: the list's counter begins one before it.
      {"3. three\n4. four", "<ol style=\"counter-reset: list-item 2\">\n<li>three</li>\n<li>four</li>\n</ol>\n"},
      {"0. zero", "<ol style=\"counter-reset: list-item -1\">\n<li>zero</li>\n</ol>\n"},
      {"1) a\n2) *b*", "<ol>\n<li>a</li>\n<li><em>b</em></li>\n</ol>\n"},
      {"* a\n\n* b\n\nAfter", "<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n<p>After</p>\n"},
      {"1. first\n\n   second\n2. next",
       "<ol>\n<li>\n<p>first</p>\n<p>second</p>\n</li>\n<li>next</li>\n</ol>\n"},
      {"- a\n+ b", "<ul>\n<li>a</li>\n</ul>\n<ul>\n<li>b</li>\n</ul>\n"},
      {"-\n  late", "<ul>\n<li>late</li>\n</ul>\n"},
      // Hard line breaks of verse: two spaces or a backslash at the line's end.
      {"Roses are red,  \nviolets blue,\\\nsugar is sweet", "<p>Roses are red,<br/>violets blue,<br/>sugar is sweet</p>\n"},
      // Prose that only looks like a list stays prose.
      {"He came in\n1984. It rained.", "<p>He came in<br/>1984. It rained.</p>\n"},
      {"-1 degrees and *soft* rain", "<p>-1 degrees and <em>soft</em> rain</p>\n"},
      {"\\- not a list", "<p>- not a list</p>\n"},
      {"Line a\n- - -\nLine b", "<p>Line a<br/>- - -<br/>Line b</p>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_epub_blocks(c.text), c.lines) << c.text;
  // Containers nest 64 deep at most: a line of a hundred thousand marks is read, the rest as text.
  for (const std::string mark : {">", "1. ", "- "}) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += mark;
    const std::string page = render_epub_blocks(deep + "x");
    const std::string open = mark == ">" ? "<blockquote>" : "<li>";
    std::size_t opened = 0;
    for (std::size_t at = 0; (at = page.find(open, at)) != std::string::npos; ++at) ++opened;
    EXPECT_EQ(opened, 64u) << mark;
  }
  // No mark of the Markdown is printed.
  const std::string all = render_epub_blocks(testing::kStructureText);
  for (const char* mark : {"&gt;", "```", "- ", "3.", "\\"}) EXPECT_EQ(all.find(mark), std::string::npos) << mark << "\n" << all;
}

// The entries of an archive in order, with their data and compression.
struct Entry {
  std::string name, data;
  bool stored;
};
std::vector<Entry> entries(const std::string& bytes) {
  std::vector<Entry> out;
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, i, 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, i, 0);
    zip_fread(f, data.data(), data.size());
    zip_fclose(f);
    out.push_back({st.name, data, st.comp_method == ZIP_CM_STORE});
  }
  zip_close(z);
  return out;
}

TEST(Epub, EntriesPagesAndMetadata) {
  std::vector<ExportChapter> chapters = {{"One & <Two>", "Hello *there*."}, {"", ""}, {"Third", "x"}};
  auto bytes = build_epub_bytes("Tom & Jerry <Tales>", "  Ann  ", chapters,
                                {" fr ", "12345678-1234-4234-8234-123456789abc"});
  ASSERT_TRUE(bytes) << bytes.error().display();
  auto e = entries(*bytes);
  std::vector<std::string> names;
  for (const auto& x : e) names.push_back(x.name);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "mimetype", "META-INF/container.xml",
                       "META-INF/com.apple.ibooks.display-options.xml", "OEBPS/stylesheet.css",
                       "OEBPS/title.xhtml", "OEBPS/chapter_001.xhtml", "OEBPS/chapter_002.xhtml",
                       "OEBPS/chapter_003.xhtml", "OEBPS/content.opf", "OEBPS/toc.ncx", "OEBPS/nav.xhtml"}));
  ASSERT_EQ(e.size(), 11u);
  EXPECT_TRUE(e[0].stored);
  EXPECT_EQ(e[0].data, "application/epub+zip");
  // The mimetype's local header: stored, no extra field, the name right after the header.
  EXPECT_EQ(bytes->substr(30, 28), "mimetypeapplication/epub+zip");
  EXPECT_EQ(e[3].data.size(), 350u);
  EXPECT_TRUE(e[3].data.starts_with("\nbody { font-family: serif; line-height: 1.6; margin: 1em; }\n"));
  EXPECT_NE(e[3].data.find("p.scene-break { text-align: center; text-indent: 0; margin: 1.5em 0; }\n"), std::string::npos);
  EXPECT_TRUE(e[3].data.ends_with("pre { font-family: monospace; white-space: pre-wrap; margin: 1em 0; }\n"));
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
      "xml:lang=\"fr\" lang=\"fr\">\n";
  const std::string link = "<link rel=\"stylesheet\" type=\"text/css\" href=\"stylesheet.css\"/></head>\n";
  EXPECT_EQ(e[4].data, head + "<head><title>Tom &amp; Jerry &lt;Tales&gt;</title>" + link +
                           "<body>\n<h1 style=\"text-align:center; margin-top:40%\">Tom &amp; Jerry &lt;Tales&gt;</h1>\n"
                           "<p style=\"text-align:center; font-style:italic\">Ann</p>\n</body>\n</html>");
  EXPECT_EQ(e[5].data, head + "<head><title>One &amp; &lt;Two&gt;</title>" + link +
                           "<body>\n<h2>One &amp; &lt;Two&gt;</h2>\n<p>Hello <em>there</em>.</p>\n\n</body>\n</html>");
  EXPECT_EQ(e[6].data, head + "<head><title></title>" + link + "<body>\n<h2></h2>\n\n</body>\n</html>");
  const std::string& opf = e[8].data;
  EXPECT_NE(opf.find("version=\"2.0\""), std::string::npos);
  EXPECT_NE(opf.find("<dc:title>Tom &amp; Jerry &lt;Tales&gt;</dc:title>"), std::string::npos);
  EXPECT_NE(opf.find("<dc:creator opf:role=\"aut\">Ann</dc:creator>"), std::string::npos);
  EXPECT_NE(opf.find("<dc:language>fr</dc:language>"), std::string::npos);
  EXPECT_NE(opf.find(">urn:uuid:12345678-1234-4234-8234-123456789abc</dc:identifier>"), std::string::npos);
  EXPECT_NE(opf.find("<meta name=\"generator\" content=\"Tamsel\"/>"), std::string::npos);
  EXPECT_NE(opf.find("<reference type=\"title-page\" title=\"Title Page\" href=\"title.xhtml\"/>"), std::string::npos);
  EXPECT_NE(opf.find("<itemref idref=\"title\"/>\n    <itemref idref=\"chapter_001\"/>\n    <itemref idref=\"chapter_002\"/>"),
            std::string::npos);
  const std::string& ncx = e[9].data;
  EXPECT_NE(ncx.find("<meta name=\"dtb:uid\" content=\"urn:uuid:12345678-1234-4234-8234-123456789abc\"/>"), std::string::npos);
  EXPECT_NE(ncx.find("<text>Title Page</text></navLabel>\n      <content src=\"title.xhtml\"/>"), std::string::npos);
  EXPECT_NE(ncx.find("<text>One &amp; &lt;Two&gt;</text>"), std::string::npos);
  const std::string& nav = e[10].data;
  EXPECT_NE(nav.find("<title>Table Of Contents</title><link rel=\"stylesheet\""), std::string::npos);
  EXPECT_TRUE(nav.starts_with(head)) << nav;
  EXPECT_EQ(nav.find("<nav"), std::string::npos);
  EXPECT_EQ(nav.find("epub:type"), std::string::npos);

  // A blank author: no creator, an empty line where the author paragraph would be; a
  // blank language is "en"; a fresh identifier each time.
  auto plain = build_epub_bytes("T", "   ", {}, {});
  ASSERT_TRUE(plain);
  auto p = entries(*plain);
  ASSERT_EQ(p.size(), 8u);
  EXPECT_TRUE(p[4].data.ends_with("margin-top:40%\">T</h1>\n\n</body>\n</html>"));
  EXPECT_EQ(p[5].name, "OEBPS/content.opf");
  EXPECT_EQ(p[5].data.find("dc:creator"), std::string::npos);
  EXPECT_NE(p[5].data.find("<dc:language>en</dc:language>"), std::string::npos);
  EXPECT_NE(random_uuid(), random_uuid());
  EXPECT_EQ(random_uuid().size(), 36u);
}

TEST(Epub, ThousandthEntryName) {
  std::vector<ExportChapter> many(1000, {"C", "text"});
  auto bytes = build_epub_bytes("Many", "A", many, {});
  ASSERT_TRUE(bytes);
  auto e = entries(*bytes);
  ASSERT_EQ(e.size(), 1008u);
  EXPECT_EQ(e[5 + 998].name, "OEBPS/chapter_999.xhtml");
  EXPECT_EQ(e[5 + 999].name, "OEBPS/chapter_1000.xhtml");
}

// A chapter that begins with its own title as a heading shows the title once: the page
// heading stays, the repeated first heading goes.
TEST(EpubBlocks, FirstHeadingRepeatingTheTitle) {
  struct Case {
    std::string text, title, lines;
  } cases[] = {
      {"# Chapter One\n\nText", "Chapter One", "<p>Text</p>\n"},
      {"#   chapter ONE  \n\nText", "  Chapter One ", "<p>Text</p>\n"},
      {"## Chapter One", "Chapter One", ""},
      {"\r\n\r\n# Chapter One\r\n\r\nText", "Chapter One", "<p>Text</p>\n"},
      {"# ÉLAN\n\nText", "élan", "<p>Text</p>\n"},
      // Anything else stays.
      {"# Chapter Two\n\nText", "Chapter One", "<h1>Chapter Two</h1>\n<p>Text</p>\n"},
      {"Text\n\n# Chapter One", "Chapter One", "<p>Text</p>\n<h1>Chapter One</h1>\n"},
      {"# Chapter One\nmore", "Chapter One", "<h1>Chapter One\nmore</h1>\n"},
      {"***\n\n# Chapter One", "Chapter One", "<p class=\"scene-break\">* * *</p>\n<h1>Chapter One</h1>\n"},
      {"Chapter One\n\nText", "Chapter One", "<p>Chapter One</p>\n<p>Text</p>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_epub_blocks(c.text, c.title), c.lines) << c.text;

  auto bytes = build_epub_bytes("B", "A", {{"Chapter One", "# Chapter One\n\nThe *rain*."}}, {});
  ASSERT_TRUE(bytes) << bytes.error().display();
  auto e = entries(*bytes);
  ASSERT_EQ(e[5].name, "OEBPS/chapter_001.xhtml");
  EXPECT_TRUE(e[5].data.ends_with("<body>\n<h2>Chapter One</h2>\n<p>The <em>rain</em>.</p>\n\n</body>\n</html>"))
      << e[5].data;
}

// Every page carries the book's language, and the page and each paragraph their
// direction: a right-to-left book's pages are right to left, a paragraph that runs the
// other way from its page says so. The package carries the accessibility metadata.
TEST(Epub, LanguageDirectionAndAccessibility) {
  const std::vector<ExportChapter> chapters = {
      {"الفصل الأول", "# الفصل الأول\n\nقال: «مرحبا» ثم مضى.\n\nHello, world.\n\n12 \"٣٤\""},
      {"English", "A line.\n\nשלום עולם.\n\n## עברית"}};
  auto bytes = build_epub_bytes("كتاب", "مؤلف", chapters, {" ar-EG ", ""});
  ASSERT_TRUE(bytes) << bytes.error().display();
  auto e = entries(*bytes);
  const std::string root = "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"ar-EG\" lang=\"ar-EG\" dir=\"rtl\">";
  int pages = 0;
  for (const auto& x : e) {
    if (!x.name.ends_with(".xhtml")) continue;
    ++pages;
    EXPECT_NE(x.data.find(root), std::string::npos) << x.name << "\n" << x.data;
  }
  EXPECT_EQ(pages, 4);
  ASSERT_EQ(e[5].name, "OEBPS/chapter_001.xhtml");
  EXPECT_TRUE(e[5].data.ends_with("<body>\n<h2>الفصل الأول</h2>\n<p>قال: «مرحبا» ثم مضى.</p>\n"
                                  "<p dir=\"ltr\">Hello, world.</p>\n<p>12 &quot;٣٤&quot;</p>\n\n</body>\n</html>"))
      << e[5].data;
  EXPECT_NE(e[6].data.find("<h2 dir=\"ltr\">English</h2>\n<p dir=\"ltr\">A line.</p>\n<p>שלום עולם.</p>\n<h2>עברית</h2>"),
            std::string::npos) << e[6].data;

  // A left-to-right book: the Hebrew paragraph and heading carry their direction.
  auto en = build_epub_bytes("Book", "A", chapters, {"en", ""});
  ASSERT_TRUE(en);
  auto f = entries(*en);
  EXPECT_NE(f[5].data.find("xml:lang=\"en\" lang=\"en\">"), std::string::npos) << f[5].data;
  EXPECT_NE(f[5].data.find("<h2 dir=\"rtl\">الفصل الأول</h2>\n<p dir=\"rtl\">قال"), std::string::npos) << f[5].data;
  EXPECT_NE(f[6].data.find("<p>A line.</p>\n<p dir=\"rtl\">שלום עולם.</p>\n<h2 dir=\"rtl\">עברית</h2>"),
            std::string::npos) << f[6].data;

  const std::string& opf = e[7].data;
  ASSERT_EQ(e[7].name, "OEBPS/content.opf");
  EXPECT_NE(opf.find("<dc:language>ar-EG</dc:language>"), std::string::npos);
  for (const char* meta : {"schema:accessMode\" content=\"textual\"", "schema:accessModeSufficient\" content=\"textual\"",
                           "schema:accessibilityFeature\" content=\"structuralNavigation\"",
                           "schema:accessibilityFeature\" content=\"tableOfContents\"",
                           "schema:accessibilityHazard\" content=\"none\"", "schema:accessibilitySummary\" content=\"A text-only book"})
    EXPECT_NE(opf.find(std::string("<meta name=\"") + meta), std::string::npos) << meta << "\n" << opf;
}

TEST(Epub, EpubcheckAcceptsAwkwardBooks) {
  TempDir dir;
  // The fixture book through both commands.
  project::Project p;
  p.title = "Tom & Jerry <Tales>";
  p.author = "  Ann ";
  p.structure = {testing::chapter("One", "chapters/1.md"),
                 testing::part("Part <A>", {testing::chapter("Two & more", "chapters/2.md"),
                                            testing::chapter("Missing", "chapters/none.md"),
                                            testing::chapter("Blocks", "chapters/3.md")})};
  stdfs::path book = dir.path() / "book";
  stdfs::create_directories(book);
  ASSERT_TRUE(project::write_project(book, p));
  put(book / "chapters/1.md", "*a **b* c**\n\nx\x0b\x0c y\n\n# # #\n\n### Night\n\nZoë Москва\r\n\r\nend [[Mira|M]]");
  put(book / "chapters/2.md", std::string("nul\0here\n\n- - -\n\n####### Deep", 27));
  put(book / "chapters/3.md", testing::kStructureText);
  std::vector<stdfs::path> books;
  auto e = testing::export_at(book.string(), "epub", std::nullopt);
  ASSERT_TRUE(e) << e.error().display();
  books.push_back(e->path);
  auto c = testing::compile_at(book.string(), "epub", std::nullopt, std::nullopt);
  ASSERT_TRUE(c) << c.error().display();
  books.push_back(c->path);
  auto add = [&](const std::string& name, std::string_view title, std::string_view author,
                 const std::vector<ExportChapter>& list, const EpubOptions& options = {}) {
    stdfs::path out = dir.path() / name;
    auto r = build_epub(out, title, author, list, options);
    ASSERT_TRUE(r) << r.error().display();
    books.push_back(out);
  };
  add("empty.epub", "Empty", "A", {});
  // A right-to-left book with line breaks, escapes and a left-to-right paragraph.
  add("arabic.epub", "كتاب", "مؤلف",
      {{"الفصل", "# الفصل\n\nسطر\nسطر آخر \\*\n\nLatin *text*.\n\n***كلمة***"}}, {"ar", ""});
  // Code spans, a heading written on two lines and pages in several scripts.
  add("scripts.epub", "Scripts", "A",
      {{"Harbour", "# Harbour\n\nThe `a*b* <c>` code and ``a ` tick``.\n\n# Two\nlines *kept*\n\nEnd."},
       {"துறைமுகம்", "படகு தீவை அடைந்தபோது மழை நின்றுவிட்டது."},
       {"বন্দর", "ফেরি দ্বীপে পৌঁছানোর সময় বৃষ্টি থেমে গিয়েছিল।"},
       {"الميناء", "توقف المطر عندما وصلت العبارة إلى الجزيرة."},
       {"港口", "渡轮 到达 岛上 的 时候 雨 已经 停了。"}},
      {"en", ""});
  // Quotations, code and lists, nested in one another, and a part's chapter below it.
  add("structure.epub", "Structure", "A",
      {{"Blocks", testing::kStructureText}, {"Part: P", "", true}, {"Inside", "> 1. a\n>    ```\n>    x < y\n>    ```", false, 1}});
  // One large book holds the other awkward cases: a blank author, characters XML cannot
  // hold, emphasis that would cross, part pages, and a thousand entries.
  std::vector<ExportChapter> many;
  for (int i = 0; i < 1000; ++i) many.push_back({i % 10 == 0 ? "Part: P" : "Chapter", i % 10 == 0 ? "" : "Some *text*."});
  many[1] = {std::string("He\0ad", 5), std::string("a\x0b\x0c\0b", 5)};
  many[2] = {"X", "*a **b* c**\n\n**a _b** c_"};
  add("thousand.epub", std::string("Ti\x01tle", 6), "   ", many);
  // Run the checks side by side: each one starts a Java machine.
  std::string script;
  for (std::size_t i = 0; i < books.size(); ++i)
    script += "(java -XX:TieredStopAtLevel=1 -jar /usr/share/java/epubcheck.jar " + quote(books[i]) + " > " +
              quote(dir.path() / ("check" + std::to_string(i) + ".txt")) + " 2>&1; echo $? >> " +
              quote(dir.path() / ("check" + std::to_string(i) + ".txt")) + ") & ";
  script += "wait";
  run(script);
  for (std::size_t i = 0; i < books.size(); ++i) {
    std::string out = slurp(dir.path() / ("check" + std::to_string(i) + ".txt"));
    EXPECT_TRUE(out.ends_with("\n0\n")) << books[i] << "\n" << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << books[i] << "\n" << out;
    EXPECT_EQ(out.find("FATAL"), std::string::npos) << books[i] << "\n" << out;
    EXPECT_TRUE(out.find("0 fatals / 0 errors") != std::string::npos ||
                out.find("No errors or warnings detected") != std::string::npos)
        << books[i] << "\n" << out;
  }
}

}  // namespace
}  // namespace tamsel::exporter

namespace tamsel::exporter {
namespace {

// The navigation of a book with parts nests each part's chapters below the part's entry, in
// the NCX and in the navigation page, by both commands; a book without parts keeps a flat
// list.
TEST(Epub, PartsNestTheirChaptersInTheNavigation) {
  TempDir dir;
  project::Project p;
  p.title = "Parts";
  p.structure = {testing::chapter("Prologue", "chapters/0.md"),
                 testing::part("First", {testing::chapter("One", "chapters/1.md"),
                                         testing::part("Inner", {testing::chapter("Deep", "chapters/2.md")}),
                                         testing::chapter("Two", "chapters/3.md")}),
                 testing::part("Empty", {}), testing::chapter("Epilogue", "chapters/4.md")};
  const stdfs::path book = dir.path() / "book";
  stdfs::create_directories(book);
  ASSERT_TRUE(project::write_project(book, p));
  for (int i = 0; i < 5; ++i) put(book / ("chapters/" + std::to_string(i) + ".md"), "Text " + std::to_string(i));
  auto unzip = [](const std::string& path, const char* entry) { return run("unzip -p " + quote(path) + " " + entry); };
  for (bool compiled : {false, true}) {
    SCOPED_TRACE(compiled ? "compiled" : "exported");
    auto out = compiled ? testing::compile_at(book.string(), "epub", std::nullopt, std::nullopt)
                        : testing::export_at(book.string(), "epub", std::nullopt);
    ASSERT_TRUE(out) << out.error().display();
    const std::string first = compiled ? "Part: First" : "First", inner = compiled ? "Part: Inner" : "Inner";
    const std::string nav = unzip(out->path, "OEBPS/nav.xhtml");
    EXPECT_NE(nav.find("<ol>\n<li><a href=\"title.xhtml\">Title Page</a></li>\n"
                       "<li><a href=\"chapter_001.xhtml\">Prologue</a></li>\n"
                       "<li><a href=\"chapter_002.xhtml\">" + first + "</a>\n<ol>\n"
                       "<li><a href=\"chapter_003.xhtml\">One</a></li>\n"
                       "<li><a href=\"chapter_004.xhtml\">" + inner + "</a>\n<ol>\n"
                       "<li><a href=\"chapter_005.xhtml\">Deep</a></li>\n</ol>\n</li>\n"
                       "<li><a href=\"chapter_006.xhtml\">Two</a></li>\n</ol>\n</li>\n"
                       "<li><a href=\"chapter_007.xhtml\">Epilogue</a></li>\n</ol>"),
              std::string::npos)
        << nav;
    const std::string ncx = unzip(out->path, "OEBPS/toc.ncx");
    EXPECT_NE(ncx.find("<meta name=\"dtb:depth\" content=\"3\"/>"), std::string::npos) << ncx;
    // Each navPoint in document order; "Deep" three deep, "Epilogue" back at the top.
    EXPECT_NE(ncx.find("    <navPoint id=\"navPoint-3\" playOrder=\"3\">\n"
                       "      <navLabel><text>" + first + "</text></navLabel>\n"
                       "      <content src=\"chapter_002.xhtml\"/>\n"
                       "      <navPoint id=\"navPoint-4\" playOrder=\"4\">"),
              std::string::npos)
        << ncx;
    EXPECT_NE(ncx.find("        <navPoint id=\"navPoint-6\" playOrder=\"6\">\n"
                       "          <navLabel><text>Deep</text></navLabel>\n"
                       "          <content src=\"chapter_005.xhtml\"/>\n"
                       "        </navPoint>\n"
                       "      </navPoint>\n"
                       "      <navPoint id=\"navPoint-7\""),
              std::string::npos)
        << ncx;
    EXPECT_NE(ncx.find("      </navPoint>\n    </navPoint>\n    <navPoint id=\"navPoint-8\" playOrder=\"8\">\n"
                       "      <navLabel><text>Epilogue</text></navLabel>"),
              std::string::npos)
        << ncx;
    // The part's own page holds its title.
    EXPECT_NE(unzip(out->path, "OEBPS/chapter_002.xhtml").find("<h2>" + first + "</h2>"), std::string::npos);
    EXPECT_EQ(ncx.find("Empty"), std::string::npos) << ncx;
  }
  // Without parts: one flat list, one level deep.
  auto flat = build_epub_bytes("Flat", "", {{"A", "a"}, {"B", "b"}}, {});
  ASSERT_TRUE(flat);
  for (const auto& e : entries(*flat)) {
    if (e.name == "OEBPS/nav.xhtml") {
      EXPECT_NE(e.data.find("<ol>\n<li><a href=\"title.xhtml\">Title Page</a></li>\n<li><a href=\"chapter_001.xhtml\">A</a>"
                            "</li>\n<li><a href=\"chapter_002.xhtml\">B</a></li>\n</ol>"),
                std::string::npos)
          << e.data;
    }
    if (e.name == "OEBPS/toc.ncx") {
      EXPECT_NE(e.data.find("dtb:depth\" content=\"1\""), std::string::npos) << e.data;
    }
  }
}

}  // namespace
}  // namespace tamsel::exporter
