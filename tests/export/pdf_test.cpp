// The PDF layouts, checked with qpdf and poppler: structure, page boxes, embedded fonts,
// the text of each page, and word positions against the margins.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdio>
#include <array>
#include <cmath>
#include <map>
#include <regex>
#include <set>

#include "core/time_text.h"
#include "core/unicode.h"
#include "export/export.h"
#include "export/helpers.h"
#include "export/pdf_doc.h"
#include "export/pdf_faces.h"
#include "export/pdf_text.h"
#include "support/file_size_limit.h"

namespace tamsel::exporter {
namespace {

namespace stdfs = std::filesystem;
using testing::quote;
using testing::run;
using testing::TempDir;

// pdftotext's text without the embedding marks (U+202A to U+202E) it sets around
// right-to-left text.
std::string without_bidi_marks(std::string text) {
  for (const char* mark : {"\u202A", "\u202B", "\u202C", "\u202D", "\u202E"})
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.erase(at, 3);
  return text;
}

std::string page_text(const stdfs::path& pdf, int page) {
  return without_bidi_marks(run("pdftotext -layout -f " + std::to_string(page) + " -l " + std::to_string(page) +
                                " " + quote(pdf) + " - 2>&1"));
}

// The whole document's text in reading order, white space and embedding marks left out.
std::string packed_text(const stdfs::path& pdf) {
  std::string text = without_bidi_marks(run("pdftotext " + quote(pdf) + " - 2>&1"));
  std::erase_if(text, [](char c) { return c == ' ' || c == '\n' || c == '\f' || c == '\t'; });
  return text;
}

int page_count(const stdfs::path& pdf) {
  std::string info = run("pdfinfo " + quote(pdf) + " 2>&1");
  std::smatch m;
  if (!std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)"))) return -1;
  return std::stoi(m[1]);
}

// The lines of a page's text, trimmed, blank ones left out.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    line.erase(0, line.find_first_not_of(" \f"));
    line.erase(line.find_last_not_of(" \f") + 1);
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

struct Word {
  double x_min, x_max, y_min, y_max;
  std::string text;
  int page;
};
std::vector<Word> words_of(const stdfs::path& pdf) {
  std::string html = run("pdftotext -bbox " + quote(pdf) + " - 2>&1");
  std::vector<Word> out;
  static const std::regex re(
      R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  int page = 0;
  std::size_t pos = 0;
  while (true) {
    std::size_t pg = html.find("<page ", pos);
    std::size_t next = html.find("<page ", pg == std::string::npos ? pg : pg + 1);
    if (pg == std::string::npos) break;
    ++page;
    std::string chunk = html.substr(pg, next == std::string::npos ? std::string::npos : next - pg);
    for (std::sregex_iterator it(chunk.begin(), chunk.end(), re), end; it != end; ++it)
      out.push_back({std::stod((*it)[1]), std::stod((*it)[3]), std::stod((*it)[2]), std::stod((*it)[4]),
                     (*it)[5], page});
    pos = pg + 1;
  }
  return out;
}

// The fonts pdffonts lists: name, type, embedded, subset, with a ToUnicode map.
struct FontRow {
  std::string name, type;
  bool embedded, subset, unicode;
};
std::vector<FontRow> fonts_of(const stdfs::path& pdf) {
  std::string out = run("pdffonts " + quote(pdf) + " 2>&1");
  std::vector<FontRow> rows;
  static const std::regex re(R"(^(\S+) +(.+?) +Identity-H +(yes|no) +(yes|no) +(yes|no) +\d+ +\d+ *$)");
  for (const auto& line : lines_of(out)) {
    std::smatch m;
    if (std::regex_match(line, m, re)) rows.push_back({m[1], m[2], m[3] == "yes", m[4] == "yes", m[5] == "yes"});
  }
  return rows;
}

// A grey image of part of a page, as pdftoppm renders it: `rect` in points from the top
// left corner (x0, y0, x1, y1), at `dpi`.
struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;
  bool operator==(const Image&) const = default;
};
Image render(const stdfs::path& pdf, int page, const double (&rect)[4], int dpi = 144) {
  const double k = dpi / 72.0;
  const int x = static_cast<int>(rect[0] * k), y = static_cast<int>(rect[1] * k);
  const int w = static_cast<int>((rect[2] - rect[0]) * k) + 1, h = static_cast<int>((rect[3] - rect[1]) * k) + 1;
  std::string pgm = run("pdftoppm -gray -r " + std::to_string(dpi) + " -f " + std::to_string(page) + " -l " +
                        std::to_string(page) + " -x " + std::to_string(x) + " -y " + std::to_string(y) + " -W " +
                        std::to_string(w) + " -H " + std::to_string(h) + " " + quote(pdf) + " 2>/dev/null");
  // "P5\n<w> <h>\n255\n" then the pixels.
  Image image;
  if (std::sscanf(pgm.c_str(), "P5 %d %d 255", &image.width, &image.height) != 2) return {};
  const std::size_t size = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  if (pgm.size() < size) return {};
  image.pixels.assign(pgm.end() - static_cast<long>(size), pgm.end());
  return image;
}

std::size_t ink(const Image& image) {
  return static_cast<std::size_t>(
      std::count_if(image.pixels.begin(), image.pixels.end(), [](unsigned char v) { return v < 128; }));
}

// How far the ink of the upper half of the image lies right of the lower half's, in pixels.
double lean(const Image& image) {
  double sum[2] = {0, 0}, count[2] = {0, 0};
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      if (image.pixels[static_cast<std::size_t>(y * image.width + x)] < 128) {
        int half = y < image.height / 2 ? 0 : 1;
        sum[half] += x;
        count[half] += 1;
      }
  if (count[0] == 0 || count[1] == 0) return 0;
  return sum[0] / count[0] - sum[1] / count[1];
}

// Words of Chinese, Japanese, Hebrew, Arabic and English text, as typed.
const char* const kScriptWords[] = {
    "我们在海边等了很久", "灯塔的光", "東京は雨でした", "ひらがなとカタカナ", "הים", "היה", "שקט",
    "מאוד", "السلام", "البحر", "هادئ", "جدا", "harbour", "lantern"};

std::string script_paragraphs() {
  return "我们在海边等了很久。灯塔的光照在水面上。\n\n"
         "東京は雨でした。ひらがなとカタカナ。\n\n"
         "הים היה שקט מאוד.\n\n"
         "السلام على البحر هادئ جدا.\n\n"
         "The harbour lantern burned.";
}

TEST(PdfMeasure, WidthsComeFromTheFaceThatDrawsThem) {
  EXPECT_EQ(text_width_pt("", 12, false), 0.f);
  EXPECT_GT(text_width_pt("WWWW", 12, false), text_width_pt("iiii", 12, false) * 2);
  EXPECT_GT(text_width_pt("Heading", 14, true), text_width_pt("Heading", 14, false));
  EXPECT_NEAR(text_width_pt("abc", 24, false), 2 * text_width_pt("abc", 12, false), 1e-3);
  EXPECT_GT(text_width_pt("Москва", 12, false), 0.f);
  // Lines never pass the width, except a single over-long word, which stays alone.
  std::string text = "alpha WWWWWWWW beta Москва gamma " + std::string(80, 'M') + " delta epsilon zeta eta";
  for (bool bold : {false, true}) {
    auto lines = wrap_words(text, 12, 60, bold);
    ASSERT_GE(lines.size(), 3u);
    bool saw_long = false;
    for (const auto& l : lines) {
      if (l == std::string(80, 'M')) {
        saw_long = true;
        continue;
      }
      EXPECT_LE(text_width_pt(l, 12, bold), 60 * 72 / 25.4f + 1e-3) << l;
    }
    EXPECT_TRUE(saw_long);
  }
  EXPECT_TRUE(wrap_words(" \t\n ", 12, 100, false).empty());
  EXPECT_EQ(wrap_words("  one\ttwo\nthree  ", 12, 1000, false), (std::vector<std::string>{"one two three"}));
}

TEST(Pdf, StructureFontsAndPages) {
  TempDir dir;
  // Long paragraphs push the chapter over several pages.
  std::string para;
  for (int i = 0; i < 60; ++i) para += "The quick brown fox jumps over the lazy dog again. ";
  // The chapter begins with its own "# Title" line, as a new chapter's file does: it is not
  // drawn again, and the paragraph after it is still the chapter's first.
  std::string body = "# Première Глава\n\nZoë déjà vu, naïve façade. Москва и Санкт-Петербург.\n\n* * *\n\n- - -\n\n" + para + "\n\n" + para;
  std::vector<ExportChapter> chapters = {{"Première Глава", body}, {"Second", "Short."}};
  const std::string title = "Tîtle Москва";
  struct Case {
    const char* name;
    bool manuscript, a4;
    const char* size;
  } cases[] = {{"export-letter.pdf", false, false, "612.00   792.00"},
               {"manuscript-a4.pdf", true, true, "595.28   841.89"}};
  for (const auto& c : cases) {
    stdfs::path out = dir.path() / c.name;
    auto r = c.manuscript ? write_pdf(out, title, " Ann ", "2024-05-01", chapters, c.a4)
                          : write_export_pdf(out, title, " Ann ", "2024-05-01", chapters, c.a4);
    ASSERT_TRUE(r) << r.error().display();
    int status = -1;
    std::string check = run("qpdf --check " + quote(out) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << check;
    std::string boxes = run("pdfinfo -box " + quote(out));
    for (const char* box : {"MediaBox", "CropBox", "TrimBox"})
      EXPECT_TRUE(std::regex_search(boxes, std::regex(std::string(box) + ":\\s+0.00\\s+0.00\\s+" + c.size)))
          << box << "\n" << boxes;
    EXPECT_NE(boxes.find("Title:           " + title), std::string::npos) << boxes;
    EXPECT_NE(boxes.find("Author:          Ann\n"), std::string::npos) << boxes;
    std::string fonts = run("pdffonts " + quote(out));
    // Both faces embedded as subsets of the glyphs drawn, each named with its tag.
    EXPECT_TRUE(std::regex_search(fonts, std::regex("[A-Z]{6}\\+DejaVuSerif\\s+CID TrueType\\s+Identity-H\\s+yes\\s+yes\\s+yes")))
        << fonts;
    EXPECT_TRUE(std::regex_search(fonts, std::regex("[A-Z]{6}\\+DejaVuSerif-Bold\\s+CID TrueType\\s+Identity-H\\s+yes\\s+yes\\s+yes")))
        << fonts;
    const std::string bytes = testing::slurp(out);
    EXPECT_LT(bytes.size(), 120000u) << "whole faces are 380 KB and 357 KB";
    int pages = page_count(out);
    ASSERT_GE(pages, 4) << c.name;
    EXPECT_EQ(lines_of(page_text(out, 1)), (std::vector<std::string>{title, "by Ann", "2024-05-01"}));
    auto first = lines_of(page_text(out, 2));
    ASSERT_GE(first.size(), 4u);
    EXPECT_EQ(first.front(), "Première Глава");
    EXPECT_EQ(first[1], "Zoë déjà vu, naïve façade. Москва и Санкт-Петербург.");
    // The scene break is centred; '- - -' is a paragraph at the indented left margin.
    std::vector<Word> stars, dashes;
    for (const auto& w : words_of(out)) {
      if (w.page == 2 && w.text == "Zoë") {  // the first paragraph: indented in the book layout only
        EXPECT_NEAR(w.x_min, (c.manuscript ? 25.4 : 25 + 6) * 72 / 25.4, 0.5) << c.name;
      }
      if (w.page == 2 && w.text == "*") stars.push_back(w);
      if (w.page == 2 && w.text == "-") dashes.push_back(w);
    }
    ASSERT_EQ(stars.size(), 3u);
    ASSERT_EQ(dashes.size(), 3u);
    const double width = c.a4 ? 595.28 : 612;
    EXPECT_NEAR((stars[0].x_min + stars[2].x_max) / 2, width / 2, 0.5);
    const double margin = (c.manuscript ? 25.4 : 25) * 72 / 25.4;
    EXPECT_NEAR(dashes[0].x_min, margin + (c.manuscript ? 12.7 : 6) * 72 / 25.4, 0.5);
    EXPECT_EQ(first.back(), "1");
    for (int p = 3; p <= pages; ++p) {
      auto lines = lines_of(page_text(out, p));
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), std::to_string(p - 1)) << c.name << " page " << p;
      if (c.manuscript) {
        EXPECT_EQ(lines.front(), "Ann / " + title + " / " + std::to_string(p - 1)) << p;
      } else {
        EXPECT_EQ(lines.front().find(" / "), std::string::npos) << p;
      }
    }
    std::string last = page_text(out, pages);
    EXPECT_NE(last.find("Second"), std::string::npos);
    EXPECT_NE(last.find("Short."), std::string::npos);
    // The bookmarks lead to each chapter's first page.
    std::string outline = run("qpdf --json --json-key=outlines " + quote(out) + " 2>&1");
    EXPECT_NE(outline.find("\"destpageposfrom1\": 2,\n      \"kids\": [],\n      \"object\": \"" ), std::string::npos) << outline;
    EXPECT_NE(outline.find("\"title\": \"Première Глава\""), std::string::npos) << outline;
    EXPECT_NE(outline.find("\"destpageposfrom1\": " + std::to_string(pages)), std::string::npos) << outline;
    EXPECT_NE(outline.find("\"title\": \"Second\""), std::string::npos) << outline;
  }
}

// The outline of a compiled manuscript: chapters before any part at the top, each part
// holding the chapters after it; each entry opens its heading's page.
TEST(Pdf, OutlineOfPartsAndChapters) {
  TempDir dir;
  stdfs::path out = dir.path() / "outline.pdf";
  ASSERT_TRUE(write_pdf(out, "T", "A", "d",
                        {{"Prologue", "p"}, {"Part: One", "", true}, {"First", "a"}, {"Second", "b"},
                         {"Part: Two", "", true}, {"Third", "c"}},
                        false));
  // Each entry as "title@page", its kids in brackets.
  const std::string script =
      "import json,sys\n"
      "def walk(items):\n"
      "  return ','.join(i['title']+'@'+str(i['destpageposfrom1'])+('['+walk(i['kids'])+']' if i['kids'] else '') for i in items)\n"
      "print(walk(json.load(sys.stdin)['outlines']))\n";
  std::string tree = run("qpdf --json --json-key=outlines " + quote(out) + " | python3 -c " + quote(script) + " 2>&1");
  EXPECT_EQ(tree, "Prologue@2,Part: One@3[First@4,Second@5],Part: Two@6[Third@7]\n");
}

TEST(Pdf, NoWordPassesTheMarginAndTheHeaderEndsOnIt) {
  TempDir dir;
  std::string caps, cyr;
  for (int i = 0; i < 40; ++i) caps += "WMWMWM QUARTZ ";
  for (int i = 0; i < 40; ++i) cyr += "Щелкунчик Жизнь ";
  std::vector<ExportChapter> chapters = {
      {"A VERY LONG HEADING WITH MANY WIDE CAPITAL LETTERS WWW MMM", caps + "\n\n" + cyr},
      {"Глава Щщщщ Жжжж Шшшш Ююю", cyr}};
  for (bool manuscript : {false, true}) {
    stdfs::path out = dir.path() / (manuscript ? "m.pdf" : "e.pdf");
    ASSERT_TRUE(manuscript ? write_pdf(out, "Book", "Writer", "x", chapters, false)
                           : write_export_pdf(out, "Book", "Writer", "x", chapters, false));
    const double right = 612 - (manuscript ? 25.4 : 25) * 72 / 25.4;
    auto words = words_of(out);
    ASSERT_GT(words.size(), 200u);
    double header_right = 0;
    for (const auto& w : words) {
      EXPECT_LE(w.x_max, right + 0.01) << w.text << " on page " << w.page;
      if (manuscript && w.page == 3 && w.y_min < 40) header_right = std::max(header_right, w.x_max);
    }
    if (manuscript) {
      EXPECT_NEAR(header_right, right, 1.0);
    }
  }
}

TEST(Pdf, EmptyBooksAndTheDateLine) {
  TempDir dir;
  // 2024-05-01 12:00 UTC: the same day in every time zone within twelve hours.
  timetext::set_clock([] { return timetext::SystemTime(std::chrono::seconds(1714564800)); });
  EXPECT_EQ(long_date_today(), "May 1, 2024");
  stdfs::path out = dir.path() / "empty.pdf";
  ASSERT_TRUE(write_pdf(out, "Alone", "   ", "  ", {}, false));
  timetext::set_clock(nullptr);
  EXPECT_EQ(page_count(out), 1);
  EXPECT_EQ(lines_of(page_text(out, 1)), (std::vector<std::string>{"Alone", "May 1, 2024"}));
  // A blank chapter gives its heading page only; a blank author gives a header " / T / n".
  stdfs::path blank = dir.path() / "blank.pdf";
  std::string para;
  for (int i = 0; i < 400; ++i) para += "word ";
  ASSERT_TRUE(write_pdf(blank, "T", "", "d", {{"Blank", " \n\n \t "}, {"Long", para}}, false));
  EXPECT_EQ(lines_of(page_text(blank, 2)), (std::vector<std::string>{"Blank", "1"}));
  std::string header = lines_of(page_text(blank, 4)).front();
  std::erase(header, ' ');
  EXPECT_EQ(header, "/T/3");
  int status = -1;
  run("qpdf --check " + quote(blank) + " >/dev/null 2>&1", &status);
  EXPECT_EQ(status, 0);
}

TEST(Pdf, ControlCharactersAndCrlfBlocks) {
  TempDir dir;
  stdfs::path out = dir.path() / "c.pdf";
  ASSERT_TRUE(write_export_pdf(out, "T", "A", "d", {{"H", std::string("one\r\n\r\ntwo\x01\x0b") + '\0' + "x"}}, false));
  auto lines = lines_of(page_text(out, 2));
  EXPECT_EQ(lines, (std::vector<std::string>{"H", "one", "two x", "1"}));
  int status = -1;
  run("qpdf --check " + quote(out) + " >/dev/null 2>&1", &status);
  EXPECT_EQ(status, 0);
}

TEST(PdfScripts, EveryScriptIsDrawnEmbeddedAndExtracted) {
  TempDir dir;
  const std::string body = script_paragraphs();
  for (bool manuscript : {false, true}) {
    stdfs::path out = dir.path() / (manuscript ? "m.pdf" : "e.pdf");
    auto r = manuscript ? write_pdf(out, "海 הים البحر Sea", "Ann", "d", {{"灯塔 מגדלור منارة", body}}, false)
                        : write_export_pdf(out, "海 הים البحر Sea", "Ann", "d", {{"灯塔 מגדלור منارة", body}}, false);
    ASSERT_TRUE(r) << r.error().display();
    int status = -1;
    std::string check = run("qpdf --check " + quote(out) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << check;
    // Every word comes back in the order it was typed: in the body, the heading and
    // the title page.
    const std::string text = packed_text(out);
    for (const char* word : kScriptWords) EXPECT_NE(text.find(word), std::string::npos) << word << "\n" << text;
    for (const char* word : {"灯塔", "מגדלור", "منارة", "海", "הים", "Sea"})
      EXPECT_NE(text.find(word), std::string::npos) << word << "\n" << text;
    // Every font is embedded with a ToUnicode map; the faces found on the system are
    // subsets, CJK, Hebrew and Arabic among them.
    auto fonts = fonts_of(out);
    ASSERT_GE(fonts.size(), 5u) << run("pdffonts " + quote(out));
    int cjk = 0, hebrew = 0, arabic = 0;
    for (const auto& f : fonts) {
      EXPECT_TRUE(f.embedded) << f.name;
      EXPECT_TRUE(f.unicode) << f.name;
      EXPECT_EQ(f.subset, !f.name.starts_with("DejaVuSerif")) << f.name;
      if (f.name.find("CJK") != std::string::npos) ++cjk;
      if (f.name.find("Hebrew") != std::string::npos) ++hebrew;
      if (f.name.find("Arabic") != std::string::npos) ++arabic;
    }
    EXPECT_GE(cjk, 1);
    EXPECT_GE(hebrew, 1);
    EXPECT_GE(arabic, 1);
  }
}

TEST(PdfScripts, DifferentCharactersDrawDifferentGlyphs) {
  // Each pair of characters of one script titles two chapters; a character drawn as the
  // empty box of a face that lacks it would give the same image for both.
  const std::pair<const char*, const char*> pairs[] = {
      {"中", "文"}, {"あ", "カ"}, {"한", "글"}, {"א", "ש"}, {"ب", "ك"}, {"😀", "🌊"}, {"𝐀", "𝐁"}};
  std::vector<ExportChapter> chapters;
  for (const auto& [a, b] : pairs) {
    chapters.push_back({a, ""});
    chapters.push_back({b, ""});
  }
  TempDir dir;
  stdfs::path out = dir.path() / "glyphs.pdf";
  ASSERT_TRUE(write_export_pdf(out, "Glyphs", "", "d", chapters, false));
  // The heading's line: 25 mm margin + 12 mm, then the 22 pt text.
  const double top = (25 + 12) * 72 / 25.4, rect[4] = {150, top - 4, 462, top + 30};
  for (std::size_t i = 0; i < std::size(pairs); ++i) {
    const int page = 2 + 2 * static_cast<int>(i);
    auto first = render(out, page, rect), second = render(out, page + 1, rect);
    ASSERT_FALSE(first.pixels.empty());
    EXPECT_GT(ink(first), 20u) << pairs[i].first;
    EXPECT_GT(ink(second), 20u) << pairs[i].second;
    EXPECT_NE(first, second) << pairs[i].first << " and " << pairs[i].second << " look the same";
    EXPECT_EQ(lines_of(page_text(out, page)).front(), pairs[i].first);
    EXPECT_EQ(lines_of(page_text(out, page + 1)).front(), pairs[i].second);
  }
}

TEST(PdfScripts, CjkWrapsInsideTheMarginsAndRightToLeftSitsOnTheRight) {
  std::string chinese, hebrew;
  for (int i = 0; i < 30; ++i) chinese += "我们在海边等了很久灯塔的光照在水面上";
  for (int i = 0; i < 30; ++i) hebrew += "הים היה שקט מאוד ";
  TempDir dir;
  stdfs::path out = dir.path() / "wrap.pdf";
  ASSERT_TRUE(write_export_pdf(out, "T", "A", "d", {{"一", chinese + "\n\n" + hebrew}}, false));
  const double left = 25 * 72 / 25.4, right = 612 - 25 * 72 / 25.4, indent = 6 * 72 / 25.4;
  auto words = words_of(out);
  std::map<double, std::pair<double, double>> chinese_lines, hebrew_lines;  // y -> x extent
  for (const auto& w : words) {
    if (w.page != 2) continue;
    EXPECT_LE(w.x_max, right + 0.5) << w.text;
    EXPECT_GE(w.x_min, left - 0.5) << w.text;
    auto& lines = (w.text.find("ה") != std::string::npos || w.text.find("ש") != std::string::npos ||
                   w.text.find("מ") != std::string::npos)
                      ? hebrew_lines
                      : chinese_lines;
    if (w.text == "1" || w.text == "一") continue;
    auto [it, fresh] = lines.try_emplace(std::round(w.y_min), w.x_min, w.x_max);
    if (!fresh) it->second = {std::min(it->second.first, w.x_min), std::max(it->second.second, w.x_max)};
  }
  ASSERT_GE(chinese_lines.size(), 3u);
  ASSERT_GE(hebrew_lines.size(), 3u);
  // Full Chinese lines reach the right margin; Hebrew lines end on the right, the first
  // one short of it by the indent.
  EXPECT_GT(std::next(chinese_lines.begin())->second.second, right - indent - 12);
  EXPECT_NEAR(hebrew_lines.begin()->second.second, right - indent, 1.0);
  EXPECT_NEAR(std::next(hebrew_lines.begin())->second.second, right, 1.0);
  EXPECT_GT(std::next(hebrew_lines.begin())->second.first, left + 1);
  // The text comes back whole and in order.
  const std::string text = packed_text(out);
  EXPECT_NE(text.find(chinese), std::string::npos);
  std::string packed_hebrew = hebrew;
  std::erase(packed_hebrew, ' ');
  EXPECT_NE(text.find(packed_hebrew.substr(0, packed_hebrew.size() / 2)), std::string::npos) << text;
}

TEST(PdfScripts, MixedDirectionsKeepTheirOrder) {
  TempDir dir;
  stdfs::path out = dir.path() / "mixed.pdf";
  ASSERT_TRUE(write_export_pdf(out, "T", "A", "d",
                               {{"H", "שלום harbour 2024 עולם\n\nThe word שלום stays, and 42 too."}}, false));
  // Each word reads as typed; pdftotext orders the words of a mixed line its own way.
  auto lines = lines_of(page_text(out, 2));
  ASSERT_GE(lines.size(), 3u);
  for (const char* word : {"שלום", "harbour", "2024", "עולם"})
    EXPECT_NE(lines[1].find(word), std::string::npos) << word << " in " << lines[1];
  std::string second = lines[2];
  std::erase(second, ' ');
  EXPECT_EQ(second, "Thewordשלוםstays,and42too.");
}

TEST(PdfEmphasis, MarksBecomeStylesAndHeadings) {
  TempDir dir;
  stdfs::path out = dir.path() / "marks.pdf";
  const std::string body =
      "# Chapter One\r\n\r\nShe had **drowned** once, and drowned the *still* water still.\r\n\r\n"
      "## Second part\n\nplain **bold *both* bold** end";
  for (bool manuscript : {false, true}) {
    ASSERT_TRUE(manuscript ? write_pdf(out, "T", "A", "d", {{"Marks", body}}, false)
                           : write_export_pdf(out, "T", "A", "d", {{"Marks", body}}, false));
    const std::string text = run("pdftotext " + quote(out) + " - 2>&1");
    EXPECT_EQ(text.find("**"), std::string::npos) << text;
    EXPECT_EQ(text.find('*'), std::string::npos) << text;
    EXPECT_EQ(text.find("# "), std::string::npos) << text;
    EXPECT_EQ(text.find('#'), std::string::npos) << text;
    auto lines = lines_of(page_text(out, 2));
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[1], "Chapter One");
    std::map<std::string, std::vector<Word>> seen;
    for (const auto& w : words_of(out))
      if (w.page == 2) seen[w.text].push_back(w);
    // The heading is centred at the heading size; the emphasis keeps the marks' places.
    ASSERT_EQ(seen["Chapter"].size(), 1u);
    const Word& chapter = seen["Chapter"][0];
    const Word& one = seen["One"][0];
    EXPECT_NEAR((chapter.x_min + one.x_max) / 2, 306, 1.0);
    ASSERT_EQ(seen["drowned"].size(), 2u);
    const Word& bold = seen["drowned"][0];
    const Word& plain = seen["drowned"][1];
    EXPECT_GT(chapter.y_max - chapter.y_min, (manuscript ? 1.1 : 1.5) * (plain.y_max - plain.y_min));
    EXPECT_GT(bold.x_max - bold.x_min, (plain.x_max - plain.x_min) * 1.03);
    ASSERT_EQ(seen["still"].size(), 1u);
    ASSERT_EQ(seen["still."].size(), 1u);
    // Italic is drawn slanted: its letters lean right where the upright ones do not.
    auto box = [](const Word& w) {
      return std::array<double, 4>{w.x_min - 2, w.y_min, w.x_max + 4, w.y_max};
    };
    auto a = box(seen["still"][0]), b = box(seen["still."][0]);
    const double ra[4] = {a[0], a[1], a[2], a[3]}, rb[4] = {b[0], b[1], b[2], b[3]};
    Image italic = render(out, 2, ra, 288), upright = render(out, 2, rb, 288);
    EXPECT_GT(ink(italic), 10u);
    EXPECT_GT(lean(italic) - lean(upright), 2.0) << lean(italic) << " " << lean(upright);
    EXPECT_NE(text.find("Second part"), std::string::npos) << text;
    EXPECT_NE(text.find("plain bold both bold end"), std::string::npos) << text;
  }
}

// Quotations stand in from the text, code keeps its lines and leading spaces in the mono
// face, list items show their bullets and numbers, verse keeps its hard line breaks, and
// no Markdown mark is printed, in both layouts.
TEST(PdfBlocks, QuotationsCodeListsAndBreaks) {
  TempDir dir;
  const stdfs::path out = dir.path() / "blocks.pdf";
  for (bool manuscript : {false, true}) {
    SCOPED_TRACE(manuscript ? "manuscript" : "book");
    const std::vector<ExportChapter> chapters = {{"Blocks", testing::kStructureText}};
    ASSERT_TRUE(manuscript ? write_pdf(out, "T", "A", "d", chapters, false)
                           : write_export_pdf(out, "T", "A", "d", chapters, false));
    const auto lines = lines_of(run("pdftotext " + quote(out) + " - 2>&1"));
    for (const auto& line : lines)
      for (const char* mark : {">", "```", "- ", "* ", "\\"}) EXPECT_FALSE(line.starts_with(mark)) << line;
    std::vector<std::string> body(std::find(lines.begin(), lines.end(), "Dear Anna,"), lines.end());
    const std::vector<std::string> expected = {
        "Dear Anna,", "I write again.", "int main() {", "return 0;", "}", "indented code", "• one", "• two",
        "• two a", "3. three", "4. four", "Roses are red,", "violets blue,", "sugar is sweet span"};
    std::vector<std::string> got;
    static const std::regex furniture(R"(^(\d+|A ?/ ?T ?/ ?\d+)$)");  // page numbers and the header
    for (const auto& line : body)
      if (!std::regex_match(line, furniture)) got.push_back(line);
    EXPECT_EQ(got, expected) << ::testing::PrintToString(lines);
    std::map<std::string, std::vector<Word>> seen;
    for (const auto& w : words_of(out)) seen[w.text].push_back(w);
    auto x = [&](const char* word) { return seen[word].empty() ? 0.0 : seen[word][0].x_min; };
    const double margin = x("violets");
    // The quotation stands in from the margin, the code's leading spaces and the nested
    // item further still.
    EXPECT_GT(x("Dear"), margin + 15);
    EXPECT_NEAR(x("int"), margin, 0.5);
    EXPECT_GT(x("return"), x("int") + 20);
    EXPECT_GT(x("one"), x("•") + 2);
    ASSERT_EQ(seen["•"].size(), 3u);
    EXPECT_GT(seen["•"][2].x_min, seen["•"][0].x_min + 15);
    const std::string fonts = run("pdffonts " + quote(out));
    EXPECT_NE(fonts.find("+DejaVuSansMono "), std::string::npos) << fonts;
  }
}

// "***x***" is bold and slanted, escaped characters print alone, a line feed starts a new
// line, a scene-break line inside a block is a scene break, and a chapter that begins
// with its own title as a heading shows the title once.
TEST(PdfEmphasis, BoldItalicEscapesLineBreaksAndTheTitleOnce) {
  TempDir dir;
  stdfs::path out = dir.path() / "nested.pdf";
  const std::string body =
      "# chapter one \n\n***still*** and still\n\n\\*not\\* \\_x\\_ \\# h\n\nLine a\nLine b\n\n"
      "Line c\r\n* * *\r\nLine d\n\n**x *y* z** and *p **q** r*";
  for (bool manuscript : {false, true}) {
    ASSERT_TRUE(manuscript ? write_pdf(out, "T", "A", "d", {{"Chapter One", body}}, false)
                           : write_export_pdf(out, "T", "A", "d", {{"Chapter One", body}}, false));
    // pdftotext reads the spaced scene-break mark as "***".
    EXPECT_EQ(lines_of(page_text(out, 2)),
              (std::vector<std::string>{"Chapter One", "still and still", "*not* _x_ # h", "Line a", "Line b",
                                        "Line c", "***", "Line d", "x y z and p q r", "1"}));
    std::map<std::string, std::vector<Word>> seen;
    for (const auto& w : words_of(out))
      if (w.page == 2) seen[w.text].push_back(w);
    ASSERT_EQ(seen["still"].size(), 2u);
    const Word& both = seen["still"][0];
    const Word& plain = seen["still"][1];
    EXPECT_GT(both.x_max - both.x_min, (plain.x_max - plain.x_min) * 1.03);
    const double ra[4] = {both.x_min - 2, both.y_min, both.x_max + 4, both.y_max};
    const double rb[4] = {plain.x_min - 2, plain.y_min, plain.x_max + 4, plain.y_max};
    EXPECT_GT(lean(render(out, 2, ra, 288)) - lean(render(out, 2, rb, 288)), 2.0);
    EXPECT_EQ(seen["Line"].size(), 4u);
    // The italics are the real italic faces, embedded as subsets like the others; the
    // upright faces are not slanted for them.
    std::vector<std::string> names;
    for (const auto& f : fonts_of(out)) {
      EXPECT_TRUE(f.embedded && f.subset && f.unicode) << f.name;
      names.push_back(f.name.substr(f.name.find('+') + 1));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"DejaVuSerif", "DejaVuSerif-Bold", "DejaVuSerif-Italic",
                                               "DejaVuSerif-BoldItalic"}));
    const std::string stream = run("qpdf --qdf --object-streams=disable " + quote(out) + " - 2>/dev/null");
    EXPECT_EQ(stream.find(" 0.2 1 "), std::string::npos) << "no shear for the embedded italics";
    EXPECT_NE(stream.find("/ItalicAngle -11"), std::string::npos) << "an italic face's descriptor says so";
    EXPECT_NE(stream.find("/Flags 68"), std::string::npos);
  }
}

