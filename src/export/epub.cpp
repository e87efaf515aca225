// The EPUB 2.0.1 book: a title page and one XHTML page per entry, the package document,
// the NCX and a table-of-contents page (each part's chapters nested below its entry),
// zipped in memory and written in one write.
#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <random>
#include <utility>

#include "core/unicode.h"
#include "export/export.h"
#include "export/markdown.h"
#include "export/output_file.h"
#include "export/xml.h"
#include "export/zip.h"

namespace tamsel::exporter {
namespace {

using detail::xml_escape;

// epub_blocks depends on the scene-break class here. Paragraphs are indented by default, and the
// later `blockquote p, li p` rule takes that indent away inside quotes and list items. Every page
// links this sheet by the bare name stylesheet.css, so it has to sit in the same OEBPS folder as
// the pages.
constexpr std::string_view kStylesheet =
    "\n"
    "body { font-family: serif; line-height: 1.6; margin: 1em; }\n"
    "h1, h2, h3 { margin-top: 1.5em; }\n"
    "p { margin: 0.5em 0; text-indent: 1.5em; }\n"
    "p.scene-break { text-align: center; text-indent: 0; margin: 1.5em 0; }\n"
    "blockquote { margin: 1em 2em; }\n"
    "blockquote p, li p { text-indent: 0; }\n"
    "pre { font-family: monospace; white-space: pre-wrap; margin: 1em 0; }\n";

// A reading system starts here: full-path is counted from the archive root and must equal the name
// under which write_epub adds the package document, OEBPS/content.opf. Change one and the other
// has to follow.
constexpr std::string_view kContainer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
    "  <rootfiles>\n"
    "    <rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>\n"
    "  </rootfiles>\n"
    "</container>\n";

// Tells Apple's reader to honour the font families named in the stylesheet.
constexpr std::string_view kDisplayOptions =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<display_options>\n"
    "  <platform name=\"*\">\n"
    "    <option name=\"specified-fonts\">true</option>\n"
    "  </platform>\n"
    "</display_options>\n";

// The language attributes of a page's root: its language for XML and HTML readers, and
// right to left when the book's language is written so.
std::string root_attributes(std::string_view language) {
  // Escaped because the tag comes from the export options and lands inside quoted attributes. The
  // result starts with a space, so it can be appended straight after an element's last attribute.
  const std::string lang = xml_escape(language);
  std::string out = " xml:lang=\"" + lang + "\" lang=\"" + lang + "\"";
  if (detail::language_is_rtl(language)) out += " dir=\"rtl\"";
  return out;
}

// An XHTML page of this book: declaration, root, head, then the heading and content.
std::string page(std::string_view root_attrs, std::string_view escaped_title, std::string_view heading,
                 std::string_view content) {
  std::string out;
  // 256 is an allowance for the fixed markup; a low guess costs only a reallocation. The title,
  // heading and content are inserted as they are, so callers must have escaped them already.
  out.reserve(256 + escaped_title.size() + heading.size() + content.size());
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<html xmlns=\"http://www.w3.org/1999/xhtml\"";
  out += root_attrs;
  out += ">\n<head><title>";
  out += escaped_title;
  out += "</title><link rel=\"stylesheet\" type=\"text/css\" href=\"stylesheet.css\"/></head>\n";
  out += "<body>\n";
  out += heading;
  out += "\n";
  out += content;
  out += "\n</body>\n</html>";
  return out;
}

// The dir attribute of an element whose text runs the other way from the page's.
std::string_view dir_attribute(std::string_view text, bool page_rtl) {
  // Text with no strongly directional character, such as "1984", yields no value and inherits the
  // page's direction. In a right-to-left book an English title gets ltr, while an Arabic one gets
  // nothing because it agrees with the page. The returned views point at literals, so they never
  // dangle.
  auto rtl = detail::first_strong_rtl(text);
  if (!rtl || *rtl == page_rtl) return {};
  return *rtl ? " dir=\"rtl\"" : " dir=\"ltr\"";
}

// The title page's content item: its file, its table-of-contents title and level.
struct TocItem {
  std::string_view file;
  std::string_view toc_title;
  int level;
};
// The file name is repeated as a literal in the package document's manifest and guide; renaming
// the page means changing those too.
constexpr TocItem title_page_item() { return {"title.xhtml", "Title Page", 1}; }

AppError epub_error_to_app_error(const std::string& message) { return AppError::other(message); }

std::string chapter_file_name(std::size_t position) {
  // Three digits is a minimum width: 7 gives chapter_007.xhtml and 1000 gives chapter_1000.xhtml.
  // Positions count from 1.
  return fmt::format("chapter_{:03}.xhtml", position);
}

}  // namespace

std::string escape_xhtml(std::string_view text) { return xml_escape(text); }

// Makes a version 4 UUID in lower-case hex from four 32-bit draws.
std::string random_uuid() {
  std::random_device rd;
  unsigned char b[16];
  for (int i = 0; i < 16; i += 4) {
    // Each draw fills four bytes, lowest byte first.
    uint32_t v = rd();
    for (int k = 0; k < 4; ++k) b[i + k] = static_cast<unsigned char>(v >> (8 * k));
  }
  // The high nibble becomes the version number 4 and the low nibble stays random: 0xAB turns into
  // 0x4B.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  // The top two bits become 10, the RFC variant, so this byte's first hex digit is 8, 9, a or b:
  // 0xFF turns into 0xBF.
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-"
                     "{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11],
                     b[12], b[13], b[14], b[15]);
}

