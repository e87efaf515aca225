// The PDF document a writer fills page by page, and the threads that set and compress it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "export/output_file.h"
#include "export/pdf_faces.h"

namespace tamsel::exporter::pdf {

// Four hexadecimal digits of `v` (glyph codes, UTF-16 units), capitals.
inline void append_hex4(std::string& out, uint32_t v) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += kHex[(v >> 12) & 15];
  out += kHex[(v >> 8) & 15];
  out += kHex[(v >> 4) & 15];
  out += kHex[v & 15];
}

// A page: its size in points and its content stream (uncompressed).
struct Page {
  float width_pt, height_pt;
  std::string content;
};

// An entry of the document's outline: a part or chapter heading and the page (from 0)
// it begins on.
struct OutlineEntry {
  std::string title;
  std::size_t page;
  bool part;
};

// How many worker threads compress the page streams of the documents written after the
// call: 0 compresses them on the thread that sets the pages; none (the default) lets the
// writer choose (one fewer than the processors the program may run on, at most three).
// The file is the same, byte for byte, whatever the number.
void set_compress_threads(std::optional<unsigned> threads);

// How many worker threads set the chapters of the PDFs exported after the call: 0 sets
// them on the exporting thread; none (the default) lets the exporter choose from the
// processors the program may run on. The file is the same, byte for byte, whatever the
// number.
void set_layout_threads(std::optional<unsigned> threads);

// The chapters set on a worker thread that were set again on the exporting thread (their
// drawing would have differed in the document), counted over the process's exports.
std::size_t chapters_set_again();

// A PDF document written to its file as it is set: catalog, pages, one Type0 font per face
// (/F1, /F2, ... in the set's order) with its CID font, descriptor, embedded subset and
// ToUnicode map, an information dictionary holding the title and the author (when not
// blank), and the outline (bookmarks) of parts and chapters. Each page given is written
// once those before it are, its content compressed on a worker thread meanwhile; the rest
// follows the last page. Dropped before finish() succeeds, the file is not put in place
// and its temporary file goes.
class DocumentWriter {
 public:
  explicit DocumentWriter(detail::OutputFile file);
  ~DocumentWriter();
  DocumentWriter(const DocumentWriter&) = delete;
  DocumentWriter& operator=(const DocumentWriter&) = delete;

  // Adds the next page. After a failed write the pages are no longer written (error()
  // tells), only counted.
  void add_page(Page page);
  // The pages added so far.
  std::size_t pages() const;
  // The first write that failed, if any.
  const std::optional<AppError>& error() const;
  // Writes the fonts (each face's glyphs drawn), the page tree, the information, the
  // outline (each entry's page an index of the pages added) and the cross-reference table,
  // then puts the file in place of the output name.
  AppResult<void> finish(std::string_view title, std::string_view author, const std::vector<Face*>& faces,
                         const std::vector<OutlineEntry>& outline);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace tamsel::exporter::pdf
