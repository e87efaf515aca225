// The Word document: a flat list of paragraphs (title block, then per entry a heading and
// one paragraph per block, its bold and italic marks as runs), packaged as
// WordprocessingML in a ZIP archive. The look is carried by styles (Title, Subtitle,
// Heading 1 for parts, Heading 2 for chapters, Heading 3 for headings inside a chapter,
// the body's Normal, a centred scene break, Quote, Source Code and Verbatim Char for code,
// List Paragraph with the lists' numbering in numbering.xml), so that a word processor's navigation and
// table of contents find the chapters; each part and chapter heading starts a new page.
// Every paragraph carries its direction, the styles the book's language, and the core
// properties its title and author.
#include <algorithm>
#include <functional>
#include <optional>

#include "core/unicode.h"
#include "export/export.h"
#include "export/markdown.h"
#include "export/output_file.h"
#include "export/xml.h"
#include "export/zip.h"

namespace tamsel::exporter {
namespace {

constexpr std::string_view kContentTypes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "<Override PartName=\"/word/styles.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
    "<Override PartName=\"/word/numbering.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml\"/>"
    "<Override PartName=\"/docProps/core.xml\" "
    "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
    "</Types>";

constexpr std::string_view kRels =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/>"
    "<Relationship Id=\"rId2\" "
    "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
    "Target=\"docProps/core.xml\"/>"
    "</Relationships>";

constexpr std::string_view kDocumentRels =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
    "Target=\"styles.xml\"/>"
    "<Relationship Id=\"rId2\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering\" "
    "Target=\"numbering.xml\"/>"
    "</Relationships>";

// The size of chapter and part headings, also given to "#" headings inside the text.
constexpr int kHeadingHalfPoints = 32;

// One paragraph style: bold, centred, its size in half-points (0: the default), a page
// break before it, and its outline level (-1: none).
std::string paragraph_style(std::string_view id, std::string_view name, bool bold, bool centred,
                            int half_points, bool page_break, int outline) {
  std::string out = "<w:style w:type=\"paragraph\" w:styleId=\"";
  out += id;
  out += "\"><w:name w:val=\"";
  out += name;
  out += "\"/><w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:qFormat/><w:pPr>";
  if (page_break) out += "<w:pageBreakBefore/>";
  if (outline >= 0) out += "<w:keepNext/>";
  out += "<w:ind w:firstLine=\"0\"/>";  // the body's first-line indent is the body's only
  if (centred) out += "<w:jc w:val=\"center\"/>";
  if (outline >= 0) out += "<w:outlineLvl w:val=\"" + std::to_string(outline) + "\"/>";
  out += "</w:pPr><w:rPr>";
  if (bold) out += "<w:b/><w:bCs/>";
  if (half_points > 0) {
    std::string n = std::to_string(half_points);
    out += "<w:sz w:val=\"" + n + "\"/><w:szCs w:val=\"" + n + "\"/>";
  }
  out += "</w:rPr></w:style>";
  return out;
}

bool language_is_cjk(std::string_view tag) {
  std::string lower = unicode::to_lower(unicode::trim(tag));
  std::string_view primary = std::string_view(lower).substr(0, lower.find_first_of("-_"));
  return primary == "zh" || primary == "ja" || primary == "ko";
}

// The body text's look, as the PDF of the same layout sets it: line spacing and first-line
// indent (the size stays the writer's default).
struct BodyLook {
  int line;         // line spacing in 240ths of a single line
  int indent;       // first-line indent in twentieths of a point
};
// The book layout: lines 1.4 times the size apart (11 pt on 15.4 pt), a 6 mm indent.
constexpr BodyLook kBookLook{336, 340};
// The manuscript layout: double spaced (12 pt on 24 pt), a 12.7 mm indent.
constexpr BodyLook kManuscriptLook{480, 720};

// The styles part: the book's language as the default of every run, then the styles.
std::string styles_xml(std::string_view language, const BodyLook& look) {
  std::string lang = detail::xml_escape(unicode::trim(language));
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<w:docDefaults><w:rPrDefault><w:rPr>";
  if (!lang.empty()) {
    out += "<w:lang w:val=\"" + lang + "\"";
    if (language_is_cjk(language)) out += " w:eastAsia=\"" + lang + "\"";
    if (detail::language_is_rtl(language)) out += " w:bidi=\"" + lang + "\"";
    out += "/>";
  }
  out += "</w:rPr></w:rPrDefault><w:pPrDefault/></w:docDefaults>";
  // The body: a new paragraph shows by its indent, the lines spaced as in the PDF.
  out += "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
         "<w:qFormat/><w:pPr><w:spacing w:before=\"0\" w:after=\"0\" w:line=\"" + std::to_string(look.line) +
         "\" w:lineRule=\"auto\"/><w:ind w:firstLine=\"" + std::to_string(look.indent) +
         "\"/></w:pPr></w:style>";
  out += paragraph_style("Title", "Title", true, true, 44, false, -1);
  out += paragraph_style("Subtitle", "Subtitle", false, true, 28, false, -1);
  out += paragraph_style("Heading1", "heading 1", true, false, kHeadingHalfPoints, true, 0);
  out += paragraph_style("Heading2", "heading 2", true, false, kHeadingHalfPoints, true, 1);
  out += paragraph_style("Heading3", "heading 3", true, false, kHeadingHalfPoints, false, 2);
  out += paragraph_style("SceneBreak", "Scene Break", false, true, 0, false, -1);
  out += paragraph_style("FirstParagraph", "First Paragraph", false, false, 0, false, -1);
  // Block quotations: indented on both sides.
  out += "<w:style w:type=\"paragraph\" w:styleId=\"Quote\"><w:name w:val=\"Quote\"/><w:basedOn w:val=\"Normal\"/>"
         "<w:next w:val=\"Normal\"/><w:qFormat/><w:pPr><w:spacing w:before=\"120\" w:after=\"120\"/>"
         "<w:ind w:left=\"720\" w:right=\"720\" w:firstLine=\"0\"/></w:pPr></w:style>";
  // List items: their indent and number come from the numbering part.
  out += "<w:style w:type=\"paragraph\" w:styleId=\"ListParagraph\"><w:name w:val=\"List Paragraph\"/>"
         "<w:basedOn w:val=\"Normal\"/><w:qFormat/><w:pPr><w:ind w:left=\"720\" w:firstLine=\"0\"/></w:pPr>"
         "</w:style>";
  // Code: a monospace run (the name word processors and converters read as code), and a
  // code block's paragraph of such runs, its lines and spaces kept.
  constexpr std::string_view kMono =
      "<w:rFonts w:ascii=\"DejaVu Sans Mono\" w:hAnsi=\"DejaVu Sans Mono\" w:cs=\"DejaVu Sans Mono\" "
      "w:eastAsia=\"DejaVu Sans Mono\"/>";
  out += "<w:style w:type=\"character\" w:styleId=\"VerbatimChar\"><w:name w:val=\"Verbatim Char\"/><w:rPr>";
  out += kMono;
  out += "</w:rPr></w:style>";
  out += "<w:style w:type=\"paragraph\" w:styleId=\"SourceCode\"><w:name w:val=\"Source Code\"/>"
         "<w:basedOn w:val=\"Normal\"/><w:link w:val=\"VerbatimChar\"/><w:pPr><w:wordWrap w:val=\"off\"/>"
         "<w:spacing w:before=\"120\" w:after=\"120\" w:line=\"240\" w:lineRule=\"auto\"/>"
         "<w:ind w:firstLine=\"0\"/></w:pPr><w:rPr>";
  out += kMono;
  out += "</w:rPr></w:style>";
  out += "</w:styles>";
  return out;
}

std::string core_xml(std::string_view title, std::string_view author, std::string_view language) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<cp:coreProperties "
      "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">";
  out += "<dc:title>" + detail::xml_escape(title) + "</dc:title>";
  if (!unicode::trim(author).empty())
    out += "<dc:creator>" + detail::xml_escape(unicode::trim(author)) + "</dc:creator>";
  if (!unicode::trim(language).empty())
    out += "<dc:language>" + detail::xml_escape(unicode::trim(language)) + "</dc:language>";
  out += "</cp:coreProperties>";
  return out;
}

// The body of document.xml, paragraph by paragraph.
class Body {
 public:
  // The document's bytes go to `out` as they are made, a quarter megabyte at a time.
  explicit Body(std::function<AppResult<void>(std::string_view)> out) : out_(std::move(out)) {
    xml_.reserve(kFlushAt + (1 << 16));
  }

