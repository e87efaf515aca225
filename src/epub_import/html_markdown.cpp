// HTML to Markdown over gumbo's tree, walked with an explicit stack, after a linear scan
// that refuses documents nested too deeply for gumbo to parse and free safely.
#include <gumbo.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "epub_import/epub_import.h"

namespace tamsel::epub_import {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_ascii_punctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_void(std::string_view n) {
  return one_of(n, {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta",
                    "param", "source", "track", "wbr", "keygen", "basefont", "bgsound", "frame",
                    "image", "menuitem"});
}

bool is_optional_end(std::string_view n) {
  return one_of(n, {"html", "head", "body", "p", "li", "dt", "dd", "rt", "rp", "rb", "rtc",
                    "optgroup", "option", "colgroup", "caption", "thead", "tbody", "tfoot", "tr",
                    "td", "th"});
}

bool is_raw_text(std::string_view n) {
  return one_of(n, {"script", "style", "textarea", "title", "xmp", "iframe", "noembed",
                    "noframes", "plaintext"});
}

// Position of the first case-insensitive (ASCII) occurrence of `needle` at or after `from`.
std::size_t find_ci(std::string_view s, std::string_view needle, std::size_t from) {
  if (needle.empty()) return from;
  const char first = lower(needle[0]);
  for (std::size_t i = from; i + needle.size() <= s.size(); ++i) {
    if (lower(s[i]) != first) continue;
    std::size_t k = 1;
    while (k < needle.size() && lower(s[i + k]) == lower(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

}  // namespace

namespace {

// What the linear scan finds: the deepest nesting, and the start tags, each of which the
// parser makes an element of (or drops).
struct HtmlShape {
  std::size_t depth = 0;
  std::size_t start_tags = 0;
};

HtmlShape scan_html(std::string_view s, std::size_t stop_above) {
  std::size_t start_tags = 0;
  std::vector<std::string> open;
  std::unordered_map<std::string, std::size_t> open_count;
  std::size_t deepest = 0;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    if (s[i] != '<') {
      ++i;
      continue;
    }
    if (s.substr(i, 4) == "<!--") {
      auto end = s.find("-->", i + 4);
      i = end == std::string_view::npos ? n : end + 3;
      continue;
    }
    if (i + 1 < n && (s[i + 1] == '!' || s[i + 1] == '?')) {
      auto end = s.find('>', i + 2);
      i = end == std::string_view::npos ? n : end + 1;
      continue;
    }
    const bool closing = i + 1 < n && s[i + 1] == '/';
    std::size_t j = i + 1 + (closing ? 1 : 0);
    if (j >= n || !is_letter(s[j])) {
      ++i;
      continue;
    }
    std::string name;
    while (j < n && !is_html_space(s[j]) && s[j] != '/' && s[j] != '>') name += lower(s[j++]);
    // The rest of the tag: attribute values may be quoted and hold ">".
    bool self_closed = false;
    char quote = 0;
    bool after_equals = false;
    while (j < n) {
      char c = s[j];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '>') {
        break;
      } else if ((c == '"' || c == '\'') && after_equals) {
        quote = c;
      }
      if (!quote) {
        if (c == '=') after_equals = true;
        else if (!is_html_space(c)) after_equals = false;
      }
      self_closed = !quote && c == '/';
      ++j;
    }
    if (j >= n) break;  // an unfinished tag ends the document
    i = j + 1;
    if (!closing) ++start_tags;
    if (closing) {
      auto it = open_count.find(name);
      if (it == open_count.end() || it->second == 0) continue;
      while (!open.empty()) {
        std::string top = std::move(open.back());
        open.pop_back();
        --open_count[top];
        if (top == name) break;
      }
      continue;
    }
    if (is_raw_text(name)) {
      auto end = find_ci(s, "</" + name, i);
      i = end == std::string_view::npos ? n : end;
      continue;
    }
    if (self_closed || is_void(name) || is_optional_end(name)) continue;
    open.push_back(name);
    ++open_count[name];
    deepest = std::max(deepest, open.size());
    if (deepest > stop_above) break;
  }
  return {deepest, start_tags};
}

// The least one element takes of the parser's memory: its node (128 bytes with gumbo
// 0.10), the allocator's header and the block's own.
constexpr std::size_t kLeastElementBytes = 160;

}  // namespace

std::size_t html_nesting_depth(std::string_view s, std::size_t stop_above) {
  return scan_html(s, stop_above).depth;
}

namespace {

// One Markdown container being written: the document, a block quote or a list item.
struct Container {
  enum class Kind { Root, Quote, Item, Pre } kind = Kind::Root;
  std::string out;          // finished blocks
  bool last_tight = false;  // the last block was a list item
  std::string line;         // the paragraph being written
  std::string marks;        // the emphasis open in `line`, outermost first: 'b' bold, 'i' italic
  bool space = false;       // a collapsed blank is due before the next character
  bool line_break = false;  // a <br> is due before the next character
  bool apart = false;       // a blank is due before the next letter or digit (not punctuation)
  int heading = 0;          // the level of the heading being written
  std::string marker;       // a list item's marker
};

std::string_view mark_text(char kind) { return kind == 'b' ? "**" : "*"; }

// The fence of a code span around `code`: one backtick more than its longest run.
std::string backtick_fence(std::string_view code, std::size_t least) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (char c : code) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return std::string(std::max(least, longest + 1), '`');
}

class Writer {
 public:
  Writer() { stack_.emplace_back(); }

  Container& top() { return stack_.back(); }

  void text(std::string_view t) {
    Container& c = top();
    if (c.kind == Container::Kind::Pre) {
      c.line += t;
      return;
    }
    if (code_) {
      for (char ch : t) {
        if (is_html_space(ch)) {
          if (!code_text_.empty() && code_text_.back() != ' ') code_text_ += ' ';
          else if (code_text_.empty()) code_space_ = true;
          continue;
        }
        code_text_ += ch;
      }
      return;
    }
    for (char ch : t) {
      if (is_html_space(ch)) {
        c.space = true;
        continue;
      }
      begin_visible(c, ch);
      if (ch == '\\' || ch == '*' || ch == '_' || ch == '`') c.line += '\\';
      // A "[[" would read as a link to a codex entry: each of its brackets is escaped.
      if (ch == '[' && c.line.ends_with('[')) {
        if (!c.line.ends_with("\\[")) c.line.insert(c.line.size() - 1, 1, '\\');
        c.line += '\\';
      }
      c.line += ch;
    }
  }

  void line_break() {
    Container& c = top();
    if (c.kind == Container::Kind::Pre) {
      c.line += '\n';
      return;
    }
    if (code_) {
      text(" ");
      return;
    }
    if (c.line.empty()) return;
    // A second break in a row leaves an empty line: the paragraph ends there.
    if (c.line_break && !c.heading) {
      flush();
      return;
    }
    c.line_break = true;
  }

  // Keeps what follows apart from the text before it, as a space would.
  void separate() { top().space = true; }
  // Keeps the next word apart from the text before it; punctuation still joins it.
  void separate_word() { top().apart = true; }

  // The blocks the document holds so far, taken out of it: what a cut at a fragment
  // target ends. Blocks still open (a quote, a list item) go to the part after the cut.
  std::string take_root() {
    flush();
    Container& root = stack_.front();
    std::string out = std::move(root.out);
    root.out.clear();
    root.last_tight = false;
    return out;
  }

  // Emphasis is a state of the text: its marks open before the first visible character
  // it covers (in each paragraph it covers) and close where it ends or the paragraph does.
  // Emphasis already in force is not opened again.
  void begin_emphasis(bool italic, bool bold) {
    italic_ += italic;
    bold_ += bold;
  }
  void end_emphasis(bool italic, bool bold) {
    italic_ -= italic;
    bold_ -= bold;
    Container& c = top();
    close_marks_not_wanted(c);
  }

  // Inline code: its text is kept as it stands, in one code span.
  void begin_code() {
    if (code_++ == 0) {
      code_text_.clear();
      code_space_ = false;
    }
  }
  void end_code() {
    if (--code_ > 0) return;
    Container& c = top();
    if (c.kind == Container::Kind::Pre) return;
    if (code_space_) c.space = true;
    std::string code = std::move(code_text_);
    code_text_.clear();
    const bool trailing_space = code.ends_with(' ');
    if (trailing_space) code.pop_back();
    if (code.empty()) return;
    begin_visible(c, '`');
    // A span that starts or ends with a backtick, or with a blank at both ends, is padded
    // with one blank on each side, which a reader takes off again.
    const bool pad = code.front() == '`' || code.back() == '`' || code.front() == ' ';
    const std::string fence = backtick_fence(code, 1);
    c.line += fence;
    if (pad) c.line += ' ';
    c.line += code;
    if (pad) c.line += ' ';
    c.line += fence;
    if (trailing_space) c.space = true;
  }
  bool in_code() const { return code_ > 0; }

  void flush() {
    Container& c = top();
    if (c.kind == Container::Kind::Pre) return;
    close_marks(c, 0);
    std::string text = std::move(c.line);
    c.line.clear();
    c.space = false;
    c.line_break = false;
    c.apart = false;
    int heading = c.heading;
    c.heading = 0;
    if (text.empty()) return;
    if (heading) {
      text = std::string(static_cast<std::size_t>(heading), '#') + " " + text;
    } else {
      escape_line_starts(text);
    }
    add_block(c, text, false);
  }

  void heading(int level) {
    flush();
    top().heading = level;
  }

  void rule() {
    flush();
    add_block(top(), "* * *", false);
  }

  void push(Container::Kind kind, std::string marker = {}) {
    flush();
    Container c;
    c.kind = kind;
    c.marker = std::move(marker);
    stack_.push_back(std::move(c));
  }

  void pop() {
    flush();
    Container c = std::move(stack_.back());
    stack_.pop_back();
    std::string block;
    switch (c.kind) {
      case Container::Kind::Root:
        return;
      case Container::Kind::Pre: {
        std::string body = c.line;
        if (body.starts_with('\n')) body.erase(0, 1);
        while (body.ends_with('\n')) body.pop_back();
        if (body.empty()) return;
        flush();
        // The fence is longer than any run of backticks in the text, which cannot end it.
        const std::string fence = backtick_fence(body, 3);
        add_block(top(), fence + "\n" + body + "\n" + fence, false);
        return;
      }
      case Container::Kind::Quote:
        if (c.out.empty()) return;
        block = prefix_lines(c.out, "> ", ">");
        add_block(top(), block, false);
        return;
      case Container::Kind::Item: {
        std::string indent(c.marker.size(), ' ');
        block = c.marker + prefix_lines(c.out, indent, "").substr(indent.size());
        if (c.out.empty()) block = c.marker.substr(0, c.marker.size() - 1);
        add_block(top(), block, true);
        return;
      }
    }
  }

  std::string finish() {
    while (stack_.size() > 1) pop();
    flush();
    return std::move(stack_.back().out);
  }

 private:
  // What comes before the next visible character: a blank or a line break due, and the
  // marks of the emphasis in force that the line has not opened yet.
  void begin_visible(Container& c, char ch) {
    if (c.line_break && !c.line.empty()) {
      c.line += c.heading ? ' ' : '\n';
      c.space = false;
    } else if ((c.space || (c.apart && !is_ascii_punctuation(ch))) && !c.line.empty()) {
      c.line += ' ';
    }
    c.line_break = false;
    c.space = false;
    c.apart = false;
    if (bold_ > 0 && c.marks.find('b') == std::string::npos) open_mark(c, 'b');
    if (italic_ > 0 && c.marks.find('i') == std::string::npos) open_mark(c, 'i');
  }

  static void open_mark(Container& c, char kind) {
    c.marks += kind;
    c.line += mark_text(kind);
  }

  // Closes the marks from the innermost down to `keep` of them.
  static void close_marks(Container& c, std::size_t keep) {
    while (c.marks.size() > keep) {
      c.line += mark_text(c.marks.back());
      c.marks.pop_back();
    }
  }

  // Closes every mark whose emphasis has ended, and the marks inside it (those still in
  // force open again before the next visible character).
  void close_marks_not_wanted(Container& c) {
    for (std::size_t i = 0; i < c.marks.size(); ++i) {
      const bool wanted = c.marks[i] == 'b' ? bold_ > 0 : italic_ > 0;
      if (!wanted) {
        close_marks(c, i);
        return;
      }
    }
  }

  static void add_block(Container& c, const std::string& block, bool tight) {
    // List items follow one another, and a nested list its item's text, without a blank.
    const bool close = tight && (c.last_tight || c.kind == Container::Kind::Item);
    if (!c.out.empty()) c.out += close ? "\n" : "\n\n";
    c.out += block;
    c.last_tight = tight;
  }

  // Each line of `text` after `prefix`; empty lines get `blank` instead.
  static std::string prefix_lines(const std::string& text, const std::string& prefix,
                                  const std::string& blank) {
    std::string out;
    std::size_t i = 0;
    while (true) {
      auto nl = text.find('\n', i);
      std::string_view line = std::string_view(text).substr(i, nl == std::string::npos ? std::string::npos : nl - i);
      out += line.empty() ? blank : prefix;
      out += line;
      if (nl == std::string::npos) break;
      out += '\n';
      i = nl + 1;
    }
    return out;
  }

  // No line of a paragraph may read as the start of a heading, quote, list item or
  // fence, nor (after the first) as a heading's underline.
  static void escape_line_starts(std::string& text) {
    if (text.find('\n') == std::string::npos) {
      escape_block_start(text, false);
      return;
    }
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t at = 0;
    while (true) {
      std::size_t nl = text.find('\n', at);
      std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      escape_block_start(line, at > 0);
      out += line;
      if (nl == std::string::npos) break;
      out += '\n';
      at = nl + 1;
    }
    text = std::move(out);
  }

  static void escape_block_start(std::string& text, bool continuation) {
    if (text.empty()) return;
    // A line of "=" under another reads as a heading's underline. (A line of dashes is
    // read as a scene break, as before.)
    if (continuation && text[0] == '=' && text.find_first_not_of("= ") == std::string::npos) {
      text.insert(0, 1, '\\');
      return;
    }
    if (text.starts_with("~~~")) {
      text.insert(0, 1, '\\');
      return;
    }
    char c = text[0];
    if (c == '#' || c == '>') {
      text.insert(0, 1, '\\');
    } else if ((c == '-' || c == '+') && (text.size() == 1 || text[1] == ' ')) {
      text.insert(0, 1, '\\');
    } else if (c >= '0' && c <= '9') {
      std::size_t k = 0;
      while (k < text.size() && text[k] >= '0' && text[k] <= '9') ++k;
      if (k < text.size() && (text[k] == '.' || text[k] == ')') &&
          (k + 1 == text.size() || text[k + 1] == ' '))
        text.insert(k, 1, '\\');
    }
  }

  std::vector<Container> stack_;
  int italic_ = 0;  // emphasis in force, by how many elements give it
  int bold_ = 0;
  int code_ = 0;    // open inline code elements
  std::string code_text_;   // the code span's text so far, its blanks collapsed
  bool code_space_ = false;  // a blank stood before the span's first character
};

bool is_block(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_ADDRESS: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_ASIDE: case GUMBO_TAG_BODY:
    case GUMBO_TAG_CENTER: case GUMBO_TAG_DD: case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_DIR: case GUMBO_TAG_DIV: case GUMBO_TAG_DL: case GUMBO_TAG_DT:
    case GUMBO_TAG_FIELDSET: case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FOOTER: case GUMBO_TAG_FORM: case GUMBO_TAG_HEADER: case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_MAIN: case GUMBO_TAG_MENU: case GUMBO_TAG_NAV: case GUMBO_TAG_P:
    case GUMBO_TAG_SECTION: case GUMBO_TAG_SUMMARY: case GUMBO_TAG_TABLE:
    case GUMBO_TAG_CAPTION: case GUMBO_TAG_TR: case GUMBO_TAG_THEAD: case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TFOOT: case GUMBO_TAG_HTML: case GUMBO_TAG_LEGEND: case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
      return true;
    default:
      return false;
  }
}

bool is_skipped(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_HEAD: case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_TITLE: case GUMBO_TAG_SVG: case GUMBO_TAG_MATH: case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_IFRAME:
    // A ruby's readings and the parentheses around them: the base text is the text.
    case GUMBO_TAG_RT: case GUMBO_TAG_RP:
      return true;
    default:
      return false;
  }
}

