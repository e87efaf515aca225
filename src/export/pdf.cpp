// The PDF layouts: a title page, then each chapter on a new page with a centred heading,
// paragraphs set with their emphasis and broken with the shaped widths, "#" headings,
// centred scene breaks, quotations standing in from the text, code in the mono face line
// by line, list items with their bullets and numbers, page numbers and, in the manuscript
// layout, a running header.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/processors.h"
#include "core/time_text.h"
#include "core/unicode.h"
#include "export/export.h"
#include "export/markdown.h"
#include "export/output_file.h"
#include "export/pdf_doc.h"
#include "export/pdf_faces.h"
#include "export/pdf_text.h"
#include "export/ordered_work.h"

namespace tamsel::exporter {

namespace {

constexpr float kPtPerMm = 72.f / 25.4f;
constexpr float kMmPerPt = 25.4f / 72.f;
// The slant of italic text that an upright face draws (characters the italic faces lack),
// a shear of about 11 degrees.
constexpr std::string_view kItalicShear = "0.2";

enum class Align { Left, Centre, Right };

pdf::Para plain_para(std::string_view text, bool bold) {
  pdf::Para p;
  p.add(text, bold ? pdf::kStyleBold : 0);
  return p;
}

// Width limit in thousandths of the font size for a width in millimetres.
float limit_of(float width_mm, float size) { return width_mm * kPtPerMm / size * 1000.f; }

// Faces and a typesetter for the measuring functions outside a document, made once.
struct Measure {
  std::mutex m;
  std::unique_ptr<pdf::FaceSet> faces;
  std::unique_ptr<pdf::Typesetter> setter;
};
Measure& measure() {
  static Measure mm;
  return mm;
}
pdf::Typesetter* measure_setter() {
  Measure& mm = measure();
  if (!mm.setter) {
    auto f = pdf::FaceSet::built_in();
    if (!f) return nullptr;
    mm.faces = std::move(*f);
    mm.setter = std::make_unique<pdf::Typesetter>(*mm.faces);
  }
  return mm.setter.get();
}

struct PdfLayout {
  std::unique_ptr<pdf::FaceSet> faces;
  std::unique_ptr<pdf::Typesetter> setter;
  std::string title;
  std::string author;
  std::unique_ptr<pdf::DocumentWriter> doc;  // the file, written as pages are finished
  // Instead of the file: the pages' drawings, kept without page numbers (a chapter set
  // apart from the document, numbered when its pages join it).
  std::vector<std::string>* pages = nullptr;
  std::string ops;  // drawing operations of the current page
  float body_size, line_height, heading_size, title_size;
  float margin_top, margin_bottom, margin_left, margin_right, indent;
  bool manuscript;
  float page_width, page_height;
  float cursor = 0;
  uint32_t page_counter = 0;
  bool numbering = false;

