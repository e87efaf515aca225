// The PDF object writer: font faces drawn as Type0 fonts (Identity-H glyph codes,
// glyph widths and a ToUnicode map, so every character is drawn and extracts back), every
// face embedded as the subset of its glyphs drawn, the outline of parts and chapters,
// zlib-compressed streams and an exact cross-reference table. The file is written as its
// pages are set: each page's content is compressed on a worker thread and the page goes to
// the file, in order, as soon as those before it have; the fonts, the page tree, the
// outline and the cross-reference table follow the last page.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H
#include <fmt/format.h>
#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>
#include <libdeflate.h>
#include <zlib.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "core/processors.h"
#include "core/unicode.h"
#include "export/output_file.h"
#include "export/pdf_doc.h"
#include "export/pdf_faces.h"

namespace tamsel::exporter::pdf {
namespace {

FT_Face ft(void* f) { return static_cast<FT_Face>(f); }

// The deflate level of every stream (libdeflate's). On the long benchmark book, against
// zlib at level 6: level 6 makes the file 0.4 % larger, level 5 5.1 %, level 4 6.6 %, each
// in a fraction of zlib's time (bench/export_formats.py measures the exports).
constexpr int kDeflateLevel = 6;

// One libdeflate compressor, kept for every stream a thread compresses: a page's content is
// a few kilobytes, and setting up its tables anew for each would add to every one.
class Deflater {
 public:
  Deflater() : c_(libdeflate_alloc_compressor(kDeflateLevel)) {}
  ~Deflater() {
    if (c_) libdeflate_free_compressor(c_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // `data` compressed as one zlib stream (FlateDecode's form); empty on failure.
  std::string pack(std::string_view data) {
    if (!c_) return {};
    std::string out(libdeflate_zlib_compress_bound(c_, data.size()), '\0');
    const std::size_t n = libdeflate_zlib_compress(c_, data.data(), data.size(), out.data(), out.size());
    if (n == 0) return {};
    out.resize(n);
    return out;
  }

 private:
  libdeflate_compressor* c_;
};

// A stream's data on its way through the compression threads: the data given, then the
// compressed bytes once `done`.
struct Packing {
  std::string data;
  bool done = false;
};

// The compression threads set for the documents that follow; -1: chosen by the writer.
std::atomic<int> g_compress_threads{-1};

// The compression threads of one document: jobs are taken in the order given; each is
// compressed whole by one thread, so the bytes are the same whichever thread takes it. With
// no threads, a job is compressed when it is given.
class PackPool {
 public:
  explicit PackPool(unsigned threads) {
    if (threads == 0) own_ = std::make_unique<Deflater>();
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
  }
  ~PackPool() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
      queue_.clear();  // jobs not begun are dropped; their owner is going too
    }
    work_.notify_all();
    for (auto& t : threads_) t.join();
  }
  PackPool(const PackPool&) = delete;
  PackPool& operator=(const PackPool&) = delete;

  std::size_t threads() const { return threads_.size(); }

  void give(Packing& job) {
    if (threads_.empty()) {
      job.data = own_->pack(job.data);
      job.done = true;
      return;
    }
    {
      std::lock_guard lock(m_);
      queue_.push_back(&job);
    }
    work_.notify_one();
  }
  bool ready(const Packing& job) {
    std::lock_guard lock(m_);
    return job.done;
  }
  void wait(const Packing& job) {
    std::unique_lock lock(m_);
    finished_.wait(lock, [&] { return job.done; });
  }

 private:
  void run() {
    Deflater z;
    std::unique_lock lock(m_);
    while (true) {
      work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Packing* job = queue_.front();
      queue_.pop_front();
      std::string data = std::move(job->data);
      lock.unlock();
      std::string packed = z.pack(data);
      data = std::string();
      lock.lock();
      job->data = std::move(packed);
      job->done = true;
      finished_.notify_all();
    }
  }

