// The thread extraction prompt with its step-by-step shortening, the reply schema and the
// reader of the model's reply.
#include <algorithm>

#include "core/unicode.h"
#include "extract/extract.h"
#include "extract/lenient_wire.h"

namespace tamsel::extract {

// Builds the user prompt that asks a model for the narrative threads of one chapter, and reads the
// reply. build_threads_prompt assembles the text through threads_prompt_sections, measures it in
// characters and, while it is too long, swaps in a shorter outline, then a shorter codex, then a
// shortened chapter. parse_threads_reply decodes the JSON object in the reply into private records
// with a lenient confidence and moves them into the public response. It reports an unreadable
// reply as an error, which is_threads_parse_failure later recognises by its message.
const std::string_view kThreadsSystemPrompt =
    "You are a developmental editor identifying durable narrative threads of a novel. Separate "
    "ongoing arcs from one-scene events. Return JSON only - no markdown fences, no prose outside "
    "the JSON. Be conservative: prefer fewer high-confidence threads over many noisy ones.";

namespace {

// Lines 1 to 28 of the template, then line 29 up to its slot.
constexpr std::string_view kHead =
    "## What counts as a thread\n"
    "A THREAD is a continuous narrative element that runs across MULTIPLE chapters and needs "
    "payoff (or deliberate non-payoff). Examples:\n"
    "- Plot threads: \"the missing brother\", \"the dying king's succession\"\n"
    "- Character arcs: \"Maya's grief\", \"Tom learns to forgive\"\n"
    "- Relationship threads: \"Anna and Mark's reconciliation\"\n"
    "- Thematic threads: \"the cost of ambition\"\n"
    "- Mystery setups: \"what's in the locked room\", \"who killed the priest\"\n"
    "- Object threads: \"the locket\", \"the painting\"\n"
    "\n"
    "DO NOT return:\n"
    "- Setting details or props mentioned only here\n"
    "- One-off scene events (a storm, a meal, a journey leg) with no arc\n"
    "- A character merely appearing \u2014 only when their personal arc is genuinely advanced or set up\n"
    "- Generic moods, weather, atmosphere\n"
    "- Background facts or worldbuilding without payoff potential\n"
    "\n"
    "Thread activity is NOT the same as a scene event. If a moment is mainly an\n"
    "event, lesson, argument, travel stop, or isolated decision, do not make it a\n"
    "standalone thread. Instead, include it only when it clearly advances a larger\n"
    "arc. Example: \"Ned teaches Bran the Stark code of bearing witness when passing\n"
    "sentence\" is an event/beat; it may support a broader thread like \"Stark\n"
    "justice\" or \"the burden of rule\", but should not be returned as its own thread\n"
    "unless the manuscript signals future payoff.\n"
    "\n"
    "Single-chapter candidates are allowed ONLY when they are major setup,\n"
    "unresolved questions, turning points, recurring motif seeds, or likely payoff\n"
    "material. If a single mention has no continuation signal, omit it.\n"
    "\n"
    "## Manuscript outline (";
// Follows the chapter total directly, closing the bracket that the end of kHead opens; the three
// pieces form one heading line.
constexpr std::string_view kAfterTotal = " chapters total)\n";
constexpr std::string_view kCodexHead = "\n\n## Established codex (use these names when framing threads)\n";
constexpr std::string_view kNamesHead =
    "\n\n## Existing thread names in this manuscript\n"
    "REUSE these EXACTLY when the same thread is present \u2014 do NOT invent variants like "
    "'Maya's grief' / 'grief of Maya' / 'Maya grieves':\n";
constexpr std::string_view kChapterHead = "\n\n## Chapter being analyzed\nThis is chapter ";
// Starts by closing the chapter tag that threads_prompt_sections opens, so the two must change
// together.
constexpr std::string_view kTail =
    "\n</chapter>\n"
    "\n"
    "## Output rules\n"
    "- Reuse an existing thread name whenever it fits.\n"
    "- When inventing a new name, prefer codex entity names (e.g. \"Sam's disappearance\" if Sam "
    "is in the codex, not \"the missing person\").\n"
    "- name: 2-6 words, lowercase or sentence case, no punctuation.\n"
    "- description: ONE sentence (max ~140 chars) describing what this thread is about across the "
    "manuscript, NOT just this chapter. Plain prose, no quotes.\n"
    "- evidence: 1-2 sentence quote or close paraphrase pulled from THIS chapter, max 280 chars.\n"
    "- confidence: 0.0-1.0. DO NOT include any thread below 0.55; omit rather than guessing.\n"
    "- Maximum 4 threads per chapter. If only 1 or 2 fit, return only those.\n"
    "- It is OK to return zero threads if this chapter has no clear thread activity.\n"
    "\n"
    "Return JSON only, no markdown fences:\n"
    "{\"threads\":[{\"name\":\"...\",\"description\":\"...\",\"evidence\":\"...\",\"confidence\":0.7}]}";

std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Lines split at "\n", a carriage return at a line's end dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, which must outlive them. There is always at least one line: an
  // empty text gives one empty line, and "a\r\n" gives "a" and an empty line.
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (true) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return lines;
}

json::Value typed(std::string_view type) {
  json::Value v = json::Value::object();
  v.add("type", std::string(type));
  return v;
}

}  // namespace
}  // namespace tamsel::extract

