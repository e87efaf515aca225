// Pieces the writers of this module share: the output file write, the in-memory ZIP
// archive and the XML text helpers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <list>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "core/fs.h"
#include "export/export.h"

namespace tamsel::exporter {
// The DejaVu faces embedded at build time: serif regular, bold, italic and bold italic,
// and sans mono for code.
namespace fonts {
extern const unsigned char kDejaVuSerif[];
extern const std::size_t kDejaVuSerif_size;
extern const unsigned char kDejaVuSerifBold[];
extern const std::size_t kDejaVuSerifBold_size;
extern const unsigned char kDejaVuSerifItalic[];
extern const std::size_t kDejaVuSerifItalic_size;
extern const unsigned char kDejaVuSerifBoldItalic[];
extern const std::size_t kDejaVuSerifBoldItalic_size;
extern const unsigned char kDejaVuSansMono[];
extern const std::size_t kDejaVuSansMono_size;
}  // namespace fonts
}  // namespace tamsel::exporter

namespace tamsel::exporter::detail {

// The progress of the export running on this thread (see ExportProgress): the commands
// open a scope around their work, the writers report each entry written through it.
class ProgressScope {
 public:
  explicit ProgressScope(const std::function<void(std::size_t, std::size_t)>& fn);
  ~ProgressScope();
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;
};
// Entries done of the total, for the scope open on this thread (nothing without one).
void report_progress(std::size_t done, std::size_t total);

// Hands the free memory of the heap back to the system as it goes out of scope (after
// everything declared after it): an export frees tens of megabytes of buffers at its end,
// and the allocator would otherwise keep them (all of the free pages below the top of the
// heap, and up to 32 MiB at it, as src/core/allocator.cpp sets it up).
class MemoryGivenBack {
 public:
  MemoryGivenBack() = default;
  ~MemoryGivenBack();
  MemoryGivenBack(const MemoryGivenBack&) = delete;
  MemoryGivenBack& operator=(const MemoryGivenBack&) = delete;
};

// White space trimmed from both ends (the Unicode White_Space property).
std::string_view trim_block(std::string_view text);

// An export file being written: the bytes go to a new temporary sibling (fs::AtomicFile)
// that commit() renames over the output name, so the previous export stays whole until the
// new one is complete; dropped without commit(), the temporary file is removed.
class OutputFile {
 public:
  explicit OutputFile(fs::AtomicFile file) : file_(std::move(file)) {}
  AppResult<void> write(std::string_view bytes);
  AppResult<void> commit();

 private:
  fs::AtomicFile file_;
  bool started_ = false;
};

// Opens the output `path`. A symbolic link at the name fails with Io "Too many levels of
// symbolic links", a folder with Io "Is a directory"; nothing is written then. Leftover
// temporary files of killed exports in the folder are removed first.
AppResult<OutputFile> open_output_file(const OutputTarget& target);

// Writes `bytes` as the whole output file `path` (open_output_file, then commit).
AppResult<void> write_output_file(const OutputTarget& target, std::string_view bytes);

// A ZIP archive written entry by entry as it is built, through `sink` (the export's
// output file, or a string): each entry's bytes go out as it is added, and only the
// central directory's records are kept until finish(). Entries are deflated (or stored),
// carry one fixed time, and name their file in UTF-8.
class ZipBuilder {
 public:
  using Sink = std::function<AppResult<void>(std::string_view)>;
  explicit ZipBuilder(Sink sink);
  ~ZipBuilder();
  ZipBuilder(const ZipBuilder&) = delete;
  ZipBuilder& operator=(const ZipBuilder&) = delete;

