// Setting text for the PDF: shaping (HarfBuzz), line breaks where UAX #14 allows them and the
// visual order of each line by the bidirectional algorithm (ICU). The faces are chosen in
// pdf_faces.cpp.
#include <hb.h>
#include <unicode/brkiter.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>

#include "core/unicode.h"
#include "export/pdf_faces.h"
#include "export/pdf_text.h"

namespace tamsel::exporter::pdf {

// ---------------------------------------------------------------------------------------
// Paragraph text.

namespace {

// Spaces that keep words together: drawn as they stand, never a break.
bool is_no_break_space(char32_t cp) { return cp == 0xA0 || cp == 0x2007 || cp == 0x202F; }

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

}  // namespace

void Para::add(std::string_view utf8, unsigned char style_bits) {
  for (std::size_t at = 0; at < utf8.size();) {
    // ASCII, most of a book's text, without the decoder.
    char32_t cp = static_cast<unsigned char>(utf8[at]);
    if (cp < 0x80) {
      ++at;
    } else {
      const unicode::CodePoint c = unicode::decode_at(utf8, at);
      cp = c.cp;
      at += c.size;
    }
    const bool space = cp < 0x80 ? (cp == ' ' || (cp >= '\t' && cp <= '\r'))
                                 : unicode::is_white_space(cp) && !is_no_break_space(cp);
    if (space) {
      if (!text.empty()) {
        if (!pending_space) pending_style = style_bits;
        pending_space = true;
      }
      continue;
    }
    if (is_control(cp)) continue;
    if (pending_space) {
      text += u' ';
      style.push_back(pending_style);
      pending_space = false;
    }
    if (cp >= 0x10000) {
      text += static_cast<char16_t>(U16_LEAD(cp));
      text += static_cast<char16_t>(U16_TRAIL(cp));
      style.push_back(style_bits);
      style.push_back(style_bits);
    } else {
      text += static_cast<char16_t>(cp);
      style.push_back(style_bits);
    }
  }
}

void Para::add_verbatim(std::string_view utf8, unsigned char style_bits) {
  std::size_t column = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    const unicode::CodePoint c = unicode::decode_at(utf8, at);
    at += c.size;
    if (c.cp == U'\t') {
      // A tab reaches the next multiple of four columns.
      do {
        text += u' ';
        style.push_back(style_bits);
      } while (++column % 4 != 0);
      continue;
    }
    if (is_control(c.cp)) continue;
    ++column;
    if (c.cp >= 0x10000) {
      text += static_cast<char16_t>(U16_LEAD(c.cp));
      text += static_cast<char16_t>(U16_TRAIL(c.cp));
      style.push_back(style_bits);
      style.push_back(style_bits);
    } else {
      text += static_cast<char16_t>(c.cp);
      style.push_back(style_bits);
    }
  }
}

// ---------------------------------------------------------------------------------------
// The typesetter.

namespace {

// A stretch of the paragraph set in one face, script, direction and style.
struct Run {
  std::size_t start, end;
  int face;
  UScriptCode script;
  bool rtl;
  unsigned char style;
  std::size_t first_glyph, glyph_end;  // into State::glyphs
  // The glyphs' clusters never fall (rising) or never rise (falling) along the run, so
  // that the glyphs of a stretch of the text are found by bisection.
  bool rising = false, falling = false;
};

struct Shaped {
  uint32_t gid;
  uint32_t cluster;
  float advance, dx, dy;              // thousandths of the font size
  uint32_t map_start, map_len;        // the text its ToUnicode entry gives (len 0: none)
  uint32_t cluster_end = 0;           // the end of its cluster's text
};

bool joins_previous(char32_t cp) {
  int8_t type = u_charType(cp);
  return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK ||
         cp == 0x200D || cp == 0x200C || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF) ||
         (cp >= 0x1F3FB && cp <= 0x1F3FF);
}

// Words longer than this (in UTF-16 units) are shaped each time they occur.
constexpr std::size_t kLongestCachedWord = 64;

// Scripts whose words never join across a space and run left to right.
bool shapes_word_by_word(UScriptCode script) {
  return script == USCRIPT_LATIN || script == USCRIPT_COMMON || script == USCRIPT_CYRILLIC ||
         script == USCRIPT_GREEK;
}

