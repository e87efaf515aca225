// The PDF layouts: a title page, then each chapter on a new page with a centred heading,
// paragraphs broken with the fonts' real advance widths, centred scene breaks, page
// numbers and, in the manuscript layout, a running header.
#include <fmt/format.h>

#include <ctime>
#include <memory>

#include "core/time_text.h"
#include "core/unicode.h"
#include "export/export.h"
#include "export/internal.h"

namespace tamsel::exporter {
namespace fonts {
extern const unsigned char kDejaVuSerif[];
extern const std::size_t kDejaVuSerif_size;
extern const unsigned char kDejaVuSerifBold[];
extern const std::size_t kDejaVuSerifBold_size;
}  // namespace fonts

namespace {

constexpr float kPtPerMm = 72.f / 25.4f;
constexpr float kMmPerPt = 25.4f / 72.f;

enum class Align { Left, Centre, Right };

struct Faces {
  std::unique_ptr<pdf::Face> regular;
  std::unique_ptr<pdf::Face> bold;
};

AppResult<Faces> parse_faces() {
  Faces f;
  f.regular = pdf::Face::parse(fonts::kDejaVuSerif, fonts::kDejaVuSerif_size, "DejaVuSerif");
  if (!f.regular) return std::unexpected(AppError::other("failed to parse DejaVu Serif Regular"));
  f.bold = pdf::Face::parse(fonts::kDejaVuSerifBold, fonts::kDejaVuSerifBold_size, "DejaVuSerif-Bold");
  if (!f.bold) return std::unexpected(AppError::other("failed to parse DejaVu Serif Bold"));
  return f;
}

// Faces for the measuring functions outside a document, parsed once.
Faces& shared_faces() {
  static Faces faces = [] {
    auto f = parse_faces();
    return f ? std::move(*f) : Faces{};
  }();
  return faces;
}

float face_width(pdf::Face& face, std::string_view text, float size) {
  return face.width_pt(text, size);
}

std::vector<std::string> wrap_with(pdf::Face& face, std::string_view text, float size, float max_width_mm) {
  std::vector<std::string> lines;
  const float limit = max_width_mm * kPtPerMm;
  const float space = face.advance(face.glyph(U' ')) * size / 1000.f;
  std::string line;
  float width = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // Skip white space, then take one word.
    auto c = unicode::decode_at(text, i);
    if (unicode::is_white_space(c.cp)) {
      i += c.size;
      continue;
    }
    std::size_t start = i;
    while (i < text.size()) {
      auto d = unicode::decode_at(text, i);
      if (unicode::is_white_space(d.cp)) break;
      i += d.size;
    }
    std::string_view word = text.substr(start, i - start);
    float w = face_width(face, word, size);
    float candidate = line.empty() ? w : width + space + w;
    if (candidate > limit && !line.empty()) {
      lines.push_back(std::move(line));
      line.assign(word);
      width = w;
    } else {
      if (!line.empty()) line += ' ';
      line += word;
      width = candidate;
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

struct PdfLayout {
  Faces faces;
  std::string title;
  std::string author;
  std::vector<pdf::Page> pages;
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
  pdf::Face& face(bool bold) { return bold ? *faces.bold : *faces.regular; }
};

AppResult<PdfLayout> new_pdf_layout(bool a4, bool manuscript, std::string_view title,
                                    std::string_view author) {
  auto faces = parse_faces();
  if (!faces) return std::unexpected(faces.error());
  PdfLayout l{};
  l.faces = std::move(*faces);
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

std::string num(float v) {
  std::string s = fmt::format("{:.2f}", v);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  return s;
}

void pdf_draw_text(PdfLayout& l, std::string_view text, float x, float y, float size, bool bold,
                   Align align) {
  pdf::Face& face = l.face(bold);
  float width_mm = face_width(face, text, size) * kMmPerPt;
  if (align == Align::Centre) x -= width_mm / 2;
  if (align == Align::Right) x -= width_mm;
  std::string& o = l.ops;
  o += "BT\n/";
  o += bold ? "F2 " : "F1 ";
  o += num(size);
  o += " Tf\n";
  o += num(1.2f * size);
  o += " TL\n";
  o += num(x * kPtPerMm);
  o += ' ';
  o += num((l.page_height - y) * kPtPerMm);
  o += " Td\n<";
  face.encode(text, o);
  o += "> Tj\nET\n";
}

void pdf_finish_page(PdfLayout& l) {
  if (l.ops.empty()) return;
  l.pages.push_back({l.page_width * kPtPerMm, l.page_height * kPtPerMm, std::move(l.ops)});
  l.ops.clear();
  l.ops.reserve(8192);
}

void pdf_new_page(PdfLayout& l) {
  pdf_finish_page(l);
  l.cursor = 0;
  if (!l.numbering) return;
  ++l.page_counter;
  if (l.page_counter > 1 && l.manuscript) {
    std::string header = fmt::format("{} / {} / {}", unicode::trim(l.author), unicode::trim(l.title),
                                     l.page_counter);
    pdf_draw_text(l, header, l.page_width - l.margin_right, l.margin_top / 2, 10, false, Align::Right);
  }
  pdf_draw_text(l, std::to_string(l.page_counter), l.page_width / 2,
                l.page_height - l.margin_bottom / 2, 10, false, Align::Centre);
}

void pdf_centred_line(PdfLayout& l, std::string_view text, float size, float line_height, bool bold) {
  float h = line_height * kMmPerPt;
  if (l.cursor + h > l.text_height()) pdf_new_page(l);
  pdf_draw_text(l, text, l.margin_left + l.text_width() / 2, l.margin_top + l.cursor + size * kMmPerPt,
                size, bold, Align::Centre);
  l.cursor += h;
}

void pdf_title_page(PdfLayout& l, std::string_view date_line) {
  pdf_new_page(l);
  l.cursor += l.text_height() / 3;
  for (const auto& line : wrap_with(l.face(true), l.title, l.title_size, l.text_width()))
    pdf_centred_line(l, line, l.title_size, 1.3f * l.title_size, true);
  l.cursor += 12;
  std::string_view author = unicode::trim(l.author);
  if (!author.empty())
    pdf_centred_line(l, "by " + std::string(author), l.heading_size, 1.4f * l.heading_size, false);
  l.cursor += 6;
  std::string_view date = unicode::trim(date_line);
  if (!date.empty()) pdf_centred_line(l, date, l.body_size, 1.4f * l.body_size, false);
}

void pdf_chapter_heading(PdfLayout& l, std::string_view title) {
  pdf_new_page(l);
  l.cursor += l.manuscript ? l.text_height() / 3 : 12.f;
  for (const auto& line : wrap_with(l.face(true), title, l.heading_size, l.text_width()))
    pdf_centred_line(l, line, l.heading_size, 1.3f * l.heading_size, true);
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

void pdf_body(PdfLayout& l, std::string_view raw, bool first_unindented) {
  // Line ends are made LF first, so blank lines written as CRLF CRLF split blocks too.
  const std::string text = detail::crlf_to_lf(raw);
  const float h = l.line_height * kMmPerPt;
  bool first = true;
  detail::for_each_block(text, [&](std::string_view block) {
    if (is_pdf_scene_break(block)) {
      if (l.cursor + 2 * h > l.text_height()) pdf_new_page(l);
      l.cursor += 0.5f * h;
      pdf_centred_line(l, "* * *", l.body_size, l.line_height, false);
      l.cursor += 0.25f * h;
      first = false;
      return;
    }
    std::string joined;
    joined.reserve(block.size());
    for (char ch : block) joined += ch == '\n' ? ' ' : ch;
    float indent = (first_unindented && first) ? 0.f : l.indent;
    first = false;
    auto lines = wrap_with(l.face(false), joined, l.body_size, l.text_width() - indent);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (l.cursor + h > l.text_height()) pdf_new_page(l);
      pdf_draw_text(l, lines[i], l.margin_left + (i == 0 ? indent : 0.f),
                    l.margin_top + l.cursor + l.body_size * kMmPerPt, l.body_size, false, Align::Left);
      l.cursor += h;
    }
  });
}

AppResult<void> write_layout(const std::filesystem::path& path, std::string_view title,
                             std::string_view author, std::string_view created,
                             const std::vector<ExportChapter>& chapters, bool a4, bool manuscript) {
  std::string date_line = unicode::trim(created).empty() ? long_date_today() : std::string(created);
  auto layout = new_pdf_layout(a4, manuscript, title, author);
  if (!layout) return std::unexpected(layout.error());
  PdfLayout& l = *layout;
  pdf_title_page(l, date_line);
  l.numbering = true;
  l.page_counter = 0;
  for (const auto& ch : chapters) {
    pdf_chapter_heading(l, ch.title);
    pdf_body(l, ch.text, manuscript);
  }
  pdf_finish_page(l);
  std::string bytes = pdf::serialize(title, l.pages, *l.faces.regular, *l.faces.bold);
  return detail::write_output_file(path, bytes);
}

}  // namespace

AppResult<void> write_export_pdf(const std::filesystem::path& path, std::string_view title,
                                 std::string_view author, std::string_view created,
                                 const std::vector<ExportChapter>& chapters, bool a4) {
  return write_layout(path, title, author, created, chapters, a4, false);
}

AppResult<void> write_pdf(const std::filesystem::path& path, std::string_view title,
                          std::string_view author, std::string_view created,
                          const std::vector<ExportChapter>& chapters, bool a4) {
  return write_layout(path, title, author, created, chapters, a4, true);
}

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
  Faces& f = shared_faces();
  pdf::Face* face = bold ? f.bold.get() : f.regular.get();
  return face ? face->width_pt(text, size) : 0.f;
}

std::vector<std::string> wrap_words(std::string_view text, float size, float max_width_mm, bool bold) {
  Faces& f = shared_faces();
  pdf::Face* face = bold ? f.bold.get() : f.regular.get();
  if (!face) return {};
  return wrap_with(*face, text, size, max_width_mm);
}

}  // namespace tamsel::exporter
