// The export and compile commands: file names, the Markdown and plain-text layouts, the
// order of their checks, failures part-way, and the refusal to write through links.
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/opener_scope.h"
#include "chapters/chapters.h"
#include "export/export.h"
#include "export/helpers.h"
#include "support/book_folder.h"

namespace tamsel::exporter {
namespace {

namespace stdfs = std::filesystem;
using project::ChapterStatus;
using testing::chapter;
using testing::part;
using testing::put;
using testing::slurp;
using testing::TempDir;

// The cases fix the rule character by character: ASCII letters, digits, hyphen and underscore
// stay, each white-space character becomes one hyphen, and the rest is dropped. Runs are not
// merged and ends are not trimmed, so " Two  Spaces " keeps its double and outer hyphens. The
// no-break and em spaces count as white space too. A title that leaves nothing, like "Москва",
// falls back to "export", so a file name is never empty.
TEST(Slug, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"My Book: Part 1", "My-Book-Part-1"}, {"Café au lait", "Caf-au-lait"},
      {" Two  Spaces ", "-Two--Spaces-"},    {"¡¿!?", "export"},
      {"snake_case-Title", "snake_case-Title"}, {"", "export"},
      {"tab\there\nline", "tab-here-line"},  {"a\u00a0b\u2003c", "a-b-c"},
      {"Zoë 2", "Zo-2"},                     {"Москва", "export"},
  };
  for (const auto& c : cases) EXPECT_EQ(export_slug(c.in), c.out) << c.in;
}

// The letter's case is ignored but blanks are not trimmed, so "A4 " is not A4. An absent value and
// an unknown name give the same answer, false, rather than an error.
TEST(PageSize, OnlyA4InAnyCaseIsA4) {
  struct Case {
    std::optional<std::string> in;
    bool a4;
  } cases[] = {{"A4", true},          {"a4", true},  {"A4 ", false}, {" a4", false},
               {"letter", false},     {"us-letter", false}, {"", false}, {std::nullopt, false}};
  for (const auto& c : cases) EXPECT_EQ(page_size_is_a4(c.in), c.a4) << c.in.value_or("(none)");
}

// The book used by most cases: a chapter with links, a part holding a missing chapter, a
// chapter outside the project and a CRLF chapter, an empty part, and a collection.
struct Book {
  // The order of these two members matters: dir is built from root, so root must be declared
  // first. The book sits one level below the temporary folder, which leaves room for files beside
  // it that are outside the project but still in the test's own folder.
  TempDir root;
  stdfs::path dir = root.path() / "book";
  // The defaults carry edge cases of their own: the colon in the title must vanish from file names
  // yet stay in the text, and the blanks round the author must be gone from the byline.
  Book(std::string title = "My Book: Part 1", std::string author = "  Ann Writer ") {
    project::Project p;
    p.title = std::move(title);
    p.author = std::move(author);
    p.created = "2024-05-01";
    // Lost names a file that is not written below, and Escape names one that exists but lies
    // outside the book. The two must be told apart: export prints Lost's heading and leaves Escape
    // out, while compile prints both headings with no text under them.
    p.structure = {
        chapter("Opening", "chapters/001-opening.md", ChapterStatus::Final),
        part("Book One", {chapter("Lost", "chapters/002-lost.md"),
                          chapter("Escape", "../outside.md", ChapterStatus::Final),
                          chapter("Windows", "chapters/003-crlf.md", ChapterStatus::Revised)}),
        part("Empty Part", {}),
    };
    p.collections = {{"c1", "Second pass", {"chapters/001-opening.md", "chapters/003-crlf.md"}},
                     {"c2", "???", {"chapters/001-opening.md"}}};
    stdfs::create_directories(dir);
    // A fatal ASSERT returns from the function it stands in, which a constructor does not allow,
    // so the setup checks with EXPECT and goes on.
    EXPECT_TRUE(project::write_project(dir, p));
    put(dir / "chapters/001-opening.md",
        "It began with [[Mira Vale|Mira]] at the gate.\n\n***\n\nShe waited for [[ Tom ]].  \n\n\n");
    put(root.path() / "outside.md", "Outside text.\n");
    put(dir / "chapters/003-crlf.md", "Line one\r\nline two\r\n\r\n---\r\n\r\nAfter.\r\n");
  }
  std::string path() const { return dir.string(); }
  // Only names the folder. The constructor does not create it, which lets the tests tell whether a
  // command did.
  stdfs::path exports() const { return dir / ".tamsel" / "exports"; }
};

