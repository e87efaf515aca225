// The merge of codex replies over the chapters of a run: new candidates by kind and name
// key, new facts about existing entries by entry id, and the existing names that keep
// known entries out of the candidates.
#include <algorithm>
#include <cmath>

#include "core/unicode.h"
#include "extract_runs/extract_runs.h"

namespace tamsel::extract_runs {
namespace {

using extract::collapse_and_cut;
using extract::normalize_name_key;

constexpr std::size_t kNameLimit = 120;
constexpr std::size_t kAliasLimit = 80;
constexpr std::size_t kTagLimit = 40;
constexpr std::size_t kSummaryLimit = 600;
constexpr std::size_t kQuoteLimit = 240;
constexpr std::size_t kFactLimit = 300;
constexpr std::size_t kExcerptLimit = 300;
constexpr std::size_t kMaxEvidence = 8;
constexpr std::size_t kMaxFacts = 12;
constexpr float kDefaultConfidence = 0.6f;

// A confidence the merges can use: a NaN counts as none, so a non-finite value never
// reaches a draft (infinities clamp to the ends of the range).
std::optional<float> usable(std::optional<float> c) {
  if (c && std::isnan(*c)) return std::nullopt;
  return c;
}
float clamp01(float c) { return std::clamp(c, 0.0f, 1.0f); }

std::optional<codex::CodexKind> candidate_kind(std::string_view text) {
  std::string kind = unicode::to_lower(unicode::trim(text));
  if (kind == "character") return codex::CodexKind::Character;
  if (kind == "place") return codex::CodexKind::Place;
  if (kind == "lore") return codex::CodexKind::Lore;
  return std::nullopt;
}

// The ASCII letters and digits of a name key; every run of other characters is one "-",
// none at either end; "entry" when nothing is left.
std::string ascii_slug(std::string_view key) {
  std::string out;
  bool gap = false;
  for (char ch : key) {
    bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
    if (!keep) {
      gap = !out.empty();
      continue;
    }
    if (gap) out += '-';
    gap = false;
    out += ch;
  }
  return out.empty() ? "entry" : out;
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

bool in_existing(const std::set<std::string>& existing, std::string_view text) {
  std::string key = normalize_name_key(text);
  // An empty key matches nothing: a name of punctuation alone is no known entry.
  return !key.empty() && existing.contains(key);
}

// Adds one chapter's quotes: cut, not repeated within the chapter by name key, at most 8.
void merge_evidence(std::vector<CodexExtractEvidence>& evidence, const std::vector<std::string>& quotes,
                    const extract::ChapterText& chapter) {
  for (const auto& quote : quotes) {
    std::string q = collapse_and_cut(quote, kQuoteLimit);
    if (q.empty()) continue;
    std::string key = normalize_name_key(q);
    bool duplicate = std::any_of(evidence.begin(), evidence.end(), [&](const CodexExtractEvidence& e) {
      return e.chapter_file == chapter.file && normalize_name_key(e.quote) == key;
    });
    if (duplicate || evidence.size() >= kMaxEvidence) continue;
    evidence.push_back({chapter.file, chapter.title, std::move(q)});
  }
}

}  // namespace

std::set<std::string> existing_codex_names(const project::BookAt& project) {
  std::set<std::string> names;
  auto entries = codex::load_codex_entries(project);
  if (!entries) return names;
  for (const auto& e : *entries) {
    names.insert(normalize_name_key(e.name));
    for (const auto& a : e.aliases) names.insert(normalize_name_key(a));
  }
  return names;
}

void merge_text_list(std::vector<std::string>& list, const std::vector<std::string>& incoming,
                     std::size_t limit) {
  for (const auto& text : incoming) {
    std::string t = collapse_and_cut(text, limit);
    if (t.empty()) continue;
    std::string key = normalize_name_key(t);
    bool seen = std::any_of(list.begin(), list.end(),
                            [&](const std::string& kept) { return normalize_name_key(kept) == key; });
    if (!seen) list.push_back(std::move(t));
    if (list.size() > 11) break;
  }
}

void merge_codex_candidates(CandidateTable& table, const extract::ChapterText& chapter,
                            std::vector<extract::AiCandidate> items,
                            const std::set<std::string>& existing) {
  for (auto& item : items) {
    auto kind = candidate_kind(item.kind);
    if (!kind) continue;
    std::string name = collapse_and_cut(item.name, kNameLimit);
    if (name.empty()) continue;
    // The alias test takes each alias as the reply wrote it, not cut.
    if (in_existing(existing, name) ||
        std::any_of(item.aliases.begin(), item.aliases.end(),
                    [&](const std::string& a) { return in_existing(existing, a); }))
      continue;

    std::string key = normalize_name_key(name);
    auto confidence = usable(item.confidence);
    auto [pos, inserted] = table.index.try_emplace({*kind, key}, table.entries.size());
    if (inserted) {
      // The id is made from the ASCII slug; names that differ only outside ASCII share a
      // slug, so a later entry takes the next free "-N" and keeps it for the run.
      std::string base = "cand-" + std::string(codex::codex_kind_name(*kind)) + "-" + ascii_slug(key);
      std::string id = base;
      for (std::size_t n = 2; table.ids.contains(id); ++n) id = base + "-" + std::to_string(n);
      table.ids.insert(id);
      MergedCandidate fresh;
      fresh.id = std::move(id);
      fresh.name = name;
      fresh.summary = collapse_and_cut(item.summary, kSummaryLimit);
      fresh.body = std::string(unicode::trim(item.body));
      fresh.confidence = confidence ? clamp01(*confidence) : kDefaultConfidence;
      fresh.kind = *kind;
      table.entries.push_back(std::move(fresh));
    }
    MergedCandidate& entry = table.entries[pos->second];
    merge_text_list(entry.aliases, item.aliases, kAliasLimit);
    merge_text_list(entry.tags, item.tags, kTagLimit);
    if (entry.summary.empty()) entry.summary = collapse_and_cut(item.summary, kSummaryLimit);
    if (unicode::trim(entry.body).empty()) entry.body = std::string(unicode::trim(item.body));
    float c = confidence ? clamp01(*confidence) : entry.confidence;
    entry.confidence = std::max(entry.confidence, c);
    if (!contains(entry.chapter_files, chapter.file)) entry.chapter_files.push_back(chapter.file);
    merge_evidence(entry.evidence, item.evidence, chapter);
  }
}

std::string evidence_summary_lines(std::string_view summary,
                                   const std::vector<CodexExtractEvidence>& evidence) {
  std::string out;
  std::string_view s = unicode::trim(summary);
  if (!s.empty()) {
    out += s;
    out += "\n\n";
  }
  if (!evidence.empty()) {
    out += "## Evidence\n";
    for (std::size_t i = 0; i < evidence.size() && i < 6; ++i) {
      out += "- ";
      out += evidence[i].chapter_title;
      out += ": \"";
      out += evidence[i].quote;
      out += "\"\n";
    }
  }
  return std::string(unicode::trim(out));
}

std::vector<extract::KnownEntity> select_known_entities(const project::BookAt& project,
                                                        const extract::ChapterDigest& digest) {
  std::set<std::string> named;
  for (const auto* list : {&digest.entities, &digest.places})
    for (const auto& n : *list)
      if (auto key = normalize_name_key(n); !key.empty()) named.insert(std::move(key));
  if (named.empty()) return {};
  auto entries = codex::load_codex_entries(project);
  if (!entries) return {};

  std::vector<extract::KnownEntity> out;
  for (const auto& e : *entries) {
    if (out.size() == kMaxKnownEntities) break;
    bool hit = named.contains(normalize_name_key(e.name)) ||
               std::any_of(e.aliases.begin(), e.aliases.end(),
                           [&](const std::string& a) { return named.contains(normalize_name_key(a)); });
    if (!hit) continue;
    auto file = codex::read_codex_entry(project, e.id);
    std::string excerpt = file ? collapse_and_cut(file->body, kExcerptLimit) : std::string();
    out.push_back({e.id, e.name, std::move(excerpt), std::string(codex::codex_kind_name(e.kind))});
  }
  return out;
}

void merge_enrichments(EnrichmentTable& table, std::vector<extract::AiEnrichment> items,
                       const std::vector<extract::KnownEntity>& known,
                       const extract::ChapterText& chapter) {
  for (auto& item : items) {
    std::string key = normalize_name_key(item.name);
    if (key.empty() || known.empty()) continue;
    // Matched on the entity's name only; an alias found the entity, it does not name it.
    auto entity = std::find_if(known.begin(), known.end(),
                               [&](const extract::KnownEntity& k) { return normalize_name_key(k.name) == key; });
    if (entity == known.end()) continue;

    auto confidence = usable(item.confidence);
    auto [pos, inserted] = table.index.try_emplace(entity->id, table.entries.size());
    if (inserted) {
      EnrichmentRecord fresh;
      fresh.entry_id = entity->id;
      fresh.name = entity->name;
      fresh.kind = codex::codex_kind_from_name(entity->kind).value_or(codex::CodexKind::Note);
      fresh.summary = collapse_and_cut(item.summary, kSummaryLimit);
      fresh.confidence = clamp01(confidence.value_or(kDefaultConfidence));
      table.entries.push_back(std::move(fresh));
    }
    EnrichmentRecord& record = table.entries[pos->second];
    for (const auto& fact : item.new_facts) {
      std::string f = collapse_and_cut(fact, kFactLimit);
      if (f.empty() || record.new_facts.size() >= kMaxFacts) continue;
      std::string fact_key = normalize_name_key(f);
      bool seen = std::any_of(record.new_facts.begin(), record.new_facts.end(),
                              [&](const std::string& kept) { return normalize_name_key(kept) == fact_key; });
      if (!seen) record.new_facts.push_back(std::move(f));
    }
    if (record.summary.empty()) record.summary = collapse_and_cut(item.summary, kSummaryLimit);
    float c = clamp01(confidence.value_or(record.confidence));
    record.confidence = std::max(record.confidence, c);
    if (!contains(record.chapter_files, chapter.file)) record.chapter_files.push_back(chapter.file);
    merge_evidence(record.evidence, item.evidence, chapter);
  }
}

}  // namespace tamsel::extract_runs
