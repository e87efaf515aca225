// The Word documents of both layouts as python-docx reads them back, and LibreOffice's
// reading of the same files.
#include <gtest/gtest.h>

#include <algorithm>

#include "export/export.h"
#include "export/helpers.h"

namespace tamsel::exporter {
namespace {

namespace stdfs = std::filesystem;
using testing::quote;
using testing::run;
using testing::slurp;
using testing::TempDir;

std::string json_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  return out + "\"";
}

// A paragraph line as the reader script prints it.
std::string para(std::string_view text, bool centred, int size_pt, bool bold) {
  std::string size = size_pt ? std::to_string(size_pt) + ".0" : "null";
  return "[" + json_text(text) + ", " + (centred ? "true" : "false") + ", 1, " +
         (bold ? "true, true" : "false, false") + ", " + size + ", " + size + "]";
}
const std::string kEmpty = "[\"\", false, 0, false, false, null, null]";
// 'Some **bold** text': three runs, the first plain.
const std::string kSomeBold = "[\"Some bold text\", false, 3, false, false, null, null]";

std::vector<std::string> read_back(const stdfs::path& file, const char* mode = "") {
  int status = -1;
  std::string out = run("/usr/bin/python3 " TAMSEL_SOURCE_DIR "/tests/export/read_docx.py " + quote(file) + " " +
                            mode + " 2>&1",
                        &status);
  EXPECT_EQ(status, 0) << out;
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t nl = out.find('\n', pos);
    lines.push_back(out.substr(pos, nl - pos));
    pos = nl == std::string::npos ? out.size() : nl + 1;
  }
  return lines;
}

const std::vector<ExportChapter> kChapters = {
    {"  Chapter  One ", "First block.\n\nline one\nline two\n\n  \t \n\nSome **bold** text\n\n"},
    {"Empty", ""},
    {"Crlf", "a\r\nb\r\n\r\nc\r\n"},
};

TEST(Docx, BothLayoutsReadBackExactly) {
  TempDir dir;
  const stdfs::path exp = dir.path() / "export.docx", comp = dir.path() / "compiled.docx";
  ASSERT_TRUE(build_export_docx(exp, "  My Title ", kChapters));
  std::vector<ExportChapter> compiled = kChapters;
  compiled.insert(compiled.begin() + 1, {"Part: Two", ""});
  ASSERT_TRUE(build_docx(comp, "  My Title ", "  Ann  ", compiled));
  EXPECT_EQ(read_back(exp), (std::vector<std::string>{
                                para("  My Title ", true, 20, true), kEmpty,
                                para("  Chapter  One ", false, 16, true), kEmpty,
                                para("First block.", false, 0, false),
                                para("line one\nline two", false, 0, false),
                                kSomeBold, kEmpty,
                                para("Empty", false, 16, true), kEmpty, kEmpty,
                                para("Crlf", false, 16, true), kEmpty, para("a\nb", false, 0, false),
                                para("c", false, 0, false), kEmpty}));
  EXPECT_EQ(read_back(comp), (std::vector<std::string>{
                                 para("  My Title ", true, 22, true), para("by Ann", true, 14, false),
                                 kEmpty, kEmpty, para("  Chapter  One ", false, 16, true), kEmpty,
                                 para("First block.", false, 0, false),
                                 para("line one\nline two", false, 0, false),
                                 kSomeBold, kEmpty, kEmpty,
                                 para("Part: Two", false, 16, true), kEmpty, kEmpty, kEmpty,
                                 para("Empty", false, 16, true), kEmpty, kEmpty, kEmpty,
                                 para("Crlf", false, 16, true), kEmpty, para("a\nb", false, 0, false),
                                 para("c", false, 0, false), kEmpty, kEmpty}));

  // Empty lists, and an author of blanks.
  const stdfs::path e1 = dir.path() / "e1.docx", e2 = dir.path() / "e2.docx";
  ASSERT_TRUE(build_export_docx(e1, "T", {}));
  ASSERT_TRUE(build_docx(e2, "T", "   ", {}));
  EXPECT_EQ(read_back(e1), (std::vector<std::string>{para("T", true, 20, true), kEmpty}));
  EXPECT_EQ(read_back(e2), (std::vector<std::string>{para("T", true, 22, true), kEmpty, kEmpty}));

  // Characters XML cannot hold are dropped; markup characters are escaped.
  const stdfs::path odd = dir.path() / "odd.docx";
  ASSERT_TRUE(build_export_docx(odd, std::string("A\0B & <C>", 9), {{"H\x01", "x\x0b\x0cy \"q\""}}));
  EXPECT_EQ(read_back(odd), (std::vector<std::string>{para("AB & <C>", true, 20, true), kEmpty,
                                                      para("H", false, 16, true), kEmpty,
                                                      para("xy \"q\"", false, 0, false), kEmpty}));

  // LibreOffice opens both and finds the chapter texts.
  const stdfs::path profile = dir.path() / "lo-profile";
  int status = -1;
  std::string out = run("cd " + quote(dir.path()) + " && HOME=" + quote(dir.path()) +
                            " timeout 240 soffice -env:UserInstallation=file://" + profile.string() +
                            " --headless --norestore --convert-to txt:Text --outdir " + quote(dir.path() / "txt") +
                            " export.docx compiled.docx 2>&1",
                        &status);
  ASSERT_EQ(status, 0) << out;
  for (const char* name : {"export.txt", "compiled.txt"}) {
    std::string text = slurp(dir.path() / "txt" / name);
    for (const char* piece : {"My Title", "Chapter  One", "First block.", "line one", "line two",
                              "Some bold text", "Crlf"})
      EXPECT_NE(text.find(piece), std::string::npos) << name << " lacks " << piece << ":\n" << text;
  }
  EXPECT_NE(slurp(dir.path() / "txt/compiled.txt").find("by Ann"), std::string::npos);
}

