// The PDF object writer: font faces drawn as Type0 fonts (Identity-H glyph codes,
// glyph widths and a ToUnicode map, so every character is drawn and extracts back), every
// face embedded as the subset of its glyphs drawn, the outline of parts and chapters,
// zlib-compressed streams and an exact cross-reference table.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H
#include <fmt/format.h>
#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>
#include <zlib.h>

#include <cstring>
#include <mutex>

#include "core/unicode.h"
#include "export/internal.h"

namespace tamsel::exporter::pdf {
namespace {

FT_Face ft(void* f) { return static_cast<FT_Face>(f); }

std::string deflate(std::string_view data, int level) {
  uLongf cap = compressBound(static_cast<uLong>(data.size()));
  std::string out(cap, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &cap,
                reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                level) != Z_OK)
    return {};
  out.resize(cap);
  return out;
}

std::string to_unicode_cmap(const std::vector<std::pair<uint32_t, std::u16string>>& used) {
  std::string out =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  std::vector<const std::pair<uint32_t, std::u16string>*> mapped;
  for (const auto& u : used)
    if (!u.second.empty()) mapped.push_back(&u);
  for (std::size_t i = 0; i < mapped.size(); i += 100) {
    std::size_t n = std::min<std::size_t>(100, mapped.size() - i);
    out += std::to_string(n) + " beginbfchar\n";
    for (std::size_t k = i; k < i + n; ++k) {
      out += '<';
      append_hex4(out, mapped[k]->first);
      out += "> <";
      for (char16_t u : mapped[k]->second) append_hex4(out, u);
      out += ">\n";
    }
    out += "endbfchar\n";
  }
  out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return out;
}

std::string number(float v) {
  std::string s = fmt::format("{:.4f}", v);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  return s;
}

class Writer {
 public:
  explicit Writer(std::size_t objects) : offsets_(objects + 1, 0) {
    out_.reserve(1 << 20);
    out_ += "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  }
  void object(std::size_t id, std::string_view body) {
    offsets_[id] = out_.size();
    out_ += std::to_string(id);
    out_ += " 0 obj\n";
    out_ += body;
    out_ += "\nendobj\n";
  }
  void stream(std::size_t id, std::string_view dict_extra, std::string_view data, bool compress) {
    std::string packed;
    if (compress) packed = deflate(data, 6);
    std::string_view body = compress ? std::string_view(packed) : data;
    stream_raw(id, std::string(dict_extra) + (compress ? " /Filter /FlateDecode" : ""), body);
  }
  void stream_raw(std::size_t id, std::string_view dict_extra, std::string_view body) {
    offsets_[id] = out_.size();
    out_ += std::to_string(id);
    out_ += " 0 obj\n<< /Length ";
    out_ += std::to_string(body.size());
    out_ += dict_extra;
    out_ += " >>\nstream\n";
    out_ += body;
    out_ += "\nendstream\nendobj\n";
  }
  std::string finish(std::size_t root, std::size_t info) {
    std::size_t xref = out_.size();
    out_ += "xref\n0 " + std::to_string(offsets_.size()) + "\n0000000000 65535 f \n";
    for (std::size_t i = 1; i < offsets_.size(); ++i) out_ += fmt::format("{:010} 00000 n \n", offsets_[i]);
    // The file identifier: a digest of the body, so the same book gives the same file.
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out_.data()), static_cast<uInt>(xref));
    uLong ad = adler32(1L, reinterpret_cast<const Bytef*>(out_.data()), static_cast<uInt>(xref));
    std::string id = fmt::format("{:08X}{:08X}{:08X}{:08X}", crc, ad, crc ^ 0x5A5A5A5Au, ad ^ 0xA5A5A5A5u);
    out_ += fmt::format("trailer\n<< /Size {} /Root {} 0 R /Info {} 0 R /ID [<{}> <{}>] >>\n", offsets_.size(),
                        root, info, id, id);
    out_ += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return std::move(out_);
  }

 private:
  std::string out_;
  std::vector<std::size_t> offsets_;
};

}  // namespace

