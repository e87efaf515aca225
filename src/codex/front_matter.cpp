// The entry file format: a "---" block of "key: value" lines, an empty line, the body.
// The writer has one canonical form; the reader takes hand-edited files as far as it can.
#include <array>

#include "codex/codex.h"
#include "core/unicode.h"

namespace tamsel::codex {

namespace {

// Indexed by the numeric value of CodexKind, so the order must follow the enum: Character is 0 and
// gives "char". A new kind needs its prefix at the same position.
constexpr std::array<std::string_view, 4> kKindPrefixes = {"char", "place", "lore", "note"};

std::string_view trim_ws(std::string_view s) { return unicode::trim(s); }
std::string_view trim_start_ws(std::string_view s) { return unicode::trim_start(s); }
std::string_view trim_end_ws(std::string_view s) { return unicode::trim_end(s); }

// Replaces from left to right and never rescans what it inserted, so turning one backslash into
// two comes to an end. `from` must not be empty: it would match at the same position for ever.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (true) {
    auto hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

bool quoted_form(std::string_view s) {
  // The size test keeps a lone quote from counting as both the opening and the closing one.
  return s.size() > 1 && s.front() == '"' && s.back() == '"';
}

}  // namespace

std::string_view codex_kind_name(CodexKind kind) { return json::enum_name(kind); }

std::optional<CodexKind> codex_kind_from_name(std::string_view name) {
  return json::enum_from_name<CodexKind>(name);
}

std::string_view codex_kind_prefix(CodexKind kind) {
  return kKindPrefixes[static_cast<int>(kind)];
}

std::string quote_front_matter_scalar(std::string_view value) {
  // Quotes whatever the reader could take apart or trim: spaces at the ends, list commas and
  // brackets, colons, hashes and quotes. An empty value becomes "" in quotes. The empty test must
  // stand first, because front() and back() need a character.
  bool quote = value.empty() || value.front() == ' ' || value.back() == ' ' ||
               value.find_first_of(":#\"\n,[]") != std::string_view::npos;
  if (!quote) return std::string(value);
  // Backslashes are doubled before quotes are escaped; the other way round, the backslash added
  // for each quote would be doubled too. The value a"b is written as "a\"b".
  std::string escaped = replace_all(replace_all(value, "\\", "\\\\"), "\"", "\\\"");
  return "\"" + escaped + "\"";
}

std::string format_front_matter_list(const std::vector<std::string>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    out += quote_front_matter_scalar(values[i]);
  }
  out += "]";
  return out;
}

std::string parse_front_matter_scalar(std::string_view raw) {
  auto t = trim_ws(raw);
  // Bare text is returned without unescaping, which matches the writer: a backslash alone does not
  // cause quoting, so C\D is written and read unchanged.
  if (!quoted_form(t)) return std::string(t);
  auto inner = t.substr(1, t.size() - 2);
  return replace_all(replace_all(inner, "\\\"", "\""), "\\\\", "\\");
}

std::vector<std::string> parse_front_matter_list(std::string_view raw) {
  std::vector<std::string> out;
  auto t = trim_ws(raw);
  // A value without both brackets gives an empty list, not a list of one.
  if (t.empty() || t.front() != '[' || t.back() != ']' || t.size() < 2) return out;
  auto inner = t.substr(1, t.size() - 2);
  // Trimming comes before the quotes are taken off, so spaces inside quotes survive. Empty items
  // are dropped, so "[]" gives no values and "[a, , b]" gives two.
  auto finish = [&out](const std::string& item) {
    auto v = trim_ws(item);
    if (quoted_form(v)) v = v.substr(1, v.size() - 2);
    if (!v.empty()) out.emplace_back(v);
  };
  // Commas split only outside quotes, and a backslash counts as an escape only inside them. The
  // quotes stay in the item until finish removes the outer pair. [a, "b, c"] therefore gives a and
  // then b, c, and an escaped quote is added without ending the quoted stretch.
  bool in_quotes = false;
  bool escaped = false;
  std::string item;
  for (char c : inner) {
    if (escaped) {
      item += c;
      escaped = false;
    } else if (c == '\\' && in_quotes) {
      escaped = true;
    } else if (c == ',' && !in_quotes) {
      finish(item);
      item.clear();
    } else {
      if (c == '"') in_quotes = !in_quotes;
      item += c;
    }
  }
  finish(item);
  return out;
}