  float text_height() const { return page_height - margin_top - margin_bottom; }
  float text_width() const { return page_width - margin_left - margin_right; }
};

AppResult<PdfLayout> new_pdf_layout(bool a4, bool manuscript, std::string_view title,
                                    std::string_view author, std::string_view language) {
  auto faces = pdf::FaceSet::built_in(language);
  if (!faces) return std::unexpected(faces.error());
  PdfLayout l{};
  l.faces = std::move(*faces);
  l.setter = std::make_unique<pdf::Typesetter>(*l.faces, language);
  l.title = title;
  l.author = author;
  l.manuscript = manuscript;
  l.ops.reserve(8192);
  if (manuscript) {
    l.body_size = 12;
    l.line_height = 24;
    l.heading_size = 14;
    l.title_size = 18;
    l.margin_top = l.margin_bottom = l.margin_left = l.margin_right = 25.4f;
    l.indent = 12.7f;
  } else {
    l.body_size = 11;
    l.line_height = 15.4f;
    l.heading_size = 22;
    l.title_size = 32;
    l.margin_top = l.margin_bottom = l.margin_left = l.margin_right = 25;
    l.indent = 6;
  }
  l.page_width = a4 ? 210.f : 215.9f;
  l.page_height = a4 ? 297.f : 279.4f;
  return l;
}

// A number with at most two decimals, trailing zeros dropped.
void num_into(std::string& o, float v) {
  long long hundredths = std::llround(static_cast<double>(v) * 100.0);
  if (hundredths < 0) {
    o += '-';
    hundredths = -hundredths;
  }
  o += std::to_string(hundredths / 100);
  int frac = static_cast<int>(hundredths % 100);
  if (frac != 0) {
    o += '.';
    o += static_cast<char>('0' + frac / 10);
    if (frac % 10 != 0) o += static_cast<char>('0' + frac % 10);
  }
}


// Draws a set line with its left end at x (millimetres) on the baseline y (millimetres
// down from the top edge): each stretch of one face and slant is one text array, its
// glyphs placed at the shaped positions.
void pdf_draw_line(PdfLayout& l, const pdf::Line& line, float x, float y, float size) {
  if (line.glyphs.empty()) return;
  std::string& o = l.ops;
  const float x0 = x * kPtPerMm, y0 = (l.page_height - y) * kPtPerMm, k = size / 1000.f;
  o += "BT\n";
  int face = -1;
  bool italic = false, open = false, hex = false;
  float rise = 0, pen = 0;
  int32_t span = -1;  // the open ActualText span's cluster, if any
  for (const auto& g : line.glyphs) {
    const float gx = g.x + g.dx;
    if (g.actual != span) {
      // A cluster whose glyphs cannot give its text back is marked with the text itself.
      if (hex) o += '>';
      if (open) o += "] TJ\n";
      open = hex = false;
      if (span >= 0) o += "EMC\n";
      span = g.actual;
      if (span >= 0) {
        o += "/Span << /ActualText <FEFF";
        for (char16_t u : line.actual[static_cast<std::size_t>(span)]) pdf::append_hex4(o, u);
        o += "> >> BDC\n";
      }
    }
    if (!open || g.face != face || g.italic != italic || g.dy != rise) {
      if (hex) o += '>';
      if (open) o += "] TJ\n";
      if (g.face != face) {
        o += "/F";
        o += std::to_string(g.face + 1);
        o += ' ';
        num_into(o, size);
        o += " Tf\n";
        num_into(o, 1.2f * size);
        o += " TL\n";
        face = g.face;
      }
      o += "1 0 ";
      o += g.italic ? kItalicShear : std::string_view("0");
      o += " 1 ";
      num_into(o, x0 + gx * k);
      o += ' ';
      num_into(o, y0 + g.dy * k);
      o += " Tm\n[";
      open = true;
      hex = false;
      italic = g.italic;
      rise = g.dy;
      pen = gx;
    } else if (float adjust = pen - gx; adjust > 0.05f || adjust < -0.05f) {
      if (hex) o += '>';
      hex = false;
      num_into(o, adjust);
    }
    if (!hex) o += '<';
    hex = true;
    pdf::append_hex4(o, g.gid);
    pen = gx + (*l.faces)[g.face].advance(g.gid);
  }
  if (hex) o += '>';
  o += "] TJ\n";
  if (span >= 0) o += "EMC\n";
  o += "ET\n";
}

void pdf_draw_text(PdfLayout& l, std::string_view text, float x, float y, float size, bool bold,
                   Align align) {
  auto lines = l.setter->set(plain_para(text, bold), std::numeric_limits<float>::infinity(), true);
  if (lines.empty()) return;
  float width_mm = lines[0].width * size / 1000.f * kMmPerPt;
  if (align == Align::Centre) x -= width_mm / 2;
  if (align == Align::Right) x -= width_mm;
  pdf_draw_line(l, lines[0], x, y, size);
}

void pdf_finish_page(PdfLayout& l) {
  if (l.pages) {
    l.pages->push_back(std::move(l.ops));
    l.ops.clear();
    l.ops.reserve(8192);
    return;
  }
  if (l.ops.empty()) return;
  l.doc->add_page({l.page_width * kPtPerMm, l.page_height * kPtPerMm, std::move(l.ops)});
  l.ops.clear();
  l.ops.reserve(8192);
}

void pdf_new_page(PdfLayout& l) {
  pdf_finish_page(l);
  l.cursor = 0;
  if (!l.numbering || l.pages) return;
  ++l.page_counter;
  if (l.page_counter > 1 && l.manuscript) {
    std::string header = fmt::format("{} / {} / {}", unicode::trim(l.author), unicode::trim(l.title),
                                     l.page_counter);
    pdf_draw_text(l, header, l.page_width - l.margin_right, l.margin_top / 2, 10, false, Align::Right);
  }
  pdf_draw_text(l, std::to_string(l.page_counter), l.page_width / 2,
                l.page_height - l.margin_bottom / 2, 10, false, Align::Centre);
}

// One set line centred in the text width; the cursor moves down by the line height.
void pdf_centred_set_line(PdfLayout& l, const pdf::Line& line, float size, float line_height) {
  float h = line_height * kMmPerPt;
  if (l.cursor + h > l.text_height()) pdf_new_page(l);
  float width_mm = line.width * size / 1000.f * kMmPerPt;
  pdf_draw_line(l, line, l.margin_left + l.text_width() / 2 - width_mm / 2,
                l.margin_top + l.cursor + size * kMmPerPt, size);
  l.cursor += h;
}

void pdf_centred_line(PdfLayout& l, std::string_view text, float size, float line_height, bool bold) {
  float h = line_height * kMmPerPt;
  if (l.cursor + h > l.text_height()) pdf_new_page(l);
  pdf_draw_text(l, text, l.margin_left + l.text_width() / 2, l.margin_top + l.cursor + size * kMmPerPt,
                size, bold, Align::Centre);
  l.cursor += h;
}

// A text wrapped to the text width and set as centred bold lines.
void pdf_centred_block(PdfLayout& l, std::string_view text, float size, float line_height) {
  for (const auto& line : l.setter->set(plain_para(text, true), limit_of(l.text_width(), size), true))
    pdf_centred_set_line(l, line, size, line_height);
}

void pdf_title_page(PdfLayout& l, std::string_view date_line) {
  pdf_new_page(l);
  l.cursor += l.text_height() / 3;
  pdf_centred_block(l, l.title, l.title_size, 1.3f * l.title_size);
  l.cursor += 12;
  std::string_view author = unicode::trim(l.author);
  if (!author.empty())
    pdf_centred_line(l, "by " + std::string(author), l.heading_size, 1.4f * l.heading_size, false);
  l.cursor += 6;
  std::string_view date = unicode::trim(date_line);
  if (!date.empty()) pdf_centred_line(l, date, l.body_size, 1.4f * l.body_size, false);
}

// The chapter's heading at the top of its first page, the page begun.
void pdf_chapter_heading(PdfLayout& l, std::string_view title) {
  l.cursor += l.manuscript ? l.text_height() / 3 : 12.f;
  pdf_centred_block(l, title, l.heading_size, 1.3f * l.heading_size);
  l.cursor += 1.3f * l.heading_size * kMmPerPt;
}

bool is_pdf_scene_break(std::string_view block) {
  if (block == "###") return true;
  if (block.size() < 3) return false;
  if (block.find_first_not_of('-') == std::string_view::npos) return true;
  bool star = false;
  for (auto c : unicode::code_points(block)) {
    if (c.cp == U'*')
      star = true;
    else if (!unicode::is_white_space(c.cp))
      return false;
  }
  return star;
}

// How far a quotation's blocks, and a list item's, stand in from those around them (mm);
// and the space between a list item's number or bullet and its text.
constexpr float kQuoteIndentMm = 8.f;
constexpr float kItemIndentMm = 7.f;
constexpr float kMarkerGapMm = 1.5f;

// Where a block of a chapter stands: its left edge beyond the margin, the marker of the
// list item whose first line is still to come, and whether a paragraph has been set yet
// (the manuscript's first paragraph is unindented).
struct BodyPlace {
  float left = 0;
  std::string marker;
  bool in_container = false;
};

// Draws the pending marker of a list item to the left of the line about to be set on the
// baseline `y`.
void pdf_take_marker(PdfLayout& l, BodyPlace& at, float y) {
  if (at.marker.empty()) return;
  pdf_draw_text(l, at.marker, l.margin_left + at.left - kMarkerGapMm, y, l.body_size, false, Align::Right);
  at.marker.clear();
}

// A paragraph's or a code block's pieces, each begun on a new line, set from the place's
// left edge (the first piece `indent` further in); a page begins wherever a line no longer
// fits.
void pdf_pieces(PdfLayout& l, const std::vector<pdf::Para>& pieces, BodyPlace& at, float indent) {
  const float h = l.line_height * kMmPerPt;
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    bool rtl = false;
    const float piece_indent = p == 0 ? indent : 0.f;
    auto lines = l.setter->set(pieces[p], limit_of(l.text_width() - at.left - piece_indent, l.body_size), true, &rtl);
    if (lines.empty()) {
      // An empty line between two line feeds still takes its height.
      if (p > 0 && p + 1 < pieces.size()) l.cursor += h;
      continue;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (l.cursor + h > l.text_height()) pdf_new_page(l);
      const float first_indent = i == 0 ? piece_indent : 0.f;
      const float y = l.margin_top + l.cursor + l.body_size * kMmPerPt;
      pdf_take_marker(l, at, y);
      // A right-to-left paragraph sits against the right margin, its indent on that side.
      const float x = rtl ? l.page_width - l.margin_right - at.left - first_indent -
                                lines[i].width * l.body_size / 1000.f * kMmPerPt
                          : l.margin_left + at.left + first_indent;
      pdf_draw_line(l, lines[i], x, y, l.body_size);
      l.cursor += h;
    }
  }
}

// A marker left over by an item that set no line of text takes a line of its own.
void pdf_marker_line(PdfLayout& l, BodyPlace& at) {
  if (at.marker.empty()) return;
  const float h = l.line_height * kMmPerPt;
  if (l.cursor + h > l.text_height()) pdf_new_page(l);
  pdf_take_marker(l, at, l.margin_top + l.cursor + l.body_size * kMmPerPt);
  l.cursor += h;
}

void pdf_blocks(PdfLayout& l, const std::vector<detail::MdBlock>& blocks, std::size_t from, BodyPlace& at,
                bool first_unindented, bool& first) {
  using K = detail::MdBlock::Kind;
  const float h = l.line_height * kMmPerPt;
  for (std::size_t k = from; k < blocks.size(); ++k) {
    const detail::MdBlock& b = blocks[k];
    // Inside a quotation or a list item, where no indent shows a new paragraph, the blocks
    // stand a little apart.
    if (at.in_container && k > from) l.cursor += 0.3f * h;
    // This layout also reads a paragraph of stars and blanks ("****") as a scene break.
    // A heading of marks alone ("#####") is a paragraph of them.
    const std::string_view shown_text = b.kind == K::Heading && b.text.empty() ? b.raw : b.text;
    K kind = b.kind == K::Heading && b.text.empty() ? K::Paragraph : b.kind;
    if (kind == K::Paragraph && is_pdf_scene_break(shown_text)) kind = K::SceneBreak;
    switch (kind) {
      case K::SceneBreak:
        pdf_marker_line(l, at);
        if (l.cursor + 2 * h > l.text_height()) pdf_new_page(l);
        l.cursor += 0.5f * h;
        pdf_centred_line(l, "* * *", l.body_size, l.line_height, false);
        l.cursor += 0.25f * h;
        first = false;
        break;
      case K::Heading: {
        first = false;
        pdf_marker_line(l, at);
        // A "#" block is a heading in the chapter heading's form, without the new page.
        if (l.cursor > 0) l.cursor += 0.5f * h;
        // Its text as written: each line it was written in is a line of its own.
        const std::string shown = detail::heading_text(b.text);
        for (std::size_t pos = 0; pos <= shown.size();) {
          std::size_t nl = shown.find('\n', pos);
          if (nl == std::string::npos) nl = shown.size();
          pdf_centred_block(l, std::string_view(shown).substr(pos, nl - pos), l.heading_size, 1.3f * l.heading_size);
          pos = nl + 1;
        }
        l.cursor += 0.5f * h;
        break;
      }
      case K::Paragraph: {
        // Inside a quotation or a list a paragraph shows by its place, not by an indent.
        const float indent = at.in_container || (first_unindented && first) ? 0.f : l.indent;
        first = false;
        // Control characters go (the emphasis reader takes none), those that are white space
        // becoming spaces; line feeds stay, as the paragraph's line breaks.
        std::string cleaned;
        cleaned.reserve(shown_text.size());
        for (char c : shown_text) {
          if (c == '\v' || c == '\f') cleaned += ' ';
          else if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\r' || c == '\n') cleaned += c;
        }
        // One piece of the paragraph per line it was written in.
        std::vector<pdf::Para> pieces(1);
        for (const auto& piece : detail::emphasis_pieces(cleaned)) {
          if (piece.text == "\n") {
            pieces.emplace_back();
            continue;
          }
          pieces.back().add(piece.text, (piece.bold ? pdf::kStyleBold : 0) | (piece.italic ? pdf::kStyleItalic : 0) |
                                            (piece.code ? pdf::kStyleCode : 0));
        }
        pdf_pieces(l, pieces, at, indent);
        break;
      }
      case K::Code: {
        first = false;
        // The mono face, each line as written (its spaces kept), a little apart from the text.
        l.cursor += 0.25f * h;
        std::vector<pdf::Para> pieces;
        for (std::size_t pos = 0; pos <= b.text.size();) {
          std::size_t nl = b.text.find('\n', pos);
          if (nl == std::string_view::npos) nl = b.text.size();
          pieces.emplace_back().add_verbatim(b.text.substr(pos, nl - pos), pdf::kStyleCode);
          pos = nl + 1;
        }
        // Every line takes its height, an empty one too.
        for (auto& piece : pieces)
          if (piece.text.empty()) piece.add_verbatim(" ", pdf::kStyleCode);
        pdf_pieces(l, pieces, at, 0.f);
        l.cursor += 0.25f * h;
        break;
      }
      case K::Quote: {
        first = false;
        BodyPlace inner{at.left + kQuoteIndentMm, std::move(at.marker), true};
        at.marker.clear();
        l.cursor += 0.25f * h;
        pdf_blocks(l, b.children, 0, inner, first_unindented, first);
        pdf_marker_line(l, inner);
        l.cursor += 0.25f * h;
        break;
      }
      case K::List: {
        first = false;
        pdf_marker_line(l, at);
        if (!at.in_container) l.cursor += 0.25f * h;
        for (std::size_t n = 0; n < b.children.size(); ++n) {
          BodyPlace inner{at.left + kItemIndentMm, b.ordered ? std::to_string(b.start + n) + "." : "\u2022", true};
          pdf_blocks(l, b.children[n].children, 0, inner, first_unindented, first);
          pdf_marker_line(l, inner);
        }
        if (!at.in_container) l.cursor += 0.25f * h;
        break;
      }
      case K::Item: break;  // only inside a list
    }
  }
}

// The chapter's text below its heading. A first block that is a heading equal to the
// chapter's title is left out (the chapter heading shows it); a line feed inside a
// paragraph starts a new line.
void pdf_body(PdfLayout& l, std::string_view raw, std::string_view title, bool first_unindented) {
  // Line ends are made LF first, so blank lines written as CRLF CRLF split blocks too.
  const std::string text = detail::crlf_to_lf(raw);
  const detail::MdDocument doc(text);
  const auto& blocks = doc.blocks();
  // The heading that repeats the title is no paragraph: the one after it is the first.
  const std::size_t from = !blocks.empty() && detail::repeats_title(blocks[0], title) ? 1 : 0;
  BodyPlace at;
  bool first = true;
  pdf_blocks(l, blocks, from, at, first_unindented, first);
}

// The chapter layout threads set for the documents that follow; -1: chosen by the exporter.
std::atomic<int> g_layout_threads{-1};
std::atomic<std::size_t> g_set_again{0};

// As set, else none where the program may run on one processor, else half of the
// processors, at most four: on two, one thread sets the chapters and one compresses the
// pages while the exporting thread, which only joins the pages and writes, takes little.
unsigned layout_threads() {
  const int set = g_layout_threads.load();
  if (set >= 0) return static_cast<unsigned>(set);
  const unsigned processors = core::usable_processors();
  return processors <= 1 ? 0u : std::min(4u, processors / 2);
}

// A chapter set apart from the document on a layout thread: each page's drawing without
// its number and header, the glyphs it drew (per face, in the order first drawn, with the
// text each gives back), the system faces of the thread's set as the chapter left them
// (the drawing names faces by their place) and the characters it drew as the replacement
// mark (in the order first drawn).
struct ApartChapter {
  AppResult<ExportChapter> chapter;  // as read
  bool set = false;
  std::vector<std::string> pages;
  std::vector<std::vector<std::pair<uint32_t, std::u16string>>> uses;
  std::vector<pdf::FaceFile> files;
  std::vector<char32_t> missing;
};

struct LayoutParams {
  bool a4, manuscript;
  std::string_view title, author, language;
};

// The texts the document's glyphs give back (per face, as Face::texts() gives them) and
// the document's system faces, as the layout threads find them when they begin a chapter:
// a chapter drawing a glyph for another text than its first then draws as it would in the
// document, and a face the document has stands at its place in the thread's set too.
using KnownTexts = std::vector<std::vector<std::pair<uint32_t, std::u16string>>>;
struct KnownFaces {
  KnownTexts texts;
  std::vector<pdf::FaceFile> files;
};
struct SharedTexts {
  std::mutex m;
  std::shared_ptr<const KnownFaces> known = std::make_shared<KnownFaces>();
  std::size_t count = 0;  // the texts in `known`