  void empty() { xml_ += "<w:p/>"; }

  // A paragraph of the style holding the text as one run; size in half-points (0: the
  // style's).
  void run(std::string_view style, std::string_view text, int half_points = 0) {
    const std::string cleaned = detail::xml_clean(text);
    const bool rtl = detail::first_strong_rtl(cleaned).value_or(false);
    begin(style, rtl);
    add_run(cleaned, half_points, false, false, rtl);
    xml_ += "</w:p>";
  }

  // One paragraph per block of the text (CRLF made LF, read by MdDocument): a "#" block
  // as a heading (its text as written, line feeds as line breaks), a scene-break mark as
  // "* * *", centred, a paragraph as runs carrying its bold and italic marks, its line
  // feeds as line breaks; a quotation's paragraphs in the Quote style, a code block as one
  // Source Code paragraph (its lines as line breaks), a list item's first paragraph
  // numbered by the numbering part and its other blocks indented as it is. A first block
  // that is a heading equal to the entry's title is left out: the entry's heading already
  // shows it. With first_unindented, a paragraph that is the first block takes the
  // unindented style, as the manuscript's PDF sets it.
  void blocks(std::string_view raw, std::string_view title, bool first_unindented = false) {
    const std::string text = detail::crlf_to_lf(raw);
    const detail::MdDocument doc(text);
    const auto& bs = doc.blocks();
    Context top;
    top.opening = first_unindented;
    for (std::size_t k = 0; k < bs.size(); ++k) {
      if (k == 0 && detail::repeats_title(bs[k], title)) continue;
      block(bs[k], top);
    }
  }

