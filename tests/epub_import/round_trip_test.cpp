// A book imported and exported again: the Markdown escapes the import writes for the
// author's literal marks, and the line feeds it writes for <br>, come out of every export
// as the author's characters and as separate lines, never as backslashes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "epub_import/books.h"
#include "epub_import/epub_import.h"
#include "export/export.h"
#include "export/helpers.h"
#include "project/project.h"
#include "support/temp_dir.h"

namespace tamsel::epub_import {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::container_xml;
using testing::nav_point;
using testing::ncx_xml;
using testing::package_xml;
using testing::xhtml;

// Prose whose paragraphs begin as a numbered item, a quote and a heading would, with
// literal asterisks, underscores, a backslash, backticks and a codex link's brackets, in
// its text and in a heading, and a piece of code.
const std::string kRules =
    "<h1>Harbour Rules</h1><p>1. Every boat is logged by its number, and the log keeps a tally of *all* the "
    "arrivals before dusk.</p><h2>Of *stars* and snake_case</h2><p>&gt; 3 knots is too fast, says the sign "
    "at the mouth of the harbour, and the pilots obey it.</p><p># 12 is the pier where the ferry waits; its "
    "keeper files the tally as harbour\\log and names the clerk __main__ with a grin, or calls the ledger "
    "`tide` for short.</p><p>The ledger reads c[[3]].c[[5]] for the third and fifth berths, and "
    "<code>tally *.log</code> prints it.</p>";

// What a reader of each export must see, as the author wrote it.
const std::vector<std::string> kPhrases{
    "1. Every boat is logged", "a tally of *all* the arrivals", "Of *stars* and snake_case", "> 3 knots is too fast",
    "# 12 is the pier",        "harbour\\log",                  "__main__",                  "`tide`",
    "The *sea* comes in,",     "snake_case and under_score", "reads c[[3]].c[[5]] for",   "tally *.log prints"};
// The author's only backslash.
const std::string kAuthorsBackslash = "harbour\\log";
// The first stanza, line by line.
const std::vector<std::string> kStanza{"The *sea* comes in,", "the sea goes out,", "# of the waves",
                                       "- no one keeps count,", "1. first light", "snake_case and under_score"};

std::string decode_entities(std::string s) {
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&#160;", " "}, {"&amp;", "&"}})
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
      s.replace(at, from.size(), to);
  return s;
}

// The text of XHTML or WordprocessingML as a reader sees it: a line feed for each
// line-break element, a blank line after each paragraph or heading, every other tag
// dropped, and a line feed written in the text itself only a space.
std::string markup_text(std::string_view xml, const std::vector<std::string>& breaks,
                        const std::vector<std::string>& block_ends) {
  std::string out;
  for (std::size_t i = 0; i < xml.size();) {
    if (xml[i] != '<') {
      const char c = xml[i++];
      out += c == '\n' || c == '\r' || c == '\t' ? ' ' : c;
      continue;
    }
    const std::size_t gt = xml.find('>', i);
    const std::string_view tag = xml.substr(i, gt - i + 1);
    auto named = [&](const std::vector<std::string>& names) {
      return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return tag.starts_with(n); });
    };
    if (named(breaks)) out += '\n';
    if (named(block_ends)) out += "\n\n";
    i = gt + 1;
  }
  return decode_entities(out);
}

// Every run of white space one space.
std::string collapsed(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f';
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  return out;
}

std::vector<std::string> trimmed_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(at, nl - at);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\f')) line.remove_prefix(1);
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    out.emplace_back(line);
    at = nl + 1;
  }
  return out;
}

std::string epub_text(const std::string& file) {
  std::string text;
  for (const auto& [name, data] : testing::read_zip(file)) {
    if (!name.starts_with("OEBPS/chapter_")) continue;
    const std::size_t body = data.find("<body");
    text += markup_text(std::string_view(data).substr(body == std::string::npos ? 0 : body), {"<br"},
                        {"</p>", "</h1>", "</h2>", "</h3>", "</h4>", "</h5>", "</h6>"});
  }
  return text;
}

std::string docx_text(const std::string& file) {
  const auto archive = testing::read_zip(file);
  auto it = archive.find("word/document.xml");
  return it == archive.end() ? std::string() : markup_text(it->second, {"<w:br"}, {"</w:p>"});
}

std::string pdf_text(const std::string& file) {
  return testing::run("pdftotext " + testing::quote(file) + " - 2>&1");
}