// Notes the characters of text[from, to), a cluster drawn as the replacement mark, that
// `face` (the one chosen for the cluster) lacks.
void note_missing_of(FaceSet& faces, std::u16string_view text, std::size_t from, std::size_t to, int face) {
  const int32_t n = static_cast<int32_t>(std::min(to, text.size()));
  for (int32_t k = static_cast<int32_t>(from); k < n;) {
    UChar32 cp;
    U16_NEXT(text.data(), k, n, cp);
    const char32_t c = static_cast<char32_t>(cp);
    if (!is_default_ignorable(c) && faces[static_cast<std::size_t>(face)].glyph(c) == 0) faces.note_missing(c);
  }
}

hb_script_t hb_script_of(UScriptCode code) {
  const char* name = uscript_getShortName(code);
  return name ? hb_script_from_string(name, -1) : HB_SCRIPT_COMMON;
}

// A word of the word cache: the face that shapes it and its text. The cache owns the text
// of its keys; a look-up takes a view of the paragraph's text, so nothing is copied or
// allocated for the words already shaped.
struct WordKey {
  int face;
  std::u16string text;
};
struct WordView {
  int face;
  std::u16string_view text;
};
struct WordHash {
  using is_transparent = void;
  std::size_t operator()(WordView w) const noexcept {
    // FNV-1a over the code units, the face first: words are short, and this is a few
    // instructions per unit.
    uint64_t h = 0xcbf29ce484222325ull ^ static_cast<uint64_t>(w.face);
    for (char16_t u : w.text) h = (h ^ u) * 0x100000001b3ull;
    return static_cast<std::size_t>(h ^ (h >> 32));
  }
  std::size_t operator()(const WordKey& w) const noexcept { return (*this)(WordView{w.face, w.text}); }
};
struct WordEq {
  using is_transparent = void;
  static WordView view(const WordKey& w) { return {w.face, w.text}; }
  static WordView view(WordView w) { return w; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    const WordView x = view(a), y = view(b);
    return x.face == y.face && x.text == y.text;
  }
};
// Where a cached word's glyphs are in State::word_glyphs.
struct WordGlyphs {
  uint32_t first, count;
};

// The end of [a, b) without the spaces at its end.
std::size_t trimmed_end(std::u16string_view text, std::size_t a, std::size_t b) {
  while (b > a && text[b - 1] == u' ') --b;
  return b;
}

// The text each glyph of a right-to-left cluster [g, h) gives back on its own: the letter
// for the one glyph that advances, each mark for the glyph the face maps it to (in whatever
// order shaping put the marks), and the marks left for one glyph of their own (shadda and a
// vowel as one). None when the glyphs cannot give every character of the cluster back so.
std::optional<std::vector<std::u16string>> rtl_glyph_texts(std::u16string_view text, const std::vector<Shaped>& glyphs,
                                                           std::size_t g, std::size_t h, Face& face) {
  const uint32_t cluster = glyphs[g].cluster & 0x7FFFFFFFu, cluster_end = glyphs[g].cluster_end;
  std::vector<std::pair<uint32_t, uint32_t>> chars;  // start, length of each character
  for (uint32_t k = cluster; k < cluster_end;) {
    const uint32_t len = (U16_IS_LEAD(text[k]) && k + 1 < cluster_end) ? 2 : 1;
    chars.emplace_back(k, len);
    k += len;
  }
  if (chars.size() < h - g) return std::nullopt;
  std::size_t base = SIZE_MAX, advancing = 0;
  for (std::size_t k = g; k < h; ++k) {
    if ((glyphs[k].cluster & 0x80000000u) != 0) return std::nullopt;
    if (glyphs[k].advance > 0) base = k - g, ++advancing;
  }
  if (advancing != 1) return std::nullopt;
  std::vector<std::u16string> text_of(h - g);
  std::vector<bool> taken(chars.size(), false);
  text_of[base] = text.substr(chars[0].first, chars[0].second);
  taken[0] = true;
  std::size_t unmatched = SIZE_MAX, unmatched_count = 0;
  for (std::size_t k = g; k < h; ++k) {
    if (k - g == base) continue;
    for (std::size_t c = 1; c < chars.size() && text_of[k - g].empty(); ++c) {
      if (taken[c]) continue;
      UChar32 cp;
      U16_GET(text.data(), 0, chars[c].first, text.size(), cp);
      if (face.glyph(static_cast<char32_t>(cp)) != glyphs[k].gid) continue;
      text_of[k - g] = text.substr(chars[c].first, chars[c].second);
      taken[c] = true;
    }
    if (text_of[k - g].empty()) unmatched = k - g, ++unmatched_count;
  }
  if (unmatched_count > 1) return std::nullopt;
  if (unmatched_count == 1)
    for (std::size_t c = 1; c < chars.size(); ++c)
      if (!taken[c]) text_of[unmatched] += text.substr(chars[c].first, chars[c].second), taken[c] = true;
  if (!std::all_of(taken.begin(), taken.end(), [](bool t) { return t; }) ||
      std::any_of(text_of.begin(), text_of.end(), [](const std::u16string& t) { return t.empty(); }))
    return std::nullopt;
  return text_of;
}

}  // namespace