std::string flatten_line_breaks(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  // Each break becomes one space, so CRLF leaves two. The multi-byte breaks are matched as whole
  // UTF-8 sequences and their remaining bytes skipped, since replacing only the first byte would
  // leave broken text behind.
  for (std::size_t i = 0; i < value.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    if (c == '\r' || c == '\n') {
      out += ' ';
    } else if (c == 0xC2 && i + 1 < value.size() &&
               static_cast<unsigned char>(value[i + 1]) == 0x85) {
      out += ' ';  // U+0085
      i += 1;
    } else if (c == 0xE2 && i + 2 < value.size() &&
               static_cast<unsigned char>(value[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(value[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(value[i + 2]) == 0xA9)) {
      out += ' ';  // U+2028, U+2029
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

CodexEntry flatten_entry(CodexEntry entry) {
  entry.name = flatten_line_breaks(entry.name);
  for (auto& a : entry.aliases) a = flatten_line_breaks(a);
  for (auto& t : entry.tags) t = flatten_line_breaks(t);
  return entry;
}

std::string render_codex_entry(const CodexEntry& original, std::string_view body,
                               const std::vector<std::string>& other_lines) {
  // Works on a flattened copy, so a caller that skipped flatten_entry still gets one line per key.
  const CodexEntry e = flatten_entry(original);
  std::string out;
  out.reserve(body.size() + 256);
  out += "---\n";
  out += "id: " + quote_front_matter_scalar(e.id) + "\n";
  out += "kind: ";
  out += codex_kind_name(e.kind);
  out += "\n";
  out += "name: " + quote_front_matter_scalar(e.name) + "\n";
  out += "aliases: " + format_front_matter_list(e.aliases) + "\n";
  out += "tags: " + format_front_matter_list(e.tags) + "\n";
  out += "created: " + quote_front_matter_scalar(e.created) + "\n";
  out += "updated: " + quote_front_matter_scalar(e.updated) + "\n";
  for (const auto& line : other_lines) {
    // A kept line stays one line, and never the block's end.
    std::string one = replace_all(line, "\n", " ");
    // Blank lines carry nothing and are left out. A bare "---" would be read as the closing line
    // and push the keys after it into the body.
    if (trim_ws(one).empty() || one == "---" || one == "---\r") continue;
    out += one;
    out += "\n";
  }
  out += "---\n\n";
  out += body;
  // The file always ends with a line feed, and a body that has one gets no second. A body "abc" is
  // read back as "abc" with a line feed, while an empty body comes back empty.
  if (body.empty() || body.back() != '\n') out += "\n";
  return out;
}

AppResult<CodexEntryFile> parse_codex_entry(std::string_view text) {
  std::string_view rest;
  if (text.starts_with("---\n"))
    rest = text.substr(4);
  else if (text.starts_with("---\r\n"))
    rest = text.substr(5);
  else
    return fail(AppError::invalid_argument("codex entry missing front matter"));

  // Pieces end just after a line feed; the first one that is "---" without its line
  // ending closes the block.
  std::optional<std::size_t> close_begin, close_end;
  // The search runs over whole lines, so "---" inside a value does not close the block, nor does
  // "--- " with a space after it. A closing line at the very end of the text needs no line feed.
  for (std::size_t pos = 0; pos < rest.size();) {
    auto lf = rest.find('\n', pos);
    std::size_t end = lf == std::string_view::npos ? rest.size() : lf + 1;
    auto piece = rest.substr(pos, end - pos);
    while (!piece.empty() && (piece.back() == '\n' || piece.back() == '\r'))
      piece.remove_suffix(1);
    if (piece == "---") {
      close_begin = pos;
      close_end = end;
      break;
    }
    pos = end;
  }
  if (!close_begin)
    return fail(AppError::invalid_argument("codex entry front matter not terminated"));

  auto front = rest.substr(0, *close_begin);
  auto body = rest.substr(*close_end);
  while (!body.empty() && (body.front() == '\r' || body.front() == '\n')) body.remove_prefix(1);

  CodexEntryFile out;
  out.body = std::string(body);
  std::string kind_text;
  // Known keys may come in any order, and a repeated key takes its last value. Key names are
  // matched exactly, so "Name" is an unknown key.
  for (std::size_t pos = 0; pos < front.size();) {
    auto lf = front.find('\n', pos);
    std::size_t end = lf == std::string_view::npos ? front.size() : lf;
    auto raw = front.substr(pos, end - pos);
    // Only the CR goes from raw, which is the form stored in other_lines; trailing blanks are
    // trimmed just for the matching, so an unknown line keeps them.
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    auto line = trim_end_ws(raw);
    pos = lf == std::string_view::npos ? front.size() : lf + 1;
    if (line.empty()) continue;
    // Splits at the first colon, so a time such as 10:20:30 stays whole in the value. A line
    // without a colon has an empty key and is kept among the unknown lines.
    auto colon = line.find(':');
    auto key = colon == std::string_view::npos ? std::string_view() : trim_ws(line.substr(0, colon));
    auto value = colon == std::string_view::npos ? std::string_view() : trim_start_ws(line.substr(colon + 1));
    if (key == "id")
      out.entry.id = parse_front_matter_scalar(value);
    else if (key == "kind")
      kind_text = parse_front_matter_scalar(value);
    else if (key == "name")
      out.entry.name = parse_front_matter_scalar(value);
    else if (key == "created")
      out.entry.created = parse_front_matter_scalar(value);
    else if (key == "updated")
      out.entry.updated = parse_front_matter_scalar(value);
    else if (key == "aliases")
      out.entry.aliases = parse_front_matter_list(value);
    else if (key == "tags")
      out.entry.tags = parse_front_matter_list(value);
    else
      out.other_lines.emplace_back(raw);
  }
  // Checked after the loop because kind may stand on any line. A missing kind leaves the text
  // empty and fails here as unknown, ahead of the test for a missing id.
  auto kind = codex_kind_from_name(kind_text);
  if (!kind) return fail(AppError::invalid_argument("unknown codex kind: " + kind_text));
  out.entry.kind = *kind;
  if (out.entry.id.empty()) return fail(AppError::invalid_argument("codex entry missing id"));
  return out;
}

}  // namespace tamsel::codex
