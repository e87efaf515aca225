// Codex extraction: the name key every name comparison uses, the system and user prompts
// of one chapter (with the split of a long chapter on the local runtime), the reply
// schema and the lenient reader of the model's reply.
#include <algorithm>

#include "core/unicode.h"
#include "extract/extract.h"
#include "extract/lenient_wire.h"

namespace tamsel::extract {

// Builds the prompts that ask a model for a chapter's characters, places and lore, and reads the
// JSON it replies with. build_codex_prompt renders the whole prompt first; for a local model whose
// budget that exceeds, it measures the text around the chapter, splits the chapter and renders a
// full prompt for each part. codex_model_call joins one prompt to the system prompt, schema and
// sampling settings. parse_codex_reply goes the other way, from reply text through the wire
// structs and their json::Record descriptions to an AiExtraction. Key names therefore have to
// agree between the prompt's shape text, the schema and the Record fields.
const std::string_view kCodexSystemPrompt =
    "You extract draft world-bible Codex candidates from fiction. Return only JSON, no markdown "
    "fences. Find EVERY named character (proper-named people who act, speak, or are referenced "
    "by name) AND EVERY named place (cities, regions, buildings, geographic features with proper "
    "names). Reusable lore concepts are also welcome but lower priority. Skip existing entities, "
    "generic nouns, transient props, unnamed roles, and one-off background details. When in "
    "doubt about a name, lean toward including it with lower confidence rather than omitting it.";

namespace {

constexpr std::string_view kSkipHead = "Existing Codex names/aliases to skip:\n";
constexpr std::string_view kShapeHead = "\n\nReturn JSON with this exact shape:\n";
// Leaves the outer JSON object open after the items array. kShapeEnrichments may follow it, and
// the closing brace is the first character of kRulesHead, so these pieces only make a complete
// shape when joined in that order.
constexpr std::string_view kShapeItems =
    "{\"items\":[{\"kind\":\"character|place|lore\",\"name\":\"canonical name\",\"aliases\":"
    "[\"optional\"],\"tags\":[\"optional short tags\"],\"summary\":\"1-2 sentence useful note\","
    "\"body\":\"short markdown note for a Codex card\",\"evidence\":[\"short exact quote or close "
    "phrase from the chapter\"],\"confidence\":0.0}]";
constexpr std::string_view kShapeEnrichments =
    ",\"enrichments\":[{\"name\":\"existing entity name from the list below\",\"new_facts\":[\"a "
    "fact about them revealed in THIS chapter\"],\"summary\":\"optional refined 1-2 sentence "
    "note\",\"evidence\":[\"short exact quote, max 240 chars\"],\"confidence\":0.0}]";
constexpr std::string_view kRulesHead =
    "}\n\nRules:\n"
    "- Return every named character AND every named place you find. Characters and places are "
    "equally important \u2014 never drop a named place to save room for more characters.\n"
    "- kind must be one of character, place, lore.\n"
    "- aliases, tags, and evidence must always be arrays, even when there is only one item.\n"
    "- Return up to ";
// The same item limit is written before and after this piece, once for a whole chapter and once
// for a part.
constexpr std::string_view kRulesMiddle = " new candidates (or up to ";
constexpr std::string_view kRulesTail =
    " per part if the prose is labeled as a chapter part).\n"
    "- A named character mentioned in dialogue, action, or narration counts \u2014 don't skip "
    "them because their role is brief. Same rule for places.\n"
    "- aliases must only include OTHER surface forms of the SAME entity (nicknames, titles, "
    "contractions). NEVER list a different person's or place's name as an alias.\n"
    "- Only include candidates supported by the chapter text.\n"
    "- Do not include names from the existing list as new items.\n"
    "- Evidence must be short; max 240 characters each.\n"
    "- Prefer fewer-but-named candidates over generic descriptors.";
// Continues the rule list, so it starts with its own line feed: kRulesTail ends without one.
constexpr std::string_view kKnownHead =
    "\n- Known entities already in the Codex that appear in THIS chapter (listed below): DO NOT "
    "return them as new items. Instead add an \"enrichments\" entry with ONLY what is NEW here "
    "(new facts, development, relationships). Omit an entity entirely if nothing new is "
    "revealed about it.\n\nKnown entities appearing in this chapter:";
constexpr std::string_view kNoSummary = "(no summary yet)";

// Counts code points, not bytes: "é" is two bytes, C3 A9, and the second is a continuation byte,
// so it counts once. Budgets in split_by_budget are counted the same way, which lets sizes
// measured here be compared with them.
std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// A schema node holding only its type; callers add properties, items or enum to it.
json::Value typed(std::string_view type) {
  json::Value v = json::Value::object();
  v.add("type", std::string(type));
  return v;
}
json::Value string_list() {
  json::Value v = typed("array");
  v.add("items", typed("string"));
  return v;
}

// The reply as it is read, before it is moved into the public types. Lists and confidence have
// lenient types of their own, while kind, name, summary and body are plain strings.
struct CandidateWire {
  std::string kind;
  std::string name;
  LenientList aliases;
  LenientList tags;
  std::string summary;
  std::string body;
  LenientList evidence;
  LenientConfidence confidence;
};
struct EnrichmentWire {
  std::string name;
  LenientList new_facts;
  std::string summary;
  LenientList evidence;
  LenientConfidence confidence;
};
struct ExtractionWire {
  std::vector<CandidateWire> items;
  std::vector<EnrichmentWire> enrichments;
};

}  // namespace
}  // namespace tamsel::extract