// A code span's line feeds read as spaces, as in the other formats: the span stays on its
// line, in the mono face.
TEST(PdfEmphasis, ACodeSpanKeepsItsLineFeedsAsSpaces) {
  TempDir dir;
  stdfs::path out = dir.path() / "code.pdf";
  for (bool manuscript : {false, true}) {
    const std::vector<ExportChapter> chapters{{"Code", "Read `tide\nlog` aloud"}};
    ASSERT_TRUE(manuscript ? write_pdf(out, "T", "A", "d", chapters, false)
                           : write_export_pdf(out, "T", "A", "d", chapters, false));
    EXPECT_EQ(lines_of(page_text(out, 2)), (std::vector<std::string>{"Code", "Read tide log aloud", "1"}));
    bool mono = false;
    for (const auto& f : fonts_of(out)) mono = mono || f.name.ends_with("DejaVuSansMono");
    EXPECT_TRUE(mono);
  }
}

// The text layer gives every word back as written: conjuncts, reph and vowel signs drawn
// out of their logical order, and a glyph first drawn for another text (a guillemet
// mirrored in an Arabic chapter) carry their own text.
TEST(PdfScripts, TheTextLayerGivesEveryWordBackInLogicalOrder) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> chapters = {
      {"हिन्दी", "धर्म और कर्म का सिद्धांत प्राचीन है। किताब में लिखा है कि स्त्री ने क्षमा माँगी।"},
      {"বাংলা", "নদীর ধারে বসে সে গান গাইছিল। আমি তোমাকে ভালোবাসি, কিন্তু স্বপ্ন শেষ।"},
      {"العربية", "قال «مرحبا» ثم مضى إلى البيت."},
      {"Ελληνικά", "Είπε «Καλημέρα» και έφυγε. Le «mot» reste."}};
  std::vector<ExportChapter> list;
  for (const auto& [title, text] : chapters) list.push_back({title, text});
  stdfs::path out = dir.path() / "scripts.pdf";
  ASSERT_TRUE(write_export_pdf(out, "T", "A", "d", list, false));
  int status = -1;
  run("qpdf --check " + quote(out) + " >/dev/null 2>&1", &status);
  EXPECT_EQ(status, 0);
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    std::string text = page_text(out, static_cast<int>(i) + 2);
    std::string words = chapters[i].second;
    for (std::size_t pos = 0; pos < words.size();) {
      std::size_t sp = words.find(' ', pos);
      std::string word = words.substr(pos, sp == std::string::npos ? std::string::npos : sp - pos);
      pos = sp == std::string::npos ? words.size() : sp + 1;
      EXPECT_NE(text.find(word), std::string::npos) << chapters[i].first << ": " << word << "\n" << text;
    }
  }
}

