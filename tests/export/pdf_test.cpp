// The PDF layouts, checked with qpdf and poppler: structure, page boxes, embedded fonts,
// the text of each page, and word positions against the margins.
#include <gtest/gtest.h>

#include <regex>

#include "core/time_text.h"
#include "export/export.h"
#include "export/helpers.h"

namespace tamsel::exporter {
namespace {

namespace stdfs = std::filesystem;
using testing::quote;
using testing::run;
using testing::TempDir;

std::string page_text(const stdfs::path& pdf, int page) {
  return run("pdftotext -layout -f " + std::to_string(page) + " -l " + std::to_string(page) + " " +
             quote(pdf) + " - 2>&1");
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
  double x_min, x_max, y_min;
  std::string text;
  int page;
};
std::vector<Word> words_of(const stdfs::path& pdf) {
  std::string html = run("pdftotext -bbox " + quote(pdf) + " - 2>&1");
  std::vector<Word> out;
  static const std::regex re(
      R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="[\d.]+">([^<]*)</word>)re");
  int page = 0;
  std::size_t pos = 0;
  while (true) {
    std::size_t pg = html.find("<page ", pos);
    std::size_t next = html.find("<page ", pg == std::string::npos ? pg : pg + 1);
    if (pg == std::string::npos) break;
    ++page;
    std::string chunk = html.substr(pg, next == std::string::npos ? std::string::npos : next - pg);
    for (std::sregex_iterator it(chunk.begin(), chunk.end(), re), end; it != end; ++it)
      out.push_back({std::stod((*it)[1]), std::stod((*it)[3]), std::stod((*it)[2]), (*it)[4], page});
    pos = pg + 1;
  }
  return out;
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
  std::string body = "Zoë déjà vu, naïve façade. Москва и Санкт-Петербург.\n\n* * *\n\n- - -\n\n" + para + "\n\n" + para;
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
    std::string fonts = run("pdffonts " + quote(out));
    EXPECT_TRUE(std::regex_search(fonts, std::regex("DejaVuSerif\\s+CID TrueType\\s+Identity-H\\s+yes\\s+no\\s+yes")))
        << fonts;
    EXPECT_TRUE(std::regex_search(fonts, std::regex("DejaVuSerif-Bold\\s+CID TrueType\\s+Identity-H\\s+yes\\s+no\\s+yes")))
        << fonts;

    // Both faces embedded whole: Debian's DejaVu Serif 2.37 files.
    const std::string bytes = testing::slurp(out);
    EXPECT_NE(bytes.find("/Length1 380660 "), std::string::npos);
    EXPECT_NE(bytes.find("/Length1 356668 "), std::string::npos);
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
  }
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

}  // namespace
}  // namespace tamsel::exporter