int heading_level(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_H1: return 1;
    case GUMBO_TAG_H2: return 2;
    case GUMBO_TAG_H3: return 3;
    case GUMBO_TAG_H4: return 4;
    case GUMBO_TAG_H5: return 5;
    case GUMBO_TAG_H6: return 6;
    default: return 0;
  }
}

std::string_view emphasis_marker(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_EM: case GUMBO_TAG_I: case GUMBO_TAG_CITE: case GUMBO_TAG_DFN:
      return "*";
    case GUMBO_TAG_STRONG: case GUMBO_TAG_B:
      return "**";
    default:
      return {};
  }
}

// The parser's memory for one document: every block it takes is linked into one list, so
// that all of them go at once whatever state the parse was left in, and counted, so that
// the parse is given up once the tree would take more than the budget. Giving up jumps
// out of the parser from inside its allocation call; it holds nothing but these blocks.
class TreeMemory {
 public:
  explicit TreeMemory(std::size_t budget) : budget_(budget) {}
  TreeMemory(const TreeMemory&) = delete;
  TreeMemory& operator=(const TreeMemory&) = delete;
  ~TreeMemory() {
    while (head_) {
      Block* next = head_->next;
      std::free(head_);
      head_ = next;
    }
  }

  // The parse of `html`, or null when it needed more than the budget.
  GumboOutput* parse(GumboOptions& options, const char* data, std::size_t size) {
    options.allocator = &TreeMemory::allocate;
    options.deallocator = &TreeMemory::deallocate;
    options.userdata = this;
    return parse_or_escape(options, data, size);
  }

