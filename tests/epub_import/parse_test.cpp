/*
 * Exercises parse_epub end to end: a test builds a small zip archive on disk, has it read back,
 * and compares the titles, bodies, parts, metadata or error text with literal expectations. Most
 * expectations rest on two rules. A document takes its title from the table of contents, else from
 * its own leading heading, else from its place in the spine, and places are counted over spine
 * items that yield no chapter too. A fault in one document drops that document, while a fault in
 * the container, the package or the book-wide limits fails the whole reading. The memory test
 * reads its books in forked children, so that one reading's peak can be measured on its own.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "epub_import/books.h"
#include "epub_import/epub_import.h"
#include "support/temp_dir.h"

namespace tamsel::epub_import {
namespace {

using testing::container_xml;
using testing::Item;
using testing::nav_point;
using testing::ncx_xml;
using testing::package_xml;
using testing::words;
using testing::write_zip;
using testing::xhtml;
using testing::ZipEntry;

std::vector<std::string> titles(const ImportedBook& b) {
  std::vector<std::string> out;
  for (const auto& c : b.chapters) out.push_back(c.title);
  return out;
}

// GoogleTest builds a new fixture object for each test, so every test writes into its own
// temporary directory and file names may repeat between tests.
class ParseEpub : public ::testing::Test {
 protected:
  // Returns the path as a string because that is what parse_epub takes. The default name suits
  // tests with one book; a test that needs several archives side by side must pass different
  // names, as with "four.epub" and "five.epub".
  std::string book(const std::vector<ZipEntry>& entries, const std::string& name = "book.epub") {
    auto path = dir.path() / name;
    write_zip(path, entries);
    return path.string();
  }
  // The heading markup goes in front of the paragraph unescaped, so it can be any block and its
  // words come on top of n. For example, page("<p>A</p>", 18) makes a document of 19 words, one
  // under the 20 that an unnamed document without a heading needs.
  static std::string page(const std::string& heading, int n, const std::string& stem = "w") {
    return xhtml(heading + "<p>" + words(n, stem) + "</p>");
  }
  tamsel::testing::TempDir dir;
};

TEST_F(ParseEpub, ChapterTitlesFollowTheTableOfContentsThenHeadingsThenPositions) {
  // The bytes FF FE are the little-endian UTF-16 byte order mark. The page has 30 words, enough
  // for a chapter, yet the expected titles have no "Chapter 11", its place in the spine: the
  // document is dropped without failing the book.
  std::string utf16 = "\xFF\xFE";
  // Each ASCII character becomes its byte followed by a zero byte. The braces matter: they build a
  // string of two characters, where parentheses would ask for a repeated one.
  for (char c : xhtml("<p>" + words(30) + "</p>")) utf16 += std::string{c, '\0'};
  // Targets are relative to OEBPS/nav, where the NCX lies, so "../a/ch.xhtml" means
  // OEBPS/a/ch.xhtml. The two ch.xhtml files must be told apart by full path, while
  // "../elsewhere/fallback.xhtml" exists nowhere and can match text/fallback.xhtml only by file
  // name. Fragments do not count in matching: both "two.xhtml" entries name one document, and the
  // later label, "Right", wins.
  const std::string ncx = ncx_xml(
      nav_point("Label A", "../a/ch.xhtml") + nav_point("Label B", "../b/ch.xhtml#x") +
      nav_point("By Name", "../elsewhere/fallback.xhtml") +
      nav_point("Top", "../top.xhtml", nav_point("Nested label", "../plain.xhtml")) +
      nav_point("Wrong", "../two.xhtml#start") + nav_point("Right", "../two.xhtml#part2") +
      nav_point("   ", "../blank.xhtml") + nav_point("  The Storm  ", "../spaced.xhtml"));
  // The manifest order differs from the spine's on purpose: "plain" is listed ninth here but read
  // fourth, so titles in manifest order would fail the comparison.
  std::vector<Item> manifest{
      {"a", "a/ch.xhtml", ""},          {"b", "b/ch.xhtml", ""},
      {"fb", "text/fallback.xhtml", ""}, {"storm", "storm.xhtml", ""},
      {"two", "two.xhtml", ""},          {"blank", "blank.xhtml", ""},
      {"pp", "pp.xhtml", ""},            {"spaced", "spaced.xhtml", ""},
      {"plain", "plain.xhtml", ""},      {"utf16", "utf16.xhtml", ""},
      {"short", "short.xhtml", ""},      {"ncx", "nav/toc.ncx", ""},
      {"top", "top.xhtml", ""}};
  // "missing" has no manifest item and gives no chapter, but it still takes the third place. That
  // makes "blank" the eighth item, hence "Chapter 8", although it is only the seventh chapter
  // returned.
  std::vector<std::string> spine{"a",     "b",     "missing", "plain", "fb",    "storm", "two",
                                 "blank", "pp",    "spaced",  "utf16", "short", "top"};
  std::string path = book({
      {"mimetype", "application/epub+zip"},
      {"META-INF/container.xml", container_xml("OEBPS/content.opf")},
      {"OEBPS/content.opf", package_xml("<dc:title>T</dc:title>", manifest, spine, "ncx")},
      {"OEBPS/nav/toc.ncx", ncx},
      {"OEBPS/a/ch.xhtml", page("<h1>Ignored</h1>", 25)},
      {"OEBPS/b/ch.xhtml", page("", 25)},
      {"OEBPS/plain.xhtml", page("", 25)},
      {"OEBPS/text/fallback.xhtml", page("", 25)},
      {"OEBPS/storm.xhtml", page("<h1> The <em>Storm</em> </h1>", 25)},
      {"OEBPS/two.xhtml", page("", 25)},
      {"OEBPS/blank.xhtml", page("<h1>Has Heading</h1>", 25)},
      {"OEBPS/pp.xhtml", page("<h2>Pride &amp; Prejudice</h2>", 25)},
      {"OEBPS/spaced.xhtml", page("", 25)},
      {"OEBPS/utf16.xhtml", utf16},
      {"OEBPS/short.xhtml", page("<h1>Short</h1>", 19)},
      {"OEBPS/top.xhtml", page("", 20)},
  });
  auto b = parse_epub(path);
  ASSERT_TRUE(b.has_value()) << b.error().display();
  // A document no entry names that begins with its own heading is a chapter however short.
  EXPECT_EQ(titles(*b),
            (std::vector<std::string>{"Label A", "Label B", "Nested label", "By Name", "The Storm", "Right",
                                      "Chapter 8", "Pride &amp; Prejudice", "The Storm", "Short", "Top"}));
  // The body of a document whose first heading is its title starts after the heading.
  // The converted heading keeps its emphasis, so it differs from the title and stays, one
  // level under the chapter's own title.
  EXPECT_EQ((*b->chapters[4].body), "## The *Storm*\n\n" + words(25, "w") + "\n");
  // The blank label hides the document's own heading as a title source, so the title is "Chapter
  // 8". The heading then differs from the title and stays in the body, moved from level one to
  // level two.
  EXPECT_EQ((*b->chapters[6].body), "## Has Heading\n\n" + words(25, "w") + "\n");
  // Here the title came from the heading itself, so the heading is removed and only the line break
  // after it is left at the start.
  EXPECT_EQ((*b->chapters[9].body), "\n" + words(19, "w") + "\n");
  EXPECT_EQ((*b->chapters[10].body), words(20, "w") + "\n");
  // "Top" holds an entry: it is a part, its own page its first chapter, and the chapter
  // its entry names stands in it.
  ASSERT_EQ(b->parts, (std::vector<ImportedPart>{{"Top", std::nullopt}}));
  // The part is an index into b->parts. It follows the nesting in the table of contents and not
  // the reading order: this chapter comes long before the page of "Top" in the spine and still
  // belongs to it.
  EXPECT_EQ(b->chapters[2].part, 0u);
  EXPECT_EQ(b->chapters[10].part, 0u);
  EXPECT_EQ(b->chapters[0].part, std::nullopt);
  EXPECT_EQ(b->chapters[9].part, std::nullopt);
}

TEST_F(ParseEpub, MetadataTakesTheFirstItemOfEachName) {
  struct Case {
    std::string metadata;
    std::string title, author, language, description;
  };
  // An empty package gives empty strings, except for the language, which defaults to "en". The
  // default covers only an absent element: in the second row a language of two spaces is present,
  // so it is kept as it is. A contributor is not counted among the authors.
  const std::vector<Case> cases{
      {"", "", "", "en", ""},
      {"<dc:language>  </dc:language>", "", "", "  ", ""},
      {"<dc:title> A &amp; B </dc:title><dc:title>Second</dc:title><dc:creator>C</dc:creator>"
       "<dc:creator>D</dc:creator><dc:language>fr</dc:language><dc:description>Desc</dc:description>",
       "A &amp; B", "C, D", "fr", "Desc"},
      // Every creator, each trimmed and named once, joined; one creator stays as written.
      {"<dc:creator> Ann </dc:creator><dc:creator>Bo</dc:creator><dc:creator>  </dc:creator><dc:creator>Ann</dc:creator>"
       "<dc:creator>Cy</dc:creator>", "", "Ann, Bo, Cy", "en", ""},
      {"<dc:creator> Ann </dc:creator><dc:contributor>Ed</dc:contributor>", "", "Ann", "en", ""},
      // White space reads as a reader shows it: each run one space, none at the ends.
      {"<dc:title>\n  Two\n    Lines  </dc:title><dc:description> A\n\n  B </dc:description>", "Two Lines", "", "en",
       "A B"},
      {"<meta name=\"title\" content=\"x\"/><title>No prefix</title>", "", "", "en", ""},
  };
  for (const auto& c : cases) {
    std::string path = book({{"META-INF/container.xml", container_xml("p.opf")},
                             {"p.opf", package_xml(c.metadata, {{"c", "c.xhtml", ""}}, {"c"})},
                             {"c.xhtml", page("", 25)}});
    auto b = parse_epub(path);
    ASSERT_TRUE(b.has_value()) << b.error().display();
    // "&amp;" in the package is XML and reads as "&".
    std::string want_title = c.title == "A &amp; B" ? "A & B" : c.title;
    // Replaces the empty title in the last row. A title element without the dc prefix does count
    // as the title, while the meta element named "title" does not, or "x" would appear instead.
    if (c.metadata.find("No prefix") != std::string::npos) want_title = "No prefix";
    EXPECT_EQ(b->title, want_title) << c.metadata;
    EXPECT_EQ(b->author, c.author) << c.metadata;
    EXPECT_EQ(b->language, c.language) << c.metadata;
    EXPECT_EQ(b->description, c.description) << c.metadata;
  }
  // Names are compared exactly, with case: "title" skips "Title" and gives the first match, "a",
  // and "TITLE" matches nothing, which is reported as no value and not as an empty string.
  std::vector<MetadataItem> items{{"title", "a"}, {"Title", "b"}, {"title", "c"}};
  EXPECT_EQ(epub_metadata_value(items, "title"), "a");
  EXPECT_EQ(epub_metadata_value(items, "TITLE"), std::nullopt);
}

TEST_F(ParseEpub, EpubThreeTakesTheNavDocumentAndFallsBackToTheNcx) {
  // The landmarks list comes first and links to the same c.xhtml, so the reader must choose the
  // nav element by its type; taking the first one would give "Landmark". The nested list checks
  // that inner entries are collected as well.
  const std::string nav =
      "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\" "
      "xmlns:epub=\"http://www.idpf.org/2007/ops\"><body><nav epub:type=\"landmarks\"><ol><li>"
      "<a href=\"c.xhtml\">Landmark</a></li></ol></nav><nav epub:type=\"toc\"><h1>x</h1><ol>"
      "<li><a href=\"c.xhtml#s\"><span>From</span> nav &amp; co&nbsp;</a><ol><li><a href=\"d.xhtml\">Nested</a>"
      "</li></ol></li></ol></nav></body></html>";
  const std::string ncx = ncx_xml(nav_point("From NCX", "c.xhtml") + nav_point("D from NCX", "d.xhtml"));
  // Both books carry both tables of contents and differ only in the package version, so the titles
  // show which one was read. In the 3.0 case the label loses its span markup and "&amp;" is
  // decoded, but "&nbsp;", which XML does not define, stays as written. "Nested" also beats
  // d.xhtml's own heading.
  for (std::string version : {"3.0", "2.0"}) {
    std::string path = book({{"META-INF/container.xml", container_xml("p.opf")},
                             {"p.opf", package_xml("", {{"c", "c.xhtml", ""}, {"d", "d.xhtml", ""},
                                                        {"nav", "nav.xhtml", "nav"}, {"ncx", "toc.ncx", ""}},
                                                   {"c", "d"}, "ncx", version)},
                             {"nav.xhtml", nav},
                             {"toc.ncx", ncx},
                             {"c.xhtml", page("", 25)},
                             {"d.xhtml", page("<h3>D heading</h3>", 25)}});
    auto b = parse_epub(path);
    ASSERT_TRUE(b.has_value()) << b.error().display();
    if (version == "3.0")
      EXPECT_EQ(titles(*b), (std::vector<std::string>{"From nav & co&nbsp;", "Nested"}));
    else
      EXPECT_EQ(titles(*b), (std::vector<std::string>{"From NCX", "D from NCX"}));
  }
}

TEST_F(ParseEpub, FailuresNameTheirCause) {
  auto missing = parse_epub((dir.path() / "nope.epub").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(),
            "invalid argument: EPUB file does not exist: " + (dir.path() / "nope.epub").string());

  // The stream is a temporary, destroyed at the end of this statement, so the text is flushed and
  // the file closed before parse_epub opens it.
  std::ofstream(dir.path() / "text.epub") << "just some text, not an archive";
  auto text = parse_epub((dir.path() / "text.epub").string());
  ASSERT_FALSE(text.has_value());
  EXPECT_TRUE(text.error().display().starts_with("invalid argument: not a valid EPUB: ")) << text.error().display();

  // The first page has 1 + 18 = 19 words and starts with a paragraph, the second has 3, and no
  // table of contents names either. Both fall under the 20-word limit, which leaves no chapter,
  // and the message has to count the two of them.
  std::string shorts = book({{"META-INF/container.xml", container_xml("p.opf")},
                             {"p.opf", package_xml("<dc:title>S</dc:title>", {{"a", "a.xhtml", ""}, {"b", "b.xhtml", ""}}, {"a", "b"})},
                             {"a.xhtml", page("<p>A</p>", 18)},
                             {"b.xhtml", page("", 3)}});
  auto none = parse_epub(shorts);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().display(), "invalid argument: EPUB contained no readable chapters: 2 documents under 20 words");

  // One row for each stage that can fail: finding the container, parsing it, finding the package
  // it names, and parsing that package. "../p.opf" climbs above the archive's root, so it must not
  // lead to a readable package. Only the message's prefix is compared, because the detail after it
  // differs by stage.
  const std::vector<std::pair<std::string, std::vector<ZipEntry>>> broken{
      {"no container", {{"p.opf", "x"}}},
      {"container not XML", {{"META-INF/container.xml", "<container"}}},
      {"no package", {{"META-INF/container.xml", container_xml("p.opf")}}},
      {"package outside", {{"META-INF/container.xml", container_xml("../p.opf")}, {"p.opf", "x"}}},
      {"package not XML", {{"META-INF/container.xml", container_xml("p.opf")}, {"p.opf", "<package"}}},
  };
  for (const auto& [name, entries] : broken) {
    auto r = parse_epub(book(entries, "broken.epub"));
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_TRUE(r.error().display().starts_with("invalid argument: not a valid EPUB: ")) << name;
  }
}

TEST_F(ParseEpub, LimitsRefuseTheBookOrSkipTheDocument) {
  std::vector<ZipEntry> entries{{"META-INF/container.xml", container_xml("p.opf")},
                                {"p.opf", package_xml("", {{"a", "a.xhtml", ""}, {"big", "big.xhtml", ""}}, {"big", "a"})},
                                {"a.xhtml", page("", 25)},
                                {"big.xhtml", page("", 3000)}};
  std::string path = book(entries);
  Limits small;
  // The long page passes 4,000 bytes and is skipped, while the book is still read. The remaining
  // page keeps its place in the spine and is called "Chapter 2", not "Chapter 1".
  small.max_document_bytes = 4000;
  auto skipped = parse_epub(path, small);
  ASSERT_TRUE(skipped.has_value()) << skipped.error().display();
  EXPECT_EQ(titles(*skipped), std::vector<std::string>{"Chapter 2"});

  Limits total;
  // The same long page now passes the cap on the whole book. Unlike the cap on one document, this
  // refuses the reading outright.
  total.max_total_bytes = 10'000;
  auto overrun = parse_epub(path, total);
  ASSERT_FALSE(overrun.has_value());
  EXPECT_TRUE(overrun.error().display().starts_with("invalid argument: not a valid EPUB: ")) << overrun.error().display();

  Limits package;
  package.max_package_bytes = 100;
  auto big_package = parse_epub(path, package);
  ASSERT_FALSE(big_package.has_value());
  EXPECT_TRUE(big_package.error().display().starts_with("invalid argument: not a valid EPUB: ")) << big_package.error().display();

  // An oversized table of contents is no table of contents; the package itself fits.
  const std::string padding = "<!--" + std::string(3000, 'x') + "-->";
  // The navigation document is always padded past the 2,000-byte cap, the NCX only in the 2.0
  // book. In the 3.0 book a small, usable NCX therefore lies beside the oversized navigation
  // document, and the expected title "Heading" shows that it is not used as a substitute.
  for (std::string version : {"2.0", "3.0"}) {
    std::string toc_book = book({{"META-INF/container.xml", container_xml("p.opf")},
                                 {"p.opf", package_xml("", {{"a", "a.xhtml", ""}, {"nav", "nav.xhtml", "nav"}, {"ncx", "toc.ncx", ""}},
                                                       {"a"}, "ncx", version)},
                                 {"nav.xhtml", padding + "<html><body><nav type=\"toc\"><ol><li><a href=\"a.xhtml\">Nav</a></li></ol></nav></body></html>"},
                                 // EPUB 3 reads the navigation document only, EPUB 2 the NCX only.
                                 {"toc.ncx", ncx_xml(nav_point("Ncx", "a.xhtml"), version == "2.0" ? padding : "")},
                                 {"a.xhtml", page("<h1>Heading</h1>", 25)}},
                                "toc.epub");
    Limits toc_limit;
    toc_limit.max_package_bytes = 2000;
    auto no_toc = parse_epub(toc_book, toc_limit);
    ASSERT_TRUE(no_toc.has_value()) << no_toc.error().display();
    EXPECT_EQ(titles(*no_toc), std::vector<std::string>{"Heading"}) << version;
    // The same book under the default limits proves that the padding alone hid the labels. The
    // navigation document here uses a plain type attribute without the epub prefix, which is
    // accepted too.
    auto with_toc = parse_epub(toc_book);
    ASSERT_TRUE(with_toc.has_value());
    EXPECT_EQ(titles(*with_toc), std::vector<std::string>{version == "3.0" ? "Nav" : "Ncx"}) << version;
  }

  // The four entries from above plus these twenty make 24. No package lists the new ones, yet they
  // count, because the limit is on the archive's entries and not on the manifest's.
  for (int i = 0; i < 20; ++i) entries.push_back({"extra/" + std::to_string(i), "x"});
  Limits count;
  count.max_entries = 20;
  auto many = parse_epub(book(entries, "many.epub"), count);
  ASSERT_FALSE(many.has_value());
  EXPECT_EQ(many.error().display(), "invalid argument: not a valid EPUB: the archive has 24 entries, more than 20");
  EXPECT_EQ(declared_entry_count((dir.path() / "many.epub").string()), 24u);
}

TEST_F(ParseEpub, HostileBooksStayInsideTheArchive) {
  // A file outside the book and a listener an external DTD or entity could reach.
  const auto secret = dir.path() / "secret.txt";
  std::ofstream(secret) << "TOP-SECRET-CONTENT";
  // The socket is non-blocking so that the accept call near the end returns at once when nobody
  // has connected; a blocking one would hang the test in exactly the case that should pass.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  // The address was bound with port zero, so the kernel picked a free port. It has to be read back
  // before the URL can be built.
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x.dtd";

  std::string laughs = "<!DOCTYPE package [<!ENTITY lol \"lol\">";
  laughs += "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">";
  // Each level names the one below it ten times. "lol" is 3 bytes, so lol1 stands for 30 and lol9
  // for 3 × 10^9, about 3 GB if it were expanded.
  for (int i = 2; i <= 9; ++i)
    laughs += "<!ENTITY lol" + std::to_string(i) + " \"" + [&] {
      std::string s;
      for (int k = 0; k < 10; ++k) s += "&lol" + std::to_string(i - 1) + ";";
      return s;
    }() + "\">";
  const std::string external = "<!ENTITY xxe SYSTEM \"file://" + secret.string() + "\"><!ENTITY net SYSTEM \"" + url + "\">";
  const std::string prolog = laughs + external + "]>";
  // Unlike the prolog, this also names the URL as the external DTD, so merely loading the DTD,
  // without resolving any entity, would reach the listener.
  const std::string dtd = "<!DOCTYPE html SYSTEM \"" + url + "\" [" + external + "]>";

  // "../../outside.xhtml" climbs one level above the root from OEBPS. The archive has an
  // outside.xhtml at its root, so simply dropping the extra step would wrongly find it.
  // "/abs/inside.xhtml" is taken from the archive's root and is a valid chapter.
  std::string path = book({
      {"META-INF/container.xml", container_xml("OEBPS/p.opf")},
      {"OEBPS/p.opf", package_xml("<dc:title>&lol9;&xxe;&net;</dc:title>",
                                  {{"ok", "ok.xhtml", ""}, {"out", "../../outside.xhtml", ""},
                                   {"abs", "/abs/inside.xhtml", ""}, {"x", "xxe.xhtml", ""},
                                   {"enc", "enc.xhtml", ""}, {"ncx", "toc.ncx", ""}},
                                  {"out", "abs", "x", "enc", "ok"}, "ncx", "2.0", prolog)},
      {"OEBPS/toc.ncx", ncx_xml(nav_point("&lol9;&xxe;", "ok.xhtml"), prolog)},
      {"outside.xhtml", page("", 25, "outside")},
      {"abs/inside.xhtml", page("", 25, "inside")},
      {"OEBPS/xxe.xhtml", "<?xml version=\"1.0\"?>" + dtd + "<html><body><p>&xxe; &net; " + words(25) + "</p></body></html>"},
      {"OEBPS/enc.xhtml", page("", 25, "hidden")},
      {"OEBPS/ok.xhtml", page("", 25, "ok")},
  });
  testing::mark_encrypted(path, "OEBPS/enc.xhtml");
  auto b = parse_epub(path);
  ASSERT_TRUE(b.has_value()) << b.error().display();
  // The references stay as literal text: they are neither expanded nor removed, nor do they fail
  // the book.
  EXPECT_EQ(b->title, "&lol9;&xxe;&net;");
  // Of the five spine items, the first is outside the archive and the fourth is marked encrypted,
  // so both are dropped. The second and third keep their places as titles, and the fifth takes its
  // label from the NCX, again with the references unexpanded.
  EXPECT_EQ(titles(*b), (std::vector<std::string>{"Chapter 2", "Chapter 3", "&lol9;&xxe;"}));
  for (const auto& c : b->chapters) {
    EXPECT_EQ(c.body->find("TOP-SECRET"), std::string::npos);
    EXPECT_EQ(c.body->find("outside"), std::string::npos);
    EXPECT_EQ(c.body->find("hidden"), std::string::npos);
  }
  EXPECT_TRUE((*b->chapters[0].body).starts_with("inside1 ")) << (*b->chapters[0].body);
  // A connection made at any time during the reading would wait in the listen queue, so one accept
  // after parsing is enough to detect it.
  int peer = ::accept(listener, nullptr, nullptr);
  EXPECT_LT(peer, 0) << "something connected to the loopback listener";
  ::close(listener);

  // A truncated archive.
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A zip archive keeps its central directory at the end, so the first half has entry data but no
  // directory to find it by.
  std::ofstream(dir.path() / "cut.epub", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  auto cut = parse_epub((dir.path() / "cut.epub").string());
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(cut.error().display().starts_with("invalid argument: not a valid EPUB: ")) << cut.error().display();
}

TEST_F(ParseEpub, DeeplyNestedDocumentsAreSkippedBesideReadableOnes) {
  // Each nested document holds 30 words, enough for a chapter, so depth and not shortness is what
  // removes it. A reader that recursed once per level could run out of stack here and take down
  // the whole test program.
  auto nested = [](const std::string& tag, int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<" + tag + ">";
    s += words(30);
    for (int i = 0; i < depth; ++i) s += "</" + tag + ">";
    return "<html><body>" + s + "</body></html>";
  };
  std::string path = book({{"META-INF/container.xml", container_xml("p.opf")},
                           {"p.opf", package_xml("", {{"s", "s.xhtml", ""}, {"d", "d.xhtml", ""}, {"ok", "ok.xhtml", ""}},
                                                 {"s", "d", "ok"})},
                           {"s.xhtml", nested("span", 1'000'000)},
                           {"d.xhtml", nested("div", 200'000)},
                           {"ok.xhtml", page("", 25)}});
  auto b = parse_epub(path);
  ASSERT_TRUE(b.has_value()) << b.error().display();
  EXPECT_EQ(titles(*b), std::vector<std::string>{"Chapter 3"});
}

// A spine that names one item again and again: the item is converted once (its chapters
// share one body), each naming counts against the cap on unpacked bytes, and the number of
// chapters is capped.
TEST_F(ParseEpub, RepeatedSpineItemsAreConvertedOnceAndCountedEachTime) {
  // "h" has a blank label, so each naming is titled by its position, and its first line is
  // a heading that repeats only the second position's title.
  const std::string h_page = xhtml("<h4>Chapter 2</h4><p>" + words(25, "h") + "</p>");
  // The spine reads h, h, a, h, a. Only the second naming has a title equal to the heading in "h",
  // so only there is the heading dropped; one conversion cannot serve all three namings of "h".
  std::string path = book({{"META-INF/container.xml", container_xml("p.opf")},
                           {"p.opf", package_xml("", {{"ncx", "toc.ncx", ""}, {"a", "a.xhtml", ""}, {"h", "h.xhtml", ""}},
                                                 {"h", "h", "a", "h", "a"}, "ncx")},
                           {"toc.ncx", ncx_xml(nav_point("Again", "a.xhtml") + nav_point(" ", "h.xhtml"))},
                           {"a.xhtml", page("", 25, "a")},
                           {"h.xhtml", h_page}});
  auto b = parse_epub(path);
  ASSERT_TRUE(b.has_value()) << b.error().display();
  EXPECT_EQ(titles(*b), (std::vector<std::string>{"Chapter 1", "Chapter 2", "Again", "Chapter 4", "Again"}));
  // Each body is what converting that naming on its own gives.
  for (std::size_t i : {0u, 1u, 3u})
    EXPECT_EQ(*b->chapters[i].body, shift_headings(*document_to_markdown(h_page, b->chapters[i].title))) << i;
  EXPECT_TRUE(b->chapters[1].body->starts_with("\nh1 ")) << *b->chapters[1].body;
  // Pointers are compared, not text: namings that convert alike must share one stored body, so
  // that a long spine does not multiply memory.
  EXPECT_EQ(b->chapters[0].body.get(), b->chapters[3].body.get());
  EXPECT_EQ(b->chapters[2].body.get(), b->chapters[4].body.get());
  for (const auto& c : b->chapters) EXPECT_EQ(c.word_count, count_words(*c.body));
  // Counting only keeps no body.
  auto counted = parse_epub(path, {}, ChapterBodies::CountOnly);
  ASSERT_TRUE(counted.has_value());
  EXPECT_EQ(titles(*counted), titles(*b));
  for (const auto& c : counted->chapters) EXPECT_EQ(c.body, nullptr);
  // The second chapter lost its heading because it repeats the title, so just the 25 words are
  // counted.
  EXPECT_EQ(counted->chapters[1].word_count, 25u);
  // The heading's marks are no word: "Chapter 2" and the 25 words.
  EXPECT_EQ(counted->chapters[0].word_count, 27u);

  // Five namings of a 20 KB item pass a 90 KB cap; four fit.
  const std::string big = page("", 3000, "big");
  auto repeated = [&](int times, const std::string& name) {
    return book({{"META-INF/container.xml", container_xml("p.opf")},
                 {"p.opf", package_xml("", {{"a", "a.xhtml", ""}}, std::vector<std::string>(times, "a"))},
                 {"a.xhtml", big}},
                name);
  };
  Limits cap;
  // The 2,000 bytes on top leave room for the container and the package, which count against the
  // same total. Four namings then fit and a fifth does not, although the archive holds the page
  // only once.
  cap.max_total_bytes = big.size() * 4 + 2000;
  auto four = parse_epub(repeated(4, "four.epub"), cap);
  ASSERT_TRUE(four.has_value()) << four.error().display();
  EXPECT_EQ(four->chapters.size(), 4u);
  auto five = parse_epub(repeated(5, "five.epub"), cap);
  ASSERT_FALSE(five.has_value());
  EXPECT_TRUE(five.error().display().starts_with("invalid argument: not a valid EPUB: more than ")) << five.error().display();

  Limits chapters;
  chapters.max_chapters = 4;
  // The cap is inclusive: exactly four chapters pass and the fifth fails.
  EXPECT_TRUE(parse_epub(repeated(4, "four.epub"), chapters).has_value());
  auto too_many = parse_epub(repeated(5, "five.epub"), chapters);
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error().display(), "invalid argument: EPUB has more than 4 chapters");

  // One short page named 60,000 times meets the default cap of 5,000 chapters.
  auto many = book({{"META-INF/container.xml", container_xml("p.opf")},
                    {"p.opf", package_xml("", {{"a", "a.xhtml", ""}}, std::vector<std::string>(60'000, "a"))},
                    {"a.xhtml", page("", 25)}},
                   "many.epub");
  auto capped = parse_epub(many, {}, ChapterBodies::CountOnly);
  ASSERT_FALSE(capped.has_value());
  EXPECT_EQ(capped.error().display(), "invalid argument: EPUB has more than 5000 chapters");
}

// The peak memory of a reading in a child process of its own, in KiB, and its result.
struct Measured {
  // Stays at -1 when the child sends nothing, for example because it was killed, so the test's
  // check for a peak above zero fails instead of passing on a missing measurement.
  long peak_kib = -1;
  std::string result;  // the error's text, or the chapter titles joined by "|"
};
// The kernel's peak figure is a high-water mark for a process and does not fall when memory is
// freed. With a new child for each document, a large peak from one reading cannot show up in the
// next measurement.
Measured measure_in_child(const std::string& path) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    auto b = parse_epub(path, {}, ChapterBodies::Keep);
    std::string out;
    if (!b) {
      out = b.error().display();
    } else {
      for (const auto& c : b->chapters) out += c.title + "|";
    }
    long peak = -1;
    // Read after parsing, while the result is still held, so the mark covers the whole reading. A
    // line such as "VmHWM:  51200 kB" gives 51200: the six characters of the name are cut off, and
    // stol skips the blanks and stops at the unit.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmHWM:")) peak = std::stol(line.substr(6));
    out = std::to_string(peak) + "\n" + out;
    // The child leaves through _exit so that it does not return into the test runner or run the
    // destructors it shares with the parent, which include the one for the temporary directory.
    if (::write(fds[1], out.data(), out.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[4096];
  // The loop ends at end of file, which comes only when every write end is closed; that is why the
  // parent closed its own copy first. Reading before waitpid also matters: a child with more
  // output than the pipe holds would block, and both processes would wait forever.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  Measured m;
  // Splits at the first line break only, so a result that contains line breaks itself arrives
  // whole.
  auto nl = got.find('\n');
  if (nl == std::string::npos) return m;
  m.peak_kib = std::stol(got.substr(0, nl));
  m.result = got.substr(nl + 1);
  return m;
}

// Flat documents of about 30 MiB made of tiny elements, beside a readable chapter: each
// reading stays well under 1 GiB, and the readable chapter is there.
TEST_F(ParseEpub, FlatDocumentsStayUnderTheMemoryBound) {
  auto repeat = [](const std::string& piece, std::size_t bytes) {
    std::string s;
    s.reserve(bytes + piece.size());
    while (s.size() < bytes) s += piece;
    return s;
  };
  const std::size_t size = std::size_t{30} << 20;
  // The 200 bold elements are never closed, and HTML parsing opens such elements again in each
  // following paragraph. The different ids keep them distinct, since the HTML standard retains at
  // most three identical ones. A few bytes of input can therefore ask for 200 elements per
  // paragraph.
  std::string reopened = "<div>";
  for (int i = 0; i < 200; ++i) reopened += "<b id=b" + std::to_string(i) + ">";
  reopened += "</div>";
  const std::vector<std::pair<std::string, std::string>> shapes{
      {"paragraph openings", repeat("<p>", size)},
      {"one-word paragraphs", repeat("<p>w</p>", size)},
      {"breaks", repeat("<br>", size)},
      {"empty bold", repeat("<b></b>", size)},
      {"formatting re-opened in each paragraph", reopened + repeat("<p>w</p>", size)},
      // Few enough start tags to be parsed: the parser's memory budget ends it.
      {"formatting re-opened in each of a million paragraphs", reopened + repeat("<p>w</p>", std::size_t{8} << 20)},
  };
  for (const auto& [name, doc] : shapes) {
    const std::string path = book({{"META-INF/container.xml", container_xml("p.opf")},
                                   {"p.opf", package_xml("", {{"f", "f.xhtml", ""}, {"ok", "ok.xhtml", ""}}, {"f", "ok"})},
                                   {"f.xhtml", "<html><body>" + doc + "</body></html>"},
                                   {"ok.xhtml", page("", 25)}},
                                  "flat.epub");
    Measured m = measure_in_child(path);
    EXPECT_GT(m.peak_kib, 0) << name;
    EXPECT_LT(m.peak_kib, 1024 * 1024) << name;
    // The flat document itself may become a chapter or be skipped; either is accepted. The ending
    // shows that the reading succeeded and kept the good page, because an error text would not end
    // in "Chapter 2|".
    EXPECT_TRUE(m.result.ends_with("Chapter 2|")) << name << ": " << m.result;
  }
}

// Books written by pandoc from one small Markdown source, as EPUB 2 and EPUB 3.
TEST_F(ParseEpub, PandocBooksPreviewToTheirChapters) {
  const std::string md = "---\ntitle: The Test Book\nauthor: Ann Writer\nlang: fr\n---\n\n"
                         "# Pride & Prejudice\n\n" + words(35, "pp") + "\n\n"
                         "# Short\n\n" + words(19, "s") + "\n\n"
                         "# Tiny\n\n" + words(5, "t") + "\n\n"
                         "# The Break\n\n" + words(15, "a") + "\n\n* * *\n\n" + words(14, "b") + "\n\n"
                         "# Last\n\nThe *last* chapter has **strong** words. " + words(38, "l") + "\n";
  std::ofstream(dir.path() / "book.md") << md;
  for (std::string format : {"epub2", "epub3"}) {
    const auto out = dir.path() / (format + ".epub");
    // The paths are quoted so that a blank in the temporary directory's name does not split the
    // command's arguments.
    const std::string cmd = "pandoc -f markdown -t " + format + " -o '" + out.string() + "' '" +
                            (dir.path() / "book.md").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "pandoc is needed (scripts/bootstrap installs it)";
    auto b = parse_epub(out.string());
    ASSERT_TRUE(b.has_value()) << b.error().display();
    EXPECT_EQ(b->title, "The Test Book") << format;
    EXPECT_EQ(b->author, "Ann Writer") << format;
    EXPECT_EQ(b->language, "fr") << format;
    EXPECT_EQ(b->description, "") << format;
    // Short chapters the navigation names are chapters all the same.
    ASSERT_EQ(titles(*b), (std::vector<std::string>{"Pride & Prejudice", "Short", "Tiny", "The Break", "Last"}))
        << format;
    // "The Break" has 15 + 14 = 29 words. "Last" has the six words of its first sentence plus 38,
    // so 44, with the emphasis marks adding none. Headings are not counted, since each one equals
    // its chapter's title and was dropped.
    std::vector<uint32_t> counts;
    for (const auto& c : b->chapters) counts.push_back(count_words(*c.body));
    // Counted as the editor counts: the scene break "***" is no word.
    EXPECT_EQ(counts, (std::vector<uint32_t>{35, 19, 5, 29, 44})) << format;
    // The blank line after the dropped heading stays.
    EXPECT_EQ((*b->chapters[3].body), "\n" + words(15, "a") + "\n\n***\n\n" + words(14, "b") + "\n") << format;
    EXPECT_TRUE((*b->chapters[4].body).starts_with("\nThe *last* chapter has **strong** words.")) << format;
  }
}

}  // namespace
}  // namespace tamsel::epub_import
