// Whole books in the forms pandoc and calibre write, in several scripts: every word of
// every spine document reaches a chapter (or the preview says why it did not), the
// chapters carry the titles of the navigation, and what the import leaves out is listed.
#include <gtest/gtest.h>

#include <zip.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "epub_import/books.h"
#include "epub_import/epub_import.h"
#include "support/temp_dir.h"

namespace tamsel::epub_import {
namespace {

using testing::container_xml;
using testing::write_zip;
using testing::ZipEntry;

// ---------------------------------------------------------------------------------------
// The letters of a text, to compare a document with its chapters: every character but
// white space and ASCII punctuation (Markdown's marks and escapes are punctuation), so that
// neither the blanks between pieces nor where a tag stood matter, and any letter, digit or
// other character lost, added or altered does.
std::string letters(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && !std::isalnum(u)) continue;
    out += c;
  }
  return out;
}

// The letters of a chapter: an ordered list's numbers are Markdown's marks, not text (an
// escaped "1\\." at a line's start is the author's).
std::string markdown_letters(std::string_view body) {
  std::string plain;
  std::size_t i = 0;
  while (i < body.size()) {
    std::size_t nl = body.find('\n', i);
    std::string_view line = body.substr(i, nl == std::string_view::npos ? std::string_view::npos : nl - i);
    std::size_t k = 0;
    while (k < line.size() && (line[k] == ' ' || line[k] == '>')) ++k;
    std::size_t d = k;
    while (d < line.size() && std::isdigit(static_cast<unsigned char>(line[d]))) ++d;
    if (d > k && line.substr(d, 2) == ". ") line.remove_prefix(d + 2);
    plain += line;
    plain += '\n';
    if (nl == std::string_view::npos) break;
    i = nl + 1;
  }
  return letters(plain);
}