 private:
  struct alignas(16) Block {
    Block* prev;
    Block* next;
  };

  // Kept apart so that nothing of the caller lives between the jump's two ends.
  [[gnu::noinline]] GumboOutput* parse_or_escape(const GumboOptions& options, const char* data,
                                                 std::size_t size) {
    std::jmp_buf escape;
    escape_ = &escape;
    if (setjmp(escape) != 0) return nullptr;
    return gumbo_parse_with_options(&options, data, size);
  }

  // What a block costs: its usable size and the allocator's own header.
  static std::size_t cost(Block* b) { return malloc_usable_size(b) + sizeof(void*); }

  static void* allocate(void* userdata, std::size_t size) {
    auto* self = static_cast<TreeMemory*>(userdata);
    auto* b = static_cast<Block*>(std::malloc(sizeof(Block) + size));
    if (!b) std::longjmp(*self->escape_, 1);
    b->prev = nullptr;
    b->next = self->head_;
    if (self->head_) self->head_->prev = b;
    self->head_ = b;
    self->live_ += cost(b);
    if (self->live_ > self->budget_) std::longjmp(*self->escape_, 1);
    return b + 1;
  }

  static void deallocate(void* userdata, void* ptr) {
    if (!ptr) return;
    auto* self = static_cast<TreeMemory*>(userdata);
    Block* b = static_cast<Block*>(ptr) - 1;
    if (b->prev) b->prev->next = b->next;
    else self->head_ = b->next;
    if (b->next) b->next->prev = b->prev;
    self->live_ -= cost(b);
    std::free(b);
  }

