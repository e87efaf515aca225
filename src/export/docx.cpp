// The Word document: a flat list of paragraphs (title block, then per entry a bold heading
// and one paragraph per block, its bold and italic marks as runs), packaged as
// WordprocessingML in a ZIP archive.
#include <algorithm>

#include "core/unicode.h"
#include "export/export.h"
#include "export/internal.h"

namespace tamsel::exporter {
namespace {

constexpr std::string_view kContentTypes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "</Types>";

constexpr std::string_view kRels =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/>"
    "</Relationships>";

// One paragraph of the body as document.xml text.
class Body {
 public:
  Body() { xml_.reserve(1 << 20); }

  void empty() { xml_ += "<w:p/>"; }

  // The size of chapter headings, also given to "#" headings inside the text.
  static constexpr int kHeadingHalfPoints = 32;

  // A paragraph holding one run; size in half-points (0: none).
  void run(std::string_view text, bool centred, int half_points, bool bold) {
    begin(centred);
    add_run(text, half_points, bold, false);
    xml_ += "</w:p>";
  }

  // One paragraph per block of the text (CRLF made LF, split at blank lines, trimmed,
  // empty blocks skipped): a "#" block as a heading, a scene-break mark as it stands,
  // any other block as runs carrying its bold and italic marks.
  void blocks(std::string_view raw) {
    detail::for_each_block(detail::crlf_to_lf(raw), [&](std::string_view block) {
      if (auto heading = detail::heading_block(block); heading && !heading->text.empty()) {
        run(heading->text, false, kHeadingHalfPoints, true);
        return;
      }
      if (detail::is_scene_break_block(block)) {
        run(block, false, 0, false);
        return;
      }
      // The emphasis is found over the lines joined as the EPUB writer joins them; each
      // line feed stays a line break of its run.
      const std::string cleaned = detail::xml_clean(block);
      std::string joined = cleaned;
      std::replace(joined.begin(), joined.end(), '\n', ' ');
      begin(false);
      for (const auto& piece : detail::emphasis_pieces(joined)) {
        std::size_t at = static_cast<std::size_t>(piece.text.data() - joined.data());
        add_run(std::string_view(cleaned).substr(at, piece.text.size()), 0, piece.bold, piece.italic);
      }
      xml_ += "</w:p>";
    });
  }

  // The finished document.xml; the body cannot be used afterwards.
  std::string document() {
    xml_ += "</w:body></w:document>";
    return std::move(xml_);
  }

 private:
  void begin(bool centred) {
    xml_ += "<w:p>";
    if (centred) xml_ += "<w:pPr><w:jc w:val=\"center\"/></w:pPr>";
  }

  // One run; size in half-points (0: none). Line feeds inside the text are line breaks.
  void add_run(std::string_view text, int half_points, bool bold, bool italic) {
    xml_ += "<w:r>";
    if (bold || italic || half_points > 0) {
      xml_ += "<w:rPr>";
      if (bold) xml_ += "<w:b/><w:bCs/>";
      if (italic) xml_ += "<w:i/><w:iCs/>";
      if (half_points > 0) {
        std::string n = std::to_string(half_points);
        xml_ += "<w:sz w:val=\"" + n + "\"/><w:szCs w:val=\"" + n + "\"/>";
      }
      xml_ += "</w:rPr>";
    }
    std::size_t pos = 0;
    while (true) {
      std::size_t nl = text.find('\n', pos);
      std::string_view piece = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
      xml_ += "<w:t xml:space=\"preserve\">";
      detail::xml_escape_into(piece, xml_);
      xml_ += "</w:t>";
      if (nl == std::string_view::npos) break;
      xml_ += "<w:br/>";
      pos = nl + 1;
    }
    xml_ += "</w:r>";
  }

  std::string xml_ =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<w:body>";
};

AppResult<void> package(const std::filesystem::path& path, Body& body) {
  detail::ZipBuilder zip;
  if (!zip.error().empty()) return std::unexpected(AppError::docx(zip.error()));
  if (!zip.add("[Content_Types].xml", std::string(kContentTypes)) ||
      !zip.add("_rels/.rels", std::string(kRels)) || !zip.add("word/document.xml", body.document()))
    return std::unexpected(AppError::docx(zip.error()));
  auto bytes = zip.finish();
  if (!bytes) return std::unexpected(AppError::docx(bytes.error()));
  return detail::write_output_file(path, *bytes);
}

}  // namespace

AppResult<void> build_export_docx(const std::filesystem::path& path, std::string_view title,
                                  const std::vector<ExportChapter>& chapters) {
  Body body;
  body.run(title, true, 40, true);
  body.empty();
  for (const auto& ch : chapters) {
    body.run(ch.title, false, Body::kHeadingHalfPoints, true);
    body.empty();
    body.blocks(ch.text);
    body.empty();
  }
  return package(path, body);
}

AppResult<void> build_docx(const std::filesystem::path& path, std::string_view title,
                           std::string_view author, const std::vector<ExportChapter>& chapters) {
  Body body;
  body.run(title, true, 44, true);
  std::string_view a = unicode::trim(author);
  if (!a.empty()) body.run("by " + std::string(a), true, 28, false);
  body.empty();
  body.empty();
  for (const auto& ch : chapters) {
    body.run(ch.title, false, Body::kHeadingHalfPoints, true);
    body.empty();
    body.blocks(ch.text);
    body.empty();
    body.empty();
  }
  return package(path, body);
}

}  // namespace tamsel::exporter
