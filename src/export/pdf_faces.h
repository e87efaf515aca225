// The faces of a PDF: the built-in faces embedded at build time, one face of a document
// (FreeType and HarfBuzz), the system faces found for the characters the built-in ones lack,
// and the set of faces one document draws with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_error.h"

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
  // `language`: the book's language tag, which chooses among system faces. The built-in
  // faces are read from the embedded ones; one that cannot be read is none.
  explicit FaceSet(std::string_view language = {});
  // The same, failing Other "failed to parse {face}" (say "DejaVu Serif Bold") for the
  // first built-in face that cannot be read.
  static AppResult<std::unique_ptr<FaceSet>> built_in(std::string_view language = {});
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

}  // namespace tamsel::exporter::pdf