  std::size_t budget_;
  std::size_t live_ = 0;
  Block* head_ = nullptr;
  std::jmp_buf* escape_ = nullptr;
};

struct Frame {
  const GumboNode* node;
  unsigned next = 0;
  // What leaving the element undoes.
  enum class Exit { None, Block, Heading, Container, List, Separate } exit = Exit::None;
  bool ordered = false;
  unsigned items = 0;
  bool italic = false;  // emphasis the element began
  bool bold = false;
  bool code = false;    // a code span the element began
  bool apart = false;   // a line number kept apart from the words around it
};

const char* attribute_of(const GumboNode* node, const char* name) {
  const GumboAttribute* a = gumbo_get_attribute(&node->v.element.attributes, name);
  return a ? a->value : nullptr;
}

bool has_word(const char* list, std::string_view token) {
  if (!list) return false;
  std::string_view rest(list);
  while (!rest.empty()) {
    std::size_t i = 0;
    while (i < rest.size() && is_html_space(rest[i])) ++i;
    std::size_t j = i;
    while (j < rest.size() && !is_html_space(rest[j])) ++j;
    if (j > i && rest.substr(i, j - i) == token) return true;
    rest.remove_prefix(j);
  }
  return false;
}

bool is_element(const GumboNode* n, GumboTag tag) {
  return n->type == GUMBO_NODE_ELEMENT && n->v.element.tag == tag;
}