struct Typesetter::State {
  FaceSet& faces;
  hb_language_t language = nullptr;
  hb_buffer_t* buffer = hb_buffer_create();
  UBiDi* para_bidi = ubidi_open();
  UBiDi* line_bidi = ubidi_open();
  icu::BreakIterator* breaks = nullptr;
  std::vector<Run> runs;
  std::vector<Shaped> glyphs;
  std::vector<float> advance_at;  // per code unit: the advances of the glyphs of clusters starting there
  std::vector<int> face_of;
  std::vector<UScriptCode> script_of;
  // The words shaped so far (face + word), their glyphs' clusters counted from the word's start.
  std::unordered_map<WordKey, WordGlyphs, WordHash, WordEq> words;
  std::vector<Shaped> word_glyphs;
  // The paragraph being set: its bidi levels (none when it is left to right throughout).
  const UBiDiLevel* levels = nullptr;
  bool all_ltr = true;

  // Shapes text[start, start + len) of the `size` units at `text` in one face, script
  // and direction, appending the glyphs (clusters as offsets into `text`).
  void shape(int face_index, const char16_t* text, std::size_t size, std::size_t start, std::size_t len,
             bool rtl, UScriptCode script) {
    Face& face = faces[static_cast<std::size_t>(face_index)];
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text), static_cast<int>(size),
                        static_cast<unsigned>(start), static_cast<int>(len));
    hb_buffer_set_direction(buffer, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, hb_script_of(script));
    // The book's language picks its own forms where a face has several (locl).
    if (language) hb_buffer_set_language(buffer, language);
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(face.hb_font(), buffer, nullptr, 0);
    unsigned count = 0;
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
    const float scale = 1000.f / face.units_per_em();
    for (unsigned g = 0; g < count; ++g)
      glyphs.push_back({info[g].codepoint, info[g].cluster, pos[g].x_advance * scale, pos[g].x_offset * scale,
                        pos[g].y_offset * scale, 0, 0, 0});
  }

  void bidi_levels(std::u16string_view text, bool& para_rtl);
  void faces_and_scripts(const Para& para);
  void resolve_common_scripts(std::size_t size);
  void shape_runs(const Para& para);
  void shape_words(std::u16string_view text, const Run& r);
  void map_glyph_texts(std::u16string_view text, const Run& r);
  void replace_missing(const Run& r);
  void order_of_clusters(Run& r) const;
  void advances_to_prefix(std::size_t size);
  std::vector<std::pair<std::size_t, std::size_t>> break_lines(std::u16string_view text, float limit);
  Line line_of(std::u16string_view text, std::size_t a, std::size_t b0, bool draw);
  void words_as_spans(std::u16string_view text, Line& line);
  void emit_range(std::u16string_view text, Line& line, float& x, std::size_t lo, std::size_t hi, bool reverse,
                  bool draw);

  explicit State(FaceSet& f) : faces(f) {
    UErrorCode err = U_ZERO_ERROR;
    breaks = icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), err);
    if (U_FAILURE(err)) {
      delete breaks;
      breaks = nullptr;
    }
  }
  ~State() {
    delete breaks;
    ubidi_close(line_bidi);
    ubidi_close(para_bidi);
    hb_buffer_destroy(buffer);
  }
};

Typesetter::Typesetter(FaceSet& faces, std::string_view language) : s_(std::make_unique<State>(faces)) {
  std::string tag(unicode::trim(language));
  if (!tag.empty()) s_->language = hb_language_from_string(tag.c_str(), static_cast<int>(tag.size()));
}
Typesetter::~Typesetter() = default;