  std::unique_ptr<Deflater> own_;  // with no threads
  std::mutex m_;
  std::condition_variable work_, finished_;
  std::deque<Packing*> queue_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// The number of compression threads for a document: as set (at most one per processor),
// else one fewer than the processors the program may run on (the thread setting the pages
// is busy too), at most three.
unsigned compress_threads() {
  const int set = g_compress_threads.load();
  const unsigned processors = core::usable_processors();
  if (set >= 0) return std::min(static_cast<unsigned>(set), processors);
  return std::min(processors - 1, 3u);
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

// The bytes of the file on their way to it: gathered in a buffer and written in pieces
// of about kChunk bytes, the offset of each object and a digest of the bytes kept as they
// go. The first failed write is kept; nothing more is written after it.
class Sink {
 public:
  explicit Sink(detail::OutputFile file) : file_(std::move(file)) { buf_.reserve(kChunk + kChunk / 4); }

  std::size_t offset() const { return written_ + buf_.size(); }
  bool failed() const { return error_.has_value(); }
  const std::optional<AppError>& error() const { return error_; }

  void put(std::string_view bytes) {
    buf_ += bytes;
    if (buf_.size() >= kChunk) flush();
  }
  // Marks the start of object `id` here.
  void begin(std::size_t id) {
    if (offsets_.size() <= id) offsets_.resize(id + 1, 0);
    offsets_[id] = offset();
    put(std::to_string(id));
  }
  void object(std::size_t id, std::string_view body) {
    begin(id);
    put(" 0 obj\n");
    put(body);
    put("\nendobj\n");
  }
  // A stream object of bytes compressed with zlib.
  void stream(std::size_t id, std::string_view dict_extra, std::string_view packed) {
    begin(id);
    put(" 0 obj\n<< /Length ");
    put(std::to_string(packed.size()));
    put(dict_extra);
    put(" /Filter /FlateDecode >>\nstream\n");
    put(packed);
    put("\nendstream\nendobj\n");
  }
  void flush() {
    if (buf_.empty()) return;
    if (!error_) {
      crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(buf_.data()), static_cast<uInt>(buf_.size()));
      adler_ = adler32(adler_, reinterpret_cast<const Bytef*>(buf_.data()), static_cast<uInt>(buf_.size()));
      if (auto w = file_.write(buf_); !w) error_ = w.error();
    }
    written_ += buf_.size();
    buf_.clear();
  }
  // The cross-reference table of objects 1 to `size` - 1 and the trailer; then the file is
  // put in place.
  AppResult<void> finish(std::size_t size, std::size_t root, std::size_t info) {
    flush();
    offsets_.resize(std::max(offsets_.size(), size), 0);
    const std::size_t xref = offset();
    // The file identifier: a digest of the body, so the same book gives the same file.
    const uLong crc = crc_, ad = adler_;
    put("xref\n0 " + std::to_string(offsets_.size()) + "\n0000000000 65535 f \n");
    for (std::size_t i = 1; i < offsets_.size(); ++i) put(fmt::format("{:010} 00000 n \n", offsets_[i]));
    std::string id = fmt::format("{:08X}{:08X}{:08X}{:08X}", crc, ad, crc ^ 0x5A5A5A5Au, ad ^ 0xA5A5A5A5u);
    put(fmt::format("trailer\n<< /Size {} /Root {} 0 R /Info {} 0 R /ID [<{}> <{}>] >>\n", offsets_.size(), root,
                    info, id, id));
    put("startxref\n" + std::to_string(xref) + "\n%%EOF\n");
    flush();
    if (error_) return std::unexpected(*error_);
    return file_.commit();
  }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;

  detail::OutputFile file_;
  std::string buf_;
  std::size_t written_ = 0;
  std::vector<std::size_t> offsets_;
  uLong crc_ = crc32(0L, nullptr, 0);
  uLong adler_ = adler32(0L, nullptr, 0);
  std::optional<AppError> error_;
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
  if (!used_[gid]) order_.push_back(gid);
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
  auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(f, FT_SFNT_POST));
  i.italic_angle = post ? static_cast<int>(std::lround(static_cast<double>(post->italicAngle) / 65536.0)) : 0;
  return i;
}

std::vector<std::pair<uint32_t, std::u16string>> Face::used() const {
  std::vector<std::pair<uint32_t, std::u16string>> out;
  for (uint32_t g = 0; g < used_.size(); ++g)
    if (used_[g]) out.emplace_back(g, text_of_[g] >= 0 ? texts_[text_of_[g]].second : std::u16string());
  return out;
}

std::vector<std::pair<uint32_t, std::u16string>> Face::used_in_order() const {
  std::vector<std::pair<uint32_t, std::u16string>> out;
  out.reserve(order_.size());
  for (uint32_t g : order_)
    out.emplace_back(g, text_of_[g] >= 0 ? texts_[static_cast<std::size_t>(text_of_[g])].second : std::u16string());
  return out;
}

bool Face::agrees(uint32_t gid, std::u16string_view text) const {
  if (gid >= used_.size()) return text.empty();
  return text.empty() || text_of_[gid] < 0 || texts_[static_cast<std::size_t>(text_of_[gid])].second == text;
}

void Face::forget_uses() {
  for (uint32_t g : order_) used_[g] = false;
  for (const auto& known : texts_) text_of_[known.first] = -1;
  order_.clear();
  texts_.clear();
}

void Face::know_text(uint32_t gid, std::u16string_view text) {
  if (gid >= used_.size() || text.empty() || text_of_[gid] >= 0) return;
  text_of_[gid] = static_cast<int32_t>(texts_.size());
  texts_.emplace_back(gid, std::u16string(text));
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

void set_compress_threads(std::optional<unsigned> threads) {
  g_compress_threads.store(threads ? static_cast<int>(std::min(*threads, 64u)) : -1);
}

// Objects: 1 catalog, 2 page tree, 3 information, 4 resources, then a page and its
// content per page from 5 on, written as the pages come; after them five per face, then
// the outline's root and one object per entry.
struct DocumentWriter::State {
  // A page given and not yet written: its size and its content on its way through the
  // compression threads.
  struct Pending {
    float width_pt, height_pt;
    Packing content;
  };

  Sink sink;
  std::vector<float> heights;  // of the pages given, in points
  // Declared after the pages waiting, so that the threads end before those go.
  std::deque<std::unique_ptr<Pending>> waiting;
  PackPool pool;
  std::size_t written = 0;  // pages in the file

  State(detail::OutputFile file, unsigned threads) : sink(std::move(file)), pool(threads) {
    sink.put("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
  }

  static std::size_t page_id(std::size_t i) { return 5 + 2 * i; }

  // Writes the first waiting page, once its content is compressed.
  void write_first() {
    Pending& p = *waiting.front();
    pool.wait(p.content);
    const std::size_t id = page_id(written++);
    std::string box = fmt::format("[0 0 {} {}]", number(p.width_pt), number(p.height_pt));
    sink.object(id, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox {0} /CropBox {0} /TrimBox {0} "
                                "/Resources 4 0 R /Contents {1} 0 R >>",
                                box, id + 1));
    sink.stream(id + 1, "", p.content.data);
    waiting.pop_front();
  }
};

DocumentWriter::DocumentWriter(detail::OutputFile file)
    : s_(std::make_unique<State>(std::move(file), compress_threads())) {}
DocumentWriter::~DocumentWriter() = default;

const std::optional<AppError>& DocumentWriter::error() const { return s_->sink.error(); }
std::size_t DocumentWriter::pages() const { return s_->heights.size(); }

void DocumentWriter::add_page(Page page) {
  State& s = *s_;
  s.heights.push_back(page.height_pt);
  if (s.sink.failed()) return;
  auto p = std::make_unique<State::Pending>(State::Pending{page.width_pt, page.height_pt, {std::move(page.content)}});
  s.pool.give(p->content);
  s.waiting.push_back(std::move(p));
  // Pages go to the file in order as they are done; a few more than there are threads
  // wait at most, so the pages set ahead of the file hold little memory.
  const std::size_t most = 4 * s.pool.threads() + 1;
  while (!s.waiting.empty() && (s.waiting.size() > most || s.pool.ready(s.waiting.front()->content)))
    s.write_first();
}

AppResult<void> DocumentWriter::finish(std::string_view title, std::string_view author,
                                       const std::vector<Face*>& all_faces, const std::vector<OutlineEntry>& outline) {
  State& s = *s_;
  Sink& w = s.sink;
  while (!s.waiting.empty() && !w.failed()) s.write_first();
  if (w.failed()) return std::unexpected(*w.error());
  const std::size_t page_count = s.heights.size();
  const std::size_t first_font = State::page_id(page_count);
  // Only the faces the pages draw with are written (the regular and bold ones always):
  // /F{n} names face n of the set, its objects follow those of the faces before it.
  std::vector<Face*> faces;
  std::vector<std::size_t> resource_of;  // per face written: its index in the set
  for (std::size_t i = 0; i < all_faces.size(); ++i) {
    if (!all_faces[i] || (i >= 2 && all_faces[i]->used().empty())) continue;
    faces.push_back(all_faces[i]);
    resource_of.push_back(i);
  }
  const std::size_t outline_root = first_font + 5 * faces.size();
  const std::size_t count = outline.empty() ? outline_root - 1 : outline_root + outline.size();

  // Each face's embedded program and ToUnicode map are compressed at once, on the threads.
  struct FontStreams {
    Face::Info info;
    std::vector<std::pair<uint32_t, std::u16string>> used;
    std::size_t program_size;
    Packing program, cmap;
  };
  std::vector<std::unique_ptr<FontStreams>> streams;
  for (Face* face : faces) {
    auto f = std::make_unique<FontStreams>();
    f->info = face->info();
    f->used = face->used();
    f->program.data = face->program();
    f->program_size = f->program.data.size();
    f->cmap.data = to_unicode_cmap(f->used);
    s.pool.give(f->program);
    s.pool.give(f->cmap);
    streams.push_back(std::move(f));
  }
  for (std::size_t i = 0; i < faces.size(); ++i) {
    Face& face = *faces[i];
    FontStreams& f = *streams[i];
    const std::size_t base = first_font + 5 * i;
    const auto& used = f.used;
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
    for (int k = 0; k < 6; ++k, crc /= 26) tag += static_cast<char>('A' + crc % 26);
    name = tag + "+" + name;
    const bool cff = face.cff();
    const Face::Info& info = f.info;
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
                         "/ItalicAngle {} /Ascent {} /Descent {} /CapHeight {} /StemV {} /{} {} 0 R >>",
                         name, info.italic_angle != 0 ? 4 + 64 : 4, info.bbox[0], info.bbox[1], info.bbox[2],
                         info.bbox[3], info.italic_angle,
                         info.ascent, info.descent, info.cap_height, info.bold ? 140 : 80,
                         cff ? "FontFile3" : "FontFile2", base + 3));
    s.pool.wait(f.program);
    w.stream(base + 3, cff ? std::string(" /Subtype /OpenType") : fmt::format(" /Length1 {}", f.program_size),
             f.program.data);
    s.pool.wait(f.cmap);
    w.stream(base + 4, "", f.cmap.data);
    f.program.data = f.cmap.data = std::string();
  }

