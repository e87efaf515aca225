// A chapter's Markdown as every writer reads it: its blocks (blocks.cpp) and the
// emphasis and headings inside a block (inline.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::exporter::detail {

// White space trimmed from both ends (the Unicode White_Space property).
std::string_view trim_block(std::string_view text);

// Every CR LF pair made one LF (a lone CR stays).
std::string crlf_to_lf(std::string_view text);

// True for a block that is a scene-break mark: three "*" or three "#" with any white
// space between them, or three or more "-", and nothing else.
bool is_scene_break_block(std::string_view block);

// Calls `fn` with each block of the text: the pieces between occurrences of two line
// feeds, trimmed of white space, empty ones skipped. A scene-break line inside a piece
// ("Line a", "* * *", "Line b") is a block of its own, as are the lines before and after it.
template <class F>
void for_each_block(std::string_view text, F&& fn) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t cut = text.find("\n\n", pos);
    std::string_view piece =
        text.substr(pos, cut == std::string_view::npos ? std::string_view::npos : cut - pos);
    pos = cut == std::string_view::npos ? text.size() + 1 : cut + 2;
    std::string_view block = trim_block(piece);
    if (block.empty()) continue;
    if (block.find('\n') == std::string_view::npos || is_scene_break_block(block)) {
      fn(block);
      continue;
    }
    std::size_t from = 0, lp = 0;
    while (lp <= block.size()) {
      std::size_t nl = block.find('\n', lp);
      std::size_t end = nl == std::string_view::npos ? block.size() : nl;
      std::string_view line = trim_block(block.substr(lp, end - lp));
      if (is_scene_break_block(line)) {
        if (std::string_view before = trim_block(block.substr(from, lp - from)); !before.empty())
          fn(before);
        fn(line);
        from = end;
      }
      lp = end + 1;
    }
    if (std::string_view rest = trim_block(block.substr(std::min(from, block.size()))); !rest.empty())
      fn(rest);
  }
}

// ---------------------------------------------------------------------------------------
// Markdown inside a block (the rules of the EPUB writer, shared by the DOCX and PDF ones).

// One step of a paragraph's emphasis: a stretch of the source text, a code span, or the
// start or end of a bold or italic span. Spans nest; the marks themselves are in no Text
// token.
struct InlineToken {
  enum class Kind : unsigned char { Text, BoldOn, BoldOff, ItalicOn, ItalicOff, Break, Code } kind;
  // Text: the range of the source text. Code: the range of the span's content, without
  // its backticks and the one space stripped at each end; its line feeds read as spaces.
  std::size_t start = 0, end = 0;
};

// The emphasis of one paragraph's text, its marks paired by CommonMark's delimiter rules
// ("***x***" is bold inside italic, "**x *y* z**" italic inside bold, "snake_case" no
// emphasis). A backslash before ASCII punctuation makes that character plain text (the
// backslash is in no Text token); each line feed is a Break, the blanks around it dropped.
// Code spans are read first, as CommonMark reads them: a run of backticks up to the next
// run of as many, with no emphasis or escape inside (an unmatched run is text).
// The text must hold no C0 control other than tab, line feed and carriage return
// (xml_clean's result does not).
std::vector<InlineToken> inline_emphasis(std::string_view text);

// The same as stretches of text with their style, in order; a break is a piece whose
// text is "\n" (no other piece holds a line feed: a code span's read as spaces, each a
// piece " " of its own).
struct StyledPiece {
  std::string_view text;
  bool bold, italic;
  bool code = false;
};
std::vector<StyledPiece> emphasis_pieces(std::string_view text);

// The paragraph text cleaned and escaped for XML, its emphasis as strong and em elements,
// its code spans as code elements, its breaks as br elements.
std::string emphasis_xhtml(std::string_view text);

// The text as it reads without its marks and escapes, breaks as spaces.
std::string plain_inline(std::string_view text);

// A block that begins with "#" and is not a scene break: its level (the number of "#"
// at its start, at most 6) and its text (trimmed, without further leading "#"). The text
// keeps the block's inner line feeds and any emphasis marks.
struct HeadingBlock {
  int level;
  std::string_view text;
};
std::optional<HeadingBlock> heading_block(std::string_view block);

// A heading's text as it is shown: no emphasis is read in it and its line feeds stay;
// only a backslash before ASCII punctuation goes (the character it escapes stays).
std::string heading_text(std::string_view text);

// True when the block is a heading whose text equals `title` (case and surrounding white
// space aside): a chapter that begins with its own "# Title" line.
bool heading_repeats_title(std::string_view block, std::string_view title);

// ---------------------------------------------------------------------------------------
// The block structure of a chapter (blocks.cpp), read once and set by every writer.

// One block: a leaf (paragraph, heading, scene break, code) or a container (quotation,
// list, list item) holding others.
struct MdBlock {
  enum class Kind : unsigned char { Paragraph, Heading, SceneBreak, Code, Quote, List, Item };
  Kind kind;
  // Paragraph: its inline text (its container's marks taken off each line); Heading: its
  // text as heading_block gives it; Code: its lines as written, without fences or indent.
  std::string_view text = {};
  // A leaf as written inside its container (a heading with its "#" marks).
  std::string_view raw = {};
  int level = 0;         // Heading
  bool ordered = false;  // List: numbered
  unsigned start = 1;    // List: the first item's number
  std::vector<MdBlock> children = {};  // Quote: its blocks; List: its items; Item: its blocks
};

// The blocks of a chapter's text (line feeds only: crlf_to_lf first). Block quotations,
// fenced and indented code blocks and lists (bulleted and numbered, nested) are read as
// CommonMark reads them. Each run of lines between them and blank lines is a leaf as
// for_each_block gives it: a scene-break line stands alone, a run that begins with "#" is
// a heading; a paragraph keeps its line feeds (each a break, as inline_emphasis reads it).
// A run of lines that is one scene-break mark ("*", "*", "*") is one. Quotations and lists
// nest 64 deep at most; a marker below that is text.
class MdDocument {
 public:
  explicit MdDocument(std::string_view text);
  MdDocument(const MdDocument&) = delete;
  MdDocument& operator=(const MdDocument&) = delete;
  const std::vector<MdBlock>& blocks() const { return blocks_; }
  // Whether any block is a quotation, a list or code.
  bool has_containers() const;

 private:
  std::list<std::string> store_;  // the texts of blocks whose lines are not together in the source
  std::vector<MdBlock> blocks_;
};

// A line that opens a fenced code block (three or more "`" or "~", indented less than
// four columns): its mark, its length and its indent; none for another line.
struct CodeFence {
  char mark;
  std::size_t length, indent;
};
std::optional<CodeFence> code_fence(std::string_view line);
// Whether the line closes the block `open` opened.
bool closes_code_fence(std::string_view line, const CodeFence& open);

// True when the block is a heading whose text equals `title` (heading_repeats_title).
bool repeats_title(const MdBlock& block, std::string_view title);

// The blocks as plain lines: each leaf as written, without the marks of the quotations,
// lists and code fences around it; blocks apart by a blank line, list items by a line feed.
std::string plain_lines(const std::vector<MdBlock>& blocks);

// True for a language tag whose primary language is written right to left (Arabic,
// Hebrew, Persian, Urdu, ...), case aside.
bool language_is_rtl(std::string_view tag);

// The direction of the first strong character (true: right to left); none without one.
std::optional<bool> first_strong_rtl(std::string_view text);

}  // namespace tamsel::exporter::detail