  // The numbering part: the bulleted and the numbered list's levels, then one instance per
  // list of the document (each numbered one from its own first number).
  std::string numbering_xml() const {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<w:numbering xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">";
    static constexpr std::string_view kBullets[] = {"\u2022", "\u25E6", "\u25AA"};
    for (int ordered = 0; ordered < 2; ++ordered) {
      out += "<w:abstractNum w:abstractNumId=\"" + std::to_string(ordered) +
             "\"><w:multiLevelType w:val=\"hybridMultilevel\"/>";
      for (int lvl = 0; lvl < 9; ++lvl) {
        out += "<w:lvl w:ilvl=\"" + std::to_string(lvl) + "\"><w:start w:val=\"1\"/><w:numFmt w:val=\"";
        out += ordered ? "decimal" : "bullet";
        out += "\"/><w:lvlText w:val=\"";
        if (ordered) out += "%" + std::to_string(lvl + 1) + ".";
        else out += kBullets[lvl % 3];
        out += "\"/><w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"" + std::to_string(kListIndent * (lvl + 1)) +
               "\" w:hanging=\"360\"/></w:pPr></w:lvl>";
      }
      out += "</w:abstractNum>";
    }
    out += nums_;
    out += "</w:numbering>";
    return out;
  }
  // Ends document.xml and gives the rest of it out; the body cannot be used afterwards.
  AppResult<void> finish() {
    xml_ += "</w:body></w:document>";
    return flush();
  }

  // The first failure to give the document out, if any (the body then keeps nothing).
  const std::optional<AppError>& error() const { return error_; }

  // Gives out what was made when it is a quarter megabyte or more.
  void maybe_flush() {
    if (xml_.size() >= kFlushAt) (void)flush();
  }

 private:
  // Where a block stands: in how many quotations, at which list level (-1: in none), and
  // the numbering of the item whose first paragraph is still to come.
  struct Context {
    int quotes = 0;
    int list_level = -1;
    int pending_num = 0;  // the list instance of an item not yet begun; 0: none
    bool opening = false;  // the chapter's first paragraph, unindented
  };
  static constexpr int kListIndent = 720;   // twentieths of a point per list level
  static constexpr int kQuoteIndent = 720;  // and per quotation