  std::string resources = "<< /Font <<";
  for (std::size_t i = 0; i < faces.size(); ++i)
    resources += fmt::format(" /F{} {} 0 R", resource_of[i] + 1, first_font + 5 * i);
  resources += " >> /ProcSet [/PDF /Text] >>";
  w.object(4, resources);
  std::string kids;
  kids.reserve(page_count * 10);
  for (std::size_t i = 0; i < page_count; ++i) kids += fmt::format("{} 0 R ", State::page_id(i));
  if (!kids.empty()) kids.pop_back();
  w.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, page_count));
  std::string info = "<< /Title <" + utf16_hex(title) + ">";
  if (!unicode::trim(author).empty()) info += " /Author <" + utf16_hex(unicode::trim(author)) + ">";
  w.object(3, info + " /Producer (Tamsel) >>");
  if (outline.empty())
    w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  else
    w.object(1, fmt::format("<< /Type /Catalog /Pages 2 0 R /Outlines {} 0 R /PageMode /UseOutlines >>",
                            outline_root));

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
    std::vector<std::vector<std::size_t>> children(n);
    std::vector<std::size_t> top;
    for (std::size_t i = 0; i < n; ++i)
      (parent[i] < 0 ? top : children[static_cast<std::size_t>(parent[i])]).push_back(i);
    auto link = [&](const std::vector<std::size_t>& list, std::size_t owner) {
      for (std::size_t k = 0; k < list.size(); ++k) {
        const std::size_t i = list[k];
        const OutlineEntry& e = outline[i];
        const std::size_t page = std::min(e.page, page_count == 0 ? 0 : page_count - 1);
        std::string o = "<< /Title <" + utf16_hex(e.title) + "> /Parent " + std::to_string(owner) + " 0 R";
        if (k > 0) o += fmt::format(" /Prev {} 0 R", id_of(list[k - 1]));
        if (k + 1 < list.size()) o += fmt::format(" /Next {} 0 R", id_of(list[k + 1]));
        if (!children[i].empty())
          o += fmt::format(" /First {} 0 R /Last {} 0 R /Count {}", id_of(children[i].front()),
                           id_of(children[i].back()), children[i].size());
        o += fmt::format(" /Dest [{} 0 R /XYZ null {} null] >>", State::page_id(page),
                         number(page_count == 0 ? 0.f : s.heights[page]));
        w.object(id_of(i), o);
      }
    };
    link(top, outline_root);
    for (std::size_t i = 0; i < n; ++i) link(children[i], id_of(i));
    w.object(outline_root, fmt::format("<< /Type /Outlines /First {} 0 R /Last {} 0 R /Count {} >>",
                                       id_of(top.front()), id_of(top.back()), n));
  }
  return w.finish(count + 1, 1, 3);
}

}  // namespace tamsel::exporter::pdf