// Bidi levels; a paragraph without right-to-left characters is left to right throughout.
void Typesetter::State::bidi_levels(std::u16string_view text, bool& para_rtl) {
  const auto n = static_cast<int32_t>(text.size());
  all_ltr = true;
  for (char16_t u : text)
    if (u >= 0x0590) {
      all_ltr = false;
      break;
    }
  levels = nullptr;
  para_rtl = false;
  if (!all_ltr) {
    UErrorCode err = U_ZERO_ERROR;
    ubidi_setPara(para_bidi, reinterpret_cast<const UChar*>(text.data()), n, UBIDI_DEFAULT_LTR, nullptr, &err);
    if (U_SUCCESS(err)) {
      if (ubidi_getDirection(para_bidi) == UBIDI_LTR) {
        all_ltr = true;
      } else {
        levels = ubidi_getLevels(para_bidi, &err);
        if (U_FAILURE(err)) levels = nullptr;
        para_rtl = (ubidi_getParaLevel(para_bidi) & 1) != 0;
      }
    }
    if (!levels) all_ltr = true;
  }
}

// Face and script of each code unit. The face is chosen for each grapheme cluster as a
// whole (a face that has every character of it), so that a skin-tone modifier, a keycap
// or a combining mark is drawn by the face that draws its base.
void Typesetter::State::faces_and_scripts(const Para& para) {
  const std::u16string& text = para.text;
  const auto n = static_cast<int32_t>(text.size());
  face_of.assign(text.size(), 0);
  script_of.assign(text.size(), USCRIPT_COMMON);
  std::u32string cluster;
  for (int32_t i = 0; i < n;) {
    UChar32 cp;
    int32_t at = i;
    U16_NEXT(text.data(), i, n, cp);
    const unsigned char style = para.style[at];
    const int own = FaceSet::own_face(style);
    if (cp < 0x80) {
      // A lone ASCII character; one followed by a mark, a selector or a keycap is a
      // cluster like any other below.
      int32_t next = i;
      UChar32 after = 0;
      if (next < n) U16_NEXT(text.data(), next, n, after);
      if (next == i || !joins_previous(static_cast<char32_t>(after))) {
        int face = faces.face_for(static_cast<char32_t>(cp), style);
        face_of[at] = face < 0 ? own : face;
        script_of[at] = ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z') ? USCRIPT_LATIN : USCRIPT_COMMON;
        continue;
      }
    }
    // The cluster: this character and every one joining it.
    cluster.assign(1, static_cast<char32_t>(cp));
    int32_t end = i;
    while (end < n) {
      int32_t next = end;
      UChar32 c;
      U16_NEXT(text.data(), next, n, c);
      // A joiner binds the next character too (an emoji sequence).
      if (!joins_previous(static_cast<char32_t>(c)) && cluster.back() != 0x200D) break;
      cluster.push_back(static_cast<char32_t>(c));
      end = next;
    }
    int face = faces.face_for_cluster(cluster, style);
    if (face < 0) face = own;  // drawn as the replacement mark below
    for (int32_t k = at; k < end;) {
      const int32_t from = k;
      UChar32 ch;
      U16_NEXT(text.data(), k, end, ch);
      UErrorCode err = U_ZERO_ERROR;
      UScriptCode script = uscript_getScript(ch, &err);
      for (int32_t q = from; q < k; ++q) {
        face_of[static_cast<std::size_t>(q)] = face;
        script_of[static_cast<std::size_t>(q)] = script;
      }
    }
    i = end;
  }
}

// Common and inherited characters take the script before them (or after, at the start).
void Typesetter::State::resolve_common_scripts(std::size_t size) {
  UScriptCode last = USCRIPT_COMMON;
  for (std::size_t i = 0; i < size; ++i) {
    if (script_of[i] == USCRIPT_COMMON || script_of[i] == USCRIPT_INHERITED)
      script_of[i] = last;
    else
      last = script_of[i];
  }
  last = USCRIPT_COMMON;
  for (std::size_t i = size; i-- > 0;) {
    if (script_of[i] == USCRIPT_COMMON) script_of[i] = last;
    else last = script_of[i];
  }
}