namespace tamsel::json {
// These specializations belong to the json namespace, so extract is closed above and reopened
// below. They must stay ahead of parse_codex_reply, whose from_text<ExtractionWire> call needs
// them declared before it is instantiated.
template <>
struct Record<extract::CandidateWire> {
  using T = extract::CandidateWire;
  static constexpr std::string_view name = "AiCandidate";
  static constexpr bool seq_defaults = true;
  // The strings are the keys of the reply. Renaming one means renaming it in kShapeItems and
  // codex_reply_schema too, or the model is asked for a key that is not read.
  static constexpr auto fields = std::tuple{
      field("kind", &T::kind),         field("name", &T::name),     field("aliases", &T::aliases),
      field("tags", &T::tags),         field("summary", &T::summary), field("body", &T::body),
      field("evidence", &T::evidence), field("confidence", &T::confidence)};
};
template <>
struct Record<extract::EnrichmentWire> {
  using T = extract::EnrichmentWire;
  static constexpr std::string_view name = "AiEnrichment";
  static constexpr bool seq_defaults = true;
  static constexpr auto fields =
      std::tuple{field("name", &T::name), field("new_facts", &T::new_facts),
                 field("summary", &T::summary), field("evidence", &T::evidence),
                 field("confidence", &T::confidence)};
};
template <>
struct Record<extract::ExtractionWire> {
  using T = extract::ExtractionWire;
  static constexpr std::string_view name = "AiExtraction";
  static constexpr bool seq_defaults = true;
  static constexpr auto fields =
      std::tuple{field("items", &T::items), field("enrichments", &T::enrichments)};
};
}  // namespace tamsel::json