bool Face::init(const unsigned char* data, std::size_t size, int index, std::string base_name) {
  FT_Library lib;
  if (FT_Init_FreeType(&lib) != 0) return false;
  library_ = lib;
  FT_Face face;
  if (FT_New_Memory_Face(lib, data, static_cast<FT_Long>(size), index, &face) != 0) return false;
  face_ = face;
  if (!FT_IS_SFNT(face) || face->units_per_EM == 0 || face->num_glyphs <= 0) return false;
  data_ = data;
  size_ = size;
  index_ = index;
  base_name_ = std::move(base_name);
  units_ = face->units_per_EM;
  std::vector<FT_Fixed> adv(static_cast<std::size_t>(face->num_glyphs));
  if (FT_Get_Advances(face, 0, static_cast<FT_UInt>(face->num_glyphs), FT_LOAD_NO_SCALE, adv.data()) != 0)
    return false;
  advances_.resize(adv.size());
  for (std::size_t i = 0; i < adv.size(); ++i) advances_[i] = static_cast<float>(adv[i]) * 1000.f / units_;
  bmp_.assign(0x10000, -1);
  used_.assign(adv.size(), false);
  text_of_.assign(adv.size(), -1);
  FT_ULong cff_len = 0;
  cff_ = FT_Load_Sfnt_Table(face, FT_MAKE_TAG('C', 'F', 'F', ' '), 0, nullptr, &cff_len) == 0 && cff_len > 0;
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(data), static_cast<unsigned>(size),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* hf = hb_face_create(blob, static_cast<unsigned>(index));
  hb_blob_destroy(blob);
  hb_font_ = hb_font_create(hf);
  hb_face_destroy(hf);
  int upem = static_cast<int>(units_);
  hb_font_set_scale(hb_font_, upem, upem);
  return true;
}

std::unique_ptr<Face> Face::parse(const unsigned char* data, std::size_t size, std::string base_name) {
  std::unique_ptr<Face> f(new Face());
  if (!f->init(data, size, 0, std::move(base_name))) return nullptr;
  return f;
}

std::unique_ptr<Face> Face::open(const std::string& path, int index) {
  hb_blob_t* blob = hb_blob_create_from_file_or_fail(path.c_str());
  if (!blob) return nullptr;
  std::unique_ptr<Face> f(new Face());
  f->blob_ = blob;
  unsigned int len = 0;
  const char* data = hb_blob_get_data(blob, &len);
  // The PostScript name, as FreeType reads it, names the font in the document.
  if (!f->init(reinterpret_cast<const unsigned char*>(data), len, index, {})) return nullptr;
  const char* ps = FT_Get_Postscript_Name(ft(f->face_));
  std::string name;
  for (const char* p = ps ? ps : "Font"; *p; ++p)
    if (*p > 0x20 && *p < 0x7F && !std::strchr("()<>[]{}/%#", *p)) name += *p;
  f->base_name_ = name.empty() ? "Font" : name;
  return f;
}

Face::~Face() {
  if (hb_font_) hb_font_destroy(hb_font_);
  if (face_) FT_Done_Face(ft(face_));
  if (library_) FT_Done_FreeType(static_cast<FT_Library>(library_));
  if (blob_) hb_blob_destroy(static_cast<hb_blob_t*>(blob_));
}

uint32_t Face::glyph(char32_t cp) {
  if (cp < 0x10000) {
    int32_t& g = bmp_[cp];
    if (g < 0) g = static_cast<int32_t>(FT_Get_Char_Index(ft(face_), cp));
    return static_cast<uint32_t>(g);
  }
  return FT_Get_Char_Index(ft(face_), cp);
}

bool Face::use(uint32_t gid, std::u16string_view text) {
  if (gid >= used_.size()) return text.empty();
  used_[gid] = true;
  if (text.empty()) return true;
  if (text_of_[gid] >= 0) return texts_[static_cast<std::size_t>(text_of_[gid])].second == text;
  text_of_[gid] = static_cast<int32_t>(texts_.size());
  texts_.emplace_back(gid, std::u16string(text));
  return true;
}

Face::Info Face::info() const {
  FT_Face f = ft(face_);
  auto s = [&](long v) { return static_cast<int>(v * 1000 / static_cast<long>(units_)); };
  Info i{};
  i.ascent = s(f->ascender);
  i.descent = s(f->descender);
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
  i.cap_height = os2 && os2->version >= 2 ? s(os2->sCapHeight) : i.ascent * 7 / 10;
  i.bbox[0] = s(f->bbox.xMin);
  i.bbox[1] = s(f->bbox.yMin);
  i.bbox[2] = s(f->bbox.xMax);
  i.bbox[3] = s(f->bbox.yMax);
  i.bold = (f->style_flags & FT_STYLE_FLAG_BOLD) != 0;
  return i;
}