// Runs, each shaped on its own with the whole paragraph as context.
void Typesetter::State::shape_runs(const Para& para) {
  const std::u16string& text = para.text;
  runs.clear();
  glyphs.clear();
  advance_at.assign(text.size() + 1, 0.f);
  for (std::size_t i = 0; i < text.size();) {
    Run r{i, i, face_of[i], script_of[i], levels ? (levels[i] & 1) != 0 : false, para.style[i], 0, 0};
    std::size_t j = i + 1;
    while (j < text.size() && face_of[j] == r.face && script_of[j] == r.script &&
           (levels ? (levels[j] & 1) != 0 : false) == r.rtl && para.style[j] == r.style &&
           (!levels || levels[j] == levels[i]))
      ++j;
    // Never split a surrogate pair.
    while (j < text.size() && U16_IS_TRAIL(text[j])) ++j;
    r.end = j;
    r.first_glyph = glyphs.size();
    if (!r.rtl && shapes_word_by_word(r.script))
      shape_words(text, r);
    else
      shape(r.face, text.data(), text.size(), i, j - i, r.rtl, r.script);
    r.glyph_end = glyphs.size();
    map_glyph_texts(text, r);
    replace_missing(r);
    order_of_clusters(r);
    runs.push_back(r);
    i = j;
  }
}

// Words of the simple scripts are shaped once per document: a book repeats its words, and
// nothing joins or reorders across the spaces between them.
void Typesetter::State::shape_words(std::u16string_view text, const Run& r) {
  for (std::size_t w = r.start; w < r.end;) {
    std::size_t e = w + 1;
    if (text[w] != u' ')
      while (e < r.end && text[e] != u' ') ++e;
    const std::size_t before = glyphs.size();
    if (e - w > kLongestCachedWord) {
      shape(r.face, text.data() + w, e - w, 0, e - w, false, r.script);
    } else {
      const WordView key{r.face, text.substr(w, e - w)};
      auto it = words.find(key);
      if (it == words.end()) {
        if (words.size() > 200000) {
          words.clear();
          word_glyphs.clear();
        }
        shape(r.face, text.data() + w, e - w, 0, e - w, false, r.script);
        const WordGlyphs at{static_cast<uint32_t>(word_glyphs.size()), static_cast<uint32_t>(glyphs.size() - before)};
        word_glyphs.insert(word_glyphs.end(), glyphs.begin() + static_cast<long>(before), glyphs.end());
        words.emplace(WordKey{r.face, std::u16string(key.text)}, at);
      } else {
        const auto from = word_glyphs.begin() + it->second.first;
        glyphs.insert(glyphs.end(), from, from + it->second.count);
      }
    }
    for (std::size_t k = before; k < glyphs.size(); ++k) glyphs[k].cluster += static_cast<uint32_t>(w);
    w = e;
  }
}

// The text each glyph gives back: a cluster's characters one to one when it has as many
// glyphs as characters, else all of them on its first glyph in logical order. Clusters
// rise along a left-to-right run and fall along a right-to-left one.
void Typesetter::State::map_glyph_texts(std::u16string_view text, const Run& r) {
  const std::size_t j = r.end;
  std::size_t g = r.first_glyph;
  while (g < r.glyph_end) {
    std::size_t h = g;
    while (h < r.glyph_end && glyphs[h].cluster == glyphs[g].cluster) ++h;
    const uint32_t c0 = glyphs[g].cluster;
    uint32_t c1 = static_cast<uint32_t>(j);
    if (!r.rtl && h < r.glyph_end) c1 = glyphs[h].cluster;
    if (r.rtl && g > r.first_glyph) c1 = glyphs[g - 1].cluster;
    if (c1 <= c0) c1 = c0 + 1;  // clusters out of order: the glyph stands for its first unit
    const std::size_t m = h - g;
    std::size_t chars = 0;
    for (uint32_t k = c0; k < c1; k += (U16_IS_LEAD(text[k]) && k + 1 < c1) ? 2 : 1) ++chars;
    uint32_t k = c0;  // start of the logical-th character
    for (std::size_t q = 0; q < m; ++q) {
      std::size_t logical = r.rtl ? m - 1 - q : q;
      Shaped& sh = glyphs[g + q];
      sh.cluster_end = c1;
      if (m == 1) {
        sh.map_start = c0;
        sh.map_len = c1 - c0;
      } else if (m == chars) {
        k = c0;
        for (std::size_t t = 0; t < logical; ++t) k += (U16_IS_LEAD(text[k]) && k + 1 < c1) ? 2 : 1;
        sh.map_start = k;
        sh.map_len = (U16_IS_LEAD(text[k]) && k + 1 < c1) ? 2 : 1;
      } else if (logical == 0) {
        sh.map_start = c0;
        sh.map_len = c1 - c0;
      }
      advance_at[c0] += sh.advance;
    }
    g = h;
  }
}

