// The Markdown the writers read inside a block: bold and italic marks, backslash escapes,
// line breaks, "#" headings and scene-break lines. The EPUB, DOCX and PDF writers share
// these rules, so one chapter gives the same emphasis and headings in every format.
#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "core/regex.h"
#include "core/unicode.h"
#include "export/markdown.h"
#include "export/xml.h"

namespace tamsel::exporter::detail {
namespace {

const regex::Regex& scene_break_regex() {
  static const regex::Regex re =
      *regex::Regex::compile(R"(^(?:\*\s*\*\s*\*|---+|#\s*#\s*#)\s*$)");
  return re;
}

bool is_ascii_punct(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

// White space and punctuation as the emphasis rules see them around a run of marks: the
// start and end of the text count as white space.
bool is_md_space(char32_t cp) {
  return cp == U'\t' || cp == U'\n' || cp == U'\f' || cp == U'\r' || cp == U' ' ||
         u_charType(static_cast<UChar32>(cp)) == U_SPACE_SEPARATOR;
}
bool is_md_punct(char32_t cp) {
  if (cp < 0x80) return is_ascii_punct(static_cast<char>(cp));
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_DASH_PUNCTUATION: case U_START_PUNCTUATION: case U_END_PUNCTUATION:
    case U_CONNECTOR_PUNCTUATION: case U_OTHER_PUNCTUATION: case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION: case U_MATH_SYMBOL: case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL: case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

// The code point that ends just before `at` (a space at the start).
char32_t cp_before(std::string_view s, std::size_t at) {
  if (at == 0) return U' ';
  std::size_t b = at - 1;
  while (b > 0 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
  return unicode::decode_at(s, b).cp;
}
char32_t cp_at(std::string_view s, std::size_t at) {
  return at >= s.size() ? U' ' : unicode::decode_at(s, at).cp;
}

// A run of "*" or "_" and what is left of it while the spans are paired.
struct Delim {
  std::size_t pos, orig;
  std::size_t count;     // marks not yet used
  std::size_t lead = 0;  // marks used from the start (as a closer)
  char c;
  bool can_open, can_close;
  bool active = true;
};

struct Event {
  std::size_t pos;
  InlineToken::Kind kind;
};

// A code span: its backtick runs [open, content) and [content_end, close).
struct CodeSpan {
  std::size_t open, content, content_end, close;
};

// The code spans of a text, left to right: each run of backticks (not escaped) closed by the
// next run of exactly as many.
std::vector<CodeSpan> code_spans(std::string_view text) {
  std::vector<CodeSpan> out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\\' && i + 1 < text.size() && is_ascii_punct(text[i + 1])) {
      i += 2;
      continue;
    }
    if (text[i] != '`') {
      ++i;
      continue;
    }
    std::size_t e = i;
    while (e < text.size() && text[e] == '`') ++e;
    const std::size_t n = e - i;
    std::size_t close = std::string_view::npos;
    for (std::size_t k = e; k < text.size();) {
      if (text[k] != '`') {
        ++k;
        continue;
      }
      std::size_t m = k;
      while (m < text.size() && text[m] == '`') ++m;
      if (m - k == n) {
        close = k;
        break;
      }
      k = m;
    }
    if (close == std::string_view::npos) {
      i = e;  // the run is text
      continue;
    }
    out.push_back({i, e, close, close + n});
    i = close + n;
  }
  return out;
}

// The content of a span as shown: one space (or line feed) stripped from each end when both
// ends have one and it is not all spaces.
std::pair<std::size_t, std::size_t> code_content(std::string_view text, const CodeSpan& c) {
  std::size_t a = c.content, b = c.content_end;
  auto space = [&](std::size_t at) { return text[at] == ' ' || text[at] == '\n'; };
  if (b - a >= 2 && space(a) && space(b - 1)) {
    bool all = true;
    for (std::size_t k = a; k < b && all; ++k) all = space(k);
    if (!all) ++a, --b;
  }
  return {a, b};
}

}  // namespace

std::vector<InlineToken> inline_emphasis(std::string_view text) {
  using K = InlineToken::Kind;
  std::vector<InlineToken> out;
  const bool has_marks = text.find_first_of("*_`") != std::string_view::npos;
  if (!has_marks && text.find_first_of("\\\n") == std::string_view::npos) {
    if (!text.empty()) out.push_back({K::Text, 0, text.size()});
    return out;
  }

  const std::vector<CodeSpan> spans = code_spans(text);
  // The runs of marks, escaped marks and code spans left out.
  std::vector<Delim> delims;
  std::size_t next_span = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (next_span < spans.size() && spans[next_span].open == i) {
      i = spans[next_span++].close;
      continue;
    }
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size() && is_ascii_punct(text[i + 1])) {
      i += 2;
      continue;
    }
    if (c != '*' && c != '_') {
      ++i;
      continue;
    }
    std::size_t e = i;
    while (e < text.size() && text[e] == c) ++e;
    const char32_t before = cp_before(text, i), after = cp_at(text, e);
    const bool ws_before = is_md_space(before), ws_after = is_md_space(after);
    const bool p_before = is_md_punct(before), p_after = is_md_punct(after);
    const bool left = !ws_after && (!p_after || ws_before || p_before);
    const bool right = !ws_before && (!p_before || ws_after || p_after);
    Delim d{i, e - i, e - i, 0, c, left, right};
    if (c == '_') {
      d.can_open = left && (!right || p_before);
      d.can_close = right && (!left || p_after);
    }
    delims.push_back(d);
    i = e;
  }