  // Adds one entry whole; `stored` keeps it uncompressed.
  AppResult<void> add(std::string_view name, std::string_view data, bool stored = false);
  // One deflated entry written in pieces (its sizes follow its data): begin, any number of
  // writes, end. No other entry may be added meanwhile.
  AppResult<void> begin_entry(std::string_view name);
  AppResult<void> write_entry(std::string_view data);
  AppResult<void> end_entry();
  // Writes the central directory: the archive is complete.
  AppResult<void> finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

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

// `text` without the characters XML 1.0 cannot hold (C0 controls other than TAB, LF and
// CR, U+FFFE, U+FFFF); returned unchanged when it holds none.
std::string xml_clean(std::string_view text);

// xml_clean, then "&", "<", ">" and '"' escaped (for element text and attribute values).
std::string xml_escape(std::string_view text);
// The same, appended to `out`.
void xml_escape_into(std::string_view text, std::string& out);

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

struct hb_font_t;

namespace tamsel::exporter::pdf {

// One font face of a document: FreeType's cmap and metrics, a HarfBuzz font for shaping,
// and the glyphs the document has drawn with it (for the widths, the ToUnicode map and
// the subset embedded).
class Face {
 public:
  // One of the built-in faces, from bytes that outlive it. Nothing on failure.
  static std::unique_ptr<Face> parse(const unsigned char* data, std::size_t size,
                                     std::string base_name);
  // Face `index` of a font file (TrueType or OpenType, a collection too); embedded as a
  // subset of the glyphs drawn. Nothing when it cannot be read.
  static std::unique_ptr<Face> open(const std::string& path, int index);
  ~Face();
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;

  // The glyph of a character (0 when the face has none).
  uint32_t glyph(char32_t cp);
  // Advance of a glyph in thousandths of the font size, as its metrics give it.
  float advance(uint32_t gid) const { return gid < advances_.size() ? advances_[gid] : 0.f; }
  hb_font_t* hb_font() const { return hb_font_; }
  // Font units per thousandth of the font size is 1000 / units_per_em().
  float units_per_em() const { return units_; }

  // Records that the document draws `gid` for `text` (the first text a glyph stands for
  // is the one its ToUnicode entry gives back); an empty text only marks the glyph used.
  // False when the glyph's ToUnicode entry gives back another text than `text` (the
  // drawing then carries its own text).
  bool use(uint32_t gid, std::u16string_view text);

  const std::string& base_name() const { return base_name_; }
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  // True when its outlines are CFF (an OpenType font program), false for TrueType glyphs.
  bool cff() const { return cff_; }
  // The font program to embed: the subset of the glyphs used.
  std::string program() const;

  struct Info {
    int ascent, descent, cap_height, bbox[4];
    bool bold;
    int italic_angle;  // degrees, counter-clockwise from the vertical (negative leans right)
  };
  Info info() const;
  // Used glyphs in ascending order, with the text each stands for (empty: none recorded).
  std::vector<std::pair<uint32_t, std::u16string>> used() const;
  // Used glyphs in the order first drawn, with their texts as used() gives them.
  std::vector<std::pair<uint32_t, std::u16string>> used_in_order() const;
  // Whether use(gid, text) would find the glyph standing for `text` (or for nothing yet).
  bool agrees(uint32_t gid, std::u16string_view text) const;
  // Forgets every glyph drawn and every text known, as if none had been.
  void forget_uses();
  // The glyphs' texts known (glyph, text), in the order first known.
  const std::vector<std::pair<uint32_t, std::u16string>>& texts() const { return texts_; }
  // Takes `text` as the one a glyph gives back, as if drawn for it before, without marking
  // the glyph drawn; a glyph with a text already keeps it.
  void know_text(uint32_t gid, std::u16string_view text);

