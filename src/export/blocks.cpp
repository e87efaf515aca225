// The block structure of a chapter's Markdown, read once for every writer: block
// quotations, fenced and indented code, bulleted and numbered lists (nested), and the
// paragraphs, headings and scene breaks they hold. Containers are read as CommonMark reads
// them (a quotation's lazy continuation lines included); inside them, and outside, a run of
// lines keeps the rules the writers have always had: a run that begins with "#" is a
// heading, a scene-break line stands alone.
#include <algorithm>

#include "export/markdown.h"

namespace tamsel::exporter::detail {
namespace {

using Lines = std::vector<std::string_view>;

bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// The columns of the line's leading blanks (a tab reaches the next multiple of four) and
// the byte where its text begins.
std::pair<std::size_t, std::size_t> indent_of(std::string_view line) {
  std::size_t col = 0, at = 0;
  for (; at < line.size(); ++at) {
    if (line[at] == ' ') ++col;
    else if (line[at] == '\t') col = (col / 4 + 1) * 4;
    else break;
  }
  return {col, at};
}

// The line without its first `cols` columns of blanks (fewer when it has fewer).
std::string_view strip_columns(std::string_view line, std::size_t cols) {
  std::size_t col = 0, at = 0;
  while (at < line.size() && col < cols) {
    if (line[at] == ' ') ++col;
    else if (line[at] == '\t') col = (col / 4 + 1) * 4;
    else break;
    ++at;
  }
  return line.substr(at);
}

}  // namespace

std::optional<CodeFence> code_fence(std::string_view line) {
  auto [col, at] = indent_of(line);
  if (col >= 4 || at >= line.size() || (line[at] != '`' && line[at] != '~')) return std::nullopt;
  const char mark = line[at];
  std::size_t end = line.find_first_not_of(mark, at);
  if (end == std::string_view::npos) end = line.size();
  if (end - at < 3) return std::nullopt;
  // A backtick fence's info string holds no backtick.
  if (mark == '`' && line.find('`', end) != std::string_view::npos) return std::nullopt;
  return CodeFence{mark, end - at, col};
}

bool closes_code_fence(std::string_view line, const CodeFence& open) {
  auto [col, at] = indent_of(line);
  if (col >= 4) return false;
  std::size_t end = line.find_first_not_of(open.mark, at);
  if (end == std::string_view::npos) end = line.size();
  return end - at >= open.length && is_blank(line.substr(end));
}

namespace {

// A list item's marker: bulleted ("-", "*", "+") or numbered ("3." or "3)"), the columns
// up to its content, and the content of its first line.
struct Marker {
  bool ordered;
  char mark;  // the bullet, or the numbered item's "." or ")"
  unsigned number;
  std::size_t content_cols;
  std::string_view first;  // the first line's content
};
// A line of three or more of one of "-", "*" and "_" with blanks between them: no list item
// (the ones that are no scene break stay text, as "- - -" always has).
bool is_rule_line(std::string_view line) {
  std::size_t marks = 0;
  char mark = 0;
  for (char c : line) {
    if (c == ' ' || c == '\t') continue;
    if ((c != '-' && c != '*' && c != '_') || (mark && c != mark)) return false;
    mark = c;
    ++marks;
  }
  return marks >= 3;
}

std::optional<Marker> marker_of(std::string_view line) {
  auto [col, at] = indent_of(line);
  if (col >= 4 || at >= line.size() || is_rule_line(line)) return std::nullopt;
  Marker m{};
  std::size_t end = at;
  const char c = line[at];
  if (c == '-' || c == '*' || c == '+') {
    m.ordered = false;
    m.mark = c;
    end = at + 1;
  } else if (c >= '0' && c <= '9') {
    while (end < line.size() && end - at < 10 && line[end] >= '0' && line[end] <= '9') ++end;
    if (end - at > 9 || end >= line.size() || (line[end] != '.' && line[end] != ')')) return std::nullopt;
    m.ordered = true;
    m.mark = line[end];
    m.number = 0;
    for (std::size_t k = at; k < end; ++k) m.number = m.number * 10 + static_cast<unsigned>(line[k] - '0');
    ++end;
  } else {
    return std::nullopt;
  }
  const std::size_t marker_cols = col + (end - at);
  if (end == line.size()) {
    m.content_cols = marker_cols + 1;
    m.first = {};
    return m;
  }
  if (line[end] != ' ' && line[end] != '\t') return std::nullopt;
  // The blanks after the marker: one to four belong to it; five or more mean indented
  // code inside the item, only the first of them the marker's.
  std::string_view after = line.substr(end);
  auto [blank_cols, blank_at] = indent_of(after);
  if (blank_at == after.size()) {
    m.content_cols = marker_cols + 1;
    m.first = {};
  } else if (blank_cols > 4) {
    m.content_cols = marker_cols + 1;
    m.first = strip_columns(after, 1);
  } else {
    m.content_cols = marker_cols + blank_cols;
    m.first = after.substr(blank_at);
  }
  return m;
}

bool is_scene_break_line(std::string_view line) {
  auto [col, at] = indent_of(line);
  return col < 4 && is_scene_break_block(trim_block(line));
}

bool is_quote_line(std::string_view line) {
  auto [col, at] = indent_of(line);
  return col < 4 && at < line.size() && line[at] == '>';
}

// Whether the line begins a block that ends a paragraph: a quotation, a fence, a scene
// break, or a list item that may interrupt one (bulleted with content, or numbered from 1).
bool interrupts_paragraph(std::string_view line) {
  if (is_quote_line(line) || code_fence(line) || is_scene_break_line(line)) return true;
  auto m = marker_of(line);
  return m && !is_blank(m->first) && (!m->ordered || m->number == 1);
}

class Parser {
 public:
  explicit Parser(std::list<std::string>& store) : store_(store) {}