  std::shared_ptr<const KnownFaces> get() {
    std::lock_guard lock(m);
    return known;
  }
  // After a chapter joined the document: its glyphs' texts and its faces, when there are
  // new ones.
  void update(pdf::FaceSet& set) {
    const auto faces = set.all();
    std::size_t now = 0;
    for (const pdf::Face* f : faces) now += f ? f->texts().size() : 0;
    if (now == count && set.files().size() == known->files.size()) return;
    auto made = std::make_shared<KnownFaces>();
    for (const pdf::Face* f : faces) made->texts.push_back(f ? f->texts() : KnownTexts::value_type{});
    made->files = set.files();
    std::lock_guard lock(m);
    known = std::move(made);
    count = now;
  }
};

// Sets a chapter apart with a layout thread's own faces and typesetter (made on first use,
// made again when its system faces stand elsewhere than the document's), the document's
// system faces taken first.
ApartChapter set_apart(std::optional<PdfLayout>& l, const LayoutParams& p, const KnownFaces& known,
                       AppResult<ExportChapter> read) {
  ApartChapter out;
  out.chapter = std::move(read);
  if (!out.chapter) return out;
  const ExportChapter& ch = *out.chapter;
  if (!l || !l->faces->follow(known.files)) {
    l.reset();
    auto made = new_pdf_layout(p.a4, p.manuscript, p.title, p.author, p.language);
    if (!made) return out;
    l.emplace(std::move(*made));
    if (!l->faces->follow(known.files)) {
      l.reset();
      return out;
    }
  }
  const auto faces = l->faces->all();
  for (std::size_t f = 0; f < faces.size(); ++f) {
    if (!faces[f]) continue;
    faces[f]->forget_uses();
    if (f < known.texts.size())
      for (const auto& [gid, text] : known.texts[f]) faces[f]->know_text(gid, text);
  }
  l->faces->forget_missing();
  l->pages = &out.pages;
  l->ops.clear();
  l->cursor = 0;
  pdf_chapter_heading(*l, ch.title);
  pdf_body(*l, ch.text, ch.title, p.manuscript);
  pdf_finish_page(*l);
  l->pages = nullptr;
  for (pdf::Face* f : l->faces->all())
    out.uses.push_back(f ? f->used_in_order() : std::vector<std::pair<uint32_t, std::u16string>>{});
  out.files = l->faces->files();
  out.missing = l->faces->missing();
  out.set = true;
  return out;
}

// A chapter set in the document itself, after the pages before it.
void set_in_document(PdfLayout& l, const ExportChapter& ch, std::vector<pdf::OutlineEntry>& outline) {
  pdf_new_page(l);
  pdf_chapter_heading(l, ch.title);
  // The heading's page is the one being drawn: every page before it is finished.
  outline.push_back({ch.title, l.doc->pages(), ch.part});
  pdf_body(l, ch.text, ch.title, l.manuscript);
}

// A chapter set apart joins the document: its pages numbered in turn, its glyphs recorded
// in the document's faces, the system faces it added to its set added to the document's
// in the same order (the document, setting the chapter after the ones before it, would
// have added them so), the characters it could not draw noted. Where a glyph it drew
// already gives back another text in the document, its drawing would differ (that text
// carried by the drawing), and where a face it drew with stands elsewhere in the
// document, its drawing names another face: the chapter is then set again in the document.
void join_document(PdfLayout& l, const ApartChapter& apart, std::vector<pdf::OutlineEntry>& outline) {
  const ExportChapter& ch = *apart.chapter;
  bool fits = apart.set && !apart.pages.empty() && pdf::FaceSet::agree(apart.files, l.faces->files());
  if (fits) {
    // The faces the document has; the others are new to it and have nothing recorded yet.
    const auto faces = l.faces->all();
    for (std::size_t f = 0; fits && f < std::min(apart.uses.size(), faces.size()); ++f)
      for (const auto& [gid, text] : apart.uses[f])
        if (!faces[f] || !faces[f]->agrees(gid, text)) {
          fits = false;
          break;
        }
  }
  if (fits) fits = l.faces->follow(apart.files);
  if (!fits) {
    g_set_again.fetch_add(1, std::memory_order_relaxed);
    set_in_document(l, ch, outline);
    return;
  }
  const auto faces = l.faces->all();
  for (std::size_t f = 0; f < std::min(apart.uses.size(), faces.size()); ++f)
    for (const auto& [gid, text] : apart.uses[f])
      if (faces[f]) faces[f]->use(gid, text);
  for (char32_t cp : apart.missing) l.faces->note_missing(cp);
  for (std::size_t p = 0; p < apart.pages.size(); ++p) {
    pdf_new_page(l);
    if (p == 0) outline.push_back({ch.title, l.doc->pages(), ch.part});
    l.ops += apart.pages[p];
  }
}

AppResult<std::vector<char32_t>> write_layout(const OutputTarget& path, std::string_view title,
                                              std::string_view author, std::string_view created,
                                              const ChapterSource& chapters, bool a4, bool manuscript,
                                              std::string_view language) {
  std::string date_line = unicode::trim(created).empty() ? long_date_today() : std::string(created);
  auto layout = new_pdf_layout(a4, manuscript, title, author, language);
  if (!layout) return std::unexpected(layout.error());
  PdfLayout& l = *layout;
  auto file = detail::open_output_file(path);
  if (!file) return std::unexpected(file.error());
  l.doc = std::make_unique<pdf::DocumentWriter>(std::move(*file));
  pdf_title_page(l, date_line);
  l.numbering = true;
  l.page_counter = 0;
  std::vector<pdf::OutlineEntry> outline;
  const std::size_t count = chapters.count;
  outline.reserve(count);
  // A chapter that cannot be read, or a failed write, ends the export (the file is not put
  // in place); the file itself is one more step, the fonts and subsets written after.
  std::optional<AppError> failed;
  auto chapter_done = [&](std::size_t i) {
    if (!failed && l.doc->error()) failed = *l.doc->error();
    if (failed) return false;
    detail::report_progress(i + 1, count + 1);
    return true;
  };
  // The chapters are read and set on the layout threads, each from the top of a new page,
  // and join the document in order; with none, each is set in the document in turn.
  const unsigned threads = count > 1 ? layout_threads() : 0;
  if (threads > 0) {
    const LayoutParams params{a4, manuscript, title, author, language};
    SharedTexts known;
    known.update(*l.faces);
    detail::in_order_on_threads(
        count, threads, 4 * std::size_t{threads}, [] { return std::optional<PdfLayout>{}; },
        [&](std::optional<PdfLayout>& own, std::size_t i) {
          return set_apart(own, params, *known.get(), chapters.get(i));
        },
        [&](std::size_t i, ApartChapter apart) {
          if (!apart.chapter) {
            failed = apart.chapter.error();
            return false;
          }
          join_document(l, apart, outline);
          known.update(*l.faces);
          return chapter_done(i);
        });
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      auto chapter = chapters.get(i);
      if (!chapter) failed = chapter.error();
      else set_in_document(l, *chapter, outline);
      if (!chapter_done(i)) break;
    }
  }
  if (failed) return std::unexpected(*failed);
  pdf_finish_page(l);
  auto written = l.doc->finish(title, author, l.faces->all(), outline);
  if (!written) return std::unexpected(written.error());
  detail::report_progress(count + 1, count + 1);
  return l.faces->missing();
}

}  // namespace