TEST(Docx, EmphasisRunsHeadingsAndCrlfBlocks) {
  TempDir dir;
  const std::vector<ExportChapter> chapters = {
      {"Marks",
       "# Chapter One\r\n\r\nShe had **drowned** once, and the *still* water\r\nheld _her_.\r\n\r\n"
       "**a *b* c**\r\n\r\n* * *\r\n\r\n## Two\nlines\r\n\r\n#####\r\n\r\nNo marks."}};
  const stdfs::path exp = dir.path() / "marks.docx", comp = dir.path() / "marks-c.docx";
  ASSERT_TRUE(build_export_docx(exp, "T", chapters));
  ASSERT_TRUE(build_docx(comp, "T", "A", chapters));
  for (const auto& file : {exp, comp}) {
    auto runs = read_back(file, "--runs");
    auto pos = std::find(runs.begin(), runs.end(), R"([["Chapter One", true, false, 16.0]])");
    ASSERT_NE(pos, runs.end()) << ::testing::PrintToString(runs);
    std::vector<std::string> body(pos, pos + 7);
    EXPECT_EQ(body, (std::vector<std::string>{
                        R"([["Chapter One", true, false, 16.0]])",
                        R"([["She had ", false, false, null], ["drowned", true, false, null], [" once, and the ", false, false, null], ["still", false, true, null], [" water\nheld ", false, false, null], ["her", false, true, null], [".", false, false, null]])",
                        R"([["a ", true, false, null], ["b", true, true, null], [" c", true, false, null]])",
                        R"([["* * *", false, false, null]])",
                        R"([["Two\nlines", true, false, 16.0]])",
                        R"([["#####", false, false, null]])",
                        R"([["No marks.", false, false, null]])"}));
    // pandoc's reading holds none of the marks.
    int status = -1;
    std::string text = run("pandoc -f docx -t plain --wrap=none " + quote(file) + " 2>&1", &status);
    ASSERT_EQ(status, 0) << text;
    for (const char* piece : {"Chapter One", "She had drowned once, and the still water", "her."})
      EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
    EXPECT_EQ(text.find("**"), std::string::npos) << text;
    EXPECT_EQ(text.find("# "), std::string::npos) << text;
    EXPECT_EQ(text.find("*still"), std::string::npos) << text;
    EXPECT_EQ(text.find('_'), std::string::npos) << text;
  }
}

