// The PDF object writer: embedded TrueType faces drawn as Type0 fonts (Identity-H,
// CIDFontType2, glyph widths and a ToUnicode map, so every character is drawn and
// extracts back), zlib-compressed streams and an exact cross-reference table.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H
#include <fmt/format.h>
#include <zlib.h>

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

// The compressed font file of a face, made once per process: the embedded bytes never change.
const std::string& compressed_font(const Face& face) {
  static std::mutex m;
  static std::vector<std::pair<const unsigned char*, std::string>> cache;
  std::lock_guard lock(m);
  for (const auto& [p, s] : cache)
    if (p == face.data()) return s;
  cache.emplace_back(face.data(),
                     deflate({reinterpret_cast<const char*>(face.data()), face.size()}, 6));
  return cache.back().second;
}

void append_hex4(std::string& out, uint32_t v) {
  static const char* hex = "0123456789ABCDEF";
  out += hex[(v >> 12) & 15];
  out += hex[(v >> 8) & 15];
  out += hex[(v >> 4) & 15];
  out += hex[v & 15];
}

// A character as UTF-16BE hexadecimal.
void append_utf16_hex(std::string& out, char32_t cp) {
  if (cp >= 0x10000) {
    char32_t v = cp - 0x10000;
    append_hex4(out, 0xD800 + (v >> 10));
    append_hex4(out, 0xDC00 + (v & 0x3FF));
  } else {
    append_hex4(out, cp);
  }
}