// A child element of `node` with the tag, when it has one.
const GumboNode* child_element(const GumboNode* node, GumboTag tag) {
  const GumboVector& children = node->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    auto* c = static_cast<const GumboNode*>(children.data[i]);
    if (is_element(c, tag)) return c;
  }
  return nullptr;
}

// A footnote reference: a link marked as one (EPUB 3, ARIA, pandoc's and others' class),
// a link around a superscript, or a superscript around a link.
bool is_note_reference(const GumboNode* node) {
  const GumboTag tag = node->v.element.tag;
  if (tag == GUMBO_TAG_A) {
    if (has_word(attribute_of(node, "epub:type"), "noteref") ||
        has_word(attribute_of(node, "role"), "doc-noteref") ||
        has_word(attribute_of(node, "class"), "footnote-ref") ||
        has_word(attribute_of(node, "class"), "noteref"))
      return true;
    return attribute_of(node, "href") && child_element(node, GUMBO_TAG_SUP);
  }
  if (tag == GUMBO_TAG_SUP) {
    const GumboNode* link = child_element(node, GUMBO_TAG_A);
    return link && attribute_of(link, "href");
  }
  return false;
}

// Elements whose content the parser keeps as raw text: markup inside them is the
// converter's to remove (an XHTML "<textarea/>" holds the rest of the document).
bool holds_raw_text(const GumboNode* node) {
  const GumboNode* parent = node->parent;
  if (!parent || parent->type != GUMBO_NODE_ELEMENT) return false;
  switch (parent->v.element.tag) {
    case GUMBO_TAG_TEXTAREA: case GUMBO_TAG_XMP: case GUMBO_TAG_PLAINTEXT:
    case GUMBO_TAG_NOEMBED: case GUMBO_TAG_NOFRAMES:
      return true;
    default:
      return false;
  }
}

