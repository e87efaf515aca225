// The Markdown the writers read inside a block: bold and italic marks, "#" headings and
// scene-break lines. The EPUB, DOCX and PDF writers share these rules, so one chapter
// gives the same emphasis and headings in every format.
#include <algorithm>

#include "core/regex.h"
#include "core/unicode.h"
#include "export/internal.h"

namespace tamsel::exporter::detail {
namespace {

const regex::Regex& scene_break_regex() {
  static const regex::Regex re =
      *regex::Regex::compile(R"(^(?:\*\s*\*\s*\*|---+|#\s*#\s*#)\s*$)");
  return re;
}
const regex::Regex& bold_regex() {
  static const regex::Regex re = *regex::Regex::compile(R"(\*\*(.+?)\*\*)");
  return re;
}
const regex::Regex& italic_regex() {
  static const regex::Regex re = *regex::Regex::compile(R"((?:\*(.+?)\*|_(.+?)_))");
  return re;
}

// Markers standing for the start and end of a bold span while the italic pattern runs.
// Both are C0 controls, which xml_clean drops, so a cleaned text never holds them.
constexpr char kBoldOn = '\x01';
constexpr char kBoldOff = '\x02';
constexpr std::size_t kMarker = static_cast<std::size_t>(-1);

// True when every bold span opened inside `s` is closed inside it: an italic span over
// `s` nests with the bold ones instead of crossing them.
bool balanced(std::string_view s) {
  int depth = 0;
  for (char c : s) {
    if (c == kBoldOn) ++depth;
    else if (c == kBoldOff && --depth < 0) return false;
  }
  return depth == 0;
}

}  // namespace

std::vector<InlineToken> inline_emphasis(std::string_view text) {
  using K = InlineToken::Kind;
  if (text.find('*') == std::string_view::npos && text.find('_') == std::string_view::npos)
    return {{K::Text, 0, text.size()}};

  // Bold first: each "**...**" becomes its content between two markers. `src` gives the
  // position in `text` of every byte of `marked` (kMarker for a marker).
  std::string marked;
  std::vector<std::size_t> src;
  marked.reserve(text.size());
  src.reserve(text.size());
  auto copy = [&](std::size_t from, std::size_t to) {
    marked.append(text.substr(from, to - from));
    for (std::size_t i = from; i < to; ++i) src.push_back(i);
  };
  std::size_t copied = 0;
  if (text.find("**") != std::string_view::npos) {
    auto r = bold_regex().for_each(text, [&](const regex::Captures& caps) {
      auto whole = caps.whole();
      auto inner = *caps.group(1);
      copy(copied, whole.start);
      marked += kBoldOn;
      src.push_back(kMarker);
      copy(inner.start, inner.end);
      marked += kBoldOff;
      src.push_back(kMarker);
      copied = whole.end;
      return true;
    });
    if (!r) {
      marked.clear();
      src.clear();
      copied = 0;
    }
  }
  copy(copied, text.size());

  // Then italics, leftmost first; a match whose content would cross a bold span stays
  // as written.
  struct Italic {
    std::size_t start, inner_start, inner_end, end;
  };
  std::vector<Italic> italics;
  if (marked.find('*') != std::string::npos || marked.find('_') != std::string::npos) {
    auto r = italic_regex().for_each(marked, [&](const regex::Captures& caps) {
      auto whole = caps.whole();
      auto inner = caps.group(1) ? *caps.group(1) : *caps.group(2);
      if (!balanced(std::string_view(marked).substr(inner.start, inner.end - inner.start)))
        return true;
      italics.push_back({whole.start, inner.start, inner.end, whole.end});
      return true;
    });
    if (!r) italics.clear();
  }

  std::vector<InlineToken> out;
  auto text_token = [&](std::size_t from, std::size_t to) {
    // `src` is contiguous between markers, so each marker-free stretch is one source range.
    std::size_t i = from;
    while (i < to) {
      if (src[i] == kMarker) {
        out.push_back({marked[i] == kBoldOn ? K::BoldOn : K::BoldOff, 0, 0});
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < to && src[j] != kMarker) ++j;
      out.push_back({K::Text, src[i], src[j - 1] + 1});
      i = j;
    }
  };
  std::size_t pos = 0;
  for (const auto& it : italics) {
    text_token(pos, it.start);
    out.push_back({K::ItalicOn, 0, 0});
    text_token(it.inner_start, it.inner_end);
    out.push_back({K::ItalicOff, 0, 0});
    pos = it.end;
  }
  text_token(pos, marked.size());
  return out;
}

std::vector<StyledPiece> emphasis_pieces(std::string_view text) {
  std::vector<StyledPiece> out;
  bool bold = false, italic = false;
  for (const auto& t : inline_emphasis(text)) {
    switch (t.kind) {
      case InlineToken::Kind::Text:
        if (t.end > t.start) out.push_back({text.substr(t.start, t.end - t.start), bold, italic});
        break;
      case InlineToken::Kind::BoldOn: bold = true; break;
      case InlineToken::Kind::BoldOff: bold = false; break;
      case InlineToken::Kind::ItalicOn: italic = true; break;
      case InlineToken::Kind::ItalicOff: italic = false; break;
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
      case InlineToken::Kind::BoldOn: out += "<strong>"; break;
      case InlineToken::Kind::BoldOff: out += "</strong>"; break;
      case InlineToken::Kind::ItalicOn: out += "<em>"; break;
      case InlineToken::Kind::ItalicOff: out += "</em>"; break;
    }
  }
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

}  // namespace tamsel::exporter::detail
