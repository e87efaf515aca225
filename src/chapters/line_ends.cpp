/*
 * Finds which line end a text uses, brings text to LF, and puts LF text back into the found form.
 * with_line_end expects the output of to_lf: given "a\r\n" with CrLf it would write "a\r\r\n".
 */
#include "chapters/line_ends.h"

namespace tamsel::chapters {

LineEnd detect_line_end(std::string_view text) {
  const auto at = text.find_first_of("\r\n");
  if (at == std::string_view::npos || text[at] == '\n') return LineEnd::Lf;
  return at + 1 < text.size() && text[at + 1] == '\n' ? LineEnd::CrLf : LineEnd::Cr;
}

std::string to_lf(std::string text) {
  if (text.find('\r') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    // Skipping the LF of a pair makes "\r\n" one line break, while "\r\r" still gives two.
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

std::string with_line_end(std::string text, LineEnd form) {
  if (form == LineEnd::Lf) return text;
  if (form == LineEnd::Cr) {
    for (char& c : text)
      if (c == '\n') c = '\r';
    return text;
  }
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace tamsel::chapters
