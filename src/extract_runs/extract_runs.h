// The extraction runs of the desktop program, on top of the extraction core: the merge of
// codex replies into candidates and enrichments, the reviewable draft built from them,
// and the draft file a project keeps under .tamsel/codex-extract-drafts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "codex/codex.h"
#include "core/app_error.h"
#include "project/project.h"
#include "core/json.h"
#include "extract/extract.h"

namespace tamsel::extract_runs {

// --- Draft records -------------------------------------------------------------------

struct CodexExtractEvidence {
  std::string chapter_file;
  std::string chapter_title;
  std::string quote;
  bool operator==(const CodexExtractEvidence&) const = default;
};

struct CodexExtractCandidate {
  std::string id;
  codex::CodexKind kind = codex::CodexKind::Character;
  std::string name;
  std::vector<std::string> aliases;
  std::vector<std::string> tags;
  std::string summary;
  std::string body;
  std::vector<CodexExtractEvidence> evidence;
  std::vector<std::string> chapter_files;
  float confidence = 0.0f;
  bool operator==(const CodexExtractCandidate&) const = default;
};

struct CodexEnrichment {
  std::string id;
  std::string entry_id;
  codex::CodexKind kind = codex::CodexKind::Character;
  std::string name;
  std::string summary;
  std::vector<std::string> new_facts;
  std::vector<CodexExtractEvidence> evidence;
  std::vector<std::string> chapter_files;
  float confidence = 0.0f;
  bool operator==(const CodexEnrichment&) const = default;
};

struct CodexExtractDraft {
  std::string id;
  std::string project_path;
  std::string provider;
  std::string model;
  std::string created;
  std::string updated;
  uint64_t chapter_count = 0;
  std::vector<CodexExtractCandidate> candidates;
  std::vector<CodexEnrichment> enrichments;
  bool operator==(const CodexExtractDraft&) const = default;
};

// --- Candidate merge -----------------------------------------------------------------

// One proposed new entry gathered over the chapters of a run.
struct MergedCandidate {
  std::string id;  // "cand-{kind}-{slug}", "-2", "-3"... when taken; fixed once given
  std::string name;
  std::vector<std::string> aliases;
  std::vector<std::string> tags;
  std::string summary;
  std::string body;
  std::vector<CodexExtractEvidence> evidence;
  std::vector<std::string> chapter_files;
  float confidence = 0.0f;
  codex::CodexKind kind = codex::CodexKind::Character;
};

// The candidates of one run, one per kind and name key, in the order first found.
struct CandidateTable {
  std::vector<MergedCandidate> entries;
  std::map<std::pair<codex::CodexKind, std::string>, std::size_t> index;
  std::set<std::string> ids;
  std::size_t size() const { return entries.size(); }
};

// Name keys of the names and aliases of every codex entry; empty when the story bible
// cannot be read.
std::set<std::string> existing_codex_names(const project::BookAt& project);

// Adds the new distinct texts of `incoming`, each collapsed and cut to `limit`; stops once
// the list holds more than 11 texts.
void merge_text_list(std::vector<std::string>& list, const std::vector<std::string>& incoming,
                     std::size_t limit);
// Merges one chapter's reply items; items of another kind, without a name, or naming an
// entry the codex already holds are dropped.
void merge_codex_candidates(CandidateTable& table, const extract::ChapterText& chapter,
                            std::vector<extract::AiCandidate> items,
                            const std::set<std::string>& existing);
// A body made of the trimmed summary and up to six evidence lines.
std::string evidence_summary_lines(std::string_view summary,
                                   const std::vector<CodexExtractEvidence>& evidence);

// --- Known entities and enrichments --------------------------------------------------

// New facts about one existing entry gathered over the chapters of a unified run.
struct EnrichmentRecord {
  std::string entry_id;
  std::string name;
  codex::CodexKind kind = codex::CodexKind::Character;
  std::string summary;
  std::vector<std::string> new_facts;
  std::vector<std::string> chapter_files;
  std::vector<CodexExtractEvidence> evidence;
  float confidence = 0.0f;
};

// The enrichment records of one run by entry id, in the order first found.
struct EnrichmentTable {
  std::vector<EnrichmentRecord> entries;
  std::map<std::string, std::size_t> index;
  std::size_t size() const { return entries.size(); }
};

inline constexpr std::size_t kMaxKnownEntities = 12;

// The existing entries (at most 12, in story-bible order) that the digest names by their
// name or an alias, with their body excerpts.
std::vector<extract::KnownEntity> select_known_entities(const project::BookAt& project,
                                                        const extract::ChapterDigest& digest);
// Merges one chapter's reply enrichments into the records of the entities they name.
void merge_enrichments(EnrichmentTable& table, std::vector<extract::AiEnrichment> items,
                       const std::vector<extract::KnownEntity>& known,
                       const extract::ChapterText& chapter);

// --- Draft ---------------------------------------------------------------------------

// A fresh snapshot of the run's tables as a draft, sorted by kind name, then lower-cased
// name; `updated` is the current local time.
CodexExtractDraft build_codex_draft(const CandidateTable& candidates,
                                    const EnrichmentTable* enrichments,
                                    std::string_view project_path, std::string_view provider,
                                    std::string_view model, std::string_view draft_id,
                                    std::string_view created, uint64_t chapter_count);

// "codex-extract-" and the microseconds since the Unix epoch (0 before it).
std::string new_codex_draft_id();
std::filesystem::path codex_drafts_dir(const std::filesystem::path& project);
// A draft id from outside must be one file-name component: InvalidArgument
// "invalid name component: {id as a quoted string}" otherwise.
AppResult<void> check_codex_draft_id(std::string_view id);
// The id is not checked here.
std::filesystem::path codex_draft_path(const std::filesystem::path& project, std::string_view id);

// The strict reader of a draft file (Json errors).
AppResult<CodexExtractDraft> parse_codex_draft(std::string_view text);
// The file text: pretty, fields in record order, no final line feed.
std::string codex_draft_file_text(const CodexExtractDraft& draft);
// The same text made by the generic writer from the draft's JSON value (the reference the
// file writer is held to).
std::string codex_draft_generic_text(const CodexExtractDraft& draft);
// The draft as a command reply value (written compact by the dispatcher).
json::Value serialize_draft(CodexExtractDraft&& draft);

// Writes the draft as the project's only draft: the new file first, then every other
// ".json" file of the folder removed (failures of that clean-up are ignored).
AppResult<void> write_codex_draft(const project::BookAt& project, const CodexExtractDraft& draft);
// The newest draft that parses, by file name; none without drafts. A newest file that
// cannot be read (or is not UTF-8) fails the whole read.
AppResult<std::optional<CodexExtractDraft>> read_latest_codex_draft(const project::BookAt& project);
// One draft by id (checked to be one file-name component).
AppResult<CodexExtractDraft> read_codex_draft(const project::BookAt& project, std::string_view id);

}  // namespace tamsel::extract_runs