// What export makes of the opening chapter: a link gives way to the text after its bar, or to its
// trimmed target when there is no bar. The blanks and newlines at the end go, and the scene break
// stays as typed.
const std::string kOpening = "It began with Mira at the gate.\n\n***\n\nShe waited for Tom.";
// Export keeps the CRLF line ends within the chapter and strips only the last one.
const std::string kCrlf = "Line one\r\nline two\r\n\r\n---\r\n\r\nAfter.";
// Compile differs from export on the same source: the links keep their brackets, and the scene
// break takes the one form "* * *", whether it was typed as "***" or "---". Line ends become plain
// newlines, as kCrlfCompiled shows.
const std::string kOpeningCompiled =
    "It began with [[Mira Vale|Mira]] at the gate.\n\n* * *\n\nShe waited for [[ Tom ]].";
const std::string kCrlfCompiled = "Line one\nline two\n\n* * *\n\nAfter.";

TEST(ExportCommand, MarkdownAndTextLayouts) {
  Book b;
  auto md = testing::export_at(b.path(), "md", std::nullopt);
  ASSERT_TRUE(md) << md.error().display();
  EXPECT_EQ(md->path, (b.exports() / "My-Book-Part-1.md").string());
  // Export flattens the structure, so neither part leaves a heading. Lost has an empty text
  // between its heading's blank line and the blank line that ends each chapter, hence the four
  // newlines in a row.
  EXPECT_EQ(slurp(md->path), "# My Book: Part 1\n\n## Opening\n\n" + kOpening + "\n\n## Lost\n\n\n\n## Windows\n\n" +
                            kCrlf + "\n\n");
  auto txt = testing::export_at(b.path(), "txt", "A4");
  ASSERT_TRUE(txt) << txt.error().display();
  EXPECT_EQ(slurp(txt->path), "My Book: Part 1\n\nOpening\n\n" + kOpening + "\n\nLost\n\n\n\nWindows\n\n" + kCrlf + "\n\n");
  EXPECT_EQ(slurp(b.root.path() / "outside.md"), "Outside text.\n");
}

TEST(CompileCommand, MarkdownAndTextLayouts) {
  Book b;
  auto md = testing::compile_at(b.path(), "md", std::nullopt, std::nullopt);
  ASSERT_TRUE(md) << md.error().display();
  EXPECT_EQ(md->path, (b.exports() / "My-Book-Part-1-manuscript.md").string());
  // Compile adds the byline and a rule, and prints a heading for a part that has chapters. Empty
  // Part leaves no trace. Escape's heading stands, but "Outside text." must not appear under it.
  EXPECT_EQ(slurp(md->path), "# My Book: Part 1\n\n**By Ann Writer**\n\n---\n\n## Opening\n\n" + kOpeningCompiled +
                            "\n\n## Part: Book One\n\n\n\n## Lost\n\n\n\n## Escape\n\n\n\n## Windows\n\n" +
                            kCrlfCompiled + "\n\n");
  CompileOptions o;
  // The blanks round the id are trimmed before the lookup, so this finds c1.
  o.collection_id = " c1 ";
  auto txt = testing::compile_at(b.path(), "txt", o, std::nullopt);
  ASSERT_TRUE(txt) << txt.error().display();
  EXPECT_EQ(txt->path, (b.exports() / "My-Book-Part-1-Second-pass-manuscript.txt").string());
  const std::string eq(60, '='), dash(60, '-');
  // The collection selects Opening and Windows only, so Lost and Escape are gone with their
  // headings. Windows still brings the heading of the part that holds it. Each heading, the part's
  // included, is underlined by 60 dashes, and the title block is closed by 60 equals signs.
  EXPECT_EQ(slurp(txt->path), "My Book: Part 1\nBy Ann Writer\n\n" + eq + "\n\nOpening\n" + dash + "\n\n" +
                             kOpeningCompiled + "\n\nPart: Book One\n" + dash + "\n\n\n\nWindows\n" + dash + "\n\n" +
                             kCrlfCompiled + "\n\n");
}