AppResult<std::vector<char32_t>> write_export_pdf(const OutputTarget& path, std::string_view title,
                                                  std::string_view author, std::string_view created,
                                                  const ChapterSource& chapters, bool a4,
                                                  std::string_view language) {
  return write_layout(path, title, author, created, chapters, a4, false, language);
}

AppResult<std::vector<char32_t>> write_export_pdf(const OutputTarget& path, std::string_view title,
                                                  std::string_view author, std::string_view created,
                                                  const std::vector<ExportChapter>& chapters, bool a4,
                                                  std::string_view language) {
  return write_layout(path, title, author, created, ChapterSource::of(chapters), a4, false, language);
}

AppResult<std::vector<char32_t>> write_pdf(const OutputTarget& path, std::string_view title,
                                           std::string_view author, std::string_view created,
                                           const ChapterSource& chapters, bool a4,
                                           std::string_view language) {
  return write_layout(path, title, author, created, chapters, a4, true, language);
}

AppResult<std::vector<char32_t>> write_pdf(const OutputTarget& path, std::string_view title,
                                           std::string_view author, std::string_view created,
                                           const std::vector<ExportChapter>& chapters, bool a4,
                                           std::string_view language) {
  return write_layout(path, title, author, created, ChapterSource::of(chapters), a4, true, language);
}