// The words of a text: its runs between white space.
std::vector<std::string> words_in(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  for (auto c : unicode::code_points(text)) {
    if (unicode::is_white_space(c.cp)) {
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
    } else {
      word += text.substr(c.offset, c.size);
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

// Each word of a script whose clusters draw out of order (Tamil pulli clusters, Bengali
// conjuncts and vowel signs, stacked combining marks) comes back whole through pdftotext,
// in order: a word is one span of the text layer.
TEST(PdfScripts, EveryWordComesBackWhole) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> chapters = {
      {"தமிழ்", "கடற்கரையில் மீனவர்கள் வலைகளை உலர்த்திக் கொண்டிருந்தார்கள். குழந்தைகள் மணலில் விளையாடினார்கள். "
               "அவர்கள் பெற்றோர் கடலில் இருந்து திரும்பி வந்தனர். நாங்கள் மீன் வாங்கினோம், பிறகு வீட்டுக்குச் "
               "சென்றோம். இரவு முழுவதும் காற்று வீசியது."},
      {"বাংলা", "নদীর ধারে বসে সে গান গাইছিল। আমি তোমাকে ভালোবাসি, কিন্তু স্বপ্ন শেষ। ক্ষুধার্ত শিশুরা "
               "স্কুলে যাচ্ছে।"},
      {"Marks", "Ḁ̷̧ stacked a᷀ marks ë̈ and q̣̇ letters x͓̽ stay."}};
  std::vector<ExportChapter> list;
  for (const auto& [title, text] : chapters) list.push_back({title, text});
  stdfs::path out = dir.path() / "words.pdf";
  ASSERT_TRUE(write_export_pdf(out, "T", "A", "d", list, false));
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    SCOPED_TRACE(chapters[i].first);
    const std::string text = without_bidi_marks(run("pdftotext -f " + std::to_string(i + 2) + " -l " +
                                                    std::to_string(i + 2) + " " + quote(out) + " - 2>&1"));
    std::vector<std::string> got = words_in(text), want = words_in(chapters[i].second);
    got.erase(got.begin());  // the chapter heading
    if (!got.empty() && got.back() == std::to_string(i + 1)) got.pop_back();  // the page number
    EXPECT_EQ(got, want) << text;
  }
}

// The letters of a word: its combining marks (shadda, tanween, vowel signs) and tatweel
// left out.
std::string letters_of(const std::string& word) {
  std::string out;
  for (auto c : unicode::code_points(word))
    if (u_charType(static_cast<UChar32>(c.cp)) != U_NON_SPACING_MARK && c.cp != 0x0640)
      out += word.substr(c.offset, c.size);
  return out;
}

// How many words of `text` come back from the PDF, judged by their letters (pdftotext
// places a mark before or after its letter by position, in any PDF).
std::size_t words_back(const stdfs::path& pdf, const std::string& text) {
  std::multiset<std::string> got;
  for (const auto& w : words_in(without_bidi_marks(run("pdftotext -layout " + quote(pdf) + " - 2>&1"))))
    got.insert(letters_of(w));
  std::size_t n = 0;
  for (const auto& w : words_in(text)) {
    auto it = got.find(letters_of(w));
    if (it == got.end()) continue;
    got.erase(it);
    ++n;
  }
  return n;
}

// An Arabic chapter with shadda and tanween gives back at least as many words as
// LibreOffice's PDF of the same text.
TEST(PdfScripts, ArabicMarksGiveTheirWordsBackAsLibreOfficesDo) {
  TempDir dir;
  const std::string text =
      "إِنَّ الْبَحْرَ هَادِئٌ جِدًّا، وَالسَّمَاءُ صَافِيَةٌ. كَتَبَ الْوَلَدُ دَرْسًا طَوِيلًا، ثُمَّ نَامَ مُبَكِّرًا.";
  stdfs::path ours = dir.path() / "ours.pdf";
  ASSERT_TRUE(write_export_pdf(ours, "T", "A", "", {{"عربي", text}}, false, "ar"));
  testing::put(dir.path() / "theirs.txt", text + "\n");
  int status = -1;
  const std::string out = run("cd " + quote(dir.path()) + " && HOME=" + quote(dir.path()) +
                                  " timeout 240 soffice -env:UserInstallation=file://" + (dir.path() / "lo").string() +
                                  " --headless --norestore --convert-to pdf theirs.txt 2>&1",
                              &status);
  ASSERT_EQ(status, 0) << out;
  const std::size_t theirs = words_back(dir.path() / "theirs.pdf", text);
  const std::size_t mine = words_back(ours, text);
  EXPECT_GE(mine, theirs) << run("pdftotext -layout " + quote(ours) + " -");
  // pdftotext sets a mark raised above its letter on a line of its own now and then; the
  // letters of most words still come back whole (LibreOffice's PDF gives back none).
  EXPECT_GE(mine, words_in(text).size() / 3) << run("pdftotext -layout " + quote(ours) + " -") << "\nLibreOffice: " << theirs;
}

// The built-in faces and a typesetter for a book in `language`.
struct Setter {
  explicit Setter(std::string_view language = {})
      : faces(language),
        setter(faces, language) {}
  std::vector<pdf::PlacedGlyph> glyphs(std::string_view text) {
    pdf::Para p;
    p.add(text, 0);
    std::vector<pdf::PlacedGlyph> out;
    for (const auto& line : setter.set(p, 1e9f, true)) out.insert(out.end(), line.glyphs.begin(), line.glyphs.end());
    return out;
  }
  pdf::FaceSet faces;
  pdf::Typesetter setter;
};

// Each grapheme cluster is drawn by one face that has every character of it: a
// skin-tone modifier with its hand, a keycap with its digit, a combining mark with its
// letter; none is drawn as the replacement mark.
TEST(PdfScripts, EachClusterIsDrawnByOneFaceThatHasAllOfIt) {
  Setter s;
  const uint32_t mark[2] = {s.faces[0].glyph(0xFFFD), s.faces[1].glyph(0xFFFD)};
  for (const char* cluster : {"👍🏽", "1️⃣", "a᷀", "e᷇", "#️⃣", "👍"}) {
    auto glyphs = s.glyphs(cluster);
    ASSERT_FALSE(glyphs.empty()) << cluster;
    for (const auto& g : glyphs) {
      EXPECT_FALSE(g.face < 2 && g.gid == mark[g.face]) << cluster << " has a replacement mark";
      EXPECT_NE(g.gid, 0) << cluster;
      EXPECT_EQ(g.face, glyphs.front().face) << cluster << " is drawn by two faces";
    }
  }
  // Its text comes back whole, and the export still draws the rest of the line.
  TempDir dir;
  stdfs::path out = dir.path() / "clusters.pdf";
  auto written = write_export_pdf(out, "T", "A", "d", {{"C", "Good 👍🏽 work, a᷀ mark"}}, false);
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_TRUE(written->empty()) << "a character is said to have no face";
  std::string text = page_text(out, 2);
  EXPECT_NE(text.find("Good 👍🏽 work, a᷀ mark"), std::string::npos) << text;
}

// The characters no face has are answered each once, in the order they are drawn (the
// title page first, then each chapter's heading and body, bold or plain), at most a
// hundred of them; each is drawn as the replacement mark.
TEST(PdfScripts, CharactersNoFaceHasAreAnsweredOnceInTheOrderDrawn) {
  TempDir dir;
  for (bool manuscript : {false, true}) {
    stdfs::path out = dir.path() / (manuscript ? "m.pdf" : "e.pdf");
    const std::vector<ExportChapter> chapters = {
        {"C \u0381", "**Bold \u0379** and \u0378 plain \u0379.\n\n# Heading \U00040000\n\nEnd \u0378."}};
    auto r = manuscript ? write_pdf(out, "Title \u0380", "A", "d", chapters, false)
                        : write_export_pdf(out, "Title \u0380", "A", "d", chapters, false);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, (std::vector<char32_t>{0x380, 0x381, 0x379, 0x378, 0x40000})) << manuscript;
    const std::string text = packed_text(out);
    EXPECT_NE(text.find("Bold\uFFFDand\uFFFDplain\uFFFD."), std::string::npos) << text;
  }
  std::string many;
  std::vector<char32_t> first_hundred;
  for (char32_t cp = 0x40001; cp < 0x40001 + 150; ++cp) {
    unicode::append_utf8(many, cp);
    unicode::append_utf8(many, cp);
    many += ' ';
    if (first_hundred.size() < 100) first_hundred.push_back(cp);
  }
  stdfs::path out = dir.path() / "many.pdf";
  auto r = write_export_pdf(out, "T", "A", "d", {{"Many", many}}, false);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, first_hundred);
}