// The plain text drops the marks of quotations, code fences and list items and keeps
// their lines; the Markdown keeps the chapter as written. Both commands.
TEST(Commands, TextDropsTheMarksOfBlocksAndMarkdownKeepsThem) {
  TempDir root;
  const stdfs::path dir = root.path() / "book";
  project::Project p;
  p.title = "Blocks";
  p.structure = {chapter("Letters", "chapters/1.md")};
  stdfs::create_directories(dir);
  ASSERT_TRUE(project::write_project(dir, p));
  put(dir / "chapters/1.md", testing::kStructureText);
  // Only marks of whole blocks are removed. Those inside a line stay: the two trailing spaces and
  // the backslash of the hard breaks, and the backticks round span. The code keeps its indent and
  // its inner blank line.
  const std::string plain =
      "Dear Anna,\n\nI write again.\n\nint main() {\n\n    return 0;\n}\n\nindented code\n\n"
      "one\ntwo\n\ntwo a\n\nthree\nfour\n\nRoses are red,  \nviolets blue,\\\nsugar is sweet `span`";
  for (bool compiled : {false, true}) {
    SCOPED_TRACE(compiled ? "compiled" : "exported");
    auto txt = compiled ? testing::compile_at(dir.string(), "txt", std::nullopt, std::nullopt)
                        : testing::export_at(dir.string(), "txt", std::nullopt);
    ASSERT_TRUE(txt) << txt.error().display();
    const std::string text = slurp(txt->path);
    // The search starts at the heading, so one expression serves both layouts: compile puts a line
    // of 60 dashes between "Letters" and the blank line, export puts nothing there. The closing
    // blank line proves that no text follows the expected end.
    EXPECT_NE(text.find("Letters\n" + std::string(compiled ? std::string(60, '-') + "\n" : "") + "\n" + plain + "\n\n"),
              std::string::npos)
        << text;
    auto md = compiled ? testing::compile_at(dir.string(), "md", std::nullopt, std::nullopt)
                       : testing::export_at(dir.string(), "md", std::nullopt);
    ASSERT_TRUE(md) << md.error().display();
    EXPECT_NE(slurp(md->path).find("## Letters\n\n" + testing::kStructureText + "\n\n"), std::string::npos)
        << slurp(md->path);
  }
}

// No Markdown mark of a quotation, a code fence or a list item is printed in the EPUB, the
// DOCX or the PDF of either command.
TEST(Commands, NoBlockMarkIsPrintedInTheBooks) {
  TempDir root;
  const stdfs::path dir = root.path() / "book";
  project::Project p;
  p.title = "Blocks";
  p.structure = {part("One", {chapter("Letters", "chapters/1.md")})};
  stdfs::create_directories(dir);
  ASSERT_TRUE(project::write_project(dir, p));
  put(dir / "chapters/1.md", testing::kStructureText);
  for (bool compiled : {false, true}) {
    for (const char* format : {"epub", "docx", "pdf"}) {
      SCOPED_TRACE(std::string(format) + (compiled ? " compiled" : ""));
      auto out = compiled ? testing::compile_at(dir.string(), format, std::nullopt, std::nullopt)
                          : testing::export_at(dir.string(), format, std::nullopt);
      ASSERT_TRUE(out) << out.error().display();
      const std::string f = format;
      // The text as its reader shows it, line by line.
      std::string text;
      if (f == "pdf") {
        text = testing::run("pdftotext " + testing::quote(out->path) + " -");
      } else {
        // The quotes round the EPUB pattern keep the shell from expanding it; unzip matches it
        // against the names in the archive and prints every chapter page in one stream.
        const std::string xml = testing::run("unzip -p " + testing::quote(out->path) + " " +
                                             (f == "epub" ? "'OEBPS/chapter_*.xhtml'" : "word/document.xml"));
        // The markup goes; each paragraph, item and line break ends a line.
        bool in_tag = false;
        std::string tag;
        // A small tag stripper: text between angle brackets is collected in tag, the rest goes to
        // text. Entities are not decoded, which is why the list of marks below has "&gt;" beside
        // ">". The prefix "/w:p" also matches closing tags such as "/w:pPr"; the extra empty lines
        // this gives match no mark.
        for (char c : xml) {
          if (c == '<') in_tag = true, tag.clear();
          else if (c == '>') {
            in_tag = false;
            if (tag.starts_with("/p") || tag.starts_with("/li") || tag.starts_with("br") || tag.starts_with("w:br") ||
                tag.starts_with("/w:p"))
              text += '\n';
          } else if (in_tag) tag += c;
          else text += c;
        }
      }
      // Without these two checks an empty extraction would pass, since the loop below only looks
      // for what must be absent.
      EXPECT_NE(text.find("Dear Anna,"), std::string::npos) << text;
      EXPECT_NE(text.find("two a"), std::string::npos) << text;
      for (std::size_t at = 0; at < text.size();) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        std::string_view line = std::string_view(text).substr(at, nl - at);
        // On a line of blanks alone find_first_not_of gives npos, and min cuts that down to the
        // line's length, so the whole line is removed and nothing beyond it.
        line.remove_prefix(std::min(line.size(), line.find_first_not_of(' ')));
        for (const char* mark : {">", "&gt;", "```", "- ", "* ", "+ ", "\\"})
          EXPECT_FALSE(line.starts_with(mark)) << line << "\n" << text;
        // The PDF draws the numbers; the others leave them to their readers.
        if (f != "pdf") {
          EXPECT_FALSE(line.starts_with("3.")) << line << "\n" << text;
        }
        at = nl + 1;
      }
    }
  }
}

