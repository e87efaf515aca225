// The faces of the PDF's text: the built-in faces, and system faces found through fontconfig
// for the characters they lack, chosen per character or per cluster.
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "core/unicode.h"
#include "export/pdf_faces.h"

namespace tamsel::exporter::pdf {
namespace {

// ---------------------------------------------------------------------------------------
// System faces.

struct Candidate {
  FaceFile file;
  int rank;  // lower is better
  FcCharSet* charset;
};

// Every usable face fontconfig knows, best first, for one weight.
struct Catalogue {
  std::vector<Candidate> faces;
  // Misses are remembered as -1, so a character no face maps costs one scan of the faces, not one
  // per request.
  std::vector<std::pair<char32_t, int>> chosen;  // cp -> index into faces or -1, sorted
};

// The family's place: Noto's serif faces, then its Naskh (the book style of Arabic),
// then its sans faces, then any other Noto face, then the rest.
int family_rank(std::string_view family) {
  // The first matching prefix wins, so the bare "Noto" must stay last or it would claim the other
  // three. "Noto Sans Mono" gets 2, and a family matching none gets 4.
  static constexpr std::string_view kOrder[] = {"Noto Serif", "Noto Naskh", "Noto Sans", "Noto"};
  for (std::size_t i = 0; i < std::size(kOrder); ++i)
    if (family.starts_with(kOrder[i])) return static_cast<int>(i);
  return static_cast<int>(std::size(kOrder));
}

// Asks fontconfig for its sorted list, filters out the faces that cannot be embedded, then
// re-sorts by family, weight and width. On failure the catalogue is empty, and callers then simply
// find no face.
Catalogue load_catalogue(bool bold, const std::string& language) {
  Catalogue cat;
  if (!FcInit()) return cat;
  FcPattern* pat = FcPatternCreate();
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>("serif"));
  // The book's language puts its own faces first (Chinese before Japanese forms of Han).
  if (!language.empty()) FcPatternAddString(pat, FC_LANG, reinterpret_cast<const FcChar8*>(language.c_str()));
  const int weight = bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR;
  FcPatternAddInteger(pat, FC_WEIGHT, weight);
  FcPatternAddInteger(pat, FC_SLANT, FC_SLANT_ROMAN);
  // Both substitutions have to precede the sort, which expects a pattern already completed by the
  // configuration and the defaults.
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result;
  // FcFalse keeps the faces that add no new characters. Trimming could drop a usable face because
  // an earlier one covers it, and that earlier one may be rejected below.
  FcFontSet* set = FcFontSort(nullptr, pat, FcFalse, nullptr, &result);
  FcPatternDestroy(pat);
  if (!set) return cat;
  for (int i = 0; i < set->nfont; ++i) {
    FcPattern* f = set->fonts[i];
    FcChar8* file = nullptr;
    FcChar8* family = nullptr;
    FcChar8* format = nullptr;
    FcCharSet* cs = nullptr;
    // These values stand when the pattern lacks the property, so a face that doesn't declare
    // itself an outline is skipped.
    int index = 0, slant = 0, w = 0, width = FC_WIDTH_NORMAL;
    FcBool outline = FcFalse, color = FcFalse, variable = FcFalse;
    if (FcPatternGetString(f, FC_FILE, 0, &file) != FcResultMatch ||
        FcPatternGetCharSet(f, FC_CHARSET, 0, &cs) != FcResultMatch)
      continue;
    FcPatternGetInteger(f, FC_INDEX, 0, &index);
    FcPatternGetString(f, FC_FAMILY, 0, &family);
    FcPatternGetString(f, FC_FONTFORMAT, 0, &format);
    FcPatternGetInteger(f, FC_SLANT, 0, &slant);
    FcPatternGetInteger(f, FC_WEIGHT, 0, &w);
    FcPatternGetInteger(f, FC_WIDTH, 0, &width);
    FcPatternGetBool(f, FC_OUTLINE, 0, &outline);
    FcPatternGetBool(f, FC_COLOR, 0, &color);
    FcPatternGetBool(f, FC_VARIABLE, 0, &variable);
    std::string_view fmt = format ? reinterpret_cast<const char*>(format) : "";
    // Only upright outline faces whose program a PDF can embed and draw.
    if (!outline || color || variable || slant != FC_SLANT_ROMAN || (fmt != "TrueType" && fmt != "CFF"))
      continue;
    // Instances of a variable font carry an index above 0xFFFF.
    if (index < 0 || index > 0xFFFF) continue;
    // Family outweighs the rest, since weight and width add at most 3. A condensed Noto Sans of
    // the wanted weight gets 2 * 4 + 0 + 1 = 9, and a normal-width one of another weight gets 10.
    int rank = family_rank(family ? reinterpret_cast<const char*>(family) : "") * 4 +
               (w == weight ? 0 : 2) + (width == FC_WIDTH_NORMAL ? 0 : 1);
    // The strings and the charset belong to the font set destroyed below, so the path is copied
    // and the charset gets its own reference.
    cat.faces.push_back({{reinterpret_cast<const char*>(file), index}, rank, FcCharSetCopy(cs)});
  }
  FcFontSetDestroy(set);
  // Best rank first; fontconfig's order within a rank.
  std::stable_sort(cat.faces.begin(), cat.faces.end(),
                   [](const Candidate& a, const Candidate& b) { return a.rank < b.rank; });
  return cat;
}

}  // namespace

