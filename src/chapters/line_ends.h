// Line ends of chapter files: the page edits with LF only, and a save writes the text back
// with the line ends the file had when it was read (CRLF or a lone CR as older editors on
// other systems write them).
#pragma once

#include <string>
#include <string_view>

namespace tamsel::chapters {

enum class LineEnd { Lf, CrLf, Cr };

// The form of the text's first line end; LF for a text without one.
LineEnd detect_line_end(std::string_view text);
// Every CRLF and lone CR becomes LF.
std::string to_lf(std::string text);
// The LF text with each LF written in `form`.
std::string with_line_end(std::string text, LineEnd form);

}  // namespace tamsel::chapters