// A character no face has is drawn as the replacement mark of the built-in face.
void Typesetter::State::replace_missing(const Run& r) {
  const int own = FaceSet::own_face(r.style);
  for (std::size_t k = r.first_glyph; k < r.glyph_end; ++k) {
    Shaped& sh = glyphs[k];
    if (sh.gid != 0) continue;
    Face& own_face = faces[static_cast<std::size_t>(own)];
    uint32_t mark = own_face.glyph(0xFFFD);
    float adv = own_face.advance(mark);
    advance_at[sh.cluster] += adv - sh.advance;
    sh.gid = mark;
    sh.advance = adv;
    sh.dx = sh.dy = 0;
    sh.map_start = sh.map_len = 0;
    sh.cluster |= 0x80000000u;  // drawn with the built-in face
  }
}

// Whether the clusters of the run's glyphs rise or fall along it (shaping gives them in
// the order of the run's direction, bar a few fonts' reorderings).
void Typesetter::State::order_of_clusters(Run& r) const {
  r.rising = r.falling = true;
  for (std::size_t k = r.first_glyph + 1; k < r.glyph_end && (r.rising || r.falling); ++k) {
    const uint32_t a = glyphs[k - 1].cluster & 0x7FFFFFFFu, b = glyphs[k].cluster & 0x7FFFFFFFu;
    if (b < a) r.rising = false;
    if (b > a) r.falling = false;
  }
}

// Prefix sums of advances: width of [a, b) is advance_at[b] - advance_at[a].
void Typesetter::State::advances_to_prefix(std::size_t size) {
  float sum = 0;
  for (std::size_t i = 0; i <= size; ++i) {
    float v = advance_at[i];
    advance_at[i] = sum;
    sum += v;
  }
}

// Break opportunities, greedy: the ranges of the lines.
std::vector<std::pair<std::size_t, std::size_t>> Typesetter::State::break_lines(std::u16string_view text,
                                                                                float limit) {
  const std::vector<float>& prefix = advance_at;
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  if (prefix[trimmed_end(text, 0, text.size())] <= limit) {
    ranges.emplace_back(0, text.size());  // the whole paragraph fits on one line
  } else if (breaks) {
    UErrorCode err = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUChars(&ut, reinterpret_cast<const UChar*>(text.data()), static_cast<int64_t>(text.size()), &err);
    breaks->setText(&ut, err);
    std::size_t start = 0;
    std::size_t cand = 0;
    bool have = false;
    int32_t b = breaks->first();
    b = breaks->next();
    while (b != icu::BreakIterator::DONE) {
      std::size_t e = static_cast<std::size_t>(b);
      float w = prefix[trimmed_end(text, start, e)] - prefix[start];
      if (w <= limit) {
        cand = e;
        have = true;
        b = breaks->next();
        continue;
      }
      if (!have) {
        ranges.emplace_back(start, e);
        start = e;
        b = breaks->next();
        continue;
      }
      ranges.emplace_back(start, cand);
      start = cand;
      have = false;
    }
    if (start < text.size()) ranges.emplace_back(start, text.size());
    utext_close(&ut);
  } else {
    ranges.emplace_back(0, text.size());
  }
  return ranges;
}