namespace tamsel::extract {
namespace {

// Mirrors AiThreadItem except for the confidence, whose wrapper type selects the codec in
// lenient_wire.h. A confidence written as "0.7" is therefore read as a number, and "high" becomes
// no value instead of failing the whole reply.
struct ThreadItemRecord {
  std::string name;
  std::string evidence;
  std::string description;
  LenientConfidence confidence;
};
struct ThreadsRecord {
  std::vector<ThreadItemRecord> threads;
};

}  // namespace
}  // namespace tamsel::extract

namespace tamsel::json {
// A specialisation has to stand in the template's own namespace and before the first use that
// needs it, which is why the extract namespace is closed here and opened again for the functions
// below.
template <>
struct Record<extract::ThreadItemRecord> {
  static constexpr std::string_view name = "AiThreadItem";
  static constexpr bool seq_defaults = true;
  static constexpr auto fields = std::tuple{
      field("name", &extract::ThreadItemRecord::name),
      field("evidence", &extract::ThreadItemRecord::evidence),
      field("description", &extract::ThreadItemRecord::description),
      field("confidence", &extract::ThreadItemRecord::confidence)};
};
template <>
struct Record<extract::ThreadsRecord> {
  static constexpr std::string_view name = "AiThreadsResponse";
  static constexpr bool seq_defaults = true;
  static constexpr auto fields = std::tuple{field("threads", &extract::ThreadsRecord::threads)};
};
}  // namespace tamsel::json