// ---------------------------------------------------------------------------------------
// JSON declarations: keys equal the field names, written in this order.
namespace tamsel::json {

template <>
struct Record<extract_runs::CodexExtractEvidence> {
  using T = extract_runs::CodexExtractEvidence;
  static constexpr std::string_view name = "CodexExtractEvidence";
  static constexpr auto fields =
      std::tuple{required("chapter_file", &T::chapter_file),
                 required("chapter_title", &T::chapter_title), required("quote", &T::quote)};
};

template <>
struct Record<extract_runs::CodexExtractCandidate> {
  using T = extract_runs::CodexExtractCandidate;
  static constexpr std::string_view name = "CodexExtractCandidate";
  static constexpr auto fields = std::tuple{
      required("id", &T::id),           required("kind", &T::kind),
      required("name", &T::name),       field("aliases", &T::aliases),
      field("tags", &T::tags),          field("summary", &T::summary),
      field("body", &T::body),          field("evidence", &T::evidence),
      field("chapter_files", &T::chapter_files), required("confidence", &T::confidence)};
};

template <>
struct Record<extract_runs::CodexEnrichment> {
  using T = extract_runs::CodexEnrichment;
  static constexpr std::string_view name = "CodexEnrichment";
  static constexpr auto fields = std::tuple{
      required("id", &T::id),           required("entry_id", &T::entry_id),
      required("kind", &T::kind),       required("name", &T::name),
      field("summary", &T::summary),    field("new_facts", &T::new_facts),
      field("evidence", &T::evidence),  field("chapter_files", &T::chapter_files),
      required("confidence", &T::confidence)};
};

template <>
struct Record<extract_runs::CodexExtractDraft> {
  using T = extract_runs::CodexExtractDraft;
  static constexpr std::string_view name = "CodexExtractDraft";
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("project_path", &T::project_path),
      required("provider", &T::provider),
      required("model", &T::model),
      required("created", &T::created),
      required("updated", &T::updated),
      required("chapter_count", &T::chapter_count),
      field("candidates", &T::candidates),
      field("enrichments", &T::enrichments)};
};

}  // namespace tamsel::json
