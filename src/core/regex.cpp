// Compiles patterns with PCRE2 and runs them over UTF-8 text to find, walk through or replace
// matches. compile builds an Impl that copies of a Regex share and that matching leaves unchanged;
// what a match writes goes into a MatchData made for the call and a JIT stack owned by the thread.
// for_each checks the subject and hands over to for_each_valid, whose loop also serves find_all
// and replace_all. That loop fills a Captures, which expand_replacement reads to turn a template
// into text. The code unit width must be defined before pcre2.h is included, as it selects the
// 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/regex.h"

#include <pcre2.h>

#include "core/unicode.h"

namespace tamsel::regex {

namespace {

// Limits of one pcre2_match call. The match limit bounds backtracking (a catastrophic
// pattern stops within a fraction of a second), the depth limit bounds nested
// backtracking points, the heap limit (in KiB) the interpreter's backtracking memory.
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr uint32_t kDepthLimit = 1'000'000;
// 256 * 1024 KiB is 256 MiB.
constexpr uint32_t kHeapLimitKiB = 256 * 1024;
// JIT stack per thread: starts small and may grow up to this size.
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 8 * 1024 * 1024;

// The word class of whole-word matching, as a PCRE2 character class.
constexpr std::string_view kWordClass = R"([\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}])";

// A negative count means the library has no text for the code or the buffer is too small; the bare
// number is given then.
std::string engine_message(int code) {
  PCRE2_UCHAR buf[256];
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  if (n < 0) return "regular expression error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// Hitting a limit gets a kind of its own, so a caller can tell a pattern that is too costly from
// an engine failure. The offset stays 0, as it has a meaning for syntax errors only.
Error match_error(int rc) {
  switch (rc) {
    case PCRE2_ERROR_MATCHLIMIT:
    case PCRE2_ERROR_DEPTHLIMIT:
    case PCRE2_ERROR_HEAPLIMIT:
    case PCRE2_ERROR_JIT_STACKLIMIT:
      return {ErrorKind::Limit, engine_message(rc), 0};
    default:
      return {ErrorKind::Internal, engine_message(rc), 0};
  }
}

// Each thread matches on its own JIT stack, so one match context serves every thread.
pcre2_jit_stack* thread_jit_stack(void*) {
  struct Holder {
    pcre2_jit_stack* stack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
    ~Holder() {
      if (stack) pcre2_jit_stack_free(stack);
    }
  };
  // Made when the thread first asks for it and freed when the thread ends.
  thread_local Holder holder;
  return holder.stack;  // nullptr falls back to the small machine-stack default
}

// Owns the block a match writes its offsets to, sized from the pattern so that all its groups fit.
// data is null when the allocation failed, so it must be checked before a run.
struct MatchData {
  explicit MatchData(const pcre2_code* code)
      : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
  ~MatchData() {
    if (data) pcre2_match_data_free(data);
  }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
  pcre2_match_data* data;
};

// A default-made string_view has a null data pointer; the engine gets a pointer to a real byte
// instead, along with the length 0.
PCRE2_SPTR subject_ptr(std::string_view s) {
  static const char empty[1] = {0};
  return reinterpret_cast<PCRE2_SPTR>(s.data() ? s.data() : empty);
}

}  // namespace

// Owns the compiled code and the match context and frees both, so copying is deleted: a copy would
// free them twice. Either pointer may still be null when compile gives up halfway.
struct Regex::Impl {
  pcre2_code* code = nullptr;
  pcre2_match_context* match_context = nullptr;
  uint32_t capture_count = 0;
  std::vector<std::pair<std::string, std::size_t>> names;  // in name-table order

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (match_context) pcre2_match_context_free(match_context);
    if (code) pcre2_code_free(code);
  }