std::string markdown_text(const std::string& file) {
  return testing::run("pandoc -f commonmark -t plain --wrap=none " + testing::quote(file) + " 2>&1");
}

TEST(ImportThenExport, EveryFormatShowsTheAuthorsCharactersWithoutEscapes) {
  tamsel::testing::TempDir dir;
  const stdfs::path parent = dir.path() / "projects";
  stdfs::create_directories(parent);
  const std::string epub = (dir.path() / "harbour.epub").string();
  testing::write_zip(
      epub, {{"mimetype", "application/epub+zip"},
             {"META-INF/container.xml", container_xml("OEBPS/content.opf")},
             {"OEBPS/rules.xhtml", xhtml(kRules)},
             {"OEBPS/tide.xhtml", xhtml(testing::kTidePoem)},
             {"OEBPS/toc.ncx", ncx_xml(nav_point("Harbour Rules", "rules.xhtml") + nav_point("Tide", "tide.xhtml"))},
             {"OEBPS/content.opf",
              package_xml("<dc:title>Harbour</dc:title><dc:creator>Ann Writer</dc:creator>"
                          "<dc:language>en</dc:language>",
                          {{"ncx", "toc.ncx", ""}, {"rules", "rules.xhtml", ""}, {"tide", "tide.xhtml", ""}},
                          {"rules", "tide"}, "ncx")}});

  const project::ConfigDirFn config = [&]() -> AppResult<stdfs::path> { return dir.path() / "config"; };
  ImportEpubArgs args;
  args.epub_path = epub;
  args.parent_dir = parent.string();
  auto reply = import_epub_reply(config, args);
  ASSERT_TRUE(reply) << reply.error().display();
  const std::string project = reply->find("path")->as_string();
  ASSERT_EQ(reply->find("left_out")->as_array().size(), 0u) << json::write(*reply);

  struct Case {
    std::string format;
    std::function<std::string(const std::string&)> text;
    // Whether a line feed inside a paragraph shows as a line of its own (CommonMark reads
    // it as a soft break), and whether the text marks where paragraphs end.
    bool lines = true;
    bool paragraphs = true;
  };
  const std::vector<Case> cases{{"epub", epub_text}, {"docx", docx_text}, {"pdf", pdf_text, true, false},
                                {"md", markdown_text, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    auto out = testing::export_at(project, c.format, std::nullopt);
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_TRUE(out->missing_characters.empty());
    const std::string text = c.text(out->path);
    const std::string flat = collapsed(text);
    for (const std::string& phrase : kPhrases) EXPECT_THAT(flat, HasSubstr(phrase));
    // No backslash shows but the one the author wrote.
    std::string rest = flat;
    for (std::size_t at; (at = rest.find(kAuthorsBackslash)) != std::string::npos;)
      rest.erase(at, kAuthorsBackslash.size());
    EXPECT_THAT(rest, Not(HasSubstr("\\")));
    if (!c.lines) continue;
    const std::vector<std::string> lines = trimmed_lines(text);
    for (const std::string& line : kStanza)
      EXPECT_THAT(lines, ::testing::Contains(line)) << "a line of its own:\n" << text;
    if (!c.paragraphs) continue;
    // The stanza stays one paragraph: its lines are broken, not split into paragraphs.
    std::string stanza;
    for (const std::string& line : kStanza) stanza += (stanza.empty() ? "" : "\n") + line;
    EXPECT_THAT(text, HasSubstr(stanza));
  }
}

// The words of a text: its runs between white space.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

// The program's own EPUB of a book of 16 chapters in 13 scripts, short ones among them (a
// chapter of 12 words and one of 19), each beginning with its "# Title" line, comes back
// with all 16 chapters, their titles and every word; its title page stays out.
TEST(ImportThenExport, TheProgramsOwnEpubComesBackWhole) {
  const std::vector<std::pair<std::string, std::string>> chapters{
      {"Harbour", "The rain had stopped by the time the ferry reached the island, and the harbour smelled of salt "
                  "and diesel. Gulls argued over the nets."},
      {"Пристань", "Дождь закончился к тому времени, когда паром подошёл к острову, и в гавани пахло солью и "
                   "дизелем. Чайки спорили над сетями."},
      {"Λιμάνι", "Η βροχή είχε σταματήσει όταν το μικρό πλοίο έφτασε επιτέλους στο νησί."},  // 12 words
      {"الميناء", "توقف المطر عندما وصلت العبارة إلى الجزيرة، وكانت رائحة الميناء ملحًا ووقودًا. تشاجرت النوارس فوق "
                  "الشباك بينما كان الصيادون يصلحون قواربهم."},
      {"נמל", "הגשם פסק כשהמעבורת הגיעה לאי, והנמל הדיף ריח של מלח וסולר. השחפים התווכחו מעל הרשתות והדייגים תיקנו "
              "את סירותיהם."},  // 19 words
      {"बंदरगाह", "जब नौका द्वीप पर पहुँची तब तक बारिश रुक चुकी थी, और बंदरगाह में नमक और डीज़ल की गंध थी। सीगल "
                   "जालों के ऊपर झगड़ रहे थे और मछुआरे अपनी नावें ठीक कर रहे थे।"},
      {"বন্দর", "ফেরি দ্বীপে পৌঁছানোর সময় বৃষ্টি থেমে গিয়েছিল, আর বন্দরে লবণ আর ডিজেলের গন্ধ ছিল। গাঙচিলেরা জালের "
                "ওপর ঝগড়া করছিল আর জেলেরা তাদের নৌকা মেরামত করছিল।"},
      {"துறைமுகம்", "படகு தீவை அடைந்தபோது மழை நின்றுவிட்டது, துறைமுகத்தில் உப்பு மற்றும் டீசல் வாசனை வீசியது. "
                    "கடற்கரையில் மீனவர்கள் வலைகளை உலர்த்திக் கொண்டிருந்தார்கள், குழந்தைகள் மணலில் விளையாடினார்கள்."},
      {"ท่าเรือ", "ฝนหยุดตก แล้ว เมื่อ เรือข้ามฟาก มาถึง เกาะ และ ท่าเรือ มีกลิ่น เกลือ และ น้ำมัน นกนางนวล "
                  "ทะเลาะกัน เหนือ ตาข่าย ขณะที่ ชาวประมง ซ่อม เรือ ของพวกเขา อยู่ ริม ฝั่ง"},
      {"港口", "渡轮 到达 岛上 的 时候 雨 已经 停了 ， 港口 里 弥漫着 盐 和 柴油 的 气味 。 海鸥 在 渔网 上方 争吵 ，"
               " 渔民们 正在 修理 他们的 船 。"},
      {"港", "フェリー が 島 に 着いた ころ には 雨 は やんで いて 、 港 は 塩 と 軽油 の におい が した 。 カモメ が "
             "網 の 上 で 言い争い 、 漁師 たち は 船 を 直して いた 。"},
      {"항구", "여객선이 섬에 도착했을 때 비는 이미 그쳤고, 항구에서는 소금과 디젤 냄새가 났다. 갈매기들이 그물 위에서 "
               "다투었고 어부들은 배를 고치고 있었다."},
      {"ნავსადგური", "როცა ბორანი კუნძულს მიადგა, წვიმა უკვე შეწყვეტილიყო და ნავსადგურში მარილისა და დიზელის სუნი "
                     "იდგა. თოლიები ბადეებზე ჩხუბობდნენ, მეთევზეები კი ნავებს აკეთებდნენ."},
      {"Lighthouse", "The keeper climbed the stairs every evening at dusk, counting each step aloud, and lit the lamp "
                     "before the first ship rounded the point."},
      {"Маяк", "Смотритель поднимался по лестнице каждый вечер в сумерках, считая ступени вслух, и зажигал лампу "
               "до того, как первый корабль огибал мыс."},
      {"Ἐπίλογος", "Καὶ ἡ θάλασσα ἡσύχασε, καὶ οἱ ἁλιεῖς ἐπέστρεψαν εἰς τὰς οἰκίας αὐτῶν μετὰ τὴν δύσιν τοῦ "
                   "ἡλίου, εὐχαριστοῦντες τῷ θεῷ."},
  };
  ASSERT_EQ(words_of(chapters[2].second).size(), 12u);
  ASSERT_EQ(words_of(chapters[4].second).size(), 19u);
  tamsel::testing::TempDir dir;
  std::vector<exporter::ExportChapter> list;
  for (const auto& [title, text] : chapters) list.push_back({title, "# " + title + "\n\n" + text + "\n"});
  const std::string epub = (dir.path() / "scripts.epub").string();
  ASSERT_TRUE(exporter::build_epub(std::filesystem::path(epub), "Thirteen Scripts", "Ann Writer", list, {"en", ""}));
  auto book = parse_epub(epub);
  ASSERT_TRUE(book.has_value()) << book.error().display();
  ASSERT_EQ(book->chapters.size(), chapters.size()) << json::write(*preview_epub(epub));
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    SCOPED_TRACE(chapters[i].first);
    EXPECT_EQ(book->chapters[i].title, chapters[i].first);
    EXPECT_EQ(words_of(*book->chapters[i].body), words_of(chapters[i].second)) << *book->chapters[i].body;
  }
  ASSERT_EQ(book->left_out.size(), 1u);
  EXPECT_EQ(book->left_out[0].file, "OEBPS/title.xhtml");
}