bool is_inline_code(GumboTag t) {
  return t == GUMBO_TAG_CODE || t == GUMBO_TAG_KBD || t == GUMBO_TAG_SAMP || t == GUMBO_TAG_TT;
}

// A class that names a line number, as books of verse call it.
bool names_line_number(const char* classes) {
  if (!classes) return false;
  std::string_view rest(classes);
  while (!rest.empty()) {
    std::size_t i = 0;
    while (i < rest.size() && is_html_space(rest[i])) ++i;
    std::size_t j = i;
    while (j < rest.size() && !is_html_space(rest[j])) ++j;
    std::string name;
    for (char c : rest.substr(i, j - i))
      if (c != '-' && c != '_') name += lower(c);
    if (name == "linenum" || name == "linenumber" || name == "lineno" || name == "linenr" || name == "lnum")
      return true;
    rest.remove_prefix(j);
  }
  return false;
}

// Whether the element's text is one number (digits, blanks around them), read from at
// most a few nodes below it.
bool holds_only_a_number(const GumboNode* node) {
  std::vector<const GumboNode*> todo{node};
  bool digit = false;
  for (int seen = 0; !todo.empty(); ++seen) {
    if (seen > 16) return false;
    const GumboNode* n = todo.back();
    todo.pop_back();
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE) {
      for (const char* p = n->v.text.text; *p; ++p) {
        if (*p >= '0' && *p <= '9') digit = true;
        else if (!is_html_space(*p)) return false;
      }
    } else if (n->type == GUMBO_NODE_ELEMENT) {
      const GumboVector& children = n->v.element.children;
      for (unsigned i = children.length; i > 0; --i) todo.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
    }
  }
  return digit;
}

// One document's tree written as Markdown, cut at the fragment targets asked for.
class Converter {
 public:
  Converter(const std::vector<std::string>& cut_ids, const StyleRules* styles) : styles_(styles) {
    for (std::size_t i = 0; i < cut_ids.size(); ++i) cuts_.try_emplace(cut_ids[i], i);
  }