// A Chinese book gets the Chinese forms of Han characters, a Japanese book the Japanese
// ones: the same characters are drawn with other glyphs.
TEST(PdfScripts, ChineseAndJapaneseBooksGetTheirOwnForms) {
  Setter zh("zh-CN"), ja("ja");
  const char* chars[] = {"今", "令", "直", "骨", "角"};
  for (const char* c : chars) {
    auto a = zh.glyphs(c), b = ja.glyphs(c);
    ASSERT_EQ(a.size(), 1u) << c;
    ASSERT_EQ(b.size(), 1u) << c;
    const std::string face_a = zh.faces[a[0].face].base_name(), face_b = ja.faces[b[0].face].base_name();
    EXPECT_NE(face_a, "DejaVuSerif") << c;
    // The faces of one collection share their glyphs: another form is another glyph.
    EXPECT_NE(a[0].gid, b[0].gid) << c << ": " << face_a << " " << face_b;
    EXPECT_NE(face_a.find("CJKsc"), std::string::npos) << face_a;
    EXPECT_NE(face_b.find("CJKjp"), std::string::npos) << face_b;
  }
}

// A book of many pages in several scripts and styles, for the file as a whole: a few
// hundred pages, so that the pages are compressed on every thread and written in many
// pieces.
std::vector<ExportChapter> many_pages() {
  std::vector<ExportChapter> chapters;
  for (int c = 0; c < 24; ++c) {
    std::string text;
    for (int p = 0; p < 30; ++p) {
      text += "Paragraph " + std::to_string(p) + " of chapter " + std::to_string(c) +
              ": the *quick* brown fox, **bold** Жизнь и судьба, Ελληνικά, naïve façade ";
      for (int w = 0; w < 40; ++w) text += "word" + std::to_string((c * 31 + p * 7 + w) % 97) + ' ';
      text += "\n\n";
      if (p % 10 == 9) text += "* * *\n\n";
    }
    if (c % 8 == 0) chapters.push_back({"Part " + std::to_string(c / 8 + 1), "", true});
    chapters.push_back({"Chapter " + std::to_string(c + 1), text});
  }
  return chapters;
}