TEST(CompileCommand, FileNamesAndEmptyBooks) {
  {
    // An author of blanks counts as none: the expected Markdown goes from the title straight to
    // the rule, with no byline.
    Book b("My Book", "   ");
    CompileOptions o;
    o.collection_id = "c2";
    auto r = testing::compile_at(b.path(), "md", o, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(stdfs::path(r->path).filename(), "My-Book-export-manuscript.md");
    EXPECT_EQ(slurp(r->path), "# My Book\n\n---\n\n## Opening\n\n" + kOpeningCompiled + "\n\n");
    o.collection_id = "c1";
    r = testing::compile_at(b.path(), "epub", o, std::nullopt);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(stdfs::path(r->path).filename(), "My-Book-Second-pass-manuscript.epub");
  }
  TempDir d;
  project::Project p;
  p.title = "Empty";
  p.author = "Ann";
  ASSERT_TRUE(project::write_project(d.path(), p));
  // With no chapters the file is still written and holds the title block alone, in either command.
  EXPECT_EQ(slurp(testing::export_at(d.path().string(), "md", std::nullopt)->path), "# Empty\n\n");
  EXPECT_EQ(slurp(testing::compile_at(d.path().string(), "txt", std::nullopt, std::nullopt)->path),
            "Empty\nBy Ann\n\n" + std::string(60, '=') + "\n\n");
}

TEST(Commands, BadFormatsAfterTheFolderIsMade) {
  // Formats are compared exactly, with no folding of case and no trimming, and the message repeats
  // the format as it was given. The check comes after the exports folder is made but before a file
  // is, so the folder exists and is empty.
  for (const char* f : {"MD", " md", "markdown", "", "PDF"}) {
    Book b;
    auto r = testing::export_at(b.path(), f, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), std::string("invalid argument: unsupported export format: ") + f);
    EXPECT_TRUE(stdfs::is_directory(b.exports()));
    EXPECT_TRUE(stdfs::is_empty(b.exports()));
    auto c = testing::compile_at(b.path(), f, std::nullopt, std::nullopt);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().display(), std::string("invalid argument: unsupported manuscript format: ") + f);
  }
}

TEST(Commands, UnknownCollectionOrProjectMakesNoFolder) {
  Book b;
  CompileOptions o;
  // The message shows the id trimmed. Unlike a bad format, an unknown collection is found before
  // the folder is made, so not even .tamsel may appear.
  o.collection_id = " nope ";
  auto r = testing::compile_at(b.path(), "md", o, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "invalid argument: collection not found: nope");
  EXPECT_FALSE(stdfs::exists(b.dir / ".tamsel"));
  TempDir empty;
  // A folder without project.json does not open as a book.
  auto e = testing::export_at(empty.path().string(), "md", std::nullopt);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().display(),
            "invalid argument: not a Tamsel project (missing project.json): " + empty.path().string());
  EXPECT_FALSE(stdfs::exists(empty.path() / ".tamsel"));
}