namespace tamsel::extract {

// Lowercases the name, keeps its letters and digits, and joins words with single spaces: " Mr.
// O'Neil-Smith " becomes "mr oneilsmith". Names that differ only in case, punctuation or spacing
// share a key, and a name with no letter or digit gives an empty one.
std::string normalize_name_key(std::string_view text) {
  std::string lower = unicode::to_lower(unicode::trim(text));
  std::string out;
  out.reserve(lower.size());
  bool pending_space = false;
  for (auto c : unicode::code_points(lower)) {
    if (unicode::is_white_space(c.cp)) {
      // A space is only noted here and written once another kept character follows. Runs thus
      // collapse to one, and none is left at the start by "- Anna" or at the end by "Anna -".
      pending_space = !out.empty();
      continue;
    }
    // Punctuation and symbols go without separating the words around them.
    if (!c.valid || !unicode::is_alphanumeric(c.cp)) continue;
    if (pending_space) out += ' ';
    pending_space = false;
    out.append(lower, c.offset, c.size);
  }
  return out;
}

// Where no memory source is set, total_memory_bytes gives 0 and a local model gets the lower
// limit. The threshold is the one prompt_budget uses to pick the small local budget.
uint16_t codex_max_tokens(bool is_local) {
  if (!is_local) return kCodexCloudMaxTokens;
  return total_memory_bytes() >= kSixteenGiB ? 4096 : 2048;
}

ModelCallSpec codex_model_call(std::string user, bool is_local) {
  ModelCallSpec call;
  call.system = std::string(kCodexSystemPrompt);
  call.user = std::move(user);
  // Points at the function's static schema, so the pointer stays valid after this call returns and
  // copies of the spec can share it.
  call.schema = &codex_reply_schema();
  call.temperature = kCodexTemperature;
  call.top_p = kCodexTopP;
  call.max_tokens = codex_max_tokens(is_local);
  call.top_k = kCodexTopK;
  return call;
}

// Everything but `text` is the same whatever the chapter holds, so build_codex_prompt can call
// this with empty text to learn how much room the rest takes. The chapter comes last, between its
// tags.
std::string codex_prompt_text(const ChapterText& chapter, std::string_view skip_list,
                              std::string_view text, std::size_t item_limit,
                              const std::vector<KnownEntity>& known) {
  std::string limit = std::to_string(item_limit);
  std::string out;
  // An estimate: the 1024 stands for the shorter pieces and the known entities. Guessing low costs
  // only a reallocation.
  out.reserve(kRulesHead.size() + kRulesTail.size() + kShapeItems.size() + skip_list.size() +
              text.size() + chapter.title.size() + chapter.file.size() + 1024);
  out += kSkipHead;
  out += skip_list;
  out += kShapeHead;
  out += kShapeItems;
  // The enrichments shape and the rules explaining it further down depend on the same test, so the
  // model sees both or neither.
  if (!known.empty()) out += kShapeEnrichments;
  out += kRulesHead;
  out += limit;
  out += kRulesMiddle;
  out += limit;
  out += kRulesTail;
  if (!known.empty()) {
    out += kKnownHead;
    for (const auto& e : known) {
      // An excerpt of nothing but white space counts as missing and is replaced by kNoSummary, so
      // no entity is listed with an empty note.
      std::string_view summary = unicode::trim(e.excerpt);
      out += "\n- ";
      out += e.name;
      out += ": ";
      out += summary.empty() ? kNoSummary : summary;
    }
  }
  out += "\n\nChapter title: ";
  out += chapter.title;
  out += "\nChapter file: ";
  out += chapter.file;
  out += "\n\n<chapter>\n";
  out += text;
  out += "\n</chapter>";
  return out;
}

// An empty set yields "None", so the heading before it in the prompt is never followed by nothing.
std::string codex_skip_list(const std::set<std::string>& existing) {
  if (existing.empty()) return "None";
  // std::set iterates in byte order, so the keys shown are the first 80 of that order.
  std::string out;
  std::size_t n = 0;
  for (const auto& key : existing) {
    // Keys past the limit are not shown to the model, so a reply may still offer those names as
    // new.
    if (n == kCodexSkipListMax) break;
    // Tests the count before raising it: the first key gets no comma, each later one does.
    if (n++) out += ", ";
    out += key;
  }
  return out;
}

// One item for every 2500 characters begun, held between 12 and the cap. 40,000 characters give
// 42,499 / 2500 = 16; 30,000 or fewer give 12; 100,001 give 41, cut to 20 for a local model and 40
// otherwise.
std::size_t codex_item_count(std::size_t chars, bool is_local) {
  std::size_t c = (chars + 2499) / 2500;
  std::size_t cap = is_local ? 20 : 40;
  // std::clamp requires the lower bound not to exceed the upper, so neither cap may drop below 12.
  return std::clamp<std::size_t>(c, 12, cap);
}

// `index` counts from 1. The label is what the "labeled as a chapter part" wording in kRulesTail
// refers to.
std::string codex_part_text(std::size_t index, std::size_t count, std::string_view part) {
  std::string out = "[Part " + std::to_string(index) + " of " + std::to_string(count) +
                    " \u2014 sequential excerpt from one chapter; emit any new candidates spotted "
                    "here. Earlier parts have already been scanned.]\n\n";
  out += part;
  return out;
}

// Returns at least one prompt. A model that is not local gets a single prompt whatever its length;
// a local one gets several only when the whole exceeds its budget and the chapter splits into two
// or more parts.
std::vector<std::string> build_codex_prompt(const ChapterText& chapter,
                                            const std::set<std::string>& existing,
                                            bool is_local, const std::vector<KnownEntity>& known) {
  std::string skip = codex_skip_list(existing);
  std::size_t items = codex_item_count(chars(chapter.text), is_local);
  std::string full = codex_prompt_text(chapter, skip, chapter.text, items, known);
  if (!is_local) return {std::move(full)};
  std::size_t budget = prompt_budget("gemma_local");
  if (chars(full) <= budget) return {std::move(full)};

  // Rendering with empty text measures the fixed share exactly. The item limit lies between 12 and
  // 20 for a local model, always two digits, so a different count for a part does not change this
  // length.
  std::size_t overhead = chars(codex_prompt_text(chapter, skip, "", items, known));
  // If the fixed share leaves no room, the limit is 0 and split_by_budget hands the text back
  // whole.
  auto parts = split_by_budget(chapter.text, part_text_limit(budget, overhead));
  // One part means either that limit of 0 or a text that fits once its surplus blank lines are
  // dropped. It is sent without a part label, with the item count taken again over the text
  // actually used.
  if (parts.size() < 2) {
    std::string_view text = parts.empty() ? std::string_view(chapter.text) : std::string_view(parts[0]);
    return {codex_prompt_text(chapter, skip, text, codex_item_count(chars(text), true), known)};
  }
  std::vector<std::string> prompts;
  prompts.reserve(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The item count of a part is taken over the part alone, its header not counted.
    std::size_t part_items = codex_item_count(chars(parts[i]), true);
    // Each part's prompt repeats the skip list, rules and known entities in full, so it can be
    // sent as a request of its own.
    prompts.push_back(codex_prompt_text(chapter, skip, codex_part_text(i + 1, parts.size(), parts[i]),
                                        part_items, known));
  }
  return prompts;
}

// Built on the first call and kept until the program ends; the language makes that first
// initialization happen once even with several threads. The returned reference can therefore be
// held, as codex_model_call does by address.
const json::Value& codex_reply_schema() {
  static const json::Value schema = [] {
    json::Value kind = typed("string");
    kind.add("enum", json::Value::Array{"character", "place", "lore"});
    json::Value item_props = json::Value::object();
    item_props.add("kind", std::move(kind));
    item_props.add("name", typed("string"));
    item_props.add("aliases", string_list());
    item_props.add("tags", string_list());
    item_props.add("summary", typed("string"));
    item_props.add("body", typed("string"));
    item_props.add("evidence", string_list());
    item_props.add("confidence", typed("number"));
    json::Value item = typed("object");
    item.add("properties", std::move(item_props));
    // aliases, tags and body are described above but left optional, so a candidate without them
    // still fits the schema.
    item.add("required", json::Value::Array{"kind", "name", "summary", "evidence", "confidence"});
    json::Value items = typed("array");
    items.add("items", std::move(item));

    json::Value enrich_props = json::Value::object();
    enrich_props.add("name", typed("string"));
    enrich_props.add("new_facts", string_list());
    enrich_props.add("summary", typed("string"));
    enrich_props.add("evidence", string_list());
    enrich_props.add("confidence", typed("number"));
    json::Value enrichment = typed("object");
    enrichment.add("properties", std::move(enrich_props));
    enrichment.add("required", json::Value::Array{"name", "new_facts", "confidence"});
    json::Value enrichments = typed("array");
    enrichments.add("items", std::move(enrichment));

    json::Value props = json::Value::object();
    props.add("items", std::move(items));
    props.add("enrichments", std::move(enrichments));
    json::Value root = typed("object");
    root.add("properties", std::move(props));
    // enrichments stays optional because the prompt asks for it only when known entities are
    // given, while this one schema serves both cases.
    root.add("required", json::Value::Array{"items"});
    return root;
  }();
  return schema;
}

// Turns a scalar into text and looks inside an object for one; null and arrays give nothing. An
// empty string is still a value and comes back as "", not as nullopt.
std::optional<std::string> lenient_text(const json::Value& v) {
  using Type = json::Value::Type;
  switch (v.type()) {
    case Type::String: return v.as_string();
    case Type::Bool: return std::string(v.as_bool() ? "true" : "false");
    case Type::UInt: return std::to_string(v.as_uint());
    case Type::Int: return std::to_string(v.as_int());
    case Type::Double: return json::format_f64(v.as_double());
    case Type::Float: return json::format_f32(v.as_float());
    case Type::Object:
      // The order is the priority, and a member that yields no text does not end the search:
      // {"quote":null,"text":"Hi"} gives "Hi". Members are read recursively, so
      // {"text":{"value":3}} gives "3".
      for (std::string_view key : {"quote", "text", "name", "value"})
        if (const auto* member = v.find(key))
          if (auto t = lenient_text(*member)) return t;
      return std::nullopt;
    case Type::Null:
    case Type::Array: return std::nullopt;
  }
  return std::nullopt;
}

// Accepts a list, a lone value or null. ["Ann", null, {"text":"Bo"}, 7] becomes "Ann", "Bo", "7":
// elements without text, nested arrays among them, are dropped and the rest keep their order. A
// lone string stays one entry, even with commas in it.
std::vector<std::string> lenient_text_list(const json::Value& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return {v.as_string()};
  std::vector<std::string> out;
  if (v.is_array()) {
    for (const auto& item : v.as_array())
      if (auto t = lenient_text(item)) out.push_back(std::move(*t));
    return out;
  }
  if (auto t = lenient_text(v)) out.push_back(std::move(*t));
  return out;
}

// Both failures are Api errors whose opening words is_codex_parse_failure looks for, so a change
// of wording here has to be made there too.
AppResult<AiExtraction> parse_codex_reply(std::string_view reply) {
  auto slice = find_json_object(reply);
  if (!slice) return fail(AppError::api("codex extraction returned no JSON object"));
  auto r = json::from_text<ExtractionWire>(*slice);
  if (!r) return fail(AppError::api("codex extraction JSON parse failed: " + r.error().to_string()));
  AiExtraction out;
  out.items.reserve(r->items.size());
  // The braces fill the result by position. Several neighbours are of the same type, so two
  // swapped fields would still compile. kind is passed on as it was read, not checked against the
  // three names in the schema.
  for (auto& c : r->items)
    out.items.push_back({std::move(c.kind), std::move(c.name), std::move(c.aliases.items),
                         std::move(c.tags.items), std::move(c.summary), std::move(c.body),
                         std::move(c.evidence.items), c.confidence.value});
  out.enrichments.reserve(r->enrichments.size());
  for (auto& e : r->enrichments)
    out.enrichments.push_back({std::move(e.name), std::move(e.new_facts.items), std::move(e.summary),
                               std::move(e.evidence.items), e.confidence.value});
  return out;
}

// Tells an unreadable reply from other Api errors by how the message starts. Prefixes are compared
// because the second message goes on with the parser's own details.
bool is_codex_parse_failure(const AppError& e) {
  if (e.kind() != AppError::Kind::Api) return false;
  const std::string& t = e.text();
  return t.starts_with("codex extraction returned no JSON object") ||
         t.starts_with("codex extraction JSON parse failed");
}

}  // namespace tamsel::extract