std::vector<std::pair<uint32_t, std::u16string>> Face::used() const {
  std::vector<std::pair<uint32_t, std::u16string>> out;
  for (uint32_t g = 0; g < used_.size(); ++g)
    if (used_[g]) out.emplace_back(g, text_of_[g] >= 0 ? texts_[text_of_[g]].second : std::u16string());
  return out;
}

std::string Face::program() const {
  hb_subset_input_t* input = hb_subset_input_create_or_fail();
  if (!input) return {};
  hb_set_t* glyphs = hb_subset_input_glyph_set(input);
  hb_set_add(glyphs, 0);
  for (uint32_t g = 0; g < used_.size(); ++g)
    if (used_[g]) hb_set_add(glyphs, g);
  // Glyph numbers stay as drawn; the tables a PDF reader never uses are left out.
  hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NOTDEF_OUTLINE |
                                       HB_SUBSET_FLAGS_NO_HINTING | HB_SUBSET_FLAGS_DESUBROUTINIZE);
  hb_set_t* drop = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
  for (const char* tag : {"GSUB", "GPOS", "GDEF", "BASE", "JSTF", "MATH", "kern", "morx", "vhea", "vmtx", "VORG",
                          "DSIG", "COLR", "CPAL", "SVG ", "CBDT", "CBLC", "sbix", "EBDT", "EBLC"})
    hb_set_add(drop, hb_tag_from_string(tag, 4));
  hb_face_t* face = hb_font_get_face(hb_font_);
  hb_face_t* out = hb_subset_or_fail(face, input);
  hb_subset_input_destroy(input);
  if (!out) return {};
  hb_blob_t* blob = hb_face_reference_blob(out);
  unsigned int len = 0;
  const char* data = hb_blob_get_data(blob, &len);
  std::string bytes(data, len);
  hb_blob_destroy(blob);
  hb_face_destroy(out);
  return bytes;
}

namespace {

std::string utf16_hex(std::string_view utf8) {
  std::string hex = "FEFF";
  for (char16_t u : unicode::utf8_to_utf16(utf8)) append_hex4(hex, u);
  return hex;
}

}  // namespace