TEST(Commands, UnreadableChapterStopsTheTextFileAndSparesTheOthers) {
  Book b;
  // The byte C3 opens a two-byte UTF-8 sequence and 28 cannot continue it, so the chapter cannot
  // be read as text. This is an error, where a missing file like Lost is not. It is the book's
  // last chapter, so good ones come before it.
  put(b.dir / "chapters/003-crlf.md", "bad \xc3\x28 bytes");
  // Earlier outputs of every format stay as they were; a failed export leaves no new file.
  auto first = testing::export_at(b.path(), "md", std::nullopt);
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().display().starts_with("io: ")) << first.error().display();
  EXPECT_FALSE(stdfs::exists(b.exports() / "My-Book-Part-1.md"));
  put(b.exports() / "My-Book-Part-1.md", "earlier md");
  ASSERT_FALSE(testing::export_at(b.path(), "md", std::nullopt));
  EXPECT_EQ(slurp(b.exports() / "My-Book-Part-1.md"), "earlier md");
  for (const char* f : {"docx", "epub", "pdf"}) {
    stdfs::path out = b.exports() / (std::string("My-Book-Part-1.") + f);
    put(out, std::string("earlier ") + f);
    auto r = testing::export_at(b.path(), f, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().display().starts_with("io: "));
    EXPECT_EQ(slurp(out), std::string("earlier ") + f);
    stdfs::path compiled = b.exports() / (std::string("My-Book-Part-1-manuscript.") + f);
    put(compiled, "kept");
    ASSERT_FALSE(testing::compile_at(b.path(), f, std::nullopt, std::nullopt));
    EXPECT_EQ(slurp(compiled), "kept");
  }
  put(b.exports() / "My-Book-Part-1-manuscript.txt", "earlier txt");
  auto c = testing::compile_at(b.path(), "txt", std::nullopt, std::nullopt);
  ASSERT_FALSE(c);
  EXPECT_EQ(slurp(b.exports() / "My-Book-Part-1-manuscript.txt"), "earlier txt");
  // No temporary file is left behind by any of the failures.
  for (const auto& e : stdfs::directory_iterator(b.exports()))
    EXPECT_FALSE(e.path().extension() == ".tmp") << e.path();
}

TEST(Commands, OverwritesAndRepliesTheSamePathInsideTheOpenerScope) {
  Book b;
  for (const char* f : {"md", "txt", "pdf", "docx", "epub"}) {
    auto first = testing::export_at(b.path(), f, std::nullopt);
    ASSERT_TRUE(first) << f << ": " << first.error().display();
    auto second = testing::export_at(b.path(), f, std::nullopt);
    ASSERT_TRUE(second);
    // The path is a function of title, format and command, so a repeated export replaces its file
    // instead of numbering a new one. Five formats from two commands therefore give the ten files
    // counted below.
    EXPECT_EQ(first->path, second->path);
    auto scoped = app::check_export_path(second->path);
    EXPECT_TRUE(scoped) << second->path << ": " << scoped.error().display();
    auto compiled = testing::compile_at(b.path(), f, std::nullopt, "a4");
    ASSERT_TRUE(compiled) << f << ": " << compiled.error().display();
    EXPECT_TRUE(app::check_export_path(compiled->path)) << compiled->path;
  }
  // Nothing else in the folder: exactly the ten files.
  std::size_t n = 0;
  for (const auto& e : stdfs::directory_iterator(b.exports())) n += e.is_regular_file();
  EXPECT_EQ(n, 10u);
}