  // The paragraph properties of a block in its context: a list item's first paragraph
  // numbered, the item's other blocks and any block in a quotation indented.
  std::string context_properties(Context& c) {
    std::string numpr, ind;
    if (c.pending_num > 0) {
      numpr = "<w:numPr><w:ilvl w:val=\"" + std::to_string(c.list_level) + "\"/><w:numId w:val=\"" +
              std::to_string(c.pending_num) + "\"/></w:numPr>";
      c.pending_num = 0;
      if (c.quotes > 0)
        ind = "<w:ind w:left=\"" + std::to_string(kQuoteIndent * c.quotes + kListIndent * (c.list_level + 1)) +
              "\" w:hanging=\"360\"/>";
    } else if (c.list_level >= 0) {
      ind = "<w:ind w:left=\"" + std::to_string(kQuoteIndent * c.quotes + kListIndent * (c.list_level + 1)) +
            "\" w:firstLine=\"0\"/>";
    }
    return numpr + "\x01" + ind;
  }

  void block(const detail::MdBlock& b, Context& c) {
    using K = detail::MdBlock::Kind;
    const bool in_list = c.list_level >= 0;
    // The quotation's and the list's own styles, the body's outside them.
    auto body_style = [&]() -> std::string_view {
      if (in_list) return "ListParagraph";
      if (c.quotes > 0) return "Quote";
      return std::exchange(c.opening, false) ? "FirstParagraph" : "";
    };
    // A heading of marks alone ("#####") is a paragraph of them.
    const K kind = b.kind == K::Heading && b.text.empty() ? K::Paragraph : b.kind;
    switch (kind) {
      case K::Heading:
        c.opening = false;
        run("Heading3", detail::heading_text(b.text));
        break;
      case K::SceneBreak:
        c.opening = false;
        run("SceneBreak", "* * *");  // one mark, as the other formats write it
        break;
      case K::Paragraph: {
        std::string_view style = body_style();
        styled(style, b.kind == K::Heading ? b.raw : b.text, context_properties(c));
        break;
      }
      case K::Code: {
        c.opening = false;
        std::string props = context_properties(c);
        if (c.quotes > 0 && !in_list && props.size() == 1)
          props += "<w:ind w:left=\"" + std::to_string(kQuoteIndent * c.quotes) + "\"/>";
        const std::string cleaned = detail::xml_clean(b.text);
        begin("SourceCode", false, props);
        add_run(cleaned, 0, false, false, false, true);
        xml_ += "</w:p>";
        break;
      }
      case K::Quote: {
        c.opening = false;
        ++c.quotes;
        for (const auto& child : b.children) block(child, c);
        --c.quotes;
        break;
      }
      case K::List: {
        c.opening = false;
        const int num = ++lists_;
        nums_ += "<w:num w:numId=\"" + std::to_string(num) + "\"><w:abstractNumId w:val=\"" +
                 (b.ordered ? "1" : "0") + "\"/>";
        if (b.ordered)
          nums_ += "<w:lvlOverride w:ilvl=\"" + std::to_string(std::min(c.list_level + 1, 8)) +
                   "\"><w:startOverride w:val=\"" + std::to_string(b.start) + "\"/></w:lvlOverride>";
        nums_ += "</w:num>";
        Context inner = c;
        inner.list_level = std::min(c.list_level + 1, 8);
        for (const auto& item : b.children) {
          inner.pending_num = num;
          for (const auto& child : item.children) block(child, inner);
          // An empty item still shows its number.
          if (inner.pending_num) styled("ListParagraph", "", context_properties(inner));
        }
        break;
      }
      case K::Item: break;  // only inside a list
    }
  }