  // Pairing, closer by closer from the left, each with the nearest opener that may take
  // it (CommonMark's rule of three included); the marks between a pair stay text.
  std::vector<Event> events;
  // The lowest stack index worth searching per (mark, closer can open, length % 3).
  std::array<long, 12> bottom;
  bottom.fill(-1);
  for (std::size_t cur = 0; cur < delims.size();) {
    Delim& d = delims[cur];
    if (!d.can_close || d.count == 0 || !d.active) {
      ++cur;
      continue;
    }
    const std::size_t key = (d.c == '*' ? 0 : 6) + (d.can_open ? 3 : 0) + d.orig % 3;
    long found = -1;
    for (long j = static_cast<long>(cur) - 1; j > bottom[key]; --j) {
      const Delim& o = delims[static_cast<std::size_t>(j)];
      if (!o.active || o.count == 0 || o.c != d.c || !o.can_open) continue;
      if ((o.can_close || d.can_open) && (o.orig + d.orig) % 3 == 0 &&
          !(o.orig % 3 == 0 && d.orig % 3 == 0))
        continue;
      found = j;
      break;
    }
    if (found < 0) {
      bottom[key] = static_cast<long>(cur) - 1;
      if (!d.can_open) d.active = false;
      ++cur;
      continue;
    }
    Delim& o = delims[static_cast<std::size_t>(found)];
    const std::size_t use = o.count >= 2 && d.count >= 2 ? 2 : 1;
    const std::size_t open_at = o.pos + o.lead + o.count - use;
    o.count -= use;
    const std::size_t close_at = d.pos + d.lead;
    d.lead += use;
    d.count -= use;
    events.push_back({open_at, use == 2 ? K::BoldOn : K::ItalicOn});
    events.push_back({close_at, use == 2 ? K::BoldOff : K::ItalicOff});
    for (std::size_t k = static_cast<std::size_t>(found) + 1; k < cur; ++k) delims[k].active = false;
    if (d.count == 0) ++cur;
  }
  std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.pos < b.pos; });

  // The tokens: text between the used marks, an escaped character without its backslash,
  // each line feed a break without the blanks around it.
  std::size_t ev = 0, start = 0;
  auto flush = [&](std::size_t to) {
    if (to > start) out.push_back({K::Text, start, to});
  };
  next_span = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (next_span < spans.size() && spans[next_span].open == i) {
      flush(i);
      auto [a, b] = code_content(text, spans[next_span]);
      out.push_back({K::Code, a, b});
      i = start = spans[next_span++].close;
      continue;
    }
    if (ev < events.size() && events[ev].pos == i) {
      flush(i);
      out.push_back({events[ev].kind, 0, 0});
      ++ev;
      i += (out.back().kind == K::BoldOn || out.back().kind == K::BoldOff) ? 2 : 1;
      start = i;
      continue;
    }
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size() && is_ascii_punct(text[i + 1])) {
      flush(i);
      start = i + 1;
      i += 2;
      continue;
    }
    if (c == '\n' || (c == '\\' && i + 1 < text.size() && text[i + 1] == '\n')) {
      std::size_t end = i;
      while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
      flush(end);
      out.push_back({K::Break, 0, 0});
      i += c == '\n' ? 1 : 2;
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
      start = i;
      continue;
    }
    ++i;
  }
  flush(text.size());
  return out;
}