  // One match attempt from `start` (a character boundary of a validated subject).
  int run(std::string_view subject, std::size_t start, pcre2_match_data* md) const {
    // The engine skips its own UTF-8 check, which would otherwise go over the subject on each
    // restart. A caller must therefore have checked the subject and pass a start on a character
    // boundary; with anything else the behaviour is undefined.
    return pcre2_match(code, subject_ptr(subject), subject.size(), start, PCRE2_NO_UTF_CHECK,
                       md, match_context);
  }
};

std::string escape(std::string_view text) {
  constexpr std::string_view kSpecial = "#$&()*+-.?[]\\^{}|~";
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string_view word_boundary() {
  // Built once on first use and kept until the program ends, so the returned view stays valid.
  static const std::string boundary = [] {
    std::string w(kWordClass);
    // The first branch matches at a word's end, the second at its start. The negative look-arounds
    // also succeed where there is no character, so the text's ends count as non-word: in "cat,"
    // the boundaries are offset 0 (second branch) and offset 3 (first branch).
    return "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
  }();
  return boundary;
}

std::string whole_word(std::string_view pattern) {
  std::string out(word_boundary());
  out += pattern;
  out += word_boundary();
  return out;
}

// --- Captures ------------------------------------------------------------------------

std::optional<Span> Captures::group(std::size_t index) const {
  if (index >= size()) return std::nullopt;
  std::size_t s = spans_[2 * index], e = spans_[2 * index + 1];
  if (s == kUnset || e == kUnset) return std::nullopt;
  return Span{s, e};
}

std::optional<Span> Captures::named(std::string_view name) const {
  if (!regex_) return std::nullopt;
  // A pattern may give one name to several groups. The first of them that took part in the match
  // wins, so the loop goes on past unset ones.
  for (const auto& [n, index] : regex_->impl_->names) {
    if (n != name) continue;
    if (auto g = group(index)) return g;
  }
  return std::nullopt;
}

std::string_view Captures::text(std::size_t index) const {
  auto g = group(index);
  return g ? subject_.substr(g->start, g->end - g->start) : std::string_view{};
}

std::string_view Captures::named_text(std::string_view name) const {
  auto g = named(name);
  return g ? subject_.substr(g->start, g->end - g->start) : std::string_view{};
}

namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string_view group_ref_text(std::string_view ref, const Captures& caps) {
  // An empty reference, from "${}", counts as a name; no group has it, so it expands to nothing.
  bool numeric = !ref.empty();
  for (char c : ref) numeric = numeric && c >= '0' && c <= '9';
  if (!numeric) return caps.named_text(ref);
  std::size_t index = 0;
  for (char c : ref) {
    // Tested before each further digit, so index stays small however long the number is. With 3
    // groups, "12345" gives 1, then 12, and stops at the digit 3.
    if (index > caps.size()) return {};  // beyond any group (and no overflow)
    index = index * 10 + static_cast<std::size_t>(c - '0');
  }
  return caps.text(index);
}

}  // namespace

// Appends to `out` and keeps what is already there, which lets replace_all build its result in one
// string.
void expand_replacement(std::string_view rep, const Captures& caps, std::string& out) {
  std::size_t i = 0;
  while (i < rep.size()) {
    std::size_t dollar = rep.find('$', i);
    if (dollar == std::string_view::npos) {
      out.append(rep.substr(i));
      return;
    }
    out.append(rep.substr(i, dollar - i));
    std::size_t j = dollar + 1;
    if (j < rep.size() && rep[j] == '$') {
      out += '$';
      i = j + 1;
      continue;
    }
    if (j < rep.size() && rep[j] == '{') {
      std::size_t close = rep.find('}', j + 1);
      if (close == std::string_view::npos) {
        out += '$';
        // Goes on at the brace, so "{" and what follows are copied as plain text, and a later "$"
        // in it is still expanded.
        i = j;
        continue;
      }
      out.append(group_ref_text(rep.substr(j + 1, close - j - 1), caps));
      i = close + 1;
      continue;
    }
    // The longest run is taken: "$1a" asks for a group named "1a", while "${1}a" gives group 1
    // followed by "a".
    std::size_t k = j;
    while (k < rep.size() && is_name_char(rep[k])) ++k;
    if (k == j) {
      out += '$';
      i = j;
      continue;
    }
    out.append(group_ref_text(rep.substr(j, k - j), caps));
    i = k;
  }
}

std::string expand_replacement(std::string_view replacement, const Captures& caps) {
  std::string out;
  expand_replacement(replacement, caps, out);
  return out;
}

// --- Regex ---------------------------------------------------------------------------

Result<Regex> Regex::compile(std::string_view pattern, const Options& options) {
  // \C is refused because it matches a single byte and could end a match inside a character, which
  // would break the rule that offsets fall on character boundaries.
  uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_NEVER_BACKSLASH_C;
  if (options.case_insensitive) flags |= PCRE2_CASELESS;
  if (options.anchored) flags |= PCRE2_ANCHORED;
  if (options.multi_line)
    flags |= PCRE2_MULTILINE | PCRE2_ALT_CIRCUMFLEX;
  else
    flags |= PCRE2_DOLLAR_ENDONLY;

  pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
  if (!cc) return std::unexpected(Error{ErrorKind::Internal, engine_message(PCRE2_ERROR_NOMEMORY), 0});
  // Set explicitly because the default newline is chosen when the library is built.
  pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
  int code_err = 0;
  PCRE2_SIZE err_offset = 0;
  pcre2_code* code = pcre2_compile(subject_ptr(pattern), pattern.size(), flags, &code_err,
                                   &err_offset, cc);
  pcre2_compile_context_free(cc);
  if (!code) return std::unexpected(Error{ErrorKind::Syntax, engine_message(code_err), err_offset});

  auto impl = std::make_shared<Impl>();
  // From here the Impl owns the code, so the early return below frees it too.
  impl->code = code;
  uint32_t jit_available = 0;
  pcre2_config(PCRE2_CONFIG_JIT, &jit_available);
  // A pattern the JIT cannot handle still runs in the interpreter.
  if (jit_available) (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);

  impl->match_context = pcre2_match_context_create(nullptr);
  if (!impl->match_context)
    return std::unexpected(Error{ErrorKind::Internal, engine_message(PCRE2_ERROR_NOMEMORY), 0});
  pcre2_set_match_limit(impl->match_context, kMatchLimit);
  pcre2_set_depth_limit(impl->match_context, kDepthLimit);
  pcre2_set_heap_limit(impl->match_context, kHeapLimitKiB);
  // The callback is asked at match time on the matching thread, which is how one shared context
  // leads to a separate stack per thread.
  pcre2_jit_stack_assign(impl->match_context, thread_jit_stack, nullptr);

  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &impl->capture_count);
  uint32_t name_count = 0, entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &name_count);
  pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
  for (uint32_t k = 0; k < name_count; ++k) {
    PCRE2_SPTR entry = table + static_cast<std::size_t>(k) * entry_size;
    // A table entry starts with the group number in two bytes, high byte first, followed by the
    // zero-terminated name: the bytes 0 and 2 give group 2.
    std::size_t index = (static_cast<std::size_t>(entry[0]) << 8) | entry[1];
    impl->names.emplace_back(reinterpret_cast<const char*>(entry + 2), index);
  }
  return Regex(std::move(impl));
}