void pdf::set_layout_threads(std::optional<unsigned> threads) {
  g_layout_threads.store(threads ? static_cast<int>(std::min(*threads, 64u)) : -1);
}

std::size_t pdf::chapters_set_again() { return g_set_again.load(); }

std::string long_date_today() {
  // Fixed English names: the process locale may be the user's.
  static constexpr const char* kMonths[] = {"January", "February", "March",     "April",
                                            "May",     "June",     "July",      "August",
                                            "September", "October", "November", "December"};
  std::time_t t = std::chrono::system_clock::to_time_t(timetext::now());
  std::tm tm{};
  localtime_r(&t, &tm);
  return fmt::format("{} {}, {}", kMonths[tm.tm_mon], tm.tm_mday, tm.tm_year + 1900);
}

float text_width_pt(std::string_view text, float size, bool bold) {
  std::lock_guard lock(measure().m);
  pdf::Typesetter* setter = measure_setter();
  if (!setter) return 0.f;
  float width = 0;
  for (const auto& line : setter->set(plain_para(text, bold), std::numeric_limits<float>::infinity(), false))
    width += line.width;
  return width * size / 1000.f;
}

std::vector<std::string> wrap_words(std::string_view text, float size, float max_width_mm, bool bold) {
  std::lock_guard lock(measure().m);
  pdf::Typesetter* setter = measure_setter();
  if (!setter) return {};
  pdf::Para para = plain_para(text, bold);
  std::vector<std::string> out;
  for (const auto& line : setter->set(para, limit_of(max_width_mm, size), false))
    out.push_back(unicode::utf16_to_utf8(std::u16string_view(para.text).substr(line.start, line.end - line.start)));
  return out;
}

}  // namespace tamsel::exporter