// Appends the glyphs of the runs overlapping [lo, hi) to the line, in visual order (the
// runs reversed for a right-to-left stretch), `x` the pen position.
void Typesetter::State::emit_range(std::u16string_view text, Line& line, float& x, std::size_t lo, std::size_t hi,
                                   bool reverse, bool draw) {
  // The runs overlapping [lo, hi), in visual order.
  const std::size_t first = static_cast<std::size_t>(
      std::upper_bound(runs.begin(), runs.end(), lo, [](std::size_t v, const Run& r) { return v < r.end; }) -
      runs.begin());
  std::size_t last = first;
  while (last < runs.size() && runs[last].start < hi) ++last;
  for (std::size_t q = 0; q < last - first; ++q) {
    const Run* r = &runs[reverse ? last - 1 - q : first + q];
    // The glyphs whose clusters are in [lo, hi): one stretch of a run whose clusters rise or
    // fall (a line of a long paragraph is a small part of its run), else any of them.
    auto at = [&](std::size_t k) { return glyphs[k].cluster & 0x7FFFFFFFu; };
    std::size_t from = r->first_glyph, to = r->glyph_end;
    if (r->rising || r->falling) {
      // Before `limit`: below it along a rising run, at or above it along a falling one.
      auto before = [rising = r->rising](std::size_t limit) {
        return [rising, limit](const Shaped& sh) {
          const std::size_t c = sh.cluster & 0x7FFFFFFFu;
          return rising ? c < limit : c >= limit;
        };
      };
      const auto b = glyphs.begin() + static_cast<long>(from), e = glyphs.begin() + static_cast<long>(to);
      const auto start = std::partition_point(b, e, before(r->rising ? lo : hi));
      const auto stop = std::partition_point(start, e, before(r->rising ? hi : lo));
      from = static_cast<std::size_t>(start - glyphs.begin());
      to = static_cast<std::size_t>(stop - glyphs.begin());
    }
    for (std::size_t g = from; g < to;) {
      const uint32_t cluster = at(g);
      // The glyphs of this cluster.
      std::size_t h = g + 1;
      while (h < to && at(h) == cluster) ++h;
      if (cluster < lo || cluster >= hi) {
        g = h;
        continue;
      }
      int32_t actual = -1;
      if (draw) {
        // A glyph drawn alone for its cluster's text gives it back through its ToUnicode
        // entry, unless that entry already gives another text; any other cluster
        // carries its text with it, and its glyphs' entries stay empty.
        const Shaped& first_glyph = glyphs[g];
        bool own_text = false;
        // A right-to-left letter with its marks whose glyphs each give their characters back:
        // the word needs no span (readers lay a span's text out left to right, splitting or
        // reversing the word).
        bool by_glyphs = false;
        if (r->rtl && h - g > 1 && first_glyph.cluster_end > cluster) {
          Face& face = faces[static_cast<std::size_t>(r->face)];
          if (auto text_of = rtl_glyph_texts(text, glyphs, g, h, face)) {
            by_glyphs = true;
            for (std::size_t k = g; k < h; ++k)
              if (!face.use(glyphs[k].gid, (*text_of)[k - g])) own_text = true;
          }
        }
        for (std::size_t k = g; k < h && !by_glyphs; ++k) {
          const Shaped& sh = glyphs[k];
          const bool replaced = (sh.cluster & 0x80000000u) != 0;
          Face& face = faces[static_cast<std::size_t>(replaced ? FaceSet::own_face(r->style) : r->face)];
          if (replaced) {
            face.use(sh.gid, u"\uFFFD");
            note_missing_of(faces, text, cluster, sh.cluster_end, r->face);
          } else if (h - g == 1) {
            own_text = !face.use(sh.gid, text.substr(sh.map_start, sh.map_len));
          } else {
            face.use(sh.gid, {});
            own_text = true;
          }
        }
        if (own_text && first_glyph.cluster_end > cluster) {
          actual = static_cast<int32_t>(line.actual.size());
          line.actual.emplace_back(text.substr(cluster, first_glyph.cluster_end - cluster));
        }
      }
      // A right-to-left cluster's glyphs come from shaping marks first; they are written
      // base first (each at its own place), so that a reader taking the glyphs in the order
      // drawn meets the letter before its marks and reads the word as right to left.
      const std::size_t at_line = line.glyphs.size();
      for (std::size_t k = g; k < h; ++k) {
        const Shaped& sh = glyphs[k];
        const bool replaced = (sh.cluster & 0x80000000u) != 0;
        const int face = replaced ? FaceSet::own_face(r->style) : r->face;
        line.glyphs.push_back({static_cast<uint16_t>(face), static_cast<uint16_t>(sh.gid),
                               FaceSet::slanted(r->style, face), x, sh.dx, sh.dy, actual, cluster, r->rtl});
        x += sh.advance;
      }
      if (r->rtl && h - g > 1) std::reverse(line.glyphs.begin() + static_cast<long>(at_line), line.glyphs.end());
      g = h;
    }
  }
}

// Each line's glyphs in visual order: the line of text[a, b0), its end spaces left out.
Line Typesetter::State::line_of(std::u16string_view text, std::size_t a, std::size_t b0, bool draw) {
  std::size_t b = trimmed_end(text, a, b0);
  Line line;
  line.start = a;
  line.end = b;
  line.glyphs.reserve(b - a);
  float x = 0;
  if (b > a) {
    if (all_ltr) {
      emit_range(text, line, x, a, b, false, draw);
    } else {
      UErrorCode err = U_ZERO_ERROR;
      ubidi_setLine(para_bidi, static_cast<int32_t>(a), static_cast<int32_t>(b), line_bidi, &err);
      int32_t count = U_SUCCESS(err) ? ubidi_countRuns(line_bidi, &err) : 0;
      if (U_FAILURE(err) || count <= 0) {
        emit_range(text, line, x, a, b, false, draw);
      } else {
        for (int32_t k = 0; k < count; ++k) {
          int32_t lstart = 0, len = 0;
          UBiDiDirection dir = ubidi_getVisualRun(line_bidi, k, &lstart, &len);
          emit_range(text, line, x, a + static_cast<std::size_t>(lstart), a + static_cast<std::size_t>(lstart + len),
                     dir == UBIDI_RTL, draw);
        }
      }
    }
  }
  line.width = x;
  if (draw && !line.actual.empty()) words_as_spans(text, line);
  return line;
}