// A PDF draws every character itself: one no face has (U+0378 is unassigned) is drawn as
// the replacement mark and named in the reply, once however often it occurs. The other
// formats leave drawing to their readers and name none.
TEST(Commands, APdfNamesTheCharactersNoFaceHas) {
  Book b;
  // The unchanged book comes first as a baseline: its own text must name no missing character, or
  // the lists checked after the chapter is replaced would prove little.
  for (bool compiled : {false, true}) {
    auto r = compiled ? testing::compile_at(b.path(), "pdf", std::nullopt, std::nullopt)
                      : testing::export_at(b.path(), "pdf", std::nullopt);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_TRUE(r->missing_characters.empty()) << compiled;
  }
  put(b.dir / "chapters/001-opening.md", "A sign \u0378 at the gate.\n\nAnd \u0378 again, then \u0379.\n");
  // Two occurrences of U+0378 and one of U+0379 give two entries, in the order of first
  // appearance.
  const std::vector<std::string> missing = {"\u0378", "\u0379"};
  for (bool compiled : {false, true}) {
    auto r = compiled ? testing::compile_at(b.path(), "pdf", std::nullopt, std::nullopt)
                      : testing::export_at(b.path(), "pdf", std::nullopt);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->path, (b.exports() / (compiled ? "My-Book-Part-1-manuscript.pdf" : "My-Book-Part-1.pdf")).string());
    EXPECT_EQ(r->missing_characters, missing) << compiled;
    // The rest of the text is drawn as it stands.
    const std::string text = testing::run("pdftotext " + testing::quote(r->path) + " -");
    EXPECT_NE(text.find("A sign \uFFFD at the gate."), std::string::npos) << text;
    for (const char* f : {"md", "txt", "docx", "epub"}) {
      auto other = compiled ? testing::compile_at(b.path(), f, std::nullopt, std::nullopt)
                            : testing::export_at(b.path(), f, std::nullopt);
      ASSERT_TRUE(other) << f << ": " << other.error().display();
      EXPECT_TRUE(other->missing_characters.empty()) << f;
    }
  }
}

TEST(Commands, SymbolicLinksInTheOutputPathAreRefused) {
  struct Case {
    const char* name;
    const char* link;    // inside the project
    bool link_is_file;   // the link stands for the output file itself
  } cases[] = {
      {"output file", ".tamsel/exports/My-Book-Part-1.pdf", true},
      {"exports folder", ".tamsel/exports", false},
      {".tamsel folder", ".tamsel", false},
  };
  for (const auto& c : cases) {
    Book b;
    stdfs::path victim_dir = b.root.path() / "victim";
    stdfs::create_directories(victim_dir / "exports");
    put(victim_dir / "precious.pdf", "precious");
    stdfs::path link = b.dir / c.link;
    stdfs::create_directories(link.parent_path());
    if (c.link_is_file)
      stdfs::create_symlink(victim_dir / "precious.pdf", link);
    else
      stdfs::create_directory_symlink(std::string(c.name) == ".tamsel folder" ? victim_dir : victim_dir / "exports", link);
    for (const char* f : {"pdf", "md"}) {
      // The link takes the place of the .pdf name only, so a Markdown export would rightly succeed
      // here.
      if (c.link_is_file && std::string(f) == "md") continue;  // another file name
      auto r = testing::export_at(b.path(), f, std::nullopt);
      ASSERT_FALSE(r) << c.name << " " << f;
      EXPECT_TRUE(r.error().display().starts_with("io: ")) << r.error().display();
    }
    EXPECT_EQ(slurp(victim_dir / "precious.pdf"), "precious") << c.name;
    EXPECT_TRUE(stdfs::is_empty(victim_dir / "exports")) << c.name;
  }
  // The project folder itself may be reached through a link.
  Book b;
  stdfs::path alias = b.root.path() / "alias";
  stdfs::create_directory_symlink(b.dir, alias);
  auto r = testing::export_at(alias.string(), "md", std::nullopt);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(stdfs::exists(b.exports() / "My-Book-Part-1.md"));
}