// Quotations, code blocks, lists and hard line breaks in both layouts: their styles and
// numbering as pandoc reads them back, and no Markdown mark printed.
TEST(Docx, QuotationsCodeListsAndBreaksAsPandocReadsThem) {
  TempDir dir;
  const std::vector<ExportChapter> chapters = {{"Blocks", testing::kStructureText}};
  const stdfs::path exp = dir.path() / "blocks.docx", comp = dir.path() / "blocks-c.docx";
  ASSERT_TRUE(build_export_docx(exp, "T", chapters));
  ASSERT_TRUE(build_docx(comp, "T", "A", chapters));
  for (const auto& file : {exp, comp}) {
    SCOPED_TRACE(file.filename().string());
    int status = -1;
    const std::string native = run("pandoc -f docx -t native " + quote(file) + " 2>&1", &status);
    ASSERT_EQ(status, 0) << native;
    // pandoc's native form, its white space made single spaces.
    std::string flat;
    for (char c : native) {
      if (c == ' ' || c == '\n') {
        if (!flat.empty() && flat.back() != ' ') flat += ' ';
      } else {
        flat += c;
      }
    }
    for (const char* piece :
         {"BlockQuote [ Para [ Str \"Dear\" , Space , Str \"Anna,\" ] , Para [ Str \"I\" , Space , Str \"write\" , Space , Str \"again.\" ] ]",
          // pandoc reads the two code blocks, one right after the other, as one.
          "CodeBlock ( \"\" , [] , [] ) \"int main() {\\n\\n return 0;\\n}\\nindented code\"",
          "BulletList [ [ Para [ Str \"one\" ] ] , [ Para [ Str \"two\" ] , BulletList [ [ Para [ Str \"two\" , Space , Str \"a\" ] ] ] ] ]",
          "OrderedList ( 3 , Decimal , Period ) [ [ Para [ Str \"three\" ] ] , [ Para [ Str \"four\" ] ] ]",
          "Str \"red,\" , LineBreak , Str \"violets\" , Space , Str \"blue,\" , LineBreak , Str \"sugar\"",
          "Code ( \"\" , [] , [] ) \"span\""})
      EXPECT_NE(flat.find(piece), std::string::npos) << piece << "\n" << native;
    // The code block keeps its leading spaces as written.
    EXPECT_NE(native.find("\\n    return 0;\\n"), std::string::npos) << native;
    const std::string xml = run("unzip -p " + quote(file) + " word/document.xml");
    for (const char* mark : {">&gt;", "```", ">- ", ">* ", ">3. ", "\\<"})
      EXPECT_EQ(xml.find(mark), std::string::npos) << mark << "\n" << xml;
    // The list paragraphs are numbered by the numbering part; the code is in the mono face.
    EXPECT_NE(xml.find("<w:pStyle w:val=\"ListParagraph\"/><w:numPr><w:ilvl w:val=\"1\"/>"), std::string::npos) << xml;
    const std::string styles = run("unzip -p " + quote(file) + " word/styles.xml");
    EXPECT_NE(styles.find("w:styleId=\"SourceCode\"><w:name w:val=\"Source Code\"/>"), std::string::npos);
    EXPECT_NE(styles.find("w:styleId=\"Quote\"><w:name w:val=\"Quote\"/>"), std::string::npos);
  }
}