namespace {

std::mutex& catalogue_mutex() {
  static std::mutex m;
  return m;
}

// The catalogue of one weight and language, loaded on first use; the caller holds the
// catalogue mutex.
Catalogue& catalogue(bool bold, const std::string& language) {
  // Catalogues stay for the life of the process. A map doesn't move its elements on insertion, so
  // a reference handed out stays valid when another weight or language is loaded.
  static std::map<std::pair<bool, std::string>, Catalogue> cats;
  auto key = std::make_pair(bold, language);
  auto it = cats.find(key);
  if (it == cats.end()) it = cats.emplace(key, load_catalogue(bold, language)).first;
  return it->second;
}

}  // namespace

std::string fontconfig_language(std::string_view tag) {
  std::string lower = unicode::to_lower(unicode::trim(tag));
  std::replace(lower.begin(), lower.end(), '_', '-');
  // Chinese by its script or region, as fontconfig names its orthographies.
  if (lower.starts_with("zh")) {
    // The script is tested before Hong Kong and Macau, so "zh_Hant_HK" gives "zh-tw" while "zh-HK"
    // gives "zh-hk". Plain "zh" falls through to "zh-cn".
    if (lower.find("hant") != std::string::npos || lower.find("-tw") != std::string::npos) return "zh-tw";
    if (lower.find("-hk") != std::string::npos || lower.find("-mo") != std::string::npos) return "zh-hk";
    return "zh-cn";
  }
  // Only the primary subtag is kept: "pt-BR" gives "pt". Without a hyphen, find returns npos and
  // the whole tag stays.
  return lower.substr(0, lower.find('-'));
}

std::optional<FaceFile> fallback_face(char32_t cp, bool bold, const std::string& language) {
  std::lock_guard lock(catalogue_mutex());
  Catalogue* cat = &catalogue(bold, language);
  // -2 sorts below every stored value, -1 included, so the search lands on the entry for `cp`
  // itself when there is one.
  auto it = std::lower_bound(cat->chosen.begin(), cat->chosen.end(), std::pair<char32_t, int>(cp, -2));
  int found;
  if (it != cat->chosen.end() && it->first == cp) {
    found = it->second;
  } else {
    found = -1;
    for (std::size_t i = 0; i < cat->faces.size(); ++i)
      if (FcCharSetHasChar(cat->faces[i].charset, cp)) {
        found = static_cast<int>(i);
        break;
      }
    // `it` is still the sorted place for `cp`, because nothing has changed the list since the
    // search.
    cat->chosen.insert(it, {cp, found});
  }
  if (found < 0) return std::nullopt;
  return cat->faces[static_cast<std::size_t>(found)].file;
}

