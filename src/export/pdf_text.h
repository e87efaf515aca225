// Setting a PDF's paragraphs: shaping, line breaking and bidirectional order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "export/pdf_faces.h"

namespace tamsel::exporter::pdf {

// A paragraph to set: UTF-16 text and the style of each code unit.
struct Para {
  std::u16string text;
  std::vector<unsigned char> style;
  // Appends UTF-8 text in a style: white space runs become one space (none at the start
  // or end of the paragraph), control characters are dropped.
  void add(std::string_view utf8, unsigned char style_bits);
  // Appends a line of code as written: every space kept, tabs made spaces to the next
  // multiple of four columns, control characters dropped.
  void add_verbatim(std::string_view utf8, unsigned char style_bits);
  bool pending_space = false;
  unsigned char pending_style = 0;
};

// A glyph placed on a line; positions in thousandths of the font size from the line start.
struct PlacedGlyph {
  uint16_t face;
  uint16_t gid;
  bool italic;
  float x, dx, dy;
  // The glyphs of one word holding a cluster whose ToUnicode entries cannot give its text
  // back (several glyphs, reordered or joined, or a glyph first drawn for another text)
  // share an index into Line::actual, so that the word is one span of the text layer; -1
  // for the others.
  int32_t actual = -1;
  uint32_t cluster = 0;  // the start of its cluster in the paragraph's text
  bool rtl = false;      // set right to left
};

// A set line: glyphs in visual order (left to right), its width and its logical range
// of the paragraph's text, and the texts of its words that are drawn with their own.
struct Line {
  std::vector<PlacedGlyph> glyphs;
  float width = 0;
  std::size_t start = 0, end = 0;
  std::vector<std::u16string> actual;
};

// Shapes paragraphs with HarfBuzz and breaks them into lines where UAX #14 allows (ICU),
// each line in visual order by the Unicode bidirectional algorithm (ICU).
class Typesetter {
 public:
  // `language`: the book's language tag, given to the shaper (blank: none).
  explicit Typesetter(FaceSet& faces, std::string_view language = {});
  ~Typesetter();
  Typesetter(const Typesetter&) = delete;
  Typesetter& operator=(const Typesetter&) = delete;

  // The lines of a paragraph no wider than `limit` (thousandths of the font size); a
  // piece with no break opportunity that is wider stays alone on its line. `rtl` tells
  // whether the paragraph's base direction is right to left. Glyphs drawn are recorded
  // in their faces only when `draw` is set.
  std::vector<Line> set(const Para& para, float limit, bool draw, bool* rtl = nullptr);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace tamsel::exporter::pdf
