// Pieces the writers of this module share: the output file write, the in-memory ZIP
// archive and the XML text helpers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "core/fs.h"

namespace tamsel::exporter::detail {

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
AppResult<OutputFile> open_output_file(const std::filesystem::path& path);

// Writes `bytes` as the whole output file `path` (open_output_file, then commit).
AppResult<void> write_output_file(const std::filesystem::path& path, std::string_view bytes);

// A ZIP archive built in memory, its entries in the order they were added.
class ZipBuilder {
 public:
  ZipBuilder();
  ~ZipBuilder();
  ZipBuilder(const ZipBuilder&) = delete;
  ZipBuilder& operator=(const ZipBuilder&) = delete;

  // Adds one entry; `stored` keeps it uncompressed. The data is copied.
  bool add(std::string_view name, std::string data, bool stored = false);
  // Closes the archive and gives its bytes; the builder cannot be used afterwards.
  std::expected<std::string, std::string> finish();
  // The library's last message, for a failed add.
  const std::string& error() const { return error_; }

 private:
  struct State;
  std::unique_ptr<State> s_;
  std::string error_;
};

// Every CR LF pair made one LF (a lone CR stays).
std::string crlf_to_lf(std::string_view text);

// Calls `fn` with each block of the text: the pieces between occurrences of two line
// feeds, trimmed of white space, empty ones skipped.
template <class F>
void for_each_block(std::string_view text, F&& fn) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t cut = text.find("\n\n", pos);
    std::string_view piece =
        text.substr(pos, cut == std::string_view::npos ? std::string_view::npos : cut - pos);
    pos = cut == std::string_view::npos ? text.size() + 1 : cut + 2;
    std::string_view block = trim_block(piece);
    if (!block.empty()) fn(block);
  }
}

// `text` without the characters XML 1.0 cannot hold (C0 controls other than TAB, LF and
// CR, U+FFFE, U+FFFF); returned unchanged when it holds none.
std::string xml_clean(std::string_view text);

// xml_clean, then "&", "<", ">" and '"' escaped (for element text and attribute values).
std::string xml_escape(std::string_view text);
// The same, appended to `out`.
void xml_escape_into(std::string_view text, std::string& out);

}  // namespace tamsel::exporter::detail

namespace tamsel::exporter::pdf {

// One embedded TrueType face: FreeType's cmap and advances, and the glyphs a document
// has drawn with it (for the widths and the ToUnicode map).
class Face {
 public:
  // Parses the face from bytes that outlive it; nothing on failure.
  static std::unique_ptr<Face> parse(const unsigned char* data, std::size_t size,
                                     std::string base_name);
  ~Face();
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;

  // The glyph of a character (0 when the face has none).
  uint32_t glyph(char32_t cp);
  // Advance of a glyph in thousandths of the font size.
  float advance(uint32_t gid) const { return gid < advances_.size() ? advances_[gid] : 0.f; }
  // Width of a UTF-8 text in points at `size` (advances summed, no kerning).
  float width_pt(std::string_view text, float size);
  // The text as Identity-H glyph codes (hexadecimal, 4 digits per glyph), marking each
  // glyph used.
  void encode(std::string_view text, std::string& out);

  const std::string& base_name() const { return base_name_; }
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

  struct Info {
    int ascent, descent, cap_height, bbox[4];
    bool bold;
  };
  Info info() const;
  // Used glyphs in ascending order, with the character each first stood for.
  std::vector<std::pair<uint32_t, char32_t>> used() const;

 private:
  Face() = default;
  void* library_ = nullptr;  // FT_Library
  void* face_ = nullptr;     // FT_Face
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  std::string base_name_;
  float units_ = 1000;
  std::vector<float> advances_;
  std::vector<int32_t> bmp_;  // cached glyph of each BMP character, -1 until looked up
  std::vector<char32_t> unicode_of_;  // per glyph: first character drawn with it, 0 if unused
};

// A page: its size in points and its content stream (uncompressed).
struct Page {
  float width_pt, height_pt;
  std::string content;
};

// The whole document as PDF bytes: catalog, pages, the two Type0 fonts (regular as /F1,
// bold as /F2) with their CID fonts, descriptors, embedded files and ToUnicode maps, and
// an information dictionary holding the title.
std::string serialize(std::string_view title, const std::vector<Page>& pages, Face& regular,
                      Face& bold);

}  // namespace tamsel::exporter::pdf