// Scans every face at each call and keeps no result here; face_for_cluster remembers the answer
// per document.
std::optional<FaceFile> fallback_face_for_all(std::u32string_view cps, bool bold, const std::string& language) {
  std::lock_guard lock(catalogue_mutex());
  Catalogue* cat = &catalogue(bold, language);
  for (const auto& face : cat->faces)
    if (std::all_of(cps.begin(), cps.end(), [&](char32_t cp) { return FcCharSetHasChar(face.charset, cp); }))
      return face.file;
  return std::nullopt;
}

namespace {

// The built-in faces in the set's order: their embedded bytes, the name the document gives
// each and the name a failure to read it shows.
struct BuiltInFace {
  const unsigned char* data;
  // A reference, so this table needs only the address of a size defined in another translation
  // unit, not its value, when it is initialised.
  const std::size_t& size;
  const char* base_name;
  const char* shown;
};
// The order must match kRegular to kMono, which own_face returns as indexes into faces_.
const BuiltInFace kBuiltInFaces[FaceSet::kBuiltIn] = {
    {fonts::kDejaVuSerif, fonts::kDejaVuSerif_size, "DejaVuSerif", "DejaVu Serif Regular"},
    {fonts::kDejaVuSerifBold, fonts::kDejaVuSerifBold_size, "DejaVuSerif-Bold", "DejaVu Serif Bold"},
    {fonts::kDejaVuSerifItalic, fonts::kDejaVuSerifItalic_size, "DejaVuSerif-Italic", "DejaVu Serif Italic"},
    {fonts::kDejaVuSerifBoldItalic, fonts::kDejaVuSerifBoldItalic_size, "DejaVuSerif-BoldItalic",
     "DejaVu Serif Bold Italic"},
    {fonts::kDejaVuSansMono, fonts::kDejaVuSansMono_size, "DejaVuSansMono", "DejaVu Sans Mono"},
};

}  // namespace

FaceSet::FaceSet(std::string_view language) : language_(fontconfig_language(language)) {
  // A face that fails to parse is still pushed, as null, so the later ones keep their indexes.
  for (const BuiltInFace& f : kBuiltInFaces) faces_.push_back(Face::parse(f.data, f.size, f.base_name));
}

AppResult<std::unique_ptr<FaceSet>> FaceSet::built_in(std::string_view language) {
  auto set = std::make_unique<FaceSet>(language);
  for (std::size_t f = 0; f < std::size(kBuiltInFaces); ++f)
    if (!set->faces_[f]) return std::unexpected(AppError::other(std::string("failed to parse ") + kBuiltInFaces[f].shown));
  return set;
}

std::vector<Face*> FaceSet::all() {
  std::vector<Face*> out;
  for (auto& f : faces_) out.push_back(f.get());
  return out;
}

int FaceSet::own_face(unsigned char style) {
  if (style & kStyleCode) return kMono;
  const bool bold = style & kStyleBold, italic = style & kStyleItalic;
  return italic ? (bold ? kBoldItalic : kItalic) : (bold ? kBold : kRegular);
}

std::vector<int> FaceSet::built_in_order(unsigned char style) {
  const int own = own_face(style);
  // Bold italic gives the order 3, 1, 0, regular gives 0, 1, and code gives 4, 0, 1 even when
  // bold.
  const int upright = (style & kStyleBold) && !(style & kStyleCode) ? kBold : kRegular;
  const int other = upright == kBold ? kRegular : kBold;
  std::vector<int> order{own};
  for (int f : {upright, other})
    if (f != own) order.push_back(f);
  return order;
}

int FaceSet::add_face(const FaceFile& file, char32_t cp) {
  auto known = std::find(files_.begin(), files_.end(), file);
  // files_ and faces_ grow together, so the file at position 2 is face 5 + 2 = 7.
  if (known != files_.end()) return static_cast<int>(kBuiltIn + (known - files_.begin()));
  auto face = Face::open(file.path, file.index);
  // The opened face must itself map `cp`, whatever fontconfig's charset said. A rejected file
  // takes no place in the set.
  if (!face || face->glyph(cp) == 0) return -1;
  faces_.push_back(std::move(face));
  files_.push_back(file);
  return static_cast<int>(faces_.size() - 1);
}