  ConvertedDocument run(const GumboNode* root) {
    std::vector<Frame> stack;
    stack.push_back(Frame{root});
    if (!enter(stack.back(), stack)) stack.pop_back();
    while (!stack.empty()) {
      Frame& f = stack.back();
      const GumboVector& children = f.node->type == GUMBO_NODE_ELEMENT || f.node->type == GUMBO_NODE_TEMPLATE
                                        ? f.node->v.element.children
                                        : f.node->v.document.children;
      if (f.next < children.length) {
        Frame child{static_cast<const GumboNode*>(children.data[f.next++])};
        if (enter(child, stack)) stack.push_back(child);
        continue;
      }
      leave(f);
      stack.pop_back();
    }
    doc_.pieces.push_back({piece_target_, w_.finish()});
    for (MarkdownPiece& p : doc_.pieces)
      if (!p.markdown.empty()) p.markdown += '\n';
    return std::move(doc_);
  }

 private:
  void cut_at(const GumboNode* node) {
    if (cuts_.empty()) return;
    const char* id = attribute_of(node, "id");
    auto it = id ? cuts_.find(id) : cuts_.end();
    if (it == cuts_.end() && node->v.element.tag == GUMBO_TAG_A) {
      const char* name = attribute_of(node, "name");
      it = name ? cuts_.find(name) : cuts_.end();
    }
    if (it == cuts_.end()) return;
    doc_.pieces.push_back({piece_target_, w_.take_root()});
    piece_target_ = it->second;
    cuts_.erase(it);  // an id named twice cuts once
  }

  void image(const GumboNode* node, GumboTag tag) {
    // The picture is not imported; its alternative text stays as text of its own.
    ++doc_.notes.images;
    const char* alt = tag == GUMBO_TAG_IMG ? attribute_of(node, "alt") : nullptr;
    std::string_view text = alt ? std::string_view(alt) : std::string_view();
    while (!text.empty() && is_html_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_html_space(text.back())) text.remove_suffix(1);
    if (text.empty()) return;
    ++doc_.notes.images_with_text;
    w_.separate();
    w_.text(text);
    w_.separate_word();
  }

  // The look the element's own style and the book's rules give it. Headings keep their
  // own look: their text is the chapter's title.
  void styled(Frame& f, GumboTag tag) {
    const GumboNode* node = f.node;
    const char* style = attribute_of(node, "style");
    const char* classes = attribute_of(node, "class");
    StyleEffect e = style ? declarations_effect(style) : StyleEffect{};
    if (styles_) {
      const StyleEffect r = styles_->effect_of(gumbo_normalized_tagname(tag), classes ? classes : "");
      e.italic |= r.italic;
      e.bold |= r.bold;
      e.floated |= r.floated;
    }
    if ((e.floated || names_line_number(classes)) && holds_only_a_number(node)) {
      w_.separate();
      f.apart = true;
    }
    if (in_heading_ > 0 || heading_level(tag)) e = StyleEffect{};
    if (auto m = emphasis_marker(tag); !m.empty()) (m == "*" ? e.italic : e.bold) = true;
    if (w_.in_code()) return;
    f.italic = e.italic;
    f.bold = e.bold;
    w_.begin_emphasis(f.italic, f.bold);
  }