  // A paragraph of the style (empty: Normal) whose runs carry the text's emphasis; each
  // stretch of one style is one run. `props`: the context's numbering and indent, apart at
  // "\x01" (context_properties).
  void styled(std::string_view style, std::string_view text, std::string_view props = {}) {
    const std::string cleaned = detail::xml_clean(text);
    const bool rtl = detail::first_strong_rtl(cleaned).value_or(false);
    begin(style, rtl, props);
    std::string pending;
    bool bold = false, italic = false, code = false;
    auto flush = [&] {
      if (!pending.empty()) add_run(pending, 0, bold, italic, rtl, code);
      pending.clear();
    };
    for (const auto& piece : detail::emphasis_pieces(cleaned)) {
      if (piece.text != "\n" && (piece.bold != bold || piece.italic != italic || piece.code != code)) {
        flush();
        bold = piece.bold;
        italic = piece.italic;
        code = piece.code;
      }
      pending += piece.text;
    }
    flush();
    xml_ += "</w:p>";
  }

  // `props`: the numbering and the indent, apart at "\x01", in the order the schema
  // puts them around the direction.
  void begin(std::string_view style, bool rtl, std::string_view props = {}) {
    xml_ += "<w:p>";
    const std::size_t cut = props.find('\x01');
    const std::string_view numpr = props.substr(0, cut);
    const std::string_view ind = cut == std::string_view::npos ? std::string_view() : props.substr(cut + 1);
    if (style.empty() && !rtl && numpr.empty() && ind.empty()) return;
    xml_ += "<w:pPr>";
    if (!style.empty()) {
      xml_ += "<w:pStyle w:val=\"";
      xml_ += style;
      xml_ += "\"/>";
    }
    xml_ += numpr;
    if (rtl) xml_ += "<w:bidi/>";
    xml_ += ind;
    xml_ += "</w:pPr>";
  }

  // One run of cleaned text; size in half-points (0: none). A run whose own first strong
  // character is right to left, or that has none in a right-to-left paragraph, is marked
  // right to left. Line feeds inside the text are line breaks.
  void add_run(std::string_view text, int half_points, bool bold, bool italic, bool para_rtl, bool code = false) {
    const bool rtl = detail::first_strong_rtl(text).value_or(para_rtl);
    xml_ += "<w:r>";
    if (bold || italic || half_points > 0 || rtl || code) {
      xml_ += "<w:rPr>";
      if (code) xml_ += "<w:rStyle w:val=\"VerbatimChar\"/>";
      if (bold) xml_ += "<w:b/><w:bCs/>";
      if (italic) xml_ += "<w:i/><w:iCs/>";
      if (half_points > 0) {
        std::string n = std::to_string(half_points);
        xml_ += "<w:sz w:val=\"" + n + "\"/><w:szCs w:val=\"" + n + "\"/>";
      }
      if (rtl) xml_ += "<w:rtl/>";
      xml_ += "</w:rPr>";
    }
    std::size_t pos = 0;
    while (true) {
      std::size_t nl = text.find('\n', pos);
      std::string_view piece = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
      if (!piece.empty()) {
        xml_ += "<w:t xml:space=\"preserve\">";
        detail::xml_escape_into(piece, xml_);
        xml_ += "</w:t>";
      }
      if (nl == std::string_view::npos) break;
      xml_ += "<w:br/>";
      pos = nl + 1;
    }
    xml_ += "</w:r>";
  }