std::size_t Regex::capture_count() const { return impl_->capture_count; }

std::optional<std::size_t> Regex::group_index(std::string_view name) const {
  for (const auto& [n, index] : impl_->names)
    if (n == name) return index;
  return std::nullopt;
}

Result<void> Regex::for_each(std::string_view subject,
                             const std::function<bool(const Captures&)>& fn) const {
  if (!unicode::is_valid_utf8(subject))
    return std::unexpected(Error{ErrorKind::InvalidSubject, "subject is not valid UTF-8", 0});
  return for_each_valid(subject, fn);
}

Result<void> Regex::for_each_valid(std::string_view subject,
                                   const std::function<bool(const Captures&)>& fn) const {
  // Made per call and not kept in the Regex, so several threads can match with the same one.
  MatchData md(impl_->code);
  if (!md.data) return std::unexpected(match_error(PCRE2_ERROR_NOMEMORY));
  const std::size_t n = subject.size();
  const std::size_t pairs = impl_->capture_count + 1;
  Captures caps;
  caps.subject_ = subject;
  caps.regex_ = this;
  caps.spans_.resize(2 * pairs);

  std::size_t pos = 0;
  // Unset until a match was reported, so an empty match at offset 0 counts. For a* in "baac" the
  // loop reports 0-0, skips the empty match at 0 and finds 1-3, then skips the one at 3 and
  // reports 4-4.
  std::optional<std::size_t> last_end;
  while (pos <= n) {
    int rc = impl_->run(subject, pos, md.data);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) return std::unexpected(match_error(rc));
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
    if (ov[0] == ov[1] && last_end && ov[1] == *last_end) {
      // No empty match where the previous match ended: look again one character on.
      if (pos >= n) break;
      pos = unicode::next_char_offset(subject, pos);
      rc = impl_->run(subject, pos, md.data);
      if (rc == PCRE2_ERROR_NOMATCH) break;
      if (rc < 0) return std::unexpected(match_error(rc));
      ov = pcre2_get_ovector_pointer(md.data);
    }
    // A reported match must lie after where the search began (\K moves its start), or
    // the iteration could go backwards.
    if (ov[0] < pos || ov[0] > ov[1])
      return std::unexpected(Error{ErrorKind::Internal, "match ends before its start", 0});
    uint32_t avail = pcre2_get_ovector_count(md.data);
    for (std::size_t g = 0; g < pairs; ++g) {
      bool have = g < avail;
      // The engine marks a group that took no part with PCRE2_UNSET, which is the same all-ones
      // value as kUnset, so it can be copied as it is.
      caps.spans_[2 * g] = have ? ov[2 * g] : Captures::kUnset;
      caps.spans_[2 * g + 1] = have ? ov[2 * g + 1] : Captures::kUnset;
    }
    // The same Captures is filled anew for the next match, so `fn` must copy what it wants to
    // keep.
    if (!fn(caps)) break;
    pos = ov[1];
    last_end = ov[1];
  }
  return {};
}