// A cluster carrying its own text makes its whole word one span: readers that take the
// text of each span as a unit of its own (pdftotext makes it a word) then give the word
// back whole. A word whose glyphs are not side by side on the line (a direction change
// inside it) keeps its clusters' own spans, and so does a word set right to left: readers
// lay a span's text out left to right and would give such a word back reversed.
void Typesetter::State::words_as_spans(std::u16string_view text, Line& line) {
  struct WordSpan {
    std::size_t start, end;       // the word's range of the text
    std::size_t first, last;      // its first and last glyph on the line
    std::size_t count = 0;        // its glyphs
    bool rtl = false;             // any of them set right to left
  };
  std::vector<WordSpan> words;
  auto word_of = [&](std::size_t c) {
    for (std::size_t k = 0; k < words.size(); ++k)
      if (c >= words[k].start && c < words[k].end) return k;
    std::size_t s = c, e = c;
    while (s > line.start && text[s - 1] != u' ') --s;
    while (e < line.end && text[e] != u' ') ++e;
    words.push_back({s, std::max(e, c + 1), SIZE_MAX, 0});
    return words.size() - 1;
  };
  for (std::size_t g = 0; g < line.glyphs.size(); ++g)
    if (line.glyphs[g].actual >= 0) word_of(line.glyphs[g].cluster);
  for (std::size_t g = 0; g < line.glyphs.size(); ++g) {
    const std::size_t c = line.glyphs[g].cluster;
    for (WordSpan& w : words) {
      if (c < w.start || c >= w.end) continue;
      w.first = std::min(w.first, g);
      w.last = g;
      ++w.count;
      w.rtl = w.rtl || line.glyphs[g].rtl;
    }
  }
  std::vector<std::u16string> texts;
  std::vector<int32_t> index_of(words.size(), -1);
  for (std::size_t k = 0; k < words.size(); ++k) {
    const WordSpan& w = words[k];
    if (w.last - w.first + 1 != w.count || w.rtl) continue;  // as it was
    index_of[k] = static_cast<int32_t>(texts.size());
    texts.emplace_back(text.substr(w.start, w.end - w.start));
  }
  for (PlacedGlyph& g : line.glyphs) {
    int32_t to = g.actual >= 0 ? -2 : -1;  // -2: keeps its cluster's own text
    for (std::size_t k = 0; k < words.size(); ++k)
      if (g.cluster >= words[k].start && g.cluster < words[k].end && index_of[k] >= 0) to = index_of[k];
    if (to == -2) {
      texts.push_back(line.actual[static_cast<std::size_t>(g.actual)]);
      to = static_cast<int32_t>(texts.size() - 1);
      // The other glyphs of the same cluster share it.
      for (PlacedGlyph& h : line.glyphs)
        if (&h != &g && h.actual == g.actual && h.cluster == g.cluster) h.actual = -3 - to;
    } else if (to == -1 && g.actual <= -3) {
      to = -3 - g.actual;
    }
    g.actual = to;
  }
  line.actual = std::move(texts);
}

std::vector<Line> Typesetter::set(const Para& para, float limit, bool draw, bool* rtl_out) {
  State& s = *s_;
  const std::u16string& text = para.text;
  std::vector<Line> lines;
  if (rtl_out) *rtl_out = false;
  if (text.empty()) return lines;
  bool para_rtl = false;
  s.bidi_levels(text, para_rtl);
  if (rtl_out) *rtl_out = para_rtl;
  s.faces_and_scripts(para);
  s.resolve_common_scripts(text.size());
  s.shape_runs(para);
  s.advances_to_prefix(text.size());
  for (auto [a, b] : s.break_lines(text, limit)) lines.push_back(s.line_of(text, a, b, draw));
  return lines;
}

}  // namespace tamsel::exporter::pdf