// A right-to-left book as a manuscript: its styles (title, part and chapter headings a
// word processor's navigation finds), each paragraph's direction, the language, the
// core properties, centred scene breaks, line breaks, escapes, and a chapter title
// written once. LibreOffice renders it right to left, its outline holding the part and
// chapter headings, each on a page of its own.
TEST(Docx, ManuscriptStylesDirectionAndLanguage) {
  TempDir dir;
  const std::vector<ExportChapter> chapters = {
      {"Part: الجزء", "", true},
      {"الفصل الأول",
       "# الفصل الأول\n\nقال: «مرحبا» ثم مضى.\n\nHello, world.\n\nسطر\nسطر \\*آخر\\*\n\n* * *\n\n"
       "***كلمة*** جميلة."},
      {"פרק", "שלום עולם, 2024 הוא מספר.\n\nLine a\r\n---\r\nLine b"}};
  const stdfs::path file = dir.path() / "rtl.docx";
  ASSERT_TRUE(build_docx(file, "كتاب", " مؤلف ", chapters, "ar"));
  auto lines = read_back(file, "--styles");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"(["كتاب", "مؤلف", "ar"])");
  EXPECT_EQ(lines[1], R"(["ar", null, "ar"])");
  std::vector<std::string> body;
  for (std::size_t i = 2; i < lines.size(); ++i)
    if (lines[i].find(R"(["Normal", "", false, []])") == std::string::npos) body.push_back(lines[i]);
  EXPECT_EQ(body, (std::vector<std::string>{
                      R"(["Title", "كتاب", true, [true]])",
                      R"(["Subtitle", "by مؤلف", false, [false]])",
                      R"(["Heading 1", "Part: الجزء", false, [false]])",
                      R"(["Heading 2", "الفصل الأول", true, [true]])",
                      R"(["First Paragraph", "قال: «مرحبا» ثم مضى.", true, [true]])",
                      R"(["Normal", "Hello, world.", false, [false]])",
                      R"(["Normal", "سطر\nسطر *آخر*", true, [true]])",
                      R"(["Scene Break", "* * *", false, [false]])",
                      R"(["Normal", "كلمة جميلة.", true, [true, true]])",
                      R"(["Heading 2", "פרק", true, [true]])",
                      R"(["First Paragraph", "שלום עולם, 2024 הוא מספר.", true, [true]])",
                      R"(["Normal", "Line a", false, [false]])",
                      R"(["Scene Break", "* * *", false, [false]])",
                      R"(["Normal", "Line b", false, [false]])"}))
      << ::testing::PrintToString(lines);
  // The styles carry the look: bold 16-point headings, the bold-italic run, the centred
  // scene break.
  auto look = read_back(file);
  EXPECT_NE(std::find(look.begin(), look.end(), para("Part: الجزء", false, 16, true)), look.end());
  EXPECT_NE(std::find(look.begin(), look.end(), R"(["* * *", true, 1, false, false, null, null])"), look.end());
  auto runs = read_back(file, "--runs");
  EXPECT_NE(std::find(runs.begin(), runs.end(), R"([["كلمة", true, true, null], [" جميلة.", false, false, null]])"),
            runs.end());
  // A page break before each part and chapter heading; a left-to-right book and its language.
  std::string xml = run("unzip -p " + quote(file) + " word/styles.xml");
  for (const char* id : {"Heading1", "Heading2"}) {
    std::size_t at = xml.find(std::string("w:styleId=\"") + id + "\"");
    ASSERT_NE(at, std::string::npos) << xml;
    std::size_t end = xml.find("</w:style>", at);
    EXPECT_NE(xml.substr(at, end - at).find("<w:pageBreakBefore/>"), std::string::npos) << id;
  }
  // The body style sets the manuscript's first-line indent (12.7 mm) and double spacing,
  // as its PDF does; the styles based on it set no indent of their own, so a chapter's
  // first paragraph starts at the margin.
  {
    std::size_t at = xml.find("w:styleId=\"Normal\"");
    ASSERT_NE(at, std::string::npos) << xml;
    const std::string normal = xml.substr(at, xml.find("</w:style>", at) - at);
    EXPECT_NE(normal.find("<w:ind w:firstLine=\"720\"/>"), std::string::npos) << normal;
    EXPECT_NE(normal.find("w:line=\"480\" w:lineRule=\"auto\""), std::string::npos) << normal;
    for (const char* id : {"Heading2", "FirstParagraph"}) {
      at = xml.find(std::string("w:styleId=\"") + id + "\"");
      ASSERT_NE(at, std::string::npos) << id;
      EXPECT_NE(xml.substr(at, xml.find("</w:style>", at) - at).find("<w:ind w:firstLine=\"0\"/>"),
                std::string::npos)
          << id;
    }
  }
  const stdfs::path zh = dir.path() / "zh.docx";
  ASSERT_TRUE(build_export_docx(zh, "书", {{"第一章", "# 第一章\n\n正文。"}}, {"作者", "zh-CN"}));
  auto zh_lines = read_back(zh, "--styles");
  ASSERT_GE(zh_lines.size(), 3u);
  EXPECT_EQ(zh_lines[0], R"(["书", "作者", "zh-CN"])");
  EXPECT_EQ(zh_lines[1], R"(["zh-CN", "zh-CN", null])");
  // The book layout's body: a 6 mm indent, lines 1.4 times apart.
  const std::string zh_styles = run("unzip -p " + quote(zh) + " word/styles.xml");
  EXPECT_NE(zh_styles.find("<w:spacing w:before=\"0\" w:after=\"0\" w:line=\"336\" w:lineRule=\"auto\"/>"
                           "<w:ind w:firstLine=\"340\"/>"),
            std::string::npos)
      << zh_styles;
  EXPECT_EQ(std::count(zh_lines.begin(), zh_lines.end(), R"(["Heading 2", "第一章", false, [false]])"), 1);
  EXPECT_EQ(std::count_if(zh_lines.begin(), zh_lines.end(),
                          [](const std::string& l) { return l.find("第一章") != std::string::npos; }), 1);

  // LibreOffice's rendering: the Arabic sentence runs from the right margin leftwards
  // (its first word rightmost, the full stop at the left end), the Hebrew number stays
  // between its words, and the outline holds the part and chapter headings, each on a
  // new page.
  const stdfs::path profile = dir.path() / "lo-profile";
  int status = -1;
  std::string out = run("cd " + quote(dir.path()) + " && HOME=" + quote(dir.path()) +
                            " timeout 240 soffice -env:UserInstallation=file://" + profile.string() +
                            " --headless --norestore --convert-to pdf --outdir " + quote(dir.path() / "pdf") +
                            " rtl.docx 2>&1",
                        &status);
  ASSERT_EQ(status, 0) << out;
  const stdfs::path pdf = dir.path() / "pdf/rtl.pdf";
  std::string words = run("pdftotext -bbox " + quote(pdf) + " - 2>&1");
  auto x_of = [&](std::string_view word) {
    std::size_t at = words.find(std::string(">") + std::string(word) + "</word>");
    if (at == std::string::npos) return -1.0;
    std::size_t x = words.rfind("xMin=\"", at);
    return std::stod(words.substr(x + 6));
  };
  // pdftotext gives each Arabic and Hebrew word in the order its glyphs are drawn.
  const double first = x_of("لاق"), last = x_of("ىضم"), stop = x_of(".");
  ASSERT_GT(first, 0) << words;
  EXPECT_GT(first, 400) << words;  // against the right margin
  EXPECT_LT(last, first);
  EXPECT_LT(stop, last);
  EXPECT_LT(x_of("םלוע"), x_of("םולש"));
  EXPECT_LT(x_of("2024"), x_of("םלוע"));
  EXPECT_GT(x_of("2024"), x_of("אוה"));
  // A paragraph that is not the chapter's first is indented by the manuscript's 12.7 mm.
  EXPECT_NEAR(x_of("Hello,"), 72 + 36, 2) << words;
  std::string outline = run("qpdf --json --json-key=outlines " + quote(pdf) + " 2>&1");
  std::size_t part = outline.find("\"title\": \"Part: الجزء\"");
  EXPECT_NE(part, std::string::npos) << outline;
  EXPECT_NE(outline.find("\"title\": \"الفصل الأول\""), std::string::npos) << outline;
  EXPECT_NE(outline.find("\"title\": \"פרק\""), std::string::npos) << outline;
  std::string pages = run("pdfinfo " + quote(pdf) + " | grep Pages");
  EXPECT_NE(pages.find(" 4"), std::string::npos) << pages;
}

}  // namespace
}  // namespace tamsel::exporter