std::string decode_entities(std::string s) {
  const std::vector<std::pair<std::string, std::string>> named{
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#160;", " "}, {"&nbsp;", " "}, {"&amp;", "&"}};
  for (const auto& [from, to] : named)
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
      s.replace(at, from.size(), to);
  return s;
}

std::string remove_between(std::string s, const std::string& open, const std::string& close) {
  for (std::size_t at = s.find(open); at != std::string::npos; at = s.find(open, at)) {
    std::size_t end = s.find(close, at);
    s.erase(at, end == std::string::npos ? std::string::npos : end + close.size() - at);
  }
  return s;
}

// The text a reader sees in an XHTML document, read independently of the converter: the
// head, scripts, navigation and ruby readings left out, an image's alternative text kept,
// every tag a blank (the fixtures break no word with a tag), character references decoded.
std::string document_text(std::string html) {
  for (const auto& [open, close] : std::vector<std::pair<std::string, std::string>>{
           {"<head", "</head>"}, {"<rt>", "</rt>"}, {"<rp>", "</rp>"}, {"<nav", "</nav>"}, {"<!--", "-->"}})
    html = remove_between(html, open, close);
  std::string out;
  std::size_t i = 0;
  while (i < html.size()) {
    if (html[i] != '<') {
      out += html[i++];
      continue;
    }
    std::size_t gt = html.find('>', i);
    std::string tag = html.substr(i, gt - i + 1);
    out += ' ';
    if (tag.starts_with("<img")) {
      std::size_t a = tag.find("alt=\"");
      if (a != std::string::npos) out += tag.substr(a + 5, tag.find('"', a + 5) - a - 5) + " ";
    }
    i = gt + 1;
  }
  return decode_entities(out);
}

struct Book {
  std::string path;
  std::map<std::string, std::string> documents;  // archive path -> XHTML
  std::vector<std::string> spine;                 // archive paths in spine order
};

// The chapters made from a spine document hold, in order, exactly that document's letters
// (a chapter whose first heading repeated its title holds them with the title in front);
// only a part listed as left out may be missing.
void expect_every_word_kept(const Book& book, const ImportedBook& imported) {
  for (std::size_t pos = 1; pos <= book.spine.size(); ++pos) {
    const std::string& file = book.spine[pos - 1];
    SCOPED_TRACE(file);
    const std::string want = letters(document_text(book.documents.at(file)));
    std::vector<const ImportedChapter*> chapters;
    for (const ImportedChapter& c : imported.chapters)
      if (c.spine_position == pos) chapters.push_back(&c);
    bool left = false;
    uint32_t left_words = 0;
    for (const LeftOut& l : imported.left_out) {
      if (l.spine_position != pos) continue;
      left = true;
      left_words += l.word_count;
      EXPECT_EQ(l.file, file);
    }
    // A part's page holding only its title gave the part.
    const bool part_page = std::any_of(imported.parts.begin(), imported.parts.end(),
                                       [&](const ImportedPart& p) { return letters(p.title) == want; });
    if (chapters.empty() && part_page && !left) continue;
    if (chapters.empty()) {
      EXPECT_TRUE(left) << "a document that made no chapter is listed as left out";
      // The count that decided: without a first heading that repeated the title.
      const uint32_t all = count_words(document_text(book.documents.at(file)));
      bool titled = false;
      for (const LeftOut& l : imported.left_out)
        if (l.spine_position == pos && !l.title.empty()) titled = left_words == all - count_words(l.title);
      EXPECT_TRUE(left_words == all || titled) << left_words << " of " << all;
      continue;
    }
    std::size_t at = 0;
    auto take = [&](const std::string& part) {
      if (want.compare(at, part.size(), part) != 0) return false;
      at += part.size();
      return true;
    };
    for (const ImportedChapter* c : chapters) {
      ASSERT_TRUE(c->body);
      const std::string body = markdown_letters(*c->body);
      const std::string both = letters(c->title) + body;
      const std::size_t before = at;
      // Letters before the chapter belong to a part that was left out.
      bool found = false;
      for (std::size_t skip = at; skip <= want.size() && !found; ++skip) {
        at = skip;
        if (take(both) || take(body)) found = true;
        if (!left) break;
      }
      ASSERT_TRUE(found) << c->title << " does not hold the document's letters from " << before << ":\n"
                         << want.substr(before) << "\nbut:\n" << *c->body;
      EXPECT_EQ(c->word_count, count_words(*c->body)) << c->title;
    }
    if (!left) {
      EXPECT_EQ(at, want.size()) << "the chapters end before the document does";
    }
  }
}

std::vector<std::string> titles(const ImportedBook& b) {
  std::vector<std::string> out;
  for (const auto& c : b.chapters) out.push_back(c.title);
  return out;
}

std::vector<std::string> reasons(const ImportedBook& b) {
  std::vector<std::string> out;
  for (const auto& l : b.left_out) out.push_back(l.file + ":" + l.reason);
  return out;
}

// The parts of a book as chapter titles and part titles: "[Part]" opens a part (its
// depth by the count of ">" before it), each chapter is written at the depth it stands.
std::vector<std::string> outline(const ImportedBook& b) {
  std::vector<std::string> out;
  std::vector<std::size_t> open;
  for (const ImportedChapter& c : b.chapters) {
    std::vector<std::size_t> chain;
    for (auto p = c.part; p; p = b.parts[*p].parent) chain.insert(chain.begin(), *p);
    std::size_t same = 0;
    while (same < open.size() && same < chain.size() && open[same] == chain[same]) ++same;
    for (std::size_t d = same; d < chain.size(); ++d) out.push_back(std::string(d, '>') + "[" + b.parts[chain[d]].title + "]");
    open = chain;
    out.push_back(std::string(chain.size(), '>') + c.title);
  }
  return out;
}

class Books : public ::testing::Test {
 protected:
  // Writes a book: the documents, a package with the given metadata, manifest extras,
  // spine attributes and navigation, and the container.
  Book write(const std::string& name, const std::string& package_folder, const std::string& metadata,
             const std::vector<std::pair<std::string, std::string>>& documents,
             const std::vector<ZipEntry>& extras, const std::string& manifest_extra,
             const std::string& spine_attributes, const std::string& version) {
    Book b;
    std::vector<ZipEntry> entries{{"mimetype", "application/epub+zip"},
                                  {"META-INF/container.xml", container_xml(package_folder + "content.opf")}};
    std::string manifest = manifest_extra;
    std::string spine;
    int k = 0;
    for (const auto& [href, html] : documents) {
      const std::string id = "d" + std::to_string(k++);
      manifest += "<item id=\"" + id + "\" href=\"" + href + "\" media-type=\"application/xhtml+xml\"/>";
      spine += "<itemref idref=\"" + id + "\"/>";
      b.documents[package_folder + href] = html;
      b.spine.push_back(package_folder + href);
      entries.push_back({package_folder + href, html});
    }
    for (const ZipEntry& e : extras) entries.push_back({package_folder + e.name, e.data});
    entries.push_back({package_folder + "content.opf",
                       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<package xmlns=\"http://www.idpf.org/2007/opf\" "
                       "version=\"" + version + "\" unique-identifier=\"id\"><metadata "
                       "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:opf=\"http://www.idpf.org/2007/opf\">" +
                           metadata + "</metadata><manifest>" + manifest + "</manifest><spine" + spine_attributes +
                           ">" + spine + "</spine></package>"});
    b.path = (dir.path() / name).string();
    write_zip(b.path, entries);
    return b;
  }

  // Runs pandoc on a Markdown source, as EPUB 2 or 3; the documents are read back from the
  // book for the comparison.
  Book pandoc(const std::string& markdown, const std::string& format, const std::string& name) {
    std::ofstream(dir.path() / (name + ".md")) << markdown;
    const auto out = dir.path() / (name + ".epub");
    const std::string cmd = "cd '" + dir.path().string() + "' && pandoc -f markdown -t " + format + " -o '" +
                            out.string() + "' '" + name + ".md' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "pandoc is needed (scripts/bootstrap installs it)";
    Book b;
    b.path = out.string();
    // The spine and its documents, read back from the archive.
    const std::map<std::string, std::string> archive = testing::read_zip(out);
    EXPECT_FALSE(archive.empty());
    auto read = [&](const std::string& p) {
      auto it = archive.find(p);
      return it == archive.end() ? std::string() : it->second;
    };
    const std::string opf = read("EPUB/content.opf");
    std::map<std::string, std::string> hrefs;
    for (std::size_t at = opf.find("<item "); at != std::string::npos; at = opf.find("<item ", at + 1)) {
      std::string tag = opf.substr(at, opf.find('>', at) - at);
      auto value = [&](const std::string& key) {
        std::size_t v = tag.find(key + "=\"");
        return v == std::string::npos ? std::string() : tag.substr(v + key.size() + 2, tag.find('"', v + key.size() + 2) - v - key.size() - 2);
      };
      hrefs[value("id")] = value("href");
    }
    for (std::size_t at = opf.find("<itemref "); at != std::string::npos; at = opf.find("<itemref ", at + 1)) {
      std::string tag = opf.substr(at, opf.find('>', at) - at);
      std::size_t v = tag.find("idref=\"");
      std::string id = tag.substr(v + 7, tag.find('"', v + 7) - v - 7);
      const std::string path = "EPUB/" + hrefs[id];
      b.spine.push_back(path);
      b.documents[path] = read(path);
    }
    return b;
  }

  tamsel::testing::TempDir dir;
};

std::string xhtml(const std::string& body, const std::string& lang = "en", const std::string& head = "") {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
         "xmlns:epub=\"http://www.idpf.org/2007/ops\" xml:lang=\"" + lang + "\"><head><title>x</title>" + head +
         "</head><body>" + body + "</body></html>";
}

const std::string kEnglish =
    "The rain had stopped by the time the ferry reached the island, and the harbour smelled of salt and diesel.";
const std::string kThai =
    "วันนี้อากาศดีมาก เราจึงไปเดินเล่นที่สวนสาธารณะใกล้บ้าน แม่ซื้อผลไม้ให้เด็กๆ และพ่ออ่านหนังสือใต้ต้นไม้ใหญ่";
const std::string kChinese = "我们今天去公园散步，天气很好，孩子们在草地上玩耍，老人们在树下下棋。";
const std::string kJapanese = "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。";

// A mixed-script book as pandoc writes it (EPUB 2 and 3): each chapter is shorter than
// twenty pieces between spaces, and every one is a chapter.
TEST_F(Books, MixedScriptsFromPandoc) {
  const std::string md = "---\ntitle: Four Scripts\nauthor:\n- Ann Writer\n- Bo Writer\nlang: en\n---\n\n"
                         "# Harbour\n\n" + kEnglish + "[^1]\n\n[^1]: A note on the harbour.\n\n"
                         "# ภาษาไทย\n\n" + kThai + "\n\n"
                         "# 中文\n\n" + kChinese + "\n\n"
                         "# 日本語\n\n" + kJapanese + "\n";
  for (std::string format : {"epub2", "epub3"}) {
    SCOPED_TRACE(format);
    Book b = pandoc(md, format, "mixed-" + format);
    auto imported = parse_epub(b.path);
    ASSERT_TRUE(imported.has_value()) << imported.error().display();
    EXPECT_EQ(imported->author, "Ann Writer, Bo Writer");
    EXPECT_EQ(titles(*imported), (std::vector<std::string>{"Harbour", "ภาษาไทย", "中文", "日本語"}));
    for (const ImportedChapter& c : imported->chapters) EXPECT_GE(c.word_count, 20u) << c.title;
    expect_every_word_kept(b, *imported);
    EXPECT_EQ(imported->notes.footnote_refs, 1u);
    // The note's marker stands apart from the word before it.
    EXPECT_NE(imported->chapters[0].body->find("diesel. 1"), std::string::npos) << *imported->chapters[0].body;
    // The title page (and in EPUB 3 the navigation document) is listed with its reason.
    ASSERT_FALSE(imported->left_out.empty());
    EXPECT_TRUE(imported->left_out[0].file.ends_with("title_page.xhtml")) << imported->left_out[0].file;
    EXPECT_EQ(imported->left_out[0].reason, "too_short");
  }
}

// The same kind of book in calibre's form: EPUB 2, split files named index_split_NNN,
// a nested NCX whose entries point into the middle of a file, several creators, a cover
// page that is only a picture, a picture with an alternative text, and footnote links.
TEST_F(Books, MixedScriptsInCalibresForm) {
  auto page = [](const std::string& body) {
    return "<?xml version='1.0' encoding='utf-8'?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
           "<title>Four Scripts</title><link href=\"stylesheet.css\" rel=\"stylesheet\" type=\"text/css\"/>"
           "</head><body class=\"calibre\">" + body + "</body></html>";
  };
  const std::vector<std::pair<std::string, std::string>> docs{
      {"titlepage.xhtml", page("<div class=\"calibre1\"><svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\">"
                               "<image width=\"600\" height=\"800\" href=\"cover.jpeg\"/></svg></div>")},
      {"index_split_000.html",
       page("<h2 class=\"calibre2\" id=\"calibre_toc_1\">Harbour</h2><p class=\"calibre3\">" + kEnglish +
            "<a href=\"index_split_004.html#n1\" id=\"r1\"><sup class=\"calibre4\">1</sup></a>Then the gulls.</p>"
            "<p class=\"calibre3\"><img alt=\"A map of the island\" src=\"images/00001.jpg\" class=\"calibre5\"/></p>"
            "<h2 class=\"calibre2\" id=\"calibre_toc_2\">ภาษาไทย</h2><p class=\"calibre3\">" + kThai + "</p>")},
      {"index_split_001.html", page("<p class=\"calibre3\"><span class=\"calibre6\">" + kChinese + "</span></p>")},
      {"index_split_002.html", page("<h2 class=\"calibre2\">日本語</h2><p class=\"calibre3\">" + kJapanese + "</p>")},
      {"index_split_004.html", page("<p class=\"calibre3\" id=\"n1\"><a href=\"index_split_000.html#r1\">1</a> "
                                    "A note on the harbour, written at the end of the book by the editor of this "
                                    "edition, who visited the island twice in the winter.</p>")},
  };
  const std::string ncx =
      "<?xml version='1.0' encoding='utf-8'?>\n<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\" "
      "xml:lang=\"en\"><head><meta content=\"x\" name=\"dtb:uid\"/></head><docTitle><text>Four Scripts</text>"
      "</docTitle><navMap><navPoint id=\"n0\" playOrder=\"1\"><navLabel><text>Part One</text></navLabel>"
      "<content src=\"index_split_000.html\"/>"
      "<navPoint id=\"n1\" playOrder=\"2\"><navLabel><text>Harbour</text></navLabel>"
      "<content src=\"index_split_000.html#calibre_toc_1\"/></navPoint>"
      "<navPoint id=\"n2\" playOrder=\"3\"><navLabel><text>ภาษาไทย</text></navLabel>"
      "<content src=\"index_split_000.html#calibre_toc_2\"/></navPoint>"
      "<navPoint id=\"n3\" playOrder=\"4\"><navLabel><text>中文</text></navLabel>"
      "<content src=\"index_split_001.html\"/></navPoint></navPoint>"
      "<navPoint id=\"n4\" playOrder=\"5\"><navLabel><text>Notes</text></navLabel>"
      "<content src=\"index_split_004.html\"/></navPoint></navMap></ncx>";
  Book b = write("calibre.epub", "", 
                 "<dc:title>Four Scripts</dc:title><dc:creator opf:role=\"aut\" opf:file-as=\"Writer, Ann\">Ann "
                 "Writer</dc:creator><dc:creator opf:role=\"aut\">Bo Writer</dc:creator><dc:language>en</dc:language>"
                 "<meta name=\"calibre:timestamp\" content=\"2020-01-01T00:00:00+00:00\"/>",
                 docs, {{"toc.ncx", ncx}, {"stylesheet.css", ".calibre { display: block }"}},
                 "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>"
                 "<item id=\"css\" href=\"stylesheet.css\" media-type=\"text/css\"/>",
                 " toc=\"ncx\"", "2.0");
  auto imported = parse_epub(b.path);
  ASSERT_TRUE(imported.has_value()) << imported.error().display();
  EXPECT_EQ(imported->author, "Ann Writer, Bo Writer");
  EXPECT_EQ(titles(*imported), (std::vector<std::string>{"Harbour", "ภาษาไทย", "中文", "日本語", "Notes"}));
  // "Part One" holds the first three entries; the document no entry names, between the
  // part and the top-level notes, stands at the top.
  EXPECT_EQ(outline(*imported),
            (std::vector<std::string>{"[Part One]", ">Harbour", ">ภาษาไทย", ">中文", "日本語", "Notes"}));
  expect_every_word_kept(b, *imported);
  EXPECT_EQ(reasons(*imported), (std::vector<std::string>{"titlepage.xhtml:image"}));
  EXPECT_EQ(imported->left_out[0].title, "") << "a cover page has neither label nor heading";
  EXPECT_EQ(imported->notes.images, 2u);
  EXPECT_EQ(imported->notes.images_with_text, 1u);
  EXPECT_EQ(imported->notes.footnote_refs, 1u);
  const std::string& harbour = *imported->chapters[0].body;
  EXPECT_NE(harbour.find("diesel. 1 Then the gulls."), std::string::npos) << harbour;
  EXPECT_NE(harbour.find("\n\nA map of the island\n"), std::string::npos) << harbour;
}

// Essays in Japanese, each far under twenty pieces between spaces, with ruby readings,
// written in vertical lines from right to left.
TEST_F(Books, JapaneseEssaysWithRuby) {
  const std::string css = "html { writing-mode: vertical-rl; -epub-writing-mode: vertical-rl; }";
  const std::vector<std::pair<std::string, std::string>> docs{
      {"text/p-001.xhtml",
       xhtml("<h1>草枕</h1><p>山路を登りながら、こう考えた。<ruby>昨夕<rp>（</rp><rt>ゆうべ</rt><rp>）</rp></ruby>は"
             "<ruby>智<rt>ち</rt></ruby>に働けば角が立つ。情に<ruby>棹<rt>さお</rt></ruby>させば流される。</p>",
             "ja")},
      {"text/p-002.xhtml",
       xhtml("<h1>夢十夜</h1><p>こんな夢を見た。腕組をして枕元に坐っていると、仰向に寝た女が、静かな声でもう死にますと云う。</p>",
             "ja")},
  };
  const std::string nav =
      xhtml("<nav epub:type=\"toc\" id=\"toc\"><h1>目次</h1><ol><li><a href=\"text/p-001.xhtml\">草枕</a></li>"
            "<li><a href=\"text/p-002.xhtml\">夢十夜</a></li></ol></nav>", "ja");
  Book b = write("essays.epub", "item/",
                 "<dc:title>随筆集</dc:title><dc:creator id=\"c1\">夏目漱石</dc:creator><dc:language>ja</dc:language>"
                 "<meta property=\"dcterms:modified\">2020-01-01T00:00:00Z</meta>",
                 docs, {{"nav.xhtml", nav}, {"style/book.css", css}},
                 "<item id=\"nav\" href=\"nav.xhtml\" properties=\"nav\" media-type=\"application/xhtml+xml\"/>"
                 "<item id=\"css\" href=\"style/book.css\" media-type=\"text/css\"/>",
                 " page-progression-direction=\"rtl\"", "3.0");
  auto imported = parse_epub(b.path);
  ASSERT_TRUE(imported.has_value()) << imported.error().display();
  EXPECT_EQ(titles(*imported), (std::vector<std::string>{"草枕", "夢十夜"}));
  expect_every_word_kept(b, *imported);
  const std::string& first = *imported->chapters[0].body;
  EXPECT_NE(first.find("こう考えた。昨夕は智に働けば角が立つ。情に棹させば流される。"), std::string::npos) << first;
  EXPECT_EQ(first.find("ゆうべ"), std::string::npos);
  EXPECT_EQ(first.find("（"), std::string::npos);
  EXPECT_EQ(imported->chapters[0].word_count, count_words(first));
  EXPECT_GT(imported->chapters[0].word_count, 30u);
  EXPECT_TRUE(imported->notes.vertical_writing);
  EXPECT_EQ(imported->notes.page_direction, "rtl");
  EXPECT_TRUE(imported->left_out.empty());
}

// A book about markup quotes tags and comments as its text: they stay, word for word.
TEST_F(Books, QuotedMarkupStaysText) {
  const std::string body =
      "<h1>Markup</h1><p>&lt;alice&gt; are you still there? asked &lt;bob&gt; on the channel at midnight.</p>"
      "<p>Write &lt;b&gt;bold&lt;/b&gt; to make text bold, and &lt;!-- a comment --&gt; to hide a note "
      "from every reader of the page.</p><pre><code>&lt;p class=\"intro\"&gt;Hello&lt;/p&gt;</code></pre>"
      "<p>A heart is &lt;3 and a&lt;b is a comparison of two values in the code.</p>";
  Book b = write("markup.epub", "OEBPS/", "<dc:title>Markup</dc:title><dc:language>en</dc:language>",
                 {{"ch1.xhtml", xhtml(body)}}, {}, "", "", "2.0");
  auto imported = parse_epub(b.path);
  ASSERT_TRUE(imported.has_value()) << imported.error().display();
  expect_every_word_kept(b, *imported);
  const std::string& text = *imported->chapters[0].body;
  for (const char* kept : {"<alice> are you still there? asked <bob>", "Write <b>bold</b> to make",
                           "<!-- a comment -->", "<p class=\"intro\">Hello</p>", "a<b is"})
    EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
}

// A poem: each line break stays a line of its own paragraph, stanzas stay paragraphs,
// and literal marks stay the author's characters.
TEST_F(Books, PoemWithLineBreaks) {
  Book b = write("poem.epub", "", "<dc:title>Tide</dc:title>", {{"poem.xhtml", xhtml(testing::kTidePoem)}}, {}, "",
                 "", "2.0");
  auto imported = parse_epub(b.path);
  ASSERT_TRUE(imported.has_value()) << imported.error().display();
  expect_every_word_kept(b, *imported);
  EXPECT_EQ(*imported->chapters[0].body,
            "\nThe \\*sea\\* comes in,\nthe sea goes out,\n\\# of the waves\n\\- no one keeps count,\n"
            "1\\. first light\nsnake\\_case and under\\_score\n\nAnd still the shore\nremains.\n\nGulls.\n");
  // Every backslash is a CommonMark escape of a punctuation character, and resolving the
  // escapes gives the poem's lines as the author wrote them: what the exports print.
  std::string resolved;
  const std::string& md = *imported->chapters[0].body;
  for (std::size_t i = 0; i < md.size(); ++i) {
    if (md[i] == '\\') {
      ASSERT_TRUE(i + 1 < md.size() && std::ispunct(static_cast<unsigned char>(md[i + 1]))) << md.substr(i);
      ++i;
    }
    resolved += md[i];
  }
  EXPECT_EQ(resolved,
            "\nThe *sea* comes in,\nthe sea goes out,\n# of the waves\n- no one keeps count,\n1. first light\n"
            "snake_case and under_score\n\nAnd still the shore\nremains.\n\nGulls.\n");
}

// A book in one spine document: each entry of its navigation names a fragment, nested
// entries included, and each becomes a chapter under its label; the part before the first
// fragment is a chapter of its own when it is long enough, and listed when it is not.
TEST_F(Books, OneDocumentWithFragmentNavigation) {
  const std::string body =
      "<section id=\"front\"><h1>The Waste Land</h1><p>For Ezra.</p></section>"
      "<section id=\"i\"><h2>I. The Burial of the Dead</h2><p>" + testing::words(25, "burial") + "</p></section>"
      "<section id=\"ii\"><h2>II. A Game of Chess</h2><p>" + testing::words(30, "chess") +
      "</p><p id=\"ii-b\">" + testing::words(22, "later") + "</p></section>"
      "<section id=\"notes\"><h2>Notes</h2><p>" + testing::words(40, "note") + "</p></section>";
  const std::string nav =
      xhtml("<nav epub:type=\"toc\"><ol><li><a href=\"poem.xhtml\">The Waste Land</a><ol>"
            "<li><a href=\"poem.xhtml#i\">The Burial of the Dead</a></li>"
            "<li><a href=\"poem.xhtml#ii\">A Game of Chess</a><ol><li><a href=\"poem.xhtml#ii-b\">Later</a></li>"
            "<li><a href=\"poem.xhtml#missing\">Nowhere</a></li></ol></li></ol></li>"
            "<li><a href=\"poem.xhtml#notes\">Notes</a></li></ol></nav>");
  for (std::string version : {"3.0", "2.0"}) {
    SCOPED_TRACE(version);
    const std::string ncx =
        "<?xml version=\"1.0\"?><ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\"><navMap>" +
        testing::nav_point("The Waste Land", "poem.xhtml",
                           testing::nav_point("The Burial of the Dead", "poem.xhtml#i") +
                               testing::nav_point("A Game of Chess", "poem.xhtml#ii",
                                                  testing::nav_point("Later", "poem.xhtml#ii-b"))) +
        testing::nav_point("Notes", "poem.xhtml#notes") + "</navMap></ncx>";
    Book b = write("one-" + version + ".epub", "", "<dc:title>The Waste Land</dc:title>",
                   {{"poem.xhtml", xhtml(body)}}, {{"nav.xhtml", nav}, {"toc.ncx", ncx}},
                   (version == "3.0" ? "<item id=\"nav\" href=\"nav.xhtml\" properties=\"nav\" media-type=\"application/xhtml+xml\"/>"
                                     : "") + std::string("<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>"),
                   " toc=\"ncx\"", version);
    auto imported = parse_epub(b.path);
    ASSERT_TRUE(imported.has_value()) << imported.error().display();
    EXPECT_EQ(titles(*imported),
              (std::vector<std::string>{"The Burial of the Dead", "A Game of Chess", "Later", "Notes"}));
    expect_every_word_kept(b, *imported);
    ASSERT_EQ(imported->left_out.size(), 1u);
    EXPECT_EQ(imported->left_out[0].title, "The Waste Land");
    EXPECT_EQ(imported->left_out[0].reason, "too_short");
    // "For Ezra.": the heading that repeats the title is not counted.
    EXPECT_EQ(imported->left_out[0].word_count, 2u);
    EXPECT_EQ(*imported->chapters[3].body, "\n" + testing::words(40, "note") + "\n");
    EXPECT_EQ(*imported->chapters[2].body, testing::words(22, "later") + "\n");
  }
}

// Short pieces the navigation names are chapters (a poem of 12 words, an interlude of 5
// cut at a fragment); the cover the guide names and a page no entry names keep the
// minimum and are listed with the count that decided. A label broken over lines and
// indented reads as one line; fallback content of an object is text.
TEST_F(Books, ShortPiecesTheNavigationNamesAreChapters) {
  const std::string poem = "<h1>Tide</h1><p>" + testing::words(12, "tide") + "</p>";
  const std::string story = "<h1>Harbour</h1><p>" + testing::words(30, "harbour") +
                            "</p><section id=\"pause\"><h2>Pause</h2><p>" + testing::words(5, "pause") +
                            "</p></section>";
  const std::string figure = "<p>" + testing::words(20, "fig") + "</p><object data=\"chart.svg\" "
                             "type=\"image/svg+xml\"><p>The chart shows eight tides by the moon.</p></object>";
  const std::string ncx =
      "<?xml version=\"1.0\"?><ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\"><navMap>" +
      testing::nav_point("Cover", "cover.xhtml") + testing::nav_point("Tide", "poem.xhtml") +
      testing::nav_point("\n          Harbour\n          ", "story.xhtml") +
      testing::nav_point("Pause", "story.xhtml#pause") + testing::nav_point("Figure", "figure.xhtml") +
      "</navMap></ncx>";
  Book b = write("short.epub", "", "<dc:title>Short Pieces</dc:title><dc:creator>\n   Ann\n   Writer </dc:creator>",
                 {{"cover.xhtml", xhtml("<p>" + testing::words(3, "cover") + "</p>")},
                  {"blurb.xhtml", xhtml("<p>" + testing::words(12, "blurb") + "</p>")},
                  {"poem.xhtml", xhtml(poem)},
                  {"story.xhtml", xhtml(story)},
                  {"figure.xhtml", xhtml(figure)}},
                 {{"toc.ncx", ncx}}, "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>",
                 " toc=\"ncx\"", "2.0");
  // The guide names the cover.
  {
    auto archive = testing::read_zip(b.path);
    std::string& opf = archive["content.opf"];
    opf.replace(opf.find("</package>"), 10, "<guide><reference type=\"cover\" href=\"cover.xhtml\"/></guide></package>");
    std::vector<ZipEntry> entries{{"mimetype", "application/epub+zip"}};
    for (const auto& [name, data] : archive)
      if (name != "mimetype") entries.push_back({name, data});
    write_zip(b.path, entries);
  }
  auto imported = parse_epub(b.path);
  ASSERT_TRUE(imported.has_value()) << imported.error().display();
  EXPECT_EQ(imported->author, "Ann Writer");
  EXPECT_EQ(titles(*imported), (std::vector<std::string>{"Tide", "Harbour", "Pause", "Figure"}));
  EXPECT_EQ(imported->chapters[0].word_count, 12u);
  EXPECT_EQ(*imported->chapters[2].body, "\n" + testing::words(5, "pause") + "\n");
  EXPECT_NE(imported->chapters[3].body->find("The chart shows eight tides by the moon."), std::string::npos)
      << *imported->chapters[3].body;
  expect_every_word_kept(b, *imported);
  EXPECT_EQ(reasons(*imported), (std::vector<std::string>{"cover.xhtml:too_short", "blurb.xhtml:too_short"}));
  EXPECT_EQ(imported->left_out[0].word_count, 3u);
  EXPECT_EQ(imported->left_out[1].word_count, 12u);
}

// Nested navigation, as an EPUB 3 nav and as an NCX: an entry holding others is a part
// titled by its label; a part's page holding only its title is the part alone, one with
// text beside its title is the part's first chapter; parts hold parts; a document no
// entry names stands in the part that holds the entries around it, or at the top.
TEST_F(Books, NestedNavigationMakesParts) {
  const std::vector<std::pair<std::string, std::string>> docs{
      {"front.xhtml", xhtml("<h1>Foreword</h1><p>" + testing::words(25, "fore") + "</p>")},
      {"part1.xhtml", xhtml("<h1>Book 1</h1>")},
      {"ch1.xhtml", xhtml("<p>" + testing::words(21, "one") + "</p>")},
      {"between.xhtml", xhtml("<p>" + testing::words(22, "between") + "</p>")},
      {"ch2.xhtml", xhtml("<p>" + testing::words(21, "two") + "</p>")},
      {"part2.xhtml", xhtml("<h1>Book 2</h1><p>" + testing::words(6, "intro") + "</p>")},
      {"canto.xhtml", xhtml("<h1>Canto</h1>")},
      {"ch3.xhtml", xhtml("<p>" + testing::words(21, "three") + "</p>")},
      {"after.xhtml", xhtml("<p>" + testing::words(23, "after") + "</p>")},
  };
  const std::string points =
      testing::nav_point("Foreword", "front.xhtml") +
      testing::nav_point("Book 1", "part1.xhtml",
                         testing::nav_point("One", "ch1.xhtml") + testing::nav_point("Two", "ch2.xhtml")) +
      testing::nav_point("Book 2", "part2.xhtml",
                         testing::nav_point("Canto", "canto.xhtml", testing::nav_point("Three", "ch3.xhtml")));
  const std::string ncx = "<?xml version=\"1.0\"?><ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\"><navMap>" +
                          points + "</navMap></ncx>";
  const std::string nav = xhtml(
      "<nav epub:type=\"toc\"><ol><li><a href=\"front.xhtml\">Foreword</a></li><li><a href=\"part1.xhtml\">Book "
      "1</a><ol><li><a href=\"ch1.xhtml\">One</a></li><li><a href=\"ch2.xhtml\">Two</a></li></ol></li><li>"
      "<span>Book 2</span><ol><li><a href=\"canto.xhtml\">Canto</a><ol><li><a href=\"ch3.xhtml\">Three</a></li></ol>"
      "</li></ol></li></ol></nav>");
  const std::vector<std::string> in_parts{"Foreword", "[Book 1]", ">One", ">Chapter 4", ">Two", "[Book 2]", ">Book 2",
                                          ">[Canto]", ">>Three", "Chapter 9"};
  for (const std::string version : {"2.0", "3.0"}) {
    SCOPED_TRACE(version);
    const bool three = version == "3.0";
    Book b = write("nested-" + version + ".epub", "OPS/", "<dc:title>Epic</dc:title>", docs,
                   {{"toc.ncx", ncx}, {"nav.xhtml", nav}},
                   "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>" +
                       std::string(three ? "<item id=\"nav\" href=\"nav.xhtml\" properties=\"nav\" "
                                           "media-type=\"application/xhtml+xml\"/>"
                                         : ""),
                   " toc=\"ncx\"", version);
    auto imported = parse_epub(b.path);
    ASSERT_TRUE(imported.has_value()) << imported.error().display();
    std::vector<std::string> want = in_parts;
    // The nav names the second part by a label alone: its page is no entry's, a chapter
    // under its own heading, in the part the entries around it share (none).
    if (three) want = {"Foreword", "[Book 1]", ">One", ">Chapter 4", ">Two", "Book 2", "[Book 2]", ">[Canto]", ">>Three", "Chapter 9"};
    EXPECT_EQ(outline(*imported), want);
    expect_every_word_kept(b, *imported);
    EXPECT_TRUE(reasons(*imported).empty());
  }
}

// calibre's form of a book whose navigation names only its start: the short chapters
// after it begin with their own headings and are chapters; a page without a heading
// still needs 20 words.
TEST_F(Books, ShortHeadedChaptersTheNavigationDoesNotName) {
  Book b = write("start.epub", "", "<dc:title>Start Here</dc:title>",
                 {{"start.xhtml", xhtml("<h2>Start</h2><p>" + testing::words(30, "start") + "</p>")},
                  {"short1.xhtml", xhtml("<h2>Morning</h2><p>" + testing::words(14, "morning") + "</p>")},
                  {"short2.xhtml", xhtml("<h2>Night</h2><p>" + testing::words(8, "night") + "</p>")},
                  {"plain.xhtml", xhtml("<p>" + testing::words(8, "plain") + "</p>")}},
                 {{"toc.ncx", "<?xml version=\"1.0\"?><ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\"><navMap>" +
                                  testing::nav_point("Start", "start.xhtml") + "</navMap></ncx>"}},
                 "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>", " toc=\"ncx\"", "2.0");
  auto imported = parse_epub(b.path);
  ASSERT_TRUE(imported.has_value()) << imported.error().display();
  EXPECT_EQ(titles(*imported), (std::vector<std::string>{"Start", "Morning", "Night"}));
  EXPECT_EQ(imported->chapters[1].word_count, 14u);
  EXPECT_EQ(imported->chapters[2].word_count, 8u);
  EXPECT_EQ(reasons(*imported), (std::vector<std::string>{"plain.xhtml:too_short"}));
  expect_every_word_kept(b, *imported);
}

// A piece titled as the book: a title page (the title, the author and a few words) is
// left out; a collection's title poem, or a first chapter named as the book, is a chapter.
TEST_F(Books, APieceTitledAsTheBookIsATitlePageOnlyWhenItSaysLittleElse) {
  struct Case {
    std::string name;
    std::string page;
    bool named;  // the navigation names it with the book's title
    bool chapter;
  };
  const std::vector<Case> cases{
      {"title page", "<h1>The Colossus</h1><p>Ann Writer</p><p>A Novel. Harbour Press.</p>", false, false},
      {"named title page", "<h1>The Colossus</h1><p>Ann Writer</p>", true, false},
      {"title poem", "<h1>The Colossus</h1><p>I shall never get you put together entirely, pieced, glued, and properly "
                     "jointed.</p>", false, true},
      {"named title poem", "<h1>The Colossus</h1><p>Mule-bray, pig-grunt and bawdy cackles proceed from your great lips.</p>",
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string points = testing::nav_point("Other", "other.xhtml");
    if (c.named) points = testing::nav_point("The Colossus", "title.xhtml") + points;
    Book b = write("title-" + std::to_string(&c - cases.data()) + ".epub", "",
                   "<dc:title>The Colossus</dc:title><dc:creator>Ann Writer</dc:creator>",
                   {{"title.xhtml", xhtml(c.page)}, {"other.xhtml", xhtml("<h1>Other</h1><p>" + testing::words(25) + "</p>")}},
                   {{"toc.ncx", "<?xml version=\"1.0\"?><ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\"><navMap>" +
                                    points + "</navMap></ncx>"}},
                   "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>", " toc=\"ncx\"", "2.0");
    auto imported = parse_epub(b.path);
    ASSERT_TRUE(imported.has_value()) << imported.error().display();
    const std::vector<std::string> want_titles =
        c.chapter ? std::vector<std::string>{"The Colossus", "Other"} : std::vector<std::string>{"Other"};
    const std::vector<std::string> want_reasons =
        c.chapter ? std::vector<std::string>{} : std::vector<std::string>{"title.xhtml:too_short"};
    EXPECT_EQ(titles(*imported), want_titles);
    EXPECT_EQ(reasons(*imported), want_reasons);
    expect_every_word_kept(b, *imported);
  }
}

// The look the book's sheets and a document's own style element give stays as emphasis;
// a line number the sheet floats stands apart from the verse.
TEST_F(Books, StyleSheetsGiveEmphasis) {
  const std::string css = ".calibre7 { font-style: italic } span.calibre8 { font-weight: bold }\n"
                          ".lnum { float: right; font-size: 0.8em }";
  Book b = write("styled.epub", "", "<dc:title>Styled</dc:title>",
                 {{"verse.xhtml",
                   xhtml("<h1>Verse</h1><p>The <span class=\"calibre7\">sea</span> and the <span class=\"calibre8\">shore"
                         "</span> and the <span class=\"own\">sky</span>,<span class=\"lnum\">5</span><br/>"
                         "and the gulls above them calling over the harbour wall at dusk.</p>",
                         "en", "<style>.own { font-style: oblique }</style>")}},
                 {{"book.css", css}}, "<item id=\"css\" href=\"book.css\" media-type=\"text/css\"/>", "", "2.0");
  auto imported = parse_epub(b.path);
  ASSERT_TRUE(imported.has_value()) << imported.error().display();
  ASSERT_EQ(imported->chapters.size(), 1u);
  EXPECT_EQ(*imported->chapters[0].body,
            "\nThe *sea* and the **shore** and the *sky*, 5\nand the gulls above them calling over the harbour wall at "
            "dusk.\n");
}

// A book whose every document is left out says why.
TEST_F(Books, ABookWithoutChaptersSaysWhy) {
  Book b = write("none.epub", "", "<dc:title>None</dc:title><meta property=\"rendition:layout\">pre-paginated</meta>",
                 {{"a.xhtml", xhtml("<p>Five words on this page.</p>")},
                  {"b.xhtml", xhtml("<p>Three more words.</p>")},
                  {"c.xhtml", xhtml("<div><img src=\"p.png\"/></div>")}},
                 {}, "", "", "3.0");
  auto imported = parse_epub(b.path);
  ASSERT_FALSE(imported.has_value());
  EXPECT_EQ(imported.error().display(), "invalid argument: EPUB contained no readable chapters: 3 fixed-layout pages");
  Book c = write("none2.epub", "", "<dc:title>None</dc:title>",
                 {{"a.xhtml", xhtml("<p>Five words on this page.</p>")},
                  {"b.xhtml", xhtml("<p></p>")},
                  {"c.xhtml", xhtml("<div><img src=\"p.png\"/></div>")}},
                 {}, "<item id=\"gone\" href=\"../gone.xhtml\" media-type=\"application/xhtml+xml\"/>", "", "3.0");
  auto again = parse_epub(c.path);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().display(),
            "invalid argument: EPUB contained no readable chapters: 1 document under 20 words, "
            "1 document without text, 1 image page");
}

}  // namespace
}  // namespace tamsel::epub_import