// A new chapter's file begins with its own "# Title" line, and a rename renames that line:
// every format shows the new title once, as the chapter's heading, in both commands. A
// code span is code in every format: no backticks, no emphasis read inside it.
TEST(Commands, ANewBooksChaptersShowTheirTitlesOnce) {
  TempDir root;
  const stdfs::path dir = root.path() / "book";
  project::Project p;
  p.title = "New Book";
  p.author = "Ann";
  stdfs::create_directories(dir);
  ASSERT_TRUE(project::write_project(dir, p));
  const fs::Folder book = tamsel::testing::book_folder(dir);
  auto made = chapters::create_chapter(book, "Chapter One", std::nullopt);
  ASSERT_TRUE(made) << made.error().display();
  const std::string relative = made->find("file")->as_string();
  const stdfs::path file = dir / relative;
  // The text is appended to keep the title line that create_chapter wrote. The first span has
  // underscores and the second has asterisks and backticks inside, each of which would show if a
  // span were read as ordinary Markdown.
  put(file, slurp(file) + "The lamp was lit. She opened `boat_log_final.txt` and read ``a `*not italic*` b`` twice.\n");
  ASSERT_TRUE(chapters::rename_chapter(book, relative, "The Lighthouse Gate"));
  auto count = [](const std::string& text, std::string_view what) {
    std::size_t n = 0;
    // The search moves on by one character after a hit, so overlapping matches count too.
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at) ++n;
    return n;
  };
  for (bool compiled : {false, true}) {
    for (const char* format : {"md", "txt", "docx", "pdf", "epub"}) {
      SCOPED_TRACE(std::string(format) + (compiled ? " compiled" : ""));
      auto out = compiled ? testing::compile_at(dir.string(), format, std::nullopt, std::nullopt)
                          : testing::export_at(dir.string(), format, std::nullopt);
      ASSERT_TRUE(out) << out.error().display();
      const std::string f = format;
      std::string text;
      if (f == "docx") text = testing::run("unzip -p " + testing::quote(out->path) + " word/document.xml");
      else if (f == "pdf") text = testing::run("pdftotext " + testing::quote(out->path) + " -");
      else if (f == "epub") text = testing::run("unzip -p " + testing::quote(out->path) + " OEBPS/chapter_001.xhtml");
      else text = slurp(out->path);
      // The EPUB page holds the title in its head too.
      EXPECT_EQ(count(text, "The Lighthouse Gate"), f == "epub" ? 2u : 1u) << text;
      EXPECT_EQ(count(text, "Chapter One"), 0u) << text;
      EXPECT_NE(text.find("The lamp was lit."), std::string::npos);
      if (f == "md" || f == "txt") continue;  // the chapter's text as written
      // The marks of the spans are gone; the backticks inside the double-backtick span stay.
      EXPECT_EQ(text.find("`boat"), std::string::npos) << text;
      EXPECT_EQ(text.find("``"), std::string::npos) << text;
      // The two that remain are those round *not italic*, which belong to the code itself.
      EXPECT_EQ(count(text, "`"), 2u) << text;
      if (f == "epub") {
        EXPECT_NE(text.find("<code>boat_log_final.txt</code>"), std::string::npos) << text;
        EXPECT_NE(text.find("<code>a `*not italic*` b</code>"), std::string::npos) << text;
      } else if (f == "docx") {
        const std::string code = "<w:r><w:rPr><w:rStyle w:val=\"VerbatimChar\"/></w:rPr><w:t xml:space=\"preserve\">";
        EXPECT_NE(text.find(code + "boat_log_final.txt</w:t></w:r>"), std::string::npos) << text;
        EXPECT_NE(text.find(code + "a `*not italic*` b</w:t></w:r>"), std::string::npos) << text;
        // The run only refers to its style by id, so the definition must be in the styles part as
        // well, with the monospaced face.
        const std::string styles = testing::run("unzip -p " + testing::quote(out->path) + " word/styles.xml");
        EXPECT_NE(styles.find("w:styleId=\"VerbatimChar\"><w:name w:val=\"Verbatim Char\"/><w:rPr><w:rFonts "
                              "w:ascii=\"DejaVu Sans Mono\""),
                  std::string::npos);
      } else {
        EXPECT_NE(text.find("boat_log_final.txt"), std::string::npos) << text;
        EXPECT_NE(text.find("a `*not"), std::string::npos) << text;
        const std::string fonts = testing::run("pdffonts " + testing::quote(out->path));
        // An embedded subset's name has a tag and a plus sign before it; the space after the name
        // rules out other faces of the family, such as a bold one.
        EXPECT_NE(fonts.find("+DejaVuSansMono "), std::string::npos) << fonts;
        // No italic is drawn: the italic faces are not written.
        EXPECT_EQ(fonts.find("Italic"), std::string::npos) << fonts;
      }
    }
  }
}

}  // namespace
}  // namespace tamsel::exporter