namespace {

// The blocks as XHTML, containers as their elements; `first` holds whether the next block
// is the page's first.
void epub_blocks(const std::vector<detail::MdBlock>& blocks, std::optional<std::string_view> page_title,
                 bool page_rtl, bool& first, std::string& out) {
  using K = detail::MdBlock::Kind;
  for (const detail::MdBlock& b : blocks) {
    // The flag is shared by reference through the recursion and cleared by whichever block comes
    // first, a container included. A quote that opens the page therefore clears it before its
    // children are visited, and a heading inside that quote is kept even when it repeats the
    // title.
    const bool first_block = std::exchange(first, false);
    switch (b.kind) {
      case K::SceneBreak: out += "<p class=\"scene-break\">* * *</p>\n"; break;
      case K::Heading:
        // The page heading already shows the title: a first heading that repeats it (as a
        // chapter that begins with its own "# Title" line does) is not written again.
        if (first_block && page_title && detail::repeats_title(b, *page_title)) break;
        out += fmt::format("<h{}{}>{}</h{}>\n", b.level, dir_attribute(b.text, page_rtl),
                           detail::xml_escape(detail::heading_text(b.text)), b.level);
        break;
      case K::Paragraph:
        out += "<p";
        out += dir_attribute(b.text, page_rtl);
        out += ">";
        out += detail::emphasis_xhtml(b.text);
        out += "</p>\n";
        break;
      // Code is escaped but gets no emphasis handling, so asterisks and underscores in it stay
      // literal.
      case K::Code:
        out += "<pre><code>";
        detail::xml_escape_into(b.text, out);
        out += "</code></pre>\n";
        break;
      case K::Quote:
        out += "<blockquote>\n";
        epub_blocks(b.children, page_title, page_rtl, first, out);
        out += "</blockquote>\n";
        break;
      // A list starting at 5 resets the counter to 4, and its first item then counts up to 5. The
      // start is widened to a signed type before the subtraction, so a list starting at 0 resets
      // to -1.
      case K::List:
        // EPUB 2's XHTML has no start attribute: a list numbered from elsewhere than 1
        // begins its counter one before its first number.
        out += b.ordered ? (b.start == 1 ? std::string("<ol>\n")
                                         : fmt::format("<ol style=\"counter-reset: list-item {}\">\n",
                                                       static_cast<long long>(b.start) - 1))
                         : std::string("<ul>\n");
        for (const detail::MdBlock& item : b.children) {
          // An item of one paragraph holds its text alone, as a tight list's does.
          if (item.children.size() == 1 && item.children[0].kind == K::Paragraph) {
            // With no paragraph element around the text, the list item itself has to carry the
            // direction.
            out += "<li";
            out += dir_attribute(item.children[0].text, page_rtl);
            out += ">";
            out += detail::emphasis_xhtml(item.children[0].text);
            out += "</li>\n";
            continue;
          }
          out += "<li>";
          // An item without children stays on one line as an empty element.
          if (!item.children.empty()) out += "\n";
          epub_blocks(item.children, page_title, page_rtl, first, out);
          out += "</li>\n";
        }
        out += b.ordered ? "</ol>\n" : "</ul>\n";
        break;
      case K::Item: break;  // only inside a list
    }
  }
}

}  // namespace

std::string render_epub_blocks(std::string_view raw, std::optional<std::string_view> page_title,
                               bool page_rtl) {
  // Line endings are normalised before parsing, so the block parser sees only LF for CRLF input.
  const std::string text = detail::crlf_to_lf(raw);
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  const detail::MdDocument doc(text);
  // A new flag for each call, since one call renders one page. Without a page_title no heading is
  // ever dropped.
  bool first = true;
  epub_blocks(doc.blocks(), page_title, page_rtl, first, out);
  return out;
}