  // Text, or an element's start; whether its children are walked.
  bool enter(Frame& f, std::vector<Frame>& stack) {
    const GumboNode* node = f.node;
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA ||
        node->type == GUMBO_NODE_WHITESPACE) {
      if (holds_raw_text(node))
        w_.text(remove_tags(remove_comments(node->v.text.text)));
      else
        w_.text(node->v.text.text);
      return false;
    }
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return false;
    const GumboTag tag = node->v.element.tag;
    if (node->type == GUMBO_NODE_ELEMENT) cut_at(node);
    if (tag == GUMBO_TAG_IMG || tag == GUMBO_TAG_SVG) {
      image(node, tag);
      return false;
    }
    if (is_skipped(tag)) return false;
    if (node->type == GUMBO_NODE_ELEMENT && is_note_reference(node)) {
      // The marker stays, apart from the words on either side of it.
      if (in_note_++ == 0) ++doc_.notes.footnote_refs;
      w_.separate();
      f.exit = Frame::Exit::Separate;
      return true;
    }
    if (tag == GUMBO_TAG_BR) {
      w_.line_break();
      return false;
    }
    if (w_.in_code()) {
      // Inside inline code only the text counts; a block in it is a blank.
      if (is_block(tag)) w_.text(" ");
      return true;
    }
    if (tag == GUMBO_TAG_HR) {
      w_.rule();
      return false;
    }
    if (int level = heading_level(tag)) {
      w_.heading(level);
      ++in_heading_;
      f.exit = Frame::Exit::Heading;
    } else if (tag == GUMBO_TAG_BLOCKQUOTE) {
      w_.push(Container::Kind::Quote);
      f.exit = Frame::Exit::Container;
    } else if (tag == GUMBO_TAG_PRE) {
      w_.push(Container::Kind::Pre);
      f.exit = Frame::Exit::Container;
    } else if (tag == GUMBO_TAG_LI) {
      w_.push(Container::Kind::Item, item_marker(stack));
      f.exit = Frame::Exit::Container;
    } else if (tag == GUMBO_TAG_UL || tag == GUMBO_TAG_OL) {
      w_.flush();
      f.exit = Frame::Exit::List;
      f.ordered = tag == GUMBO_TAG_OL;
    } else if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) {
      w_.text(" ");
    } else if (is_block(tag)) {
      w_.flush();
      f.exit = Frame::Exit::Block;
    }
    if (node->type == GUMBO_NODE_ELEMENT) styled(f, tag);
    if (is_inline_code(tag) && w_.top().kind != Container::Kind::Pre) {
      w_.begin_code();
      f.code = true;
    }
    return true;
  }

  // A list item's marker: the enclosing list frame numbers its items.
  static std::string item_marker(std::vector<Frame>& stack) {
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
      if (it->exit != Frame::Exit::List) continue;
      ++it->items;
      return it->ordered ? std::to_string(it->items) + ". " : "- ";
    }
    return "- ";
  }

  void leave(const Frame& f) {
    if (f.code) w_.end_code();
    if (f.italic || f.bold) w_.end_emphasis(f.italic, f.bold);
    if (f.apart) w_.separate_word();
    switch (f.exit) {
      case Frame::Exit::None: break;
      case Frame::Exit::Heading:
        --in_heading_;
        w_.flush();
        break;
      case Frame::Exit::Block: case Frame::Exit::List: w_.flush(); break;
      case Frame::Exit::Container: w_.pop(); break;
      case Frame::Exit::Separate:
        --in_note_;
        w_.separate_word();
        break;
    }
  }

  const StyleRules* styles_;
  std::unordered_map<std::string_view, std::size_t> cuts_;
  ConvertedDocument doc_;
  std::size_t piece_target_ = kNoTarget;
  std::size_t in_note_ = 0;     // open footnote references
  std::size_t in_heading_ = 0;  // open headings
  Writer w_;
};

}  // namespace

std::optional<ConvertedDocument> convert_html(std::string_view html, const std::vector<std::string>& cut_ids,
                                              std::size_t max_depth, std::size_t max_tree_bytes,
                                              const StyleRules* styles) {
  // Refused before parsing when the nesting is too deep, or when its start tags alone would
  // take more than the budget (a flat run of millions of tiny elements).
  const HtmlShape shape = scan_html(html, max_depth);
  if (shape.depth > max_depth) return std::nullopt;
  if (shape.start_tags > max_tree_bytes / kLeastElementBytes) return std::nullopt;
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  // The tree goes with `memory`, all at once and without walking it.
  TreeMemory memory(max_tree_bytes);
  GumboOutput* output = memory.parse(options, html.data(), html.size());
  if (!output) return std::nullopt;
  return Converter(cut_ids, styles).run(output->root);
}

std::optional<std::string> html_to_markdown(std::string_view html, std::size_t max_depth,
                                            std::size_t max_tree_bytes) {
  auto doc = convert_html(html, {}, max_depth, max_tree_bytes);
  if (!doc) return std::nullopt;
  return std::move(doc->pieces.front().markdown);
}

}  // namespace tamsel::epub_import