std::string serialize(std::string_view title, std::string_view author, const std::vector<Page>& pages,
                      const std::vector<Face*>& faces, const std::vector<OutlineEntry>& outline) {
  // Objects: 1 catalog, 2 page tree, 3 information, 4 resources, five per face from 5
  // on, then a page and its content per page, then the outline's root and one object
  // per entry.
  const std::size_t first_page = 5 + 5 * faces.size();
  const std::size_t outline_root = first_page + 2 * pages.size();
  const std::size_t count = outline.empty() ? outline_root - 1 : outline_root + outline.size();
  Writer w(count);
  if (outline.empty())
    w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  else
    w.object(1, fmt::format("<< /Type /Catalog /Pages 2 0 R /Outlines {} 0 R /PageMode /UseOutlines >>",
                            outline_root));
  std::string kids;
  kids.reserve(pages.size() * 10);
  for (std::size_t i = 0; i < pages.size(); ++i) kids += fmt::format("{} 0 R ", first_page + 2 * i);
  if (!kids.empty()) kids.pop_back();
  w.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size()));
  std::string info = "<< /Title <" + utf16_hex(title) + ">";
  if (!unicode::trim(author).empty()) info += " /Author <" + utf16_hex(unicode::trim(author)) + ">";
  w.object(3, info + " /Producer (Tamsel) >>");
  std::string resources = "<< /Font <<";
  for (std::size_t i = 0; i < faces.size(); ++i) resources += fmt::format(" /F{} {} 0 R", i + 1, 5 + 5 * i);
  resources += " >> /ProcSet [/PDF /Text] >>";
  w.object(4, resources);

  auto font = [&](std::size_t base, Face& face) {
    Face::Info info = face.info();
    auto used = face.used();
    std::string widths;
    widths.reserve(used.size() * 16);
    for (const auto& [g, text] : used) widths += fmt::format("{} [{}] ", g, number(face.advance(g)));
    // The .notdef glyph may be drawn too (characters the face lacks).
    widths += fmt::format("0 [{}]", number(face.advance(0)));
    std::string name = face.base_name();
    // A subset's name starts with a tag of six capitals drawn from its glyph set.
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(name.data()), static_cast<uInt>(name.size()));
    for (const auto& u : used) crc = crc32(crc, reinterpret_cast<const Bytef*>(&u.first), sizeof u.first);
    std::string tag;
    for (int i = 0; i < 6; ++i, crc /= 26) tag += static_cast<char>('A' + crc % 26);
    name = tag + "+" + name;
    const std::string program = face.program();
    const bool cff = face.cff();
    w.object(base, fmt::format("<< /Type /Font /Subtype /Type0 /BaseFont /{} /Encoding /Identity-H "
                               "/DescendantFonts [{} 0 R] /ToUnicode {} 0 R >>",
                               name, base + 1, base + 4));
    w.object(base + 1,
             fmt::format("<< /Type /Font /Subtype /{} /BaseFont /{} /CIDSystemInfo << /Registry "
                         "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor {} 0 R /DW 1000 "
                         "/W [{}]{} >>",
                         cff ? "CIDFontType0" : "CIDFontType2", name, base + 2, widths,
                         cff ? "" : " /CIDToGIDMap /Identity"));
    w.object(base + 2,
             fmt::format("<< /Type /FontDescriptor /FontName /{} /Flags {} /FontBBox [{} {} {} {}] "
                         "/ItalicAngle 0 /Ascent {} /Descent {} /CapHeight {} /StemV {} /{} {} 0 R >>",
                         name, 4, info.bbox[0], info.bbox[1], info.bbox[2], info.bbox[3],
                         info.ascent, info.descent, info.cap_height, info.bold ? 140 : 80,
                         cff ? "FontFile3" : "FontFile2", base + 3));
    if (cff)
      w.stream(base + 3, " /Subtype /OpenType", program, true);
    else
      w.stream(base + 3, fmt::format(" /Length1 {}", program.size()), program, true);
    w.stream(base + 4, "", to_unicode_cmap(used), true);
  };
  for (std::size_t i = 0; i < faces.size(); ++i) font(5 + 5 * i, *faces[i]);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const Page& p = pages[i];
    std::size_t id = first_page + 2 * i;
    std::string box = fmt::format("[0 0 {} {}]", number(p.width_pt), number(p.height_pt));
    w.object(id, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox {0} /CropBox {0} /TrimBox {0} "
                             "/Resources 4 0 R /Contents {1} 0 R >>",
                             box, id + 1));
    w.stream(id + 1, "", p.content, true);
  }

  // The outline: each part with the chapters after it below it, chapters outside a part
  // at the top level.
  if (!outline.empty()) {
    const std::size_t n = outline.size();
    std::vector<long> parent(n, -1);
    long part = -1;
    for (std::size_t i = 0; i < n; ++i) {
      if (outline[i].part) part = static_cast<long>(i);
      else parent[i] = part;
    }
    auto id_of = [&](std::size_t i) { return outline_root + 1 + i; };
    // Siblings and children, in order.
    std::vector<std::vector<std::size_t>> kids(n);
    std::vector<std::size_t> top;
    for (std::size_t i = 0; i < n; ++i) (parent[i] < 0 ? top : kids[static_cast<std::size_t>(parent[i])]).push_back(i);
    auto link = [&](const std::vector<std::size_t>& list, std::size_t owner) {
      for (std::size_t k = 0; k < list.size(); ++k) {
        const std::size_t i = list[k];
        const OutlineEntry& e = outline[i];
        const std::size_t page = std::min(e.page, pages.empty() ? 0 : pages.size() - 1);
        std::string o = "<< /Title <" + utf16_hex(e.title) + "> /Parent " + std::to_string(owner) + " 0 R";
        if (k > 0) o += fmt::format(" /Prev {} 0 R", id_of(list[k - 1]));
        if (k + 1 < list.size()) o += fmt::format(" /Next {} 0 R", id_of(list[k + 1]));
        if (!kids[i].empty())
          o += fmt::format(" /First {} 0 R /Last {} 0 R /Count {}", id_of(kids[i].front()), id_of(kids[i].back()),
                           kids[i].size());
        o += fmt::format(" /Dest [{} 0 R /XYZ null {} null] >>", first_page + 2 * page,
                         number(pages.empty() ? 0.f : pages[page].height_pt));
        w.object(id_of(i), o);
      }
    };
    link(top, outline_root);
    for (std::size_t i = 0; i < n; ++i) link(kids[i], id_of(i));
    w.object(outline_root, fmt::format("<< /Type /Outlines /First {} 0 R /Last {} 0 R /Count {} >>",
                                       id_of(top.front()), id_of(top.back()), n));
  }
  return w.finish(1, 3);
}

}  // namespace tamsel::exporter::pdf
