// Consolidation of duplicate candidates in one draft: candidates of one kind whose names
// or aliases match are grouped, each group of two to six is put to the model, and the
// members it confirms are replaced by one merged candidate.
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "core/time_text.h"
#include "core/unicode.h"
#include "extract/lenient_wire.h"
#include "extract_runs/codex_runs.h"

namespace tamsel::extract_runs {

// Reads a stored draft, works out which candidates may be the same entity, and asks a model about
// one group at a time before writing the draft back. Grouping is local text comparison joined
// through a union-find array, so the model judges suspicions and does not search for them. The
// numbered prompt, the reply schema and the index check depend on one another: a reply names
// members by the 1-based position they had in the prompt. A failed call or an unusable reply costs
// that one group its merge and the run goes on. The draft is rewritten once, after the last group,
// and stays untouched when nothing merged.
const std::string_view kConsolidationSystemPrompt =
    "You decide which Codex entries below describe the same entity and should be merged into one. Be "
    "CAUTIOUS \u2014 entries with clearly distinct proper names (e.g., \"Alaric\" and \"Bran\", or "
    "\"Riverlands\" and \"King's Landing\") are almost certainly DIFFERENT entities even if a previous step "
    "grouped them. Two entries are the same entity only when their names are obvious variants of each other "
    "(full name vs. nickname, formal title vs. given name, alternate spelling, or one is the other's alias "
    "confirmed by both entries). Pick the canonical name, merge aliases, union tags, and synthesize a single "
    "summary from the merged entries' evidence. Return JSON only \u2014 no markdown fences. Use "
    "`merged_from_indices` to list ONLY indices you're confident refer to the same entity; omit the rest. If "
    "you can't find at least two indices that clearly match, return an empty `merged_from_indices` and the "
    "cluster will be left unmerged.";

namespace {

constexpr std::size_t kMinCluster = 2;
// Groups above this size are not sent to the model; they are counted and reported in the progress
// note, and their candidates stay separate.
constexpr std::size_t kMaxCluster = 6;
constexpr uint16_t kConsolidationMaxTokens = 1024;

// The reply as decoded from JSON, before parse_consolidation_reply unwraps the lenient fields into
// an AiConsolidation.
struct ConsolidationWire {
  std::string name;
  extract::LenientList aliases;
  extract::LenientList tags;
  std::string summary;
  std::string body;
  extract::LenientConfidence confidence;
  std::vector<uint64_t> merged_from_indices;
};

}  // namespace
}  // namespace tamsel::extract_runs

namespace tamsel::json {
template <>
struct Record<extract_runs::ConsolidationWire> {
  using T = extract_runs::ConsolidationWire;
  static constexpr std::string_view name = "AiConsolidation";
  static constexpr bool seq_defaults = true;
  // These keys have to agree with the properties in consolidation_reply_schema and with the sample
  // object in consolidation_prompt, since the model is told to answer in those names.
  static constexpr auto fields = std::tuple{
      field("name", &T::name),       field("aliases", &T::aliases), field("tags", &T::tags),
      field("summary", &T::summary), field("body", &T::body),       field("confidence", &T::confidence),
      field("merged_from_indices", &T::merged_from_indices)};
};
}  // namespace tamsel::json