 private:
  Face() = default;
  bool init(const unsigned char* data, std::size_t size, int index, std::string base_name);
  void* library_ = nullptr;  // FT_Library
  void* face_ = nullptr;     // FT_Face
  hb_font_t* hb_font_ = nullptr;
  void* blob_ = nullptr;  // hb_blob_t of a font file
  int index_ = 0;
  bool cff_ = false;
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  std::string base_name_;
  float units_ = 1000;
  std::vector<float> advances_;
  std::vector<int32_t> bmp_;  // cached glyph of each BMP character, -1 until looked up
  std::vector<bool> used_;
  std::vector<uint32_t> order_;  // the glyphs used, in first-use order
  std::vector<std::pair<uint32_t, std::u16string>> texts_;  // glyph, text; in first-use order
  std::vector<int32_t> text_of_;  // per glyph: index into texts_, -1 when none
};

// Where a face for a character the built-in faces lack is found: a font file and the
// face's index in it.
struct FaceFile {
  std::string path;
  int index = 0;
  bool operator==(const FaceFile&) const = default;
};

// The language fontconfig knows a book's language tag by ("zh-cn", "zh-tw", "ja", ...);
// empty for a blank tag.
std::string fontconfig_language(std::string_view tag);
// Characters drawn with no glyph of their own (joiners, variation selectors, tags).
bool is_default_ignorable(char32_t cp);

// The system face fontconfig offers for `cp` in the regular or bold weight: an upright
// outline face (TrueType or CFF, not a colour or variable font) that maps the character,
// Noto families first, the faces of `language` (a fontconfig_language) first among equals.
// Looked up once per character, weight and language for the whole process.
std::optional<FaceFile> fallback_face(char32_t cp, bool bold, const std::string& language = {});
// The same for a face that maps every one of the characters.
std::optional<FaceFile> fallback_face_for_all(std::u32string_view cps, bool bold,
                                              const std::string& language = {});

// A paragraph's style bits, per code unit.
enum : unsigned char { kStyleBold = 1, kStyleItalic = 2, kStyleCode = 4 };

// The faces of one document: the built-in faces first (regular, bold, italic, bold italic,
// mono), then the system faces added as characters need them.
class FaceSet {
 public:
  static constexpr int kRegular = 0, kBold = 1, kItalic = 2, kBoldItalic = 3, kMono = 4, kBuiltIn = 5;
  // `language`: the book's language tag, which chooses among system faces. The italic,
  // bold italic and mono faces are the embedded ones.
  FaceSet(std::unique_ptr<Face> regular, std::unique_ptr<Face> bold, std::string_view language = {});
  // A face of the set; a built-in face that could not be read stands in as the regular one.
  Face& operator[](std::size_t i) { return faces_[i] ? *faces_[i] : *faces_[0]; }
  std::size_t size() const { return faces_.size(); }
  // The built-in face of a style (code is drawn in mono, whatever its weight).
  static int own_face(unsigned char style);
  // Whether text of `style` drawn by `face` is slanted by the drawing: an italic style
  // drawn by an upright face (one of the scripts the italic faces lack).
  static bool slanted(unsigned char style, int face) {
    return (style & kStyleItalic) && !(style & kStyleCode) && face != kItalic && face != kBoldItalic;
  }
  // The face that draws `cp` in the style: the style's built-in face when it maps the
  // character, then the upright one of its weight and the other built-in ones, else a
  // system face of its weight; -1 when no face has it.
  int face_for(char32_t cp, unsigned char style);
  // The face that draws a whole grapheme cluster: the base character's face when it has
  // every character of the cluster (joiners and variation selectors aside), else the first
  // face that has them all; the base's face when none has.
  int face_for_cluster(std::u32string_view cps, unsigned char style);
  // Every face, in order (/F1, /F2, ...); a built-in face that could not be read is none.
  std::vector<Face*> all();
  // The characters drawn as the replacement mark, the face of their cluster lacking them
  // (no face had the whole cluster): each once, in the order first drawn, at most
  // kMaxMissing of them.
  static constexpr std::size_t kMaxMissing = 100;
  void note_missing(char32_t cp);
  const std::vector<char32_t>& missing() const { return missing_; }
  void forget_missing() { missing_.clear(); }

  // The font files of the system faces, in the order added (faces kBuiltIn, kBuiltIn + 1, ...).
  const std::vector<FaceFile>& files() const { return files_; }
  // Whether two sets' system faces stand at the same places: one list begins with the other.
  static bool agree(const std::vector<FaceFile>& a, const std::vector<FaceFile>& b);
  // Takes the system faces of `files` beyond its own, in their order, so that each face
  // has the place it has there. False, with nothing added, when the two lists disagree
  // (see agree) or one of the files cannot be opened.
  bool follow(const std::vector<FaceFile>& files);

 private:
  // The face of a font file, opened and added when new; -1 when it lacks `cp`.
  int add_face(const FaceFile& file, char32_t cp);
  bool maps(int face, char32_t cp) { return face >= 0 && faces_[static_cast<std::size_t>(face)] && faces_[static_cast<std::size_t>(face)]->glyph(cp) != 0; }
  // The built-in faces tried for a style, in order.
  static std::vector<int> built_in_order(unsigned char style);
  std::vector<std::unique_ptr<Face>> faces_;
  std::vector<FaceFile> files_;  // of faces_[kBuiltIn...]
  std::vector<std::pair<uint64_t, int>> cache_;  // (cp << 3 | style) -> face, sorted
  std::map<std::u32string, int> clusters_;       // characters + style -> face
  std::string language_;                         // as fontconfig names it
  std::vector<char32_t> missing_;
};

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