std::vector<StyledPiece> emphasis_pieces(std::string_view text) {
  std::vector<StyledPiece> out;
  int bold = 0, italic = 0;
  for (const auto& t : inline_emphasis(text)) {
    switch (t.kind) {
      case InlineToken::Kind::Text:
        out.push_back({text.substr(t.start, t.end - t.start), bold > 0, italic > 0});
        break;
      case InlineToken::Kind::Break: out.push_back({"\n", bold > 0, italic > 0}); break;
      case InlineToken::Kind::Code: {
        // A code span's line feeds read as spaces: the piece is cut at each, a space between.
        std::string_view code = text.substr(t.start, t.end - t.start);
        for (std::size_t nl; (nl = code.find('\n')) != std::string_view::npos; code.remove_prefix(nl + 1)) {
          if (nl > 0) out.push_back({code.substr(0, nl), bold > 0, italic > 0, true});
          out.push_back({" ", bold > 0, italic > 0, true});
        }
        if (!code.empty()) out.push_back({code, bold > 0, italic > 0, true});
        break;
      }
      case InlineToken::Kind::BoldOn: ++bold; break;
      case InlineToken::Kind::BoldOff: --bold; break;
      case InlineToken::Kind::ItalicOn: ++italic; break;
      case InlineToken::Kind::ItalicOff: --italic; break;
    }
  }
  return out;
}

std::string emphasis_xhtml(std::string_view text) {
  const std::string cleaned = xml_clean(text);
  std::string out;
  out.reserve(cleaned.size() + 16);
  for (const auto& t : inline_emphasis(cleaned)) {
    switch (t.kind) {
      case InlineToken::Kind::Text:
        xml_escape_into(std::string_view(cleaned).substr(t.start, t.end - t.start), out);
        break;
      case InlineToken::Kind::Break: out += "<br/>"; break;
      case InlineToken::Kind::Code: {
        std::string code(std::string_view(cleaned).substr(t.start, t.end - t.start));
        std::replace(code.begin(), code.end(), '\n', ' ');
        out += "<code>";
        xml_escape_into(code, out);
        out += "</code>";
        break;
      }
      case InlineToken::Kind::BoldOn: out += "<strong>"; break;
      case InlineToken::Kind::BoldOff: out += "</strong>"; break;
      case InlineToken::Kind::ItalicOn: out += "<em>"; break;
      case InlineToken::Kind::ItalicOff: out += "</em>"; break;
    }
  }
  return out;
}

std::string plain_inline(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const auto& p : emphasis_pieces(text)) out += p.text == "\n" ? std::string_view(" ") : p.text;
  return out;
}

bool is_scene_break_block(std::string_view block) {
  if (block.empty() || (block.front() != '*' && block.front() != '-' && block.front() != '#'))
    return false;
  auto m = scene_break_regex().is_match(block);
  return m && *m;
}

std::optional<HeadingBlock> heading_block(std::string_view block) {
  if (block.empty() || block.front() != '#' || is_scene_break_block(block)) return std::nullopt;
  std::size_t c = block.find_first_not_of('#');
  if (c == std::string_view::npos) c = block.size();
  std::size_t level = std::min<std::size_t>(c, 6);
  std::string_view rest = unicode::trim(block.substr(level));
  std::size_t more = rest.find_first_not_of('#');
  rest = more == std::string_view::npos ? std::string_view() : rest.substr(more);
  return HeadingBlock{static_cast<int>(level), unicode::trim(rest)};
}

std::string heading_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && is_ascii_punct(text[i + 1])) ++i;
    out += text[i];
  }
  return out;
}

bool heading_repeats_title(std::string_view block, std::string_view title) {
  auto heading = heading_block(block);
  return heading && unicode::simple_fold(heading_text(heading->text)) == unicode::simple_fold(unicode::trim(title));
}

std::optional<bool> first_strong_rtl(std::string_view text) {
  for (auto c : unicode::code_points(text)) {
    switch (u_charDirection(static_cast<UChar32>(c.cp))) {
      case U_LEFT_TO_RIGHT: return false;
      case U_RIGHT_TO_LEFT: case U_RIGHT_TO_LEFT_ARABIC: return true;
      default: break;
    }
  }
  return std::nullopt;
}

bool language_is_rtl(std::string_view tag) {
  static constexpr std::string_view kRtl[] = {"ar", "arc", "ckb", "dv", "fa", "he", "iw", "ji",
                                              "ks", "nqo", "ps", "sd", "syr", "ug", "ur", "yi"};
  std::string lower = unicode::to_lower(unicode::trim(tag));
  std::replace(lower.begin(), lower.end(), '_', '-');
  std::string_view primary = std::string_view(lower).substr(0, lower.find('-'));
  for (std::string_view r : kRtl)
    if (r == primary || r == lower) return true;
  // A script subtag says it outright.
  return lower.find("-arab") != std::string::npos || lower.find("-hebr") != std::string::npos;
}

}  // namespace tamsel::exporter::detail