std::string to_unicode_cmap(const std::vector<std::pair<uint32_t, char32_t>>& used) {
  std::string out =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  std::vector<std::pair<uint32_t, char32_t>> mapped;
  for (const auto& u : used)
    if (u.second != 0) mapped.push_back(u);
  for (std::size_t i = 0; i < mapped.size(); i += 100) {
    std::size_t n = std::min<std::size_t>(100, mapped.size() - i);
    out += std::to_string(n) + " beginbfchar\n";
    for (std::size_t k = i; k < i + n; ++k) {
      out += '<';
      append_hex4(out, mapped[k].first);
      out += "> <";
      append_utf16_hex(out, mapped[k].second);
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

std::unique_ptr<Face> Face::parse(const unsigned char* data, std::size_t size, std::string base_name) {
  std::unique_ptr<Face> f(new Face());
  FT_Library lib;
  if (FT_Init_FreeType(&lib) != 0) return nullptr;
  f->library_ = lib;
  FT_Face face;
  if (FT_New_Memory_Face(lib, data, static_cast<FT_Long>(size), 0, &face) != 0) return nullptr;
  f->face_ = face;
  if (!FT_IS_SFNT(face) || face->units_per_EM == 0) return nullptr;
  f->data_ = data;
  f->size_ = size;
  f->base_name_ = std::move(base_name);
  f->units_ = face->units_per_EM;
  std::vector<FT_Fixed> adv(static_cast<std::size_t>(face->num_glyphs));
  if (FT_Get_Advances(face, 0, static_cast<FT_UInt>(face->num_glyphs), FT_LOAD_NO_SCALE, adv.data()) != 0)
    return nullptr;
  f->advances_.resize(adv.size());
  for (std::size_t i = 0; i < adv.size(); ++i)
    f->advances_[i] = static_cast<float>(adv[i]) * 1000.f / f->units_;
  f->bmp_.assign(0x10000, -1);
  f->unicode_of_.assign(adv.size(), 0);
  return f;
}

Face::~Face() {
  if (face_) FT_Done_Face(ft(face_));
  if (library_) FT_Done_FreeType(static_cast<FT_Library>(library_));
}

uint32_t Face::glyph(char32_t cp) {
  if (cp < 0x10000) {
    int32_t& g = bmp_[cp];
    if (g < 0) g = static_cast<int32_t>(FT_Get_Char_Index(ft(face_), cp));
    return static_cast<uint32_t>(g);
  }
  return FT_Get_Char_Index(ft(face_), cp);
}

float Face::width_pt(std::string_view text, float size) {
  float units = 0;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    char32_t cp;
    if (b < 0x80) {
      cp = b;
      ++i;
    } else {
      auto c = unicode::decode_at(text, i);
      cp = c.cp;
      i += c.size;
    }
    units += advance(glyph(cp));
  }
  return units * size / 1000.f;
}

void Face::encode(std::string_view text, std::string& out) {
  for (auto c : unicode::code_points(text)) {
    // Control characters have no glyph; they are left out rather than drawn as boxes.
    if (c.cp < 0x20 || (c.cp >= 0x7F && c.cp < 0xA0)) continue;
    uint32_t g = glyph(c.cp);
    if (g < unicode_of_.size() && unicode_of_[g] == 0 && g != 0) unicode_of_[g] = c.cp;
    append_hex4(out, g);
  }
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

std::vector<std::pair<uint32_t, char32_t>> Face::used() const {
  std::vector<std::pair<uint32_t, char32_t>> out;
  for (uint32_t g = 0; g < unicode_of_.size(); ++g)
    if (unicode_of_[g] != 0) out.emplace_back(g, unicode_of_[g]);
  return out;
}

std::string serialize(std::string_view title, const std::vector<Page>& pages, Face& regular, Face& bold) {
  // Objects: 1 catalog, 2 page tree, 3 information, 4 resources, 5-9 regular font,
  // 10-14 bold font, then a page and its content per page.
  constexpr std::size_t kFirstPage = 15;
  const std::size_t count = kFirstPage - 1 + 2 * pages.size();
  Writer w(count);
  w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  kids.reserve(pages.size() * 10);
  for (std::size_t i = 0; i < pages.size(); ++i) kids += fmt::format("{} 0 R ", kFirstPage + 2 * i);
  if (!kids.empty()) kids.pop_back();
  w.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size()));
  std::string title_hex = "FEFF";
  for (char16_t u : unicode::utf8_to_utf16(title)) append_hex4(title_hex, u);
  w.object(3, "<< /Title <" + title_hex + "> /Producer (Tamsel) >>");
  w.object(4, "<< /Font << /F1 5 0 R /F2 10 0 R >> /ProcSet [/PDF /Text] >>");

  auto font = [&](std::size_t base, Face& face) {
    Face::Info info = face.info();
    auto used = face.used();
    std::string widths;
    widths.reserve(used.size() * 16);
    for (const auto& [g, cp] : used) widths += fmt::format("{} [{}] ", g, number(face.advance(g)));
    // The .notdef glyph may be drawn too (characters the face lacks).
    widths += fmt::format("0 [{}]", number(face.advance(0)));
    const std::string& name = face.base_name();
    w.object(base, fmt::format("<< /Type /Font /Subtype /Type0 /BaseFont /{} /Encoding /Identity-H "
                               "/DescendantFonts [{} 0 R] /ToUnicode {} 0 R >>",
                               name, base + 1, base + 4));
    w.object(base + 1,
             fmt::format("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /{} /CIDSystemInfo << /Registry "
                         "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor {} 0 R /DW 1000 "
                         "/W [{}] /CIDToGIDMap /Identity >>",
                         name, base + 2, widths));
    w.object(base + 2,
             fmt::format("<< /Type /FontDescriptor /FontName /{} /Flags 34 /FontBBox [{} {} {} {}] "
                         "/ItalicAngle 0 /Ascent {} /Descent {} /CapHeight {} /StemV {} /FontFile2 {} 0 R >>",
                         name, info.bbox[0], info.bbox[1], info.bbox[2], info.bbox[3], info.ascent,
                         info.descent, info.cap_height, info.bold ? 140 : 80, base + 3));
    w.stream_raw(base + 3, fmt::format(" /Length1 {} /Filter /FlateDecode", face.size()), compressed_font(face));
    w.stream(base + 4, "", to_unicode_cmap(used), true);
  };
  font(5, regular);
  font(10, bold);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const Page& p = pages[i];
    std::size_t id = kFirstPage + 2 * i;
    std::string box = fmt::format("[0 0 {} {}]", number(p.width_pt), number(p.height_pt));
    w.object(id, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox {0} /CropBox {0} /TrimBox {0} "
                             "/Resources 4 0 R /Contents {1} 0 R >>",
                             box, id + 1));
    w.stream(id + 1, "", p.content, true);
  }
  return w.finish(1, 3);
}

}  // namespace tamsel::exporter::pdf