namespace tamsel::extract_runs {
namespace {

// The comparison key of consolidation: White_Space trimmed, fully lower-cased.
std::string pairing_key(std::string_view name) { return unicode::to_lower(unicode::trim(name)); }

std::string first_chars(std::string_view s, std::size_t n) { return std::string(unicode::truncate_chars(s, n)); }

// Items past max are dropped without a mark: a, b, c with max 2 and ", " gives "a, b".
std::string join(const std::vector<std::string>& items, std::size_t max, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < max; ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// Used for the prompt text alone; the id of a merged candidate takes codex_kind_name even for a
// Note.
std::string_view kind_text(codex::CodexKind kind) {
  return kind == codex::CodexKind::Note ? std::string_view("entity") : codex::codex_kind_name(kind);
}

// The name lower-cased, every character that is not a letter or digit one "-".
std::string merged_slug(std::string_view name) {
  // Offsets below index this lower-cased copy, not the name, because lower-casing can change the
  // byte length. Runs are not collapsed and ends are not trimmed: "King's Landing" gives
  // "king-s-landing" and "A & B" gives "a---b". Bytes that do not decode also become "-".
  std::string lower = unicode::to_lower(name);
  std::string out;
  for (auto c : unicode::code_points(lower)) {
    if (c.valid && unicode::is_alphanumeric(c.cp))
      out.append(lower, c.offset, c.size);
    else
      out += '-';
  }
  return out;
}

// Builds one progress event. The error field is present in each event, null when there is nothing
// to tell, and it also carries the plain notes about oversized groups in the "noop" and "starting"
// states.
void emit_consolidate(const ExtractHost& host, const ConsolidateCodexArgs& args, std::string_view state,
                      uint64_t index, uint64_t total, std::optional<std::string> error) {
  if (!host.emit) return;
  json::Value p = json::Value::object();
  p.add("project_path", args.project_path);
  p.add("draft_id", args.draft_id);
  p.add("state", std::string(state));
  p.add("cluster_index", index);
  p.add("total_clusters", total);
  p.add("provider", args.provider);
  p.add("model", args.model);
  p.add("error", error ? json::Value(std::move(*error)) : json::Value());
  host.emit(kConsolidateProgressEvent, p);
}

// Needs at least one chosen member, as the kind is taken from the first. Name, aliases, tags,
// summary and body come from the reply, while evidence and chapter files are gathered from the
// members, so the model cannot alter the quotes.
CodexExtractCandidate merge_members(const std::vector<const CodexExtractCandidate*>& chosen, AiConsolidation reply) {
  CodexExtractCandidate m;
  // The time keeps ids of equal kind and name from different runs apart; a clock before 1970
  // counts as 0.
  long long micros = timetext::unix_micros(timetext::now());
  m.id = "merged-" + std::string(codex::codex_kind_name(chosen.front()->kind)) + "-" + merged_slug(reply.name) +
         "-" + std::to_string(micros < 0 ? 0 : micros);
  m.kind = chosen.front()->kind;
  m.aliases = std::move(reply.aliases);
  // Taken before reply.name is moved into the result further down; a later read would see a
  // moved-from string.
  const std::string name_key = pairing_key(reply.name);
  for (const auto* c : chosen) {
    std::string key = pairing_key(c->name);
    // Member names that lost to the canonical one are kept as aliases, compared by pairing key.
    // With the canonical name "Sam Cooper" and the members "sam cooper" and "Sam", just "Sam" is
    // added, and not when the reply already lists "SAM".
    if (key == name_key) continue;
    bool listed = std::any_of(m.aliases.begin(), m.aliases.end(),
                              [&](const std::string& a) { return pairing_key(a) == key; });
    if (!listed) m.aliases.push_back(c->name);
  }
  m.name = std::move(reply.name);
  m.tags = std::move(reply.tags);
  m.summary = std::move(reply.summary);
  m.body = std::move(reply.body);
  // The same quote from the same chapter is kept once, in the order of the members; the same quote
  // from two chapters stays twice.
  std::set<std::string> seen_evidence;
  for (const auto* c : chosen) {
    for (const auto& f : c->chapter_files)
      if (std::find(m.chapter_files.begin(), m.chapter_files.end(), f) == m.chapter_files.end())
        m.chapter_files.push_back(f);
    for (const auto& e : c->evidence)
      if (seen_evidence.insert(e.chapter_file + "::" + e.quote).second) m.evidence.push_back(e);
  }
  // A reply confidence that is not finite counts as none, so the draft stays writable.
  if (reply.confidence && std::isfinite(*reply.confidence)) {
    m.confidence = *reply.confidence;
  } else {
    // Without a usable reply value the highest member counts: 0.6 and 0.8 give 0.8. Starting from
    // 0 means that members holding nothing but NaN give 0.
    float best = 0.0f;
    for (const auto* c : chosen)
      if (c->confidence > best) best = c->confidence;  // NaN never compares greater
    m.confidence = best;
  }
  return m;
}

}  // namespace

// Finds the root of i, then points each entry on the way straight at it, so later lookups are
// short. With parent {1, 2, 2} and i = 0 the root is 2 and parent becomes {2, 2, 2}. Needs i
// within range and chains that end in an entry that is its own parent.
std::size_t cluster_root(std::vector<std::size_t>& parent, std::size_t i) {
  std::size_t root = i;
  while (parent[root] != root) root = parent[root];
  while (parent[i] != root) {
    // The old link is read before it is overwritten, or the walk would lose the rest of the chain.
    std::size_t next = parent[i];
    parent[i] = root;
    i = next;
  }
  return root;
}

// Tells whether needle stands in text with no letter or digit touching either end: "sam" is found
// in "sam cooper" but not in "samuel". The comparison is exact, so callers pass keys that are
// already lower-cased.
bool contains_whole_word(std::string_view text, std::string_view needle) {
  // Sizes are in bytes. Very short needles are refused because they would link unrelated names,
  // and equal texts give false, which is why group_candidates tests equality on its own.
  if (needle.size() < 3 || text.size() <= needle.size()) return false;
  auto alnum_before = [&](std::size_t at) {
    if (at == 0) return false;
    // Steps back over UTF-8 continuation bytes to the start of the preceding character, so that an
    // accented letter before the match counts as a letter.
    std::size_t start = at - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto c = unicode::decode_at(text, start);
    return c.valid && unicode::is_alphanumeric(c.cp);
  };
  auto alnum_at = [&](std::size_t at) {
    if (at >= text.size()) return false;
    auto c = unicode::decode_at(text, at);
    return c.valid && unicode::is_alphanumeric(c.cp);
  };
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
    if (!alnum_before(at) && !alnum_at(at + needle.size())) return true;
  return false;
}

const json::Value& consolidation_reply_schema() {
  // Built on the first call and kept for the life of the program, so the pointer put into each
  // model call stays valid.
  static const json::Value schema = [] {
    auto typed = [](std::string_view type) {
      json::Value v = json::Value::object();
      v.add("type", std::string(type));
      return v;
    };
    auto list_of = [&](std::string_view type) {
      json::Value v = typed("array");
      v.add("items", typed(type));
      return v;
    };
    json::Value props = json::Value::object();
    props.add("name", typed("string"));
    props.add("aliases", list_of("string"));
    props.add("tags", list_of("string"));
    props.add("summary", typed("string"));
    props.add("body", typed("string"));
    props.add("confidence", typed("number"));
    props.add("merged_from_indices", list_of("integer"));
    json::Value root = typed("object");
    root.add("properties", std::move(props));
    // A merge cannot do without these two: the indices pick the members and the name becomes the
    // canonical one.
    root.add("required", json::Value::Array{"name", "merged_from_indices"});
    return root;
  }();
  return schema;
}

// Cuts the JSON object out of the reply, so text around it does no harm, then decodes it. Both
// failures come back as API errors, which the caller turns into a "skipped" event.
AppResult<AiConsolidation> parse_consolidation_reply(std::string_view reply) {
  auto slice = extract::find_json_object(reply);
  if (!slice) return fail(AppError::api("consolidation returned no JSON object"));
  auto r = json::from_text<ConsolidationWire>(*slice);
  if (!r) return fail(AppError::api("consolidation JSON parse failed: " + r.error().to_string()));
  // Filled by position, so the order here must follow the member order of AiConsolidation.
  return AiConsolidation{std::move(r->name),    std::move(r->aliases.items), std::move(r->tags.items),
                         std::move(r->summary), std::move(r->body),          r->confidence.value,
                         std::move(r->merged_from_indices)};
}

// Returns positions into candidates, with each candidate in exactly one group, so unmatched ones
// come back as groups of one and the caller filters by size. Matching is transitive: "Sam" and
// "Cooper" do not match each other, yet both match "Sam Cooper", and all three land in one group.
// That is how a group can grow too large or hold different entities, which the model then has to
// separate.
std::vector<std::vector<std::size_t>> group_candidates(const std::vector<CodexExtractCandidate>& candidates) {
  const std::size_t n = candidates.size();
  // Every key is made once; the pairs then compare texts only.
  std::vector<std::string> names(n);
  std::vector<std::vector<std::string>> aliases(n);
  for (std::size_t i = 0; i < n; ++i) {
    names[i] = pairing_key(candidates[i].name);
    for (const auto& a : candidates[i].aliases) aliases[i].push_back(pairing_key(a));
  }
  auto listed = [](const std::vector<std::string>& keys, const std::string& k) {
    return std::find(keys.begin(), keys.end(), k) != keys.end();
  };
  std::vector<std::size_t> parent(n);
  for (std::size_t i = 0; i < n; ++i) parent[i] = i;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& a = names[i];
    // A candidate whose name is blank after trimming stays alone, even if its aliases match;
    // otherwise two nameless entries would count as equal.
    if (a.empty()) continue;
    for (std::size_t j = i + 1; j < n; ++j) {
      if (candidates[i].kind != candidates[j].kind) continue;
      const std::string& b = names[j];
      if (b.empty()) continue;
      bool joined = a == b || contains_whole_word(a, b) || contains_whole_word(b, a) || listed(aliases[i], b) ||
                    listed(aliases[j], a);
      // The last test is a shared alias. Blank aliases are passed over, as they would link any two
      // entries that both have one.
      if (!joined)
        for (const auto& k : aliases[i])
          if (!k.empty() && listed(aliases[j], k)) {
            joined = true;
            break;
          }
      if (!joined) continue;
      // Roots are joined, not i and j themselves: relinking a non-root would cut it off from the
      // group it already belongs to.
      std::size_t ri = cluster_root(parent, i), rj = cluster_root(parent, j);
      if (ri != rj) parent[ri] = rj;
    }
  }
  // Groups in the order of their first member.
  std::vector<std::vector<std::size_t>> groups;
  std::map<std::size_t, std::size_t> slot;
  for (std::size_t p = 0; p < n; ++p) {
    // The slot number is the current group count, so a root seen for the first time gets the index
    // of the group added on the next line. Positions rise within each group because p does.
    auto [it, fresh] = slot.try_emplace(cluster_root(parent, p), groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(p);
  }
  return groups;
}

// Needs at least one member, whose kind heads the text. To bound the prompt, each entry shows at
// most three quotes of 180 characters, 280 characters of summary and eight chapters; the body is
// not shown.
std::string consolidation_prompt(const std::vector<CodexExtractCandidate>& members) {
  std::string out = "Cluster (kind: " + std::string(kind_text(members.front().kind)) + "):\n";
  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto& m = members[i];
    if (i) out += "\n\n";
    std::vector<std::string> quotes;
    for (std::size_t q = 0; q < m.evidence.size() && q < 3; ++q)
      quotes.push_back("\"" + first_chars(m.evidence[q].quote, 180) + "\"");
    // Numbering starts at 1 and follows the order of members; the caller maps the reply's indices
    // back through the same order.
    out += std::to_string(i + 1) + ". name: \"" + m.name + "\"\n";
    out += "   aliases: [" + join(m.aliases, m.aliases.size(), ", ") + "]\n";
    out += "   tags: [" + join(m.tags, m.tags.size(), ", ") + "]\n";
    out += "   summary: \"" + first_chars(m.summary, 280) + "\"\n";
    out += "   evidence: [" + join(quotes, quotes.size(), ", ") + "]\n";
    out += "   chapters: [" + join(m.chapter_files, 8, ", ") + "]";
  }
  out +=
      "\n\nReturn JSON ONLY:\n"
      "{\"name\":\"canonical name\",\"aliases\":[\"...\"],\"tags\":[\"...\"],\"summary\":\"1-2 sentences "
      "synthesizing the entries\",\"body\":\"short markdown for a Codex card\",\"confidence\":0.0,"
      "\"merged_from_indices\":[1,2,3]}\n"
      "\n"
      "Rules:\n"
      "- The canonical name should be the fullest/most-formal version of the SAME entity (e.g. \"Sam Cooper\" "
      "over \"Sam\"). Do NOT pick a name that came from a different entry referring to a different entity.\n"
      "- aliases must list ONLY other surface forms of the same entity (nicknames, contractions, titles). Never "
      "put a different entity's name into aliases just to merge it.\n"
      "- merged_from_indices lists the 1-based positions ABOVE that you agree refer to the same entity. OMIT any "
      "index that names a distinct entity, even if a previous step put it in this cluster.\n"
      "- Acceptable merges: \"Sam\" + \"Sam Cooper\" + \"Sammy\"; \"Alaric the Wanderer\" + \"Alaric\". "
      "Unacceptable merges: \"Alaric\" + \"Bran\" (distinct given names); \"Riverlands\" + \"King's Landing\" "
      "(distinct place names).\n"
      "- If fewer than two entries clearly refer to the same entity, return an empty merged_from_indices and the "
      "cluster will be left unmerged.";
  return out;
}

AppResult<CodexExtractDraft> consolidate_codex_candidates(const ExtractHost& host, const ConsolidateCodexArgs& args, const project::BookAt& opened) {
  // Provider, key, project and draft are checked before the first event, so a failure here returns
  // an error without any progress being reported.
  if (auto checked = check_run_provider(args.provider); !checked) return fail(checked.error());
  auto key = run_api_key(host, args.provider);
  if (!key) return fail(key.error());
  if (auto ok = project::require_project_at(opened); !ok) return fail(ok.error());
  auto draft = read_codex_draft(opened, args.draft_id);
  if (!draft) return fail(draft.error());

  // Counting first gives the events their total. Groups of one fall in neither count.
  const auto groups = group_candidates(draft->candidates);
  uint64_t large = 0, sent = 0;
  for (const auto& g : groups) {
    if (g.size() > kMaxCluster) ++large;
    else if (g.size() >= kMinCluster) ++sent;
  }
  if (sent == 0) {
    std::optional<std::string> note;
    if (large > 0)
      note = "Skipped " + std::to_string(large) + " suspiciously large cluster(s); duplicates preserved as separate entries.";
    emit_consolidate(host, args, "noop", 0, 0, std::move(note));
    // With nothing to ask, the draft goes back as read: no model call and no write.
    return std::move(*draft);
  }
  std::optional<std::string> note;
  if (large > 0) note = "Skipping " + std::to_string(large) + " suspiciously large cluster(s) to avoid bad merges.";
  emit_consolidate(host, args, "starting", 0, sent, std::move(note));

  // Where two candidates share an id, the later one stands for both.
  std::map<std::string, const CodexExtractCandidate*> by_id;
  for (const auto& c : draft->candidates) by_id[c.id] = &c;
  ModelRoute route{args.provider, args.model, *key, &host.local, host.limits, host.hosts, nullptr};
  std::set<std::string> consumed;
  std::vector<CodexExtractCandidate> merged;
  uint64_t k = 0;
  for (const auto& g : groups) {
    if (g.size() < kMinCluster || g.size() > kMaxCluster) continue;
    // k rises for each group of fitting size, so it runs from 1 to sent, matching the count made
    // above.
    emit_consolidate(host, args, "consolidating", ++k, sent, std::nullopt);
    std::vector<const CodexExtractCandidate*> members;
    for (std::size_t p : g)
      if (auto it = by_id.find(draft->candidates[p].id); it != by_id.end()) members.push_back(it->second);
    if (members.size() < kMinCluster) continue;
    std::vector<CodexExtractCandidate> copies;
    for (const auto* m : members) copies.push_back(*m);
    extract::ModelCallSpec call{std::string(kConsolidationSystemPrompt),
                                consolidation_prompt(copies),
                                &consolidation_reply_schema(),
                                extract::kCodexTemperature,
                                extract::kCodexTopP,
                                kConsolidationMaxTokens,
                                extract::kCodexTopK};
    auto text = request_with_restart(extract::kCodexLabel, route, call);
    // A failed request and a reply that does not parse take the same path, and the remaining
    // groups are still tried.
    AppResult<AiConsolidation> reply = text ? parse_consolidation_reply(*text) : AppResult<AiConsolidation>(fail(text.error()));
    if (!reply) {
      emit_consolidate(host, args, "skipped", k, sent, "Cluster skipped: " + reply.error().display());
      continue;
    }
    // The set drops repeats and restores prompt order, and numbers outside the list are ignored.
    // With three members, the indices 2, 0, 2, 7, 3 leave the positions 1 and 2. Without the drop
    // of repeats, a reply of 2, 2 would pass as two members.
    std::set<std::size_t> positions;
    for (uint64_t p : reply->merged_from_indices)
      if (p >= 1 && p <= members.size()) positions.insert(p - 1);
    // This is also how the model declines: an empty index list leaves the group as it was, with no
    // event of its own.
    if (positions.size() < 2) continue;
    std::vector<const CodexExtractCandidate*> chosen;
    for (std::size_t p : positions) chosen.push_back(members[p]);
    // Ids are noted now and removed after the loop, since later groups still read the candidates
    // through pointers.
    for (const auto* c : chosen) consumed.insert(c->id);
    merged.push_back(merge_members(chosen, std::move(*reply)));
  }

  if (!merged.empty()) {
    // Survivors keep their order and the merged candidates follow at the end; the draft is not
    // sorted again here.
    std::vector<CodexExtractCandidate> kept;
    for (auto& c : draft->candidates)
      if (!consumed.contains(c.id)) kept.push_back(std::move(c));
    for (auto& m : merged) kept.push_back(std::move(m));
    draft->candidates = std::move(kept);
    draft->updated = timetext::now_local_text();
    // The draft keeps its id, so its own file is replaced. If the write fails the caller gets the
    // error and no "done" event is sent.
    if (auto w = write_codex_draft(opened, *draft); !w) return fail(w.error());
  }
  // Sent even if some groups were skipped or declined; it marks the end of the run, not a merge in
  // each group.
  emit_consolidate(host, args, "done", sent, sent, std::nullopt);
  return std::move(*draft);
}

}  // namespace tamsel::extract_runs