// Resets the compression threads to the writer's own choice when it goes.
struct CompressThreads {
  explicit CompressThreads(std::optional<unsigned> n) { pdf::set_compress_threads(n); }
  ~CompressThreads() { pdf::set_compress_threads(std::nullopt); }
};

// The pages are compressed on worker threads, yet the file is the same byte for byte
// whatever their number: each page goes to the file in its turn.
TEST(PdfFile, TheSameBytesWhateverTheNumberOfCompressionThreads) {
  TempDir dir;
  const auto chapters = many_pages();
  for (bool manuscript : {false, true}) {
    struct Case {
      const char* name;
      std::optional<unsigned> threads;
    } cases[] = {{"on the calling thread", 0u}, {"one thread", 1u}, {"two threads", 2u},
                 {"seven threads", 7u}, {"the writer's choice", std::nullopt}};
    std::string first;
    for (const auto& c : cases) {
      CompressThreads threads(c.threads);
      const stdfs::path out = dir.path() / "book.pdf";
      auto r = manuscript ? write_pdf(out, "Threads", "Ann", "2024-05-01", chapters, true)
                          : write_export_pdf(out, "Threads", "Ann", "2024-05-01", chapters, false);
      ASSERT_TRUE(r) << c.name << ": " << r.error().display();
      const std::string bytes = testing::slurp(out);
      if (first.empty()) {
        first = bytes;
        int status = -1;
        const std::string check = run("qpdf --check " + quote(out) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << check;
        EXPECT_GT(page_count(out), 100);
        EXPECT_GT(bytes.size(), 150u * 1024) << "written in several pieces of 64 KiB";
        EXPECT_NE(packed_text(out).find("Paragraph29ofchapter23:thequickbrownfox"), std::string::npos);
      } else {
        EXPECT_TRUE(bytes == first) << c.name << (manuscript ? ", manuscript" : "");
      }
    }
  }
}

// Resets the chapter layout threads to the exporter's own choice when it goes.
struct LayoutThreads {
  explicit LayoutThreads(std::optional<unsigned> n) { pdf::set_layout_threads(n); }
  ~LayoutThreads() { pdf::set_layout_threads(std::nullopt); }
};

// The chapters are set on worker threads, yet the file is the same byte for byte whatever
// their number: among them chapters that need a system face (the faces are numbered in the
// order first drawn), a character no face has, glyphs drawn for two texts in different
// chapters (the one drawn first gives it back, the other drawing carries its own), an empty
// chapter and parts.
TEST(PdfFile, TheSameBytesWhateverTheNumberOfLayoutThreads) {
  TempDir dir;
  std::vector<ExportChapter> chapters;
  for (int c = 0; c < 30; ++c) {
    std::string text;
    for (int p = 0; p < 12; ++p) {
      text += "Paragraph " + std::to_string(p) + " of chapter " + std::to_string(c) + ": the *quick* brown fox ";
      for (int w = 0; w < 30; ++w) text += "word" + std::to_string((c * 31 + p * 7 + w) % 97) + ' ';
      text += "\n\n";
    }
    // One of two ways of writing the same letters, every fourth chapter.
    static constexpr const char* kTwins[][2] = {{"\uFB01", "fi"}, {"\u00E9", "e\u0301"}, {"\u00A0", " "}};
    if (c % 4 == 1)
      for (const auto& twin : kTwins) text += std::string("A ") + twin[(c / 4) % 2] + "ward sign.\n\n";
    if (c == 4 || c == 17) text += "The sign \u6F22\u5B57 and \u0633\u0644\u0627\u0645 at the gate.\n\n";
    if (c == 9) text += "A sign \u0378 at the gate.\n\n";
    // Faces and unknown characters first met in one order here and in the other there.
    if (c % 6 == 5) text += "\u0927\u0930\u094D\u092E\u0915\u094D\u0937\u0947\u0924\u094D\u0930\u0947 at the gate.\n\n";
    if (c == 22) text += "\u0E01\u0E23\u0E38\u0E07 and \u0379 and \u6F22.\n\n";
    if (c == 23) text += "\u6F22 and \u0379\u0378 and \u0E01\u0E23\u0E38\u0E07.\n\n";
    if (c == 12) text.clear();
    if (c % 10 == 0) chapters.push_back({"Part " + std::to_string(c / 10 + 1), "", true});
    chapters.push_back({"Chapter " + std::to_string(c + 1), text});
  }
  for (bool manuscript : {false, true}) {
    std::string first;
    std::vector<char32_t> first_missing;
    for (std::optional<unsigned> n : {std::optional<unsigned>(0u), std::optional<unsigned>(1u),
                                      std::optional<unsigned>(3u), std::optional<unsigned>(8u),
                                      std::optional<unsigned>()}) {
      LayoutThreads threads(n);
      const stdfs::path out = dir.path() / "book.pdf";
      auto r = manuscript ? write_pdf(out, "Threads", "Ann", "2024-05-01", chapters, true)
                          : write_export_pdf(out, "Threads", "Ann", "2024-05-01", chapters, false);
      const std::string name = (n ? std::to_string(*n) + " threads" : "the exporter's choice") +
                               (manuscript ? ", manuscript" : "");
      ASSERT_TRUE(r) << name << ": " << r.error().display();
      const std::string bytes = testing::slurp(out);
      if (first.empty()) {
        first = bytes;
        first_missing = *r;
        EXPECT_EQ(*r, (std::vector<char32_t>{U'\u0378', U'\u0379'}));
        EXPECT_GT(page_count(out), 60);
        const std::string text = packed_text(out);
        EXPECT_NE(text.find("Paragraph11ofchapter29:thequickbrownfox"), std::string::npos);
        EXPECT_NE(text.find("A\u00E9wardsign"), std::string::npos);
        EXPECT_NE(text.find("Ae\u0301wardsign"), std::string::npos);
        EXPECT_NE(text.find("\u6F22\u5B57"), std::string::npos);
      } else {
        EXPECT_TRUE(bytes == first) << name;
        EXPECT_EQ(*r, first_missing) << name;
      }
    }
  }
}

// A book whose every chapter needs a system face (another script's glyphs) is set on the
// layout threads, each chapter once: the threads take the document's faces at their
// places, and a face a chapter adds joins the document in its place.
TEST(PdfFile, ChaptersNeedingASystemFaceAreSetOnTheLayoutThreadsOnly) {
  TempDir dir;
  std::vector<ExportChapter> chapters;
  for (int c = 0; c < 40; ++c) {
    std::string text;
    for (int p = 0; p < 6; ++p)
      // The same words in every chapter: each glyph gives back the same text in all of them.
      text += "Paragraph " + std::to_string(p) +
              " \u0927\u0930\u094D\u092E\u0915\u094D\u0937\u0947\u0924\u094D\u0930\u0947 "
              "\u092A\u093E\u0923\u094D\u0921\u0935\u093E\u0903 and more words of chapter " +
              std::to_string(c) + ".\n\n";
    chapters.push_back({"Chapter " + std::to_string(c + 1), text});
  }
  std::string alone;
  for (unsigned n : {0u, 4u}) {
    LayoutThreads threads(n);
    const stdfs::path out = dir.path() / "book.pdf";
    const std::size_t before = pdf::chapters_set_again();
    auto r = write_export_pdf(out, "Scripts", "Ann", "2024-05-01", chapters, false);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_TRUE(r->empty());
    if (n == 0) {
      alone = testing::slurp(out);
      EXPECT_NE(packed_text(out).find("\u0927\u0930\u094D\u092E"), std::string::npos);
    } else {
      EXPECT_EQ(pdf::chapters_set_again() - before, 0u);
      EXPECT_TRUE(testing::slurp(out) == alone);
    }
  }
}

// A write that fails with half of the file written ends the export: nothing at the
// output name (or the earlier export there, as it was), and no temporary file beside it,
// whether the pages were being compressed on the calling thread or on several others.
TEST(PdfFile, AWriteFailingMidwayLeavesNoFileAndNoTemporaryFile) {
  TempDir dir;
  const auto chapters = many_pages();
  const stdfs::path whole = dir.path() / "whole.pdf";
  ASSERT_TRUE(write_export_pdf(whole, "Fails", "Ann", "d", chapters, false));
  const auto size = stdfs::file_size(whole);
  ASSERT_GT(size, 150u * 1024);
  for (std::optional<unsigned> n : {std::optional<unsigned>(0u), std::optional<unsigned>(3u)}) {
    CompressThreads threads(n);
    for (bool earlier : {false, true}) {
      const stdfs::path folder = dir.path() / ("out-" + std::to_string(*n) + (earlier ? "-earlier" : ""));
      stdfs::create_directories(folder);
      const stdfs::path out = folder / "book.pdf";
      if (earlier) testing::put(out, "the earlier export");
      {
        testing::FileSizeLimit half(size / 2);
        auto r = write_export_pdf(out, "Fails", "Ann", "d", chapters, false);
        ASSERT_FALSE(r) << *n << " threads";
        EXPECT_EQ(r.error().display(), "io: File too large (os error 27)");
      }
      std::vector<std::string> names;
      for (const auto& e : stdfs::directory_iterator(folder)) names.push_back(e.path().filename().string());
      EXPECT_EQ(names, earlier ? std::vector<std::string>{"book.pdf"} : std::vector<std::string>{})
          << *n << " threads";
      if (earlier) {
        EXPECT_EQ(testing::slurp(out), "the earlier export");
      }
    }
  }
  // The writer still writes whole files after the failures.
  const stdfs::path again = dir.path() / "again.pdf";
  ASSERT_TRUE(write_export_pdf(again, "Fails", "Ann", "d", chapters, false));
  EXPECT_EQ(testing::slurp(again), testing::slurp(whole));
}

}  // namespace
}  // namespace tamsel::exporter