namespace {

// The book, written through `zip` entry by entry.
AppResult<void> write_epub(detail::ZipBuilder& zip, std::string_view title, std::string_view author,
                           const ChapterSource& chapters, const EpubOptions& options) {
  // The same string becomes the package's identifier and the NCX's dtb:uid, which have to match
  // for the two to belong to one book. With no uuid in the options, each export gets a new
  // identity.
  const std::string uuid = "urn:uuid:" + (options.uuid.empty() ? random_uuid() : options.uuid);
  // A blank or whitespace-only language falls back to English. This has to be settled before the
  // root attributes and page direction are derived from it.
  std::string language(unicode::trim(options.language));
  if (language.empty()) language = "en";
  // A blank author leaves out both the title page's line and the dc:creator element.
  std::string_view trimmed_author = unicode::trim(author);
  const std::string esc_title = escape_xhtml(title);
  const std::string root = root_attributes(language);
  const bool page_rtl = detail::language_is_rtl(language);

  // The container format requires mimetype to be the archive's first entry, stored uncompressed. A
  // braced list evaluates left to right, which guarantees that order. All four adds run before the
  // loop looks at the first result.
  for (auto r : {zip.add("mimetype", "application/epub+zip", true), zip.add("META-INF/container.xml", kContainer),
                 zip.add("META-INF/com.apple.ibooks.display-options.xml", kDisplayOptions),
                 zip.add("OEBPS/stylesheet.css", kStylesheet)})
    if (!r) return r;

  // Title page.
  std::string author_line;
  if (!trimmed_author.empty())
    author_line = "<p style=\"text-align:center; font-style:italic\"" +
                  std::string(dir_attribute(trimmed_author, page_rtl)) + ">" +
                  escape_xhtml(trimmed_author) + "</p>";
  constexpr TocItem title_item = title_page_item();
  if (auto r = zip.add(std::string("OEBPS/") + std::string(title_item.file),
                       page(root, esc_title,
                            "<h1 style=\"text-align:center; margin-top:40%\"" +
                                std::string(dir_attribute(title, page_rtl)) + ">" + esc_title + "</h1>",
                            author_line));
      !r)
    return r;

  std::string manifest, spine, nav_points, nav_items;
  manifest.reserve(chapters.count * 100);
  spine.reserve(chapters.count * 40);
  nav_points.reserve(chapters.count * 160);
  nav_items.reserve(chapters.count * 80);
  // The entries of the navigation as they come: a part's entry stays open, its chapters
  // nested below it, until an entry of its own depth or less (or the end) closes it.
  struct OpenPart {
    unsigned depth;
    bool has_children;
  };
  // Depths rise strictly from bottom to top, because each new entry first closes every part at its
  // own depth or deeper.
  std::vector<OpenPart> open_parts;
  std::size_t max_depth = 1;
  auto close_parts = [&](unsigned depth) {
    // With parts open at depths 0 and 1, a chapter at depth 2 closes nothing, one at depth 1
    // closes the inner part, and one at depth 0 closes both.
    while (!open_parts.empty() && open_parts.back().depth >= depth) {
      // Matches the indent the part was opened with: opened on an empty stack it used 2 * (0 + 2)
      // = 4 spaces, and now, with itself on the stack, 2 * (1 + 1) = 4.
      const std::string pad(2 * (open_parts.size() + 1), ' ');
      nav_points += pad + "</navPoint>\n";
      // The inner list exists only if a child opened it, so a part without chapters closes just
      // its own item.
      nav_items += open_parts.back().has_children ? "</ol>\n</li>\n" : "</li>\n";
      open_parts.pop_back();
    }
  };
  auto toc_entry = [&](std::size_t order, std::string_view href, std::string_view label, bool part = false,
                       unsigned depth = 0) {
    close_parts(depth);
    // Must follow close_parts, so that the top of the stack is this entry's parent. The first
    // child opens the parent's nested list; later ones find the flag set and join it.
    if (!open_parts.empty() && !std::exchange(open_parts.back().has_children, true)) nav_items += "\n<ol>\n";
    const std::string pad(2 * (open_parts.size() + 2), ' ');
    std::string l = xml_escape(label);
    nav_points += fmt::format(
        "{3}<navPoint id=\"navPoint-{0}\" playOrder=\"{0}\">\n"
        "{3}  <navLabel><text>{1}</text></navLabel>\n"
        "{3}  <content src=\"{2}\"/>\n",
        order, l, href, pad);
    nav_items += fmt::format("<li{}><a href=\"{}\">{}</a>", dir_attribute(label, page_rtl), href, l);
    // A part's navPoint and list item are left open here for its chapters to go into; close_parts
    // writes the end tags.
    if (part) {
      open_parts.push_back({depth, false});
      max_depth = std::max(max_depth, open_parts.size() + 1);
      return;
    }
    nav_points += pad + "</navPoint>\n";
    nav_items += "</li>\n";
  };
  // The title page takes play order 1 and stands at the top level, ahead of the chapters.
  toc_entry(1, title_item.file, title_item.toc_title);
  for (std::size_t i = 0; i < chapters.count; ++i) {
    auto got = chapters.get(i);
    if (!got) return std::unexpected(got.error());
    const ExportChapter& ch = *got;
    std::string name = chapter_file_name(i + 1);
    std::string esc = escape_xhtml(ch.title);
    const std::string heading =
        "<h2" + std::string(dir_attribute(ch.title, page_rtl)) + ">" + esc + "</h2>";
    if (auto r = zip.add("OEBPS/" + name, page(root, esc, heading, render_epub_blocks(ch.text, ch.title, page_rtl)));
        !r)
      return r;
    // Drops the six characters of ".xhtml": chapter_001.xhtml gives the id chapter_001, which
    // starts with a letter as an XML id must.
    std::string id = name.substr(0, name.size() - 6);
    manifest += fmt::format("    <item id=\"{}\" href=\"{}\" media-type=\"application/xhtml+xml\"/>\n", id, name);
    spine += fmt::format("    <itemref idref=\"{}\"/>\n", id);
    // Play order runs on from the title page's 1, so the chapter at index 0 gets 2.
    toc_entry(i + 2, name, ch.title, ch.part, ch.depth);
    // The total holds one step more than there are chapters; build_epub reports that last step
    // once the file is committed.
    detail::report_progress(i + 1, chapters.count + 1);
  }
  // Every depth is at least 0, so this empties the stack. It has to happen before nav_points and
  // nav_items are used, or parts at the end of the book would lack their end tags.
  close_parts(0);

  std::string opf;
  opf.reserve(1024 + manifest.size() + spine.size());
  opf += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // unique-identifier refers to the id of the dc:identifier element below.
  opf += "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" unique-identifier=\"BookId\">\n";
  opf += "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:opf=\"http://www.idpf.org/2007/opf\">\n";
  opf += "    <dc:title>" + xml_escape(title) + "</dc:title>\n";
  if (!trimmed_author.empty())
    opf += "    <dc:creator opf:role=\"aut\">" + xml_escape(trimmed_author) + "</dc:creator>\n";
  opf += "    <dc:language>" + xml_escape(language) + "</dc:language>\n";
  opf += "    <dc:identifier id=\"BookId\" opf:scheme=\"UUID\">" + uuid + "</dc:identifier>\n";
  opf += "    <meta name=\"generator\" content=\"Tamsel\"/>\n";
  // What a reading system or a store reads of the book's accessibility: text only, in
  // reading order, with headings and a table of contents, and nothing that flashes or plays.
  opf += "    <meta name=\"schema:accessMode\" content=\"textual\"/>\n";
  opf += "    <meta name=\"schema:accessModeSufficient\" content=\"textual\"/>\n";
  opf += "    <meta name=\"schema:accessibilityFeature\" content=\"structuralNavigation\"/>\n";
  opf += "    <meta name=\"schema:accessibilityFeature\" content=\"tableOfContents\"/>\n";
  opf += "    <meta name=\"schema:accessibilityFeature\" content=\"readingOrder\"/>\n";
  opf += "    <meta name=\"schema:accessibilityHazard\" content=\"none\"/>\n";
  opf += "    <meta name=\"schema:accessibilitySummary\" content=\"A text-only book: a title "
         "page and one page per chapter of headings and paragraphs in reading order, with a "
         "table of contents. There are no images, audio or video.\"/>\n";
  opf += "  </metadata>\n  <manifest>\n";
  opf += "    <item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n";
  opf += "    <item id=\"stylesheet\" href=\"stylesheet.css\" media-type=\"text/css\"/>\n";
  opf += "    <item id=\"title\" href=\"title.xhtml\" media-type=\"application/xhtml+xml\"/>\n";
  opf += manifest;
  opf += "    <item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\"/>\n";
  // toc points at the manifest id of the NCX. The title page leads the reading order and the
  // chapters follow in source order.
  opf += "  </manifest>\n  <spine toc=\"ncx\">\n    <itemref idref=\"title\"/>\n";
  opf += spine;
  opf += "  </spine>\n  <guide>\n";
  opf += "    <reference type=\"title-page\" title=\"Title Page\" href=\"title.xhtml\"/>\n";
  opf += "    <reference type=\"toc\" title=\"Table Of Contents\" href=\"nav.xhtml\"/>\n";
  opf += "  </guide>\n</package>\n";

  std::string ncx;
  ncx.reserve(1024 + nav_points.size());
  ncx += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  ncx += "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">\n";
  ncx += "  <head>\n";
  ncx += "    <meta name=\"dtb:uid\" content=\"" + uuid + "\"/>\n";
  // 1 for a flat book; a part at the top level raises it to 2.
  ncx += "    <meta name=\"dtb:depth\" content=\"" + std::to_string(max_depth) + "\"/>\n";
  ncx += "    <meta name=\"dtb:totalPageCount\" content=\"0\"/>\n";
  ncx += "    <meta name=\"dtb:maxPageNumber\" content=\"0\"/>\n";
  ncx += "  </head>\n";
  ncx += "  <docTitle><text>" + xml_escape(title) + "</text></docTitle>\n";
  ncx += "  <navMap>\n" + nav_points + "  </navMap>\n</ncx>\n";

  std::string nav;
  nav.reserve(512 + nav_items.size());
  nav += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  nav += "<html xmlns=\"http://www.w3.org/1999/xhtml\"" + root + ">\n";
  nav += "<head><title>Table Of Contents</title><link rel=\"stylesheet\" type=\"text/css\" href=\"stylesheet.css\"/></head>\n";
  nav += "<body>\n<div id=\"toc\">\n<h1>Table Of Contents</h1>\n<ol>\n";
  nav += nav_items;
  nav += "</ol>\n</div>\n</body>\n</html>";

  // These come last because their contents are collected while the chapters are written.
  for (auto r : {zip.add("OEBPS/content.opf", opf), zip.add("OEBPS/toc.ncx", ncx), zip.add("OEBPS/nav.xhtml", nav)})
    if (!r) return r;
  // Writes the archive's closing directory, so no entry may be added after it.
  return zip.finish();
}

// The archive's own failures (not the file's) are the EPUB writer's.
AppError as_epub_error(const AppError& e) {
  // A file error passes through with its kind intact, so callers can still tell it from a failure
  // to build the archive; any other error keeps only its text.
  return e.kind() == AppError::Kind::Io ? e : epub_error_to_app_error(e.text());
}

}  // namespace

