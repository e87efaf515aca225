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

}  // namespace
}  // namespace tamsel::exporter