namespace tamsel::extract {

std::string threads_names_text(const std::set<std::string>& used) {
  if (used.empty()) return "(none yet \u2014 this is the first scan)";
  // std::set keeps byte order: the first 80 are the ones shown, so a run and its estimate agree.
  std::string out;
  std::size_t n = 0;
  for (const auto& name : used) {
    if (n == kMaxPromptNames) break;
    // The count rises after the test, so the first name gets no separator and the later ones do.
    if (n++) out += ", ";
    out += name;
  }
  return out;
}

// Lays out the sections in one fixed order for every shortening step; only the outline, codex and
// chapter text passed in differ. `index` counts from 0 and is printed plus one, so index 4 reads
// "chapter 5".
std::string threads_prompt_sections(const ChapterText& chapter, std::size_t index,
                                    const ThreadPromptContext& ctx, std::string_view names,
                                    std::string_view outline, std::string_view codex,
                                    std::string_view chapter_text, std::string_view pre_analysis) {
  std::string total = std::to_string(ctx.total_chapters);
  std::string out;
  out.reserve(kHead.size() + kTail.size() + outline.size() + codex.size() + names.size() +
              chapter_text.size() + pre_analysis.size() + chapter.title.size() + chapter.file.size() + 512);
  out += kHead;
  out += total;
  out += kAfterTotal;
  // An empty outline or codex is replaced by a remark, so the model does not meet a heading with
  // nothing below it.
  out += outline.empty() ? std::string_view("(no chapter synopses available)") : outline;
  out += kCodexHead;
  out += codex.empty() ? std::string_view("(codex is empty \u2014 name threads using terms from the chapter prose)") : codex;
  out += kNamesHead;
  out += names;
  out += kChapterHead;
  out += std::to_string(index + 1);
  out += " of ";
  out += total;
  out += ". Title: \"";
  out += chapter.title;
  out += "\". File: ";
  out += chapter.file;
  out += "\n\n";
  // A blank pre-analysis drops the whole section, heading included.
  if (std::string_view pre = unicode::trim(pre_analysis); !pre.empty()) {
    out += "## Pre-analysis of this chapter (automatic \u2014 use as leads, verify against the prose)\n";
    out += pre;
    out += "\n\n";
  }
  out += "<chapter>\n";
  out += chapter_text;
  out += kTail;
  return out;
}

std::string outline_window(std::string_view outline_short, std::size_t index) {
  if (outline_short.empty()) return std::string(outline_short);
  auto lines = split_lines(outline_short);
  // Signed arithmetic lets the start and the count of later lines go below zero near either end of
  // the book; unsigned values would wrap round to huge ones.
  long long i = static_cast<long long>(index);
  long long lo = std::max<long long>(0, i - 10);
  long long hi = i + 10;
  long long count = static_cast<long long>(lines.size());
  // An index more than ten lines beyond the end has no window, so the outline is returned whole.
  if (lo >= count || lo > hi) return std::string(outline_short);
  std::string out;
  if (i - 10 >= 1) out += "[\u2026" + std::to_string(i - 10) + " earlier chapters omitted\u2026]\n";
  for (long long k = lo; k <= std::min(hi, count - 1); ++k) {
    if (k > lo) out += '\n';
    out += lines[static_cast<std::size_t>(k)];
  }
  long long later = count - (i + 11);
  if (later >= 1) out += "\n[\u2026" + std::to_string(later) + " later chapters omitted\u2026]";
  return out;
}

// Cuts between lines, so no codex line is shown in half. With four lines of 1000 characters, the
// third would bring the count to 3001, so two lines and the marker remain. The marker itself is
// not counted.
std::string cut_codex_block(std::string_view block) {
  if (chars(block) <= 3000) return std::string(block);
  std::string out;
  std::size_t taken = 0;  // characters of `out`
  bool first = true;
  for (std::string_view line : split_lines(block)) {
    std::size_t n = chars(line);
    // `taken` does not yet include the newline before this line. With ">=", a block of 3001
    // characters is still caught, since its last line brings the sum to just 3000.
    if (taken + n >= 3000) {
      out += "\n[\u2026truncated\u2026]";
      return out;
    }
    if (!first) {
      out += '\n';
      ++taken;
    }
    first = false;
    out += line;
    taken += n;
  }
  // Reached only when dropped carriage returns bring a block that measured over 3000 back under
  // the cap.
  return out;
}

// The 18000 limit is the sum of the 14000 characters kept at the start and the 4000 kept at the
// end, so the two pieces cannot overlap. A text of 20000 loses characters 14000 to 15999.
std::string elide_chapter_text(std::string_view text) {
  std::size_t n = chars(text);
  if (n <= 18000) return std::string(text);
  std::string_view head = unicode::truncate_chars(text, 14000);
  std::size_t tail_at = unicode::byte_offset_of_char(text, n - 4000);
  std::string out(head);
  out += "\n\n[\u2026middle of chapter elided to fit context window\u2026]\n\n";
  out += text.substr(tail_at);
  return out;
}

// Each step keeps the savings of the earlier ones and returns at the first prompt that fits, so
// the chapter's prose is touched only after outline and codex have been reduced. The thread names
// and the pre-analysis are passed in full at every step.
std::string build_threads_prompt(const ChapterText& chapter, std::size_t index,
                                 const ThreadPromptContext& ctx,
                                 const std::set<std::string>& used_names,
                                 std::string_view pre_analysis, std::size_t limit) {
  std::string names = threads_names_text(used_names);
  auto build = [&](std::string_view outline, std::string_view codex, std::string_view text) {
    return threads_prompt_sections(chapter, index, ctx, names, outline, codex, text, pre_analysis);
  };
  std::string p = build(ctx.outline_full, ctx.codex_block, chapter.text);
  if (chars(p) <= limit) return p;
  p = build(ctx.outline_short, ctx.codex_block, chapter.text);
  if (chars(p) <= limit) return p;
  std::string window = outline_window(ctx.outline_short, index);
  p = build(window, ctx.codex_block, chapter.text);
  if (chars(p) <= limit) return p;
  std::string codex = cut_codex_block(ctx.codex_block);
  p = build(window, codex, chapter.text);
  if (chars(p) <= limit) return p;
  p = build(window, codex, elide_chapter_text(chapter.text));
  if (chars(p) <= limit) return p;
  // The last resort keeps the first `limit` characters, so the result stays within the limit, but
  // text is lost from the end, beginning with the output rules in kTail.
  return std::string(unicode::truncate_chars(p, limit));
}

// Built once and shared by reference. The property names must match the fields of
// ThreadItemRecord, or the reader would not find what the schema asks for.
const json::Value& threads_reply_schema() {
  static const json::Value schema = [] {
    json::Value item_props = json::Value::object();
    item_props.add("name", typed("string"));
    item_props.add("description", typed("string"));
    item_props.add("evidence", typed("string"));
    item_props.add("confidence", typed("number"));
    json::Value item = typed("object");
    item.add("properties", std::move(item_props));
    item.add("required", json::Value::Array{"name", "description", "evidence", "confidence"});
    json::Value threads = typed("array");
    threads.add("items", std::move(item));
    json::Value props = json::Value::object();
    props.add("threads", std::move(threads));
    json::Value root = typed("object");
    root.add("properties", std::move(props));
    root.add("required", json::Value::Array{"threads"});
    return root;
  }();
  return schema;
}

// Text around the JSON object is ignored, but a reply without an object or with one that does not
// decode is an error. Threads are passed on in reply order and unfiltered: a confidence below the
// 0.55 named in the prompt is not dropped here.
AppResult<AiThreadsResponse> parse_threads_reply(std::string_view reply) {
  auto slice = find_json_object(reply);
  if (!slice) return fail(AppError::api("threads extraction returned no JSON object"));
  auto r = json::from_text<ThreadsRecord>(*slice);
  if (!r) return fail(AppError::api("threads extraction JSON parse failed: " + r.error().to_string()));
  AiThreadsResponse out;
  out.threads.reserve(r->threads.size());
  for (auto& t : r->threads)
    out.threads.push_back({std::move(t.name), std::move(t.evidence), std::move(t.description), t.confidence.value});
  return out;
}

// Compares the start of the message because the second one ends in a varying parser error. Both
// prefixes must stay equal to the texts in parse_threads_reply, or its failures would go
// unrecognised.
bool is_threads_parse_failure(const AppError& e) {
  if (e.kind() != AppError::Kind::Api) return false;
  const std::string& t = e.text();
  return t.starts_with("threads extraction returned no JSON object") ||
         t.starts_with("threads extraction JSON parse failed");
}

}  // namespace tamsel::extract