bool FaceSet::agree(const std::vector<FaceFile>& a, const std::vector<FaceFile>& b) {
  // Only the common length is compared: A, B agrees with A, B, C but not with A, C, and an empty
  // list agrees with any.
  const std::size_t n = std::min(a.size(), b.size());
  return std::equal(a.begin(), a.begin() + static_cast<long>(n), b.begin());
}

bool FaceSet::follow(const std::vector<FaceFile>& files) {
  if (!agree(files, files_)) return false;
  // Every file is opened before any is added, so a failure midway leaves the set unchanged.
  std::vector<std::unique_ptr<Face>> opened;
  for (std::size_t i = files_.size(); i < files.size(); ++i) {
    auto face = Face::open(files[i].path, files[i].index);
    if (!face) return false;
    opened.push_back(std::move(face));
  }
  for (std::size_t i = 0; i < opened.size(); ++i) {
    faces_.push_back(std::move(opened[i]));
    // files_.size() is the next free place, so with two files held the first one taken is
    // files[2].
    files_.push_back(files[files_.size()]);
  }
  return true;
}

bool is_default_ignorable(char32_t cp) {
  return cp == 0x200C || cp == 0x200D || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF) ||
         (cp >= 0xE0020 && cp <= 0xE007F) || cp == 0x034F || cp == 0x2060;
}

// `cps` must not be empty. Ignorable characters don't count towards coverage, and results are
// cached only when the base's face lacks part of the cluster.
int FaceSet::face_for_cluster(std::u32string_view cps, unsigned char style) {
  std::u32string needed;
  for (char32_t cp : cps)
    if (!is_default_ignorable(cp)) needed.push_back(cp);
  if (needed.empty()) return face_for(cps.front(), style);
  const int base = face_for(needed.front(), style);
  if (needed.size() == 1) return base;
  auto has_all = [&](int f) {
    return f >= 0 && std::all_of(needed.begin(), needed.end(), [&](char32_t cp) { return maps(f, cp); });
  };
  if (has_all(base)) return base;
  // The style always comes last in the key, so equal keys mean the same characters in the same
  // style.
  std::u32string key = needed;
  key.push_back(style);
  auto it = clusters_.find(key);
  if (it != clusters_.end()) return it->second;
  int found = -1;
  for (int f : built_in_order(style))
    if (found < 0 && has_all(f)) found = f;
  if (found < 0)
    if (auto file = fallback_face_for_all(needed, style & kStyleBold, language_)) found = add_face(*file, needed.front());
  // Also catches a system face whose own cmap lacks part of the cluster. The result can still be
  // -1, when the base character has no face either.
  if (!has_all(found)) found = base;  // no face has all of it: the base's face draws what it can
  clusters_.emplace(std::move(key), found);
  return found;
}

void FaceSet::note_missing(char32_t cp) {
  // The cap also bounds this linear search.
  if (missing_.size() >= kMaxMissing || std::find(missing_.begin(), missing_.end(), cp) != missing_.end()) return;
  missing_.push_back(cp);
}

int FaceSet::face_for(char32_t cp, unsigned char style) {
  const int own = own_face(style);
  if (maps(own, cp)) return own;
  // The three style bits fit below the shifted character, so keys never collide: U+0041 in bold
  // italic is 0x208 | 3 = 0x20B.
  const uint64_t key = (static_cast<uint64_t>(cp) << 3) | (style & 7);
  auto it = std::lower_bound(cache_.begin(), cache_.end(), std::pair<uint64_t, int>(key, -2));
  if (it != cache_.end() && it->first == key) return it->second;
  int found = -1;
  // The other built-in faces before any system face.
  for (int f : built_in_order(style))
    if (found < 0 && maps(f, cp)) found = f;
  if (found < 0) {
    // Only the weight is passed on, as system faces are all upright; slanted() tells when the
    // drawing must lean them.
    if (auto file = fallback_face(cp, style & kStyleBold, language_)) found = add_face(*file, cp);
  }
  // add_face doesn't touch cache_, so `it` is still valid. A -1 is stored too, which spares a
  // second search.
  cache_.insert(it, {key, found});
  return found;
}

}  // namespace tamsel::exporter::pdf