  void parse(const Lines& lines, std::vector<MdBlock>& out) {
    Lines para;
    std::size_t i = 0;
    auto flush = [&] {
      if (!para.empty()) leaf(para, out);
      para.clear();
    };
    while (i < lines.size()) {
      std::string_view line = lines[i];
      if (is_blank(line)) {
        flush();
        ++i;
        continue;
      }
      auto [col, at] = indent_of(line);
      const char first = line[at];
      // Most lines of prose begin with a letter: a paragraph's line.
      const bool may_open = col >= 4 || first == '>' || first == '`' || first == '~' || first == '-' ||
                            first == '*' || first == '+' || first == '#' || (first >= '0' && first <= '9');
      if (!may_open) {
        para.push_back(line);
        ++i;
        continue;
      }
      if (col >= 4) {
        if (!para.empty()) {  // a paragraph's continuation, not code
          para.push_back(line);
          ++i;
        } else {
          i = indented_code(lines, i, out);
        }
        continue;
      }
      // A run of lines that together are one scene-break mark ("*", "*", "*").
      if (para.empty() && (first == '*' || first == '-' || first == '#')) {
        std::size_t end = i + 1;
        while (end < lines.size() && !is_blank(lines[end])) ++end;
        if (end > i + 1) {
          if (std::string_view run = trim_block(join(lines, i, end)); is_scene_break_block(run)) {
            out.push_back({MdBlock::Kind::SceneBreak, run, run});
            i = end;
            continue;
          }
        }
      }
      if (is_scene_break_line(line)) {
        flush();
        out.push_back({MdBlock::Kind::SceneBreak, trim_block(line), trim_block(line)});
        ++i;
        continue;
      }
      if (auto fence = code_fence(line)) {
        flush();
        i = fenced_code(lines, i, *fence, out);
        continue;
      }
      // Containers nest only so deep (a line of a thousand ">" is text beyond that).
      const bool may_nest = depth_ < kMaxDepth;
      if (first == '>' && may_nest) {
        flush();
        i = quotation(lines, i, out);
        continue;
      }
      if (auto m = marker_of(line); m && may_nest && (para.empty() || interrupts_paragraph(line))) {
        flush();
        i = list(lines, i, out);
        continue;
      }
      para.push_back(line);
      ++i;
    }
    flush();
  }

 private:
  // The lines as one text: a view of the source when they stand together in it, else a
  // copy joined by line feeds.
  std::string_view join(const Lines& lines, std::size_t from, std::size_t to) {
    if (from >= to) return {};
    bool together = true;
    for (std::size_t k = from + 1; k < to && together; ++k)
      together = lines[k].data() == lines[k - 1].data() + lines[k - 1].size() + 1;
    if (together)
      return std::string_view(lines[from].data(),
                              static_cast<std::size_t>(lines[to - 1].data() + lines[to - 1].size() - lines[from].data()));
    std::string& s = store_.emplace_back();
    for (std::size_t k = from; k < to; ++k) {
      if (k > from) s += '\n';
      s += lines[k];
    }
    return s;
  }

  // A run of lines of text: a heading when it begins with "#", else a paragraph.
  void leaf(const Lines& para, std::vector<MdBlock>& out) {
    std::string_view block = trim_block(join(para, 0, para.size()));
    if (block.empty()) return;
    if (auto heading = heading_block(block)) {
      MdBlock b{MdBlock::Kind::Heading, heading->text, block};
      b.level = heading->level;
      out.push_back(std::move(b));
      return;
    }
    out.push_back({MdBlock::Kind::Paragraph, block, block});
  }

  void code(const Lines& body, std::vector<MdBlock>& out) {
    std::string_view text = join(body, 0, body.size());
    out.push_back({MdBlock::Kind::Code, text, text});
  }

  std::size_t indented_code(const Lines& lines, std::size_t i, std::vector<MdBlock>& out) {
    Lines body;
    std::size_t last = 0;  // lines of body up to its last one with text
    for (; i < lines.size(); ++i) {
      if (is_blank(lines[i])) {
        body.push_back(strip_columns(lines[i], 4));
        continue;
      }
      if (indent_of(lines[i]).first < 4) break;
      body.push_back(strip_columns(lines[i], 4));
      last = body.size();
    }
    // Blank lines after the code are not part of it.
    std::size_t end = i;
    for (std::size_t k = body.size(); k > last; --k) --end;
    body.resize(last);
    code(body, out);
    return end;
  }