AppResult<std::string> build_epub_bytes(std::string_view title, std::string_view author,
                                        const std::vector<ExportChapter>& chapters,
                                        const EpubOptions& options) {
  std::string bytes;
  detail::ZipBuilder zip([&](std::string_view b) -> AppResult<void> {
    bytes.append(b);
    return {};
  });
  // The sink above cannot fail, so errors come from the archive or the chapter source. A partial
  // buffer is dropped, not returned.
  if (auto w = write_epub(zip, title, author, ChapterSource::of(chapters), options); !w)
    return std::unexpected(as_epub_error(w.error()));
  return bytes;
}

AppResult<void> build_epub(const OutputTarget& path, std::string_view title, std::string_view author,
                           const ChapterSource& chapters, const EpubOptions& options) {
  // Each page goes into the file as it is made: the book is never held whole.
  auto file = detail::open_output_file(path);
  if (!file) return std::unexpected(file.error());
  // The sink holds a reference to the open file, which is declared first and so outlives the
  // builder.
  detail::ZipBuilder zip([&](std::string_view b) { return file->write(b); });
  // Leaves before the commit, so only a finished archive is ever committed.
  if (auto w = write_epub(zip, title, author, chapters, options); !w) return std::unexpected(as_epub_error(w.error()));
  auto written = file->commit();
  // Completion is reported only after a successful commit; a failed one leaves progress a step
  // short.
  if (written) detail::report_progress(chapters.count + 1, chapters.count + 1);
  return written;
}

AppResult<void> build_epub(const OutputTarget& path, std::string_view title,
                           std::string_view author, const std::vector<ExportChapter>& chapters,
                           const EpubOptions& options) {
  return build_epub(path, title, author, ChapterSource::of(chapters), options);
}

}  // namespace tamsel::exporter