// A book with parts, a first chapter titled as the book, and a chapter before the first
// part, written by the program to EPUB (compiled and exported) and imported again: the parts come back with
// their chapters, and the chapter titled as the book stays a chapter.
TEST(ImportThenExport, TheProgramsOwnBookComesBackWithItsParts) {
  tamsel::testing::TempDir dir;
  const stdfs::path book = dir.path() / "book";
  stdfs::create_directories(book / "chapters");
  project::Project p;
  p.title = "Ariel";
  p.author = "Ann Writer";
  p.created = "2024-05-01";
  auto chapter = [&](const std::string& title, const std::string& file, const std::string& text) {
    std::ofstream(book / file) << "# " << title << "\n\n" << text << "\n";
    project::ChapterNode node;
    node.title = title;
    node.file = file;
    return project::StructureNode(node);
  };
  const std::string poem = "Stasis in darkness. Then the substanceless blue pour of tor and distances.";
  p.structure = {
      chapter("Ariel", "chapters/001-ariel.md", poem),
      project::PartNode{"The Sea", {chapter("Tide", "chapters/002-tide.md", testing::words(12, "tide")),
                                    chapter("Harbour", "chapters/003-harbour.md", testing::words(30, "harbour"))}},
      project::PartNode{"The Land", {chapter("Fields", "chapters/004-fields.md", testing::words(25, "field"))}},
  };
  ASSERT_TRUE(project::write_project(book, p));
  // Both commands write the parts into the navigation, and both come back with them.
  for (const std::string command : {"compile_manuscript", "export_project"}) {
    SCOPED_TRACE(command);
    auto out = command == "compile_manuscript"
                   ? testing::compile_at(book.string(), "epub", std::nullopt, std::nullopt)
                   : testing::export_at(book.string(), "epub", std::nullopt);
    ASSERT_TRUE(out) << out.error().display();
    auto imported = parse_epub(out->path);
    ASSERT_TRUE(imported.has_value()) << imported.error().display();
    ASSERT_EQ(imported->parts, (std::vector<ImportedPart>{{"The Sea", std::nullopt}, {"The Land", std::nullopt}}));
    std::vector<std::pair<std::string, std::optional<std::size_t>>> got;
    for (const ImportedChapter& c : imported->chapters) got.emplace_back(c.title, c.part);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::optional<std::size_t>>>{
                       {"Ariel", std::nullopt}, {"Tide", 0}, {"Harbour", 0}, {"Fields", 1}}));
    EXPECT_EQ(words_of(*imported->chapters[0].body), words_of(poem));

    // Imported as a book, the structure holds the parts.
    const stdfs::path home = dir.path() / command;
    const project::ConfigDirFn config = [&]() -> AppResult<stdfs::path> { return home / "config"; };
    stdfs::create_directories(home / "projects");
    auto entry = import_epub_project(config, {out->path, (home / "projects").string(), {}, {}, {}});
    ASSERT_TRUE(entry) << entry.error().display();
    auto again = project::read_project(entry->path);
    ASSERT_TRUE(again) << again.error().display();
    ASSERT_EQ(again->structure.size(), 3u);
    EXPECT_EQ(again->structure[0].chapter().title, "Ariel");
    ASSERT_TRUE(again->structure[1].is_part());
    EXPECT_EQ(again->structure[1].part().title, "The Sea");
    ASSERT_EQ(again->structure[1].part().children.size(), 2u);
    EXPECT_EQ(again->structure[1].part().children[1].chapter().title, "Harbour");
    EXPECT_EQ(again->structure[2].part().title, "The Land");
    EXPECT_EQ(again->structure[2].part().children.at(0).chapter().title, "Fields");
  }
}

}  // namespace
}  // namespace tamsel::epub_import