  std::size_t fenced_code(const Lines& lines, std::size_t i, const CodeFence& fence, std::vector<MdBlock>& out) {
    Lines body;
    for (++i; i < lines.size(); ++i) {
      if (closes_code_fence(lines[i], fence)) {
        ++i;
        break;
      }
      body.push_back(strip_columns(lines[i], fence.indent));
    }
    code(body, out);
    return i;
  }

  std::size_t quotation(const Lines& lines, std::size_t i, std::vector<MdBlock>& out) {
    Lines inner;
    for (; i < lines.size(); ++i) {
      std::string_view line = lines[i];
      if (is_quote_line(line)) {
        std::string_view rest = line.substr(indent_of(line).second + 1);
        // One blank after the ">" belongs to it.
        if (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.remove_prefix(1);
        inner.push_back(rest);
        continue;
      }
      // A lazy line continues the quotation's paragraph.
      if (!is_blank(line) && !inner.empty() && !is_blank(inner.back()) && !interrupts_paragraph(line) &&
          !marker_of(line) && indent_of(line).first < 4 && !code_fence(inner.back())) {
        inner.push_back(line);
        continue;
      }
      break;
    }
    MdBlock q{MdBlock::Kind::Quote, {}, {}};
    ++depth_;
    parse(inner, q.children);
    --depth_;
    out.push_back(std::move(q));
    return i;
  }

  std::size_t list(const Lines& lines, std::size_t i, std::vector<MdBlock>& out) {
    const Marker head = *marker_of(lines[i]);
    MdBlock list{MdBlock::Kind::List, {}, {}};
    list.ordered = head.ordered;
    list.start = head.number;
    while (i < lines.size()) {
      auto m = marker_of(lines[i]);
      if (!m || m->ordered != head.ordered || m->mark != head.mark || is_scene_break_line(lines[i])) break;
      Lines body{m->first};
      std::size_t k = i + 1, kept = k;  // kept: the lines up to the last that has text
      for (; k < lines.size(); ++k) {
        std::string_view line = lines[k];
        if (is_blank(line)) {
          body.push_back({});
          continue;
        }
        if (indent_of(line).first >= m->content_cols) {
          body.push_back(strip_columns(line, m->content_cols));
          kept = k + 1;
          continue;
        }
        // A lazy line continues the item's paragraph.
        if (!is_blank(body.back()) && !interrupts_paragraph(line) && !marker_of(line) && !code_fence(body.back())) {
          body.push_back(line);
          kept = k + 1;
          continue;
        }
        break;
      }
      // The blank lines after the item's last text: the list goes on when an item follows.
      body.resize(body.size() - (k - kept));
      MdBlock item{MdBlock::Kind::Item, {}, {}};
      ++depth_;
      parse(body, item.children);
      --depth_;
      list.children.push_back(std::move(item));
      i = k;
      if (k > kept && (k >= lines.size() || !marker_of(lines[k]))) break;
    }
    out.push_back(std::move(list));
    return i;
  }

  static constexpr int kMaxDepth = 64;
  std::list<std::string>& store_;
  int depth_ = 0;  // the containers around the lines being read
};

}  // namespace

MdDocument::MdDocument(std::string_view text) {
  Lines lines;
  lines.reserve(64);
  for (std::size_t pos = 0; pos <= text.size();) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  Parser(store_).parse(lines, blocks_);
}

bool MdDocument::has_containers() const {
  return std::any_of(blocks_.begin(), blocks_.end(), [](const MdBlock& b) {
    return b.kind == MdBlock::Kind::Quote || b.kind == MdBlock::Kind::List || b.kind == MdBlock::Kind::Code;
  });
}

bool repeats_title(const MdBlock& block, std::string_view title) {
  return block.kind == MdBlock::Kind::Heading && heading_repeats_title(block.raw, title);
}

std::string plain_lines(const std::vector<MdBlock>& blocks) {
  std::string out;
  std::string_view sep = "\n\n";  // before the next block's text
  auto walk = [&](auto& self, const std::vector<MdBlock>& bs) -> void {
    for (const MdBlock& b : bs) {
      switch (b.kind) {
        case MdBlock::Kind::Quote:
        case MdBlock::Kind::Item: self(self, b.children); break;
        case MdBlock::Kind::List:
          for (std::size_t k = 0; k < b.children.size(); ++k) {
            // Items follow one another line by line.
            if (k > 0) sep = "\n";
            self(self, b.children[k].children);
          }
          break;
        default:
          if (!out.empty()) out += sep;
          sep = "\n\n";
          out += b.raw;
          break;
      }
    }
  };
  walk(walk, blocks);
  return out;
}

}  // namespace tamsel::exporter::detail