Result<void> Regex::for_each_at_valid(std::string_view subject, const Regex& starts,
                                      const std::function<bool(Span)>& fn) const {
  // Two blocks, because the two patterns may have different numbers of groups and their results
  // are held apart.
  MatchData found(starts.impl_->code);
  MatchData md(impl_->code);
  if (!found.data || !md.data) return std::unexpected(match_error(PCRE2_ERROR_NOMEMORY));
  const std::size_t n = subject.size();
  std::size_t pos = 0;
  while (pos <= n) {
    int rc = starts.impl_->run(subject, pos, found.data);
    if (rc == PCRE2_ERROR_NOMATCH) return {};
    if (rc < 0) return std::unexpected(match_error(rc));
    // Only the start of this match counts; where it ends has no influence on the search.
    const std::size_t at = pcre2_get_ovector_pointer(found.data)[0];
    if (at < pos) return std::unexpected(Error{ErrorKind::Internal, "match ends before its start", 0});
    rc = impl_->run(subject, at, md.data);
    if (rc >= 0) {
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
      // A start other than `at` means the pattern was not anchored. An empty match would leave pos
      // at `at` and repeat the same step forever, so both end the walk with an error.
      if (ov[0] != at || ov[1] <= ov[0])
        return std::unexpected(Error{ErrorKind::Internal, "match ends before its start", 0});
      if (!fn(Span{ov[0], ov[1]})) return {};
      pos = ov[1];
      continue;
    }
    if (rc != PCRE2_ERROR_NOMATCH) return std::unexpected(match_error(rc));
    if (at >= n) return {};
    // Steps on from `at`, not from pos, since `starts` has no match between them. With "ab" as
    // `starts` in "xabab", a failure at 1 moves pos to 2, and the next try is at 3.
    pos = unicode::next_char_offset(subject, at);
  }
  return {};
}

Result<std::vector<Span>> Regex::find_all(std::string_view subject) const {
  std::vector<Span> out;
  auto r = for_each(subject, [&](const Captures& c) {
    out.push_back(c.whole());
    return true;
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

Result<std::optional<Span>> Regex::find(std::string_view subject, std::size_t start) const {
  if (!unicode::is_valid_utf8(subject))
    return std::unexpected(Error{ErrorKind::InvalidSubject, "subject is not valid UTF-8", 0});
  // The size is compared first, so the boundary test gets an offset within the text or at its end.
  if (start > subject.size() || !unicode::is_char_boundary(subject, start))
    return std::unexpected(
        Error{ErrorKind::InvalidSubject, "start offset is not a character boundary", 0});
  MatchData md(impl_->code);
  if (!md.data) return std::unexpected(match_error(PCRE2_ERROR_NOMEMORY));
  int rc = impl_->run(subject, start, md.data);
  // Finding nothing is a success that holds an empty optional; is_match relies on this to tell
  // "no" from an error.
  if (rc == PCRE2_ERROR_NOMATCH) return std::optional<Span>{};
  if (rc < 0) return std::unexpected(match_error(rc));
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
  return std::optional<Span>(Span{ov[0], ov[1]});
}

Result<bool> Regex::is_match(std::string_view subject) const {
  auto r = find(subject);
  if (!r) return std::unexpected(r.error());
  return r->has_value();
}

Result<Replaced> Regex::replace_all(std::string_view subject, std::string_view replacement,
                                    bool expand) const {
  Replaced out;
  // End of the subject part already dealt with. Replacing digits by "#" in "x1y2" moves it from 0
  // to 2 to 4, adding "x#" and then "y#"; the rest after the last match is added at the end.
  std::size_t copied = 0;
  const bool plain = !expand || replacement.find('$') == std::string_view::npos;
  auto r = for_each(subject, [&](const Captures& c) {
    Span m = c.whole();
    // Cannot wrap: for_each refuses a match that starts before the end of the previous one.
    out.text.append(subject.substr(copied, m.start - copied));
    if (plain)
      out.text.append(replacement);
    else
      expand_replacement(replacement, c, out.text);
    copied = m.end;
    ++out.count;
    return true;
  });
  // On an error the text built so far is dropped, so a caller never gets a half-replaced one.
  if (!r) return std::unexpected(r.error());
  out.text.append(subject.substr(copied));
  return out;
}

}  // namespace tamsel::regex
