// Reading an EPUB book into metadata and Markdown chapters, previewing it, and importing it
// as a new project folder.
//
// The book is untrusted input: the reader never expands XML entities or reads a DTD, never
// opens anything but the book file, keeps every href inside the archive, and caps what it
// reads (entry count, bytes per entry, bytes per call). HTML is walked without recursion and
// documents nested deeper than the converter accepts are skipped as unreadable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/app_error.h"
#include "core/json.h"
#include "project/registry.h"

namespace tamsel::epub_import {

// ---------------------------------------------------------------------------------------
// Limits on what one call reads from a book.
struct Limits {
  std::size_t max_entries = 10'000;
  std::size_t max_package_bytes = std::size_t{2} << 20;   // container, package, NCX, nav
  std::size_t max_document_bytes = std::size_t{32} << 20; // each chapter document
  std::size_t max_total_bytes = std::size_t{512} << 20;   // everything inflated in one call
  // Element nesting beyond this makes a document unreadable.
  std::size_t max_html_depth = 1024;
  // Memory the HTML parser may take for one document's tree; a document that needs more
  // (a flat run of millions of tiny elements) is unreadable.
  std::size_t max_html_tree_bytes = std::size_t{384} << 20;
  // Chapters one book may give.
  std::size_t max_chapters = 5'000;
};

// ---------------------------------------------------------------------------------------
// The book as read.

struct MetadataItem {
  std::string name;   // local name ("title", "creator", "language", ...)
  std::string value;  // the element's text, untrimmed
};

inline constexpr std::size_t kNoEntry = SIZE_MAX;

struct TocEntry {
  std::string label;
  std::string target;  // archive path, possibly followed by "#fragment"
  std::size_t parent = kNoEntry;  // the index of the entry it is nested in
  bool has_children = false;      // entries are nested in it: it is a part
};

// A part of the book: a navigation entry that holds others.
struct ImportedPart {
  std::string title;
  std::optional<std::size_t> parent;  // the part it stands in
  bool operator==(const ImportedPart&) const = default;
};

struct ImportedChapter {
  std::string title;
  // Markdown, ending in exactly one line feed; chapters made from one spine item named
  // several times share it. None when the reading only counted the words.
  std::shared_ptr<const std::string> body;
  uint32_t word_count = 0;
  std::size_t spine_position = 0;  // 1-based: the spine entry it was made from
  std::optional<std::size_t> part;  // the innermost part it stands in
};

// A spine document, or a part of one, that was not made a chapter.
struct LeftOut {
  std::size_t spine_position = 0;  // 1-based
  std::string file;                // archive path; "" when the spine entry names no file
  std::string title;               // its label or first heading; "" when it has neither
  // "too_short", "title_page", "no_text", "image", "fixed_layout", "unreadable" or "missing"
  std::string reason;
  uint32_t word_count = 0;
  bool operator==(const LeftOut&) const = default;
};

// What the import does not carry over beyond the chapters' text.
struct BookNotes {
  uint32_t images = 0;            // pictures left out (their alternative text stays)
  uint32_t images_with_text = 0;  // of which had an alternative text
  uint32_t footnote_refs = 0;     // footnote references, kept as plain markers
  bool vertical_writing = false;  // the style sheets set vertical lines
  std::string page_direction;     // the spine's page-progression-direction, "" for none
  bool operator==(const BookNotes&) const = default;
};

struct ImportedBook {
  std::string title;
  std::string author;  // every creator, joined with ", "
  std::string language;
  std::string description;
  std::vector<ImportedChapter> chapters;
  // Every part that holds a chapter, an outer part before the parts in it.
  std::vector<ImportedPart> parts;
  std::vector<LeftOut> left_out;
  BookNotes notes;
};

// The value of the first item, in document order, whose name equals `name` exactly.
std::optional<std::string> epub_metadata_value(const std::vector<MetadataItem>& items,
                                               std::string_view name);

// The text before the first "#", or all of it.
std::string_view strip_fragment(std::string_view target);

// Whether a reading keeps each chapter's body or only its word count (as the preview needs).
enum class ChapterBodies { Keep, CountOnly };

// Reads and converts the book at `path`, one spine item after another; a document is cut
// into one chapter per table-of-contents entry naming a fragment of it. An entry that
// holds others is a part: its own text beyond its title, if any, is the part's first
// chapter (the flat form this program's EPUB writer makes, a "Part: {title}" page holding
// only its heading, opens a part too). A piece of a document that the book marks as its
// cover or title page, or that neither an entry names nor begins with a heading, needs 20
// words; one titled as the book is left out when it holds, beside its heading, no words
// but the title's, the author's and at most 5 others; any other needs one word. What is
// left out is listed with its reason. A spine item named again is
// converted once; every naming counts against the cap on unpacked bytes. Every
// failure is InvalidArgument: "EPUB file does not exist: {path}", "not a regular file:
// {path}", "not a valid EPUB: {reason}", "EPUB has more than {max_chapters} chapters",
// "EPUB contained no readable chapters" (followed by ": " and what was left out, when
// anything was).
AppResult<ImportedBook> parse_epub(const std::string& path, const Limits& limits = {},
                                   ChapterBodies bodies = ChapterBodies::Keep);

// ---------------------------------------------------------------------------------------
// Pieces of the reading, public for their tests.

// Whether a white-space separated list (an attribute's value) holds `token`.
bool has_token(std::string_view list, std::string_view token);

// An href resolved against the folder of the file holding it ("" for the archive root):
// fragment cut off, percent-decoded, "." and ".." resolved. Nothing when it climbs above
// the archive root. A leading "/" starts at the archive root; the result is only ever
// looked up inside the archive.
std::optional<std::string> resolve_href(std::string_view base_folder, std::string_view href);

// The number of entries the end-of-central-directory record of the ZIP file declares (the
// largest among the records found, ZIP64 included); nothing when no record is found.
std::optional<uint64_t> declared_entry_count(const std::string& path);

// HTML to Markdown: ATX headings, paragraphs separated by blank lines, a line feed within
// the paragraph for <br> (two in a row end it), "* * *" for <hr>, "*" and "**" for
// emphasis, a code span for inline code and a fence longer than any backtick run for
// <pre>; a literal "\\", "*", "_" or "`", each bracket of a "[[", and a line start that
// would read as a mark, as a CommonMark backslash escape. Ruby readings are left out, an image's alternative
// text and a footnote's marker stay as text apart from the words around them. Nothing
// when the document is nested deeper than `max_depth` or its parsed tree would take more
// than `max_tree_bytes`.
std::optional<std::string> html_to_markdown(std::string_view html, std::size_t max_depth = 1024,
                                            std::size_t max_tree_bytes = std::size_t{384} << 20);

// What converting a document found beside its text: pictures (and how many had an
// alternative text, which stays as text), footnote references (their markers stay).
struct ConversionNotes {
  uint32_t images = 0;
  uint32_t images_with_text = 0;
  uint32_t footnote_refs = 0;
};

inline constexpr std::size_t kNoTarget = SIZE_MAX;

// One part of a document cut at fragment targets: the index of the target it starts at
// among those asked for (kNoTarget for the part before the first), and its Markdown.
struct MarkdownPiece {
  std::size_t target = kNoTarget;
  std::string markdown;
};

struct ConvertedDocument {
  std::vector<MarkdownPiece> pieces;  // in document order; never empty
  ConversionNotes notes;
};

// What the book's style gives an element: italic or bold text, or a floated box.
struct StyleEffect {
  bool italic = false;
  bool bold = false;
  bool floated = false;
};

// The rules of a book's style sheets that give an effect, by simple selector ("em",
// ".cls" or "span.cls"; other selectors are passed over).
struct StyleRules {
  std::unordered_map<std::string, StyleEffect> rules;
  const StyleRules* base = nullptr;  // rules that apply as well (the book's, under a document's own)
  void add_css(std::string_view css);
  // The effect of the rules on an element of that name and class attribute.
  StyleEffect effect_of(std::string_view element, std::string_view class_list) const;
};

// The effect of a declaration list (a style attribute's value).
StyleEffect declarations_effect(std::string_view declarations);

// html_to_markdown, cut into pieces at the elements whose id (or a link's name) is one of
// `cut_ids`; an id that no element has cuts nothing. Emphasis the element's own style or
// the rules give is kept as emphasis marks; a floated element or one classed as a line
// number that holds only a number stands apart from the words around it.
std::optional<ConvertedDocument> convert_html(std::string_view html, const std::vector<std::string>& cut_ids,
                                              std::size_t max_depth = 1024,
                                              std::size_t max_tree_bytes = std::size_t{384} << 20,
                                              const StyleRules* styles = nullptr);

// The deepest element nesting of `html` as a linear scan counts it: void, self-closed and
// optional-end elements do not count, nor does the content of script and style. The scan
// stops once the depth passes `stop_above`.
std::size_t html_nesting_depth(std::string_view html, std::size_t stop_above = SIZE_MAX);

// The document's first h1-h3 heading text with tags removed and trimmed; nothing when
// there is none or it is empty. Character references are left as they stand.
std::optional<std::string> first_heading_title(std::string_view html);

// The removals made before conversion: every "script", "style", "nav" and "head" element
// with its content, matched as the pattern "(?is)<{name}[^>]*>.*?</{name}>" matches.
std::string remove_elements(std::string_view html);
// Every HTML comment, also one written with a backslash before "<".
std::string remove_comments(std::string_view text);
// Every tag left in converted text, also one written with backslashes before "<" or ">"
// (the converter uses these two on the markup a parser keeps as raw text, as in an XHTML
// "<textarea/>", and on nothing else).
std::string remove_tags(std::string_view text);

// Steps after conversion: lone-backslash lines emptied, a first heading equal to the title
// dropped, scene breaks (also with their marks escaped; a paragraph of only "⁂" or "#") as
// "***", blank runs of at most two, no trailing blank lines, one final line feed.
std::string clean_markdown(std::string_view markdown, std::string_view title);
// The same in its two halves: the steps that do not depend on the title, then the rest.
// Text that looks like a tag or a comment is the book's own text (the converter leaves no
// markup) and stays.
std::string prepare_markdown(std::string_view markdown);
std::string finish_markdown(std::string_view prepared, std::string_view title);

// The headings of a chapter body (outside code blocks, in quotes and list items too)
// shifted so that none stands above level 2, below the chapter's own title, and none
// skips a level below the heading it follows.
std::string shift_headings(std::string_view body);

// Whether a piece titled as the book is its title page: beside its heading, `body` holds
// no words but those of the book's title and author and at most 5 others.
bool is_title_page(std::string_view body, std::string_view title, std::string_view author);

// The whole conversion of one document under its title; nothing when it is unreadable.
std::optional<std::string> document_to_markdown(std::string_view html, std::string_view title,
                                                std::size_t max_depth = 1024,
                                                std::size_t max_tree_bytes = std::size_t{384} << 20);

// The words of a text as the editor counts them (core/words.h).
uint32_t count_words(std::string_view text);

// ---------------------------------------------------------------------------------------
// The commands.

struct ImportEpubArgs {
  std::string epub_path;
  std::string parent_dir;
  std::optional<std::string> title_override;
  std::optional<std::string> author_override;
  std::optional<std::vector<uint64_t>> excluded_indices;
};

// File-name slug of a text: ASCII letters lowered and digits kept, each run of anything
// else after a kept character one "-", no leading or trailing "-", at most 200
// characters; "chapter" when nothing is left.
std::string import_slug(std::string_view text);

// The preview reply: title, author, language, description, the chapters with their word
// counts, the spine documents (or parts) left out with their reasons, and what the import
// does not carry over (pictures, footnote links, vertical writing, page direction).
AppResult<json::Value> preview_epub(const std::string& path);

// A folder chosen to hold the imported project: an absolute path of an existing folder
// (not a file, device or FIFO) that the user may write in, not inside a project folder.
AppResult<void> check_import_location(const std::string& parent_dir);

// Creates and registers a project folder from the book; replies its registry entry, and
// gives what was left out to `left_out` when asked.
AppResult<project::ProjectEntry> import_epub_project(const project::ConfigDirFn& config_dir,
                                                     const ImportEpubArgs& args,
                                                     std::vector<LeftOut>* left_out = nullptr);

// The command's reply: the registry entry with "left_out" added after its fields.
AppResult<json::Value> import_epub_reply(const project::ConfigDirFn& config_dir, const ImportEpubArgs& args);

}  // namespace tamsel::epub_import

// The argument record: an object, or an array of two to five values in field order.
template <>
struct tamsel::json::Record<tamsel::epub_import::ImportEpubArgs> {
  using T = epub_import::ImportEpubArgs;
  static constexpr std::string_view name = "ImportEpubArgs";
  static constexpr auto fields = std::tuple{
      required("epub_path", &T::epub_path),
      required("parent_dir", &T::parent_dir),
      field("title_override", &T::title_override),
      field("author_override", &T::author_override),
      field("excluded_indices", &T::excluded_indices),
  };
};

template <>
struct tamsel::json::Codec<tamsel::epub_import::ImportEpubArgs> {
  using T = epub_import::ImportEpubArgs;
  static Result<T> decode(Decoder& d);
  static Value encode(const T& v) { return RecordCodec<T>::encode(v); }
};