  static constexpr std::size_t kFlushAt = std::size_t{1} << 18;
  AppResult<void> flush() {
    if (error_) return std::unexpected(*error_);
    auto w = out_(xml_);
    xml_.clear();
    if (!w) error_ = w.error();
    return w;
  }
  std::function<AppResult<void>(std::string_view)> out_;
  std::optional<AppError> error_;
  int lists_ = 0;     // the list instances so far
  std::string nums_;  // their w:num elements
  std::string xml_ =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<w:body>";
};

// The package: the output file opened, the fixed parts and the styles added, then the
// document written into its entry as `fill` makes it, paragraph by paragraph. When `fill`
// gives up (false) the file is dropped unfinished.
AppResult<void> package(const OutputTarget& path, std::string_view title, std::string_view author,
                        std::string_view language, const BodyLook& look, const std::function<bool(Body&)>& fill) {
  auto file = detail::open_output_file(path);
  if (!file) return std::unexpected(file.error());
  detail::ZipBuilder zip([&](std::string_view b) { return file->write(b); });
  auto docx_error = [](const AppError& e) {
    return std::unexpected(e.kind() == AppError::Kind::Io ? e : AppError::docx(e.text()));
  };
  for (auto r : {zip.add("[Content_Types].xml", kContentTypes), zip.add("_rels/.rels", kRels),
                 zip.add("docProps/core.xml", core_xml(title, author, language)),
                 zip.add("word/_rels/document.xml.rels", kDocumentRels),
                 zip.add("word/styles.xml", styles_xml(language, look)), zip.begin_entry("word/document.xml")})
    if (!r) return docx_error(r.error());
  Body body([&](std::string_view b) { return zip.write_entry(b); });
  // A chapter that could not be read ends the document: the file is not put in place.
  if (!fill(body)) return {};
  const std::string numbering = body.numbering_xml();
  if (auto r = body.finish(); !r) return docx_error(r.error());
  if (auto r = zip.end_entry(); !r) return docx_error(r.error());
  // The lists' numbering, known once the document is made.
  if (auto r = zip.add("word/numbering.xml", numbering); !r) return docx_error(r.error());
  if (auto r = zip.finish(); !r) return docx_error(r.error());
  return file->commit();
}

// A layout's document: `front` sets the title page, then each chapter follows as its
// heading, its blocks and the layout's empty paragraphs after them. The first chapter that
// cannot be read ends it, and the file is not put in place.
struct Layout {
  BodyLook look;
  int after;              // empty paragraphs after a chapter's text
  bool first_unindented;  // a chapter's first paragraph unindented
};
constexpr Layout kBookLayout{kBookLook, 1, false};
constexpr Layout kManuscriptLayout{kManuscriptLook, 2, true};

AppResult<void> write_document(const OutputTarget& path, std::string_view title, std::string_view author,
                               std::string_view language, const Layout& layout, const ChapterSource& chapters,
                               const std::function<void(Body&)>& front) {
  std::optional<AppError> failed;
  auto written = package(path, title, author, language, layout.look, [&](Body& body) {
    front(body);
    for (std::size_t i = 0; i < chapters.count && !body.error(); ++i) {
      auto ch = chapters.get(i);
      if (!ch) {
        failed = ch.error();
        return false;
      }
      body.run(ch->part ? "Heading1" : "Heading2", ch->title);
      body.empty();
      body.blocks(ch->text, ch->title, layout.first_unindented);
      for (int k = 0; k < layout.after; ++k) body.empty();
      body.maybe_flush();
      detail::report_progress(i + 1, chapters.count + 1);
    }
    return true;
  });
  if (failed) return std::unexpected(*failed);
  if (written) detail::report_progress(chapters.count + 1, chapters.count + 1);
  return written;
}

}  // namespace

AppResult<void> build_export_docx(const OutputTarget& path, std::string_view title, const ChapterSource& chapters,
                                  const DocxOptions& options) {
  return write_document(path, title, options.author, options.language, kBookLayout, chapters, [&](Body& body) {
    body.run("Title", title, 40);
    body.empty();
  });
}

AppResult<void> build_docx(const OutputTarget& path, std::string_view title, std::string_view author,
                           const ChapterSource& chapters, std::string_view language) {
  return write_document(path, title, author, language, kManuscriptLayout, chapters, [&](Body& body) {
    body.run("Title", title);
    std::string_view a = unicode::trim(author);
    if (!a.empty()) body.run("Subtitle", "by " + std::string(a));
    body.empty();
    body.empty();
  });
}

AppResult<void> build_export_docx(const OutputTarget& path, std::string_view title,
                                  const std::vector<ExportChapter>& chapters, const DocxOptions& options) {
  return build_export_docx(path, title, ChapterSource::of(chapters), options);
}

AppResult<void> build_docx(const OutputTarget& path, std::string_view title, std::string_view author,
                           const std::vector<ExportChapter>& chapters, std::string_view language) {
  return build_docx(path, title, author, ChapterSource::of(chapters), language);
}

}  // namespace tamsel::exporter
