// The codex runs of the desktop program: the codex call of one chapter, the codex
// candidate extraction over a book, the unified run (digest, codex, threads per chapter),
// the review of a draft (read, clear, apply), the consolidation of duplicate candidates
// and the cost estimates of the codex and unified runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/app_error.h"
#include "core/json.h"
#include "extract/extract.h"
#include "extract_runs/extract_runs.h"
#include "extract_runs/thread_pass.h"

namespace tamsel::extract_runs {

// --- The codex call of one chapter -------------------------------------------------------

// Sends every prompt of the chapter in order and gathers the items and enrichments of all
// replies; the first failure (request or reply) is returned unchanged and nothing of the
// chapter is kept.
AppResult<extract::AiExtraction> extract_codex_for_chapter(const ModelRoute& route,
                                                           const extract::ChapterText& chapter,
                                                           const std::set<std::string>& existing,
                                                           const std::vector<extract::KnownEntity>& known);

// --- Codex candidate extraction ------------------------------------------------------------

struct ExtractCodexArgs {
  std::string project_path;
  std::string provider;
  std::string model;
  bool operator==(const ExtractCodexArgs&) const = default;
};

struct CodexExtractProgress {
  std::string project_path;
  std::string draft_id;
  std::string state;
  uint64_t chapter_index = 0;
  uint64_t total_chapters = 0;
  std::optional<std::string> current_chapter;
  uint64_t candidates_found = 0;
  std::string provider;
  std::string model;
  std::optional<std::string> error;
};

inline constexpr std::string_view kCodexProgressEvent = "codex-extract-progress";

// Proposes codex candidates chapter by chapter, writing the draft after each chapter and
// at the end; replies with the draft. `cancel` is read before each chapter. Works on the
// book held open (`opened`), through its handle.
AppResult<CodexExtractDraft> extract_codex_candidates(const ExtractHost& host, std::atomic<bool>& cancel,
                                                      const ExtractCodexArgs& args, const project::BookAt& opened);

// --- Unified run ------------------------------------------------------------------------

struct ExtractUnifiedArgs {
  std::string project_path;
  std::string provider;
  std::string model;
  std::optional<std::string> chapter_file;
  std::optional<std::string> axis;
  bool operator==(const ExtractUnifiedArgs&) const = default;
};

struct UnifiedExtractProgress {
  std::string project_path;
  std::string state;
  std::optional<std::string> stage;
  uint64_t completed_steps = 0;
  uint64_t total_steps = 0;
  uint64_t chapter_index = 0;
  uint64_t total_chapters = 0;
  std::optional<std::string> current_chapter;
  std::optional<std::string> current_chapter_title;
  uint64_t codex_candidates_found = 0;
  uint64_t thread_suggestions_found = 0;
  std::string model;
  std::vector<std::string> degraded_sections;
  std::optional<std::string> error;
};

struct DegradedChapter {
  std::string chapter_file;
  std::string chapter_title;
  std::vector<std::string> sections;  // "codex" and/or "threads", in pass order
  bool operator==(const DegradedChapter&) const = default;
};

struct UnifiedExtractResult {
  CodexExtractDraft codex_draft;
  std::vector<std::string> thread_chapters_updated;
  std::vector<DegradedChapter> degraded_chapters;
};

inline constexpr std::string_view kUnifiedProgressEvent = "unified-extract-progress";

// The chapters whose file equals `file` byte for byte, in order.
std::vector<ChapterRef> keep_requested_chapter(const std::vector<ChapterRef>& chapters, std::string_view file);

// Sends one "unified-extract-progress" event made of the run's base record and the values
// of this moment; `chapter` null leaves the chapter fields null.
void emit_unified_progress(const ExtractHost& host, const UnifiedExtractProgress& base, std::string_view state,
                           std::optional<std::string_view> stage, uint64_t completed_steps,
                           uint64_t chapter_index, const extract::ChapterText* chapter,
                           uint64_t codex_candidates_found, uint64_t thread_suggestions_found,
                           std::optional<std::string> error);

// Digest, then codex candidates, then thread suggestions, chapter by chapter, in the book
// held open (`opened`), through its handle.
AppResult<UnifiedExtractResult> run_unified_extraction(const ExtractHost& host, std::atomic<bool>& cancel,
                                                       const ExtractUnifiedArgs& args, const project::BookAt& opened);

// --- Review and apply -------------------------------------------------------------------

// The newest draft that parses, or null.
AppResult<json::Value> read_codex_extract_draft(const project::BookAt& project_path);
// Removes one draft file (a missing file is no error); replies null.
AppResult<json::Value> clear_codex_extract_draft(const project::BookAt& project_path, const std::string& draft_id);

struct ApplyCodexExtractArgs {
  std::string project_path;
  std::string draft_id;
  // Absent and null both mean none accepted.
  std::optional<std::vector<std::string>> accepted_candidate_ids;
  std::optional<std::vector<std::string>> accepted_enrichment_ids;
};

// Adds `id` to the codex references of the first chapter node of `file` (once); false when
// no chapter node names the file.
bool apply_link_codex_refs(std::vector<project::StructureNode>& nodes, std::string_view file, std::string_view id);
// Creates the accepted candidates as entries, links them to their chapters and appends
// the accepted enrichments to their entries: {created, linked_chapters, enriched}. Works
// on the book a command reached (its folder handle).
AppResult<json::Value> apply_codex_extract_decisions(const ApplyCodexExtractArgs& args, const project::BookAt& at);

// --- Consolidation ------------------------------------------------------------------------

struct ConsolidateCodexArgs {
  std::string project_path;
  std::string provider;
  std::string model;
  std::string draft_id;
};

struct AiConsolidation {
  std::string name;
  std::vector<std::string> aliases;
  std::vector<std::string> tags;
  std::string summary;
  std::string body;
  std::optional<float> confidence;
  std::vector<uint64_t> merged_from_indices;
};

inline constexpr std::string_view kConsolidateProgressEvent = "codex-consolidate-progress";
extern const std::string_view kConsolidationSystemPrompt;

// The root of position i, with every position on the way pointed at it.
std::size_t cluster_root(std::vector<std::size_t>& parent, std::size_t i);
// Whether `needle` (3 bytes or more) occurs in `text` between characters that are not
// letters or digits (or the ends of the text).
bool contains_whole_word(std::string_view text, std::string_view needle);
const json::Value& consolidation_reply_schema();
AppResult<AiConsolidation> parse_consolidation_reply(std::string_view reply);
// The groups of candidate positions that the pairing joins, each in draft order, ordered
// by their first member.
std::vector<std::vector<std::size_t>> group_candidates(const std::vector<CodexExtractCandidate>& candidates);
// The user prompt of one cluster.
std::string consolidation_prompt(const std::vector<CodexExtractCandidate>& members);

// Merges the confirmed duplicates of one draft and writes it back under its own id, in
// the book held open (`opened`), through its handle.
AppResult<CodexExtractDraft> consolidate_codex_candidates(const ExtractHost& host, const ConsolidateCodexArgs& args,
                                                          const project::BookAt& opened);

// --- Cost estimates -------------------------------------------------------------------------

struct EstimateUnifiedArgs {
  std::string project_path;
  std::string provider;
  std::string model;
};

// The readable chapters of the book in structure order.
AppResult<std::vector<extract::ChapterText>> list_chapter_texts(const project::BookAt& project);
// Tallies every codex call of every chapter (no known entities).
void estimate_codex_calls(const std::vector<extract::ChapterText>& chapters, const std::set<std::string>& existing,
                          bool local, models::TokenTally& tally);
// The cost estimates of a codex and a unified run, read through the handle of the book
// held open (`at`).
AppResult<json::Value> estimate_codex_extract_cost(const ExtractCodexArgs& args, const project::BookAt& at);
AppResult<json::Value> estimate_unified_extract_cost(const EstimateUnifiedArgs& args, const project::BookAt& at);

}  // namespace tamsel::extract_runs

namespace tamsel::json {
template <>
struct Record<extract_runs::ExtractCodexArgs> {
  using T = extract_runs::ExtractCodexArgs;
  static constexpr std::string_view name = "ExtractCodexArgs";
  static constexpr auto fields = std::tuple{required("project_path", &T::project_path),
                                            required("provider", &T::provider), required("model", &T::model)};
};
template <>
struct Record<extract_runs::CodexExtractProgress> {
  using T = extract_runs::CodexExtractProgress;
  static constexpr std::string_view name = "CodexExtractProgress";
  static constexpr auto fields = std::tuple{
      field("project_path", &T::project_path),   field("draft_id", &T::draft_id),
      field("state", &T::state),                 field("chapter_index", &T::chapter_index),
      field("total_chapters", &T::total_chapters), field("current_chapter", &T::current_chapter),
      field("candidates_found", &T::candidates_found), field("provider", &T::provider),
      field("model", &T::model),                 field("error", &T::error)};
};
template <>
struct Record<extract_runs::ExtractUnifiedArgs> {
  using T = extract_runs::ExtractUnifiedArgs;
  static constexpr std::string_view name = "ExtractUnifiedArgs";
  static constexpr auto fields = std::tuple{
      required("project_path", &T::project_path), required("provider", &T::provider),
      required("model", &T::model), field("chapter_file", &T::chapter_file), field("axis", &T::axis)};
};
template <>
struct Record<extract_runs::UnifiedExtractProgress> {
  using T = extract_runs::UnifiedExtractProgress;
  static constexpr std::string_view name = "UnifiedExtractProgress";
  static constexpr auto fields = std::tuple{
      field("project_path", &T::project_path),
      field("state", &T::state),
      field("stage", &T::stage),
      field("completed_steps", &T::completed_steps),
      field("total_steps", &T::total_steps),
      field("chapter_index", &T::chapter_index),
      field("total_chapters", &T::total_chapters),
      field("current_chapter", &T::current_chapter),
      field("current_chapter_title", &T::current_chapter_title),
      field("codex_candidates_found", &T::codex_candidates_found),
      field("thread_suggestions_found", &T::thread_suggestions_found),
      field("model", &T::model),
      field("degraded_sections", &T::degraded_sections),
      field("error", &T::error)};
};
template <>
struct Record<extract_runs::DegradedChapter> {
  using T = extract_runs::DegradedChapter;
  static constexpr std::string_view name = "DegradedChapter";
  static constexpr auto fields = std::tuple{field("chapter_file", &T::chapter_file),
                                            field("chapter_title", &T::chapter_title),
                                            field("sections", &T::sections)};
};
template <>
struct Record<extract_runs::UnifiedExtractResult> {
  using T = extract_runs::UnifiedExtractResult;
  static constexpr std::string_view name = "UnifiedExtractResult";
  static constexpr auto fields = std::tuple{field("codex_draft", &T::codex_draft),
                                            field("thread_chapters_updated", &T::thread_chapters_updated),
                                            field("degraded_chapters", &T::degraded_chapters)};
};
template <>
struct Record<extract_runs::ApplyCodexExtractArgs> {
  using T = extract_runs::ApplyCodexExtractArgs;
  static constexpr std::string_view name = "ApplyCodexExtractArgs";
  static constexpr auto fields = std::tuple{
      required("project_path", &T::project_path), required("draft_id", &T::draft_id),
      field("accepted_candidate_ids", &T::accepted_candidate_ids),
      field("accepted_enrichment_ids", &T::accepted_enrichment_ids)};
};
template <>
struct Record<extract_runs::ConsolidateCodexArgs> {
  using T = extract_runs::ConsolidateCodexArgs;
  static constexpr std::string_view name = "ConsolidateCodexArgs";
  static constexpr auto fields = std::tuple{
      required("project_path", &T::project_path), required("provider", &T::provider),
      required("model", &T::model), required("draft_id", &T::draft_id)};
};
template <>
struct Record<extract_runs::EstimateUnifiedArgs> {
  using T = extract_runs::EstimateUnifiedArgs;
  static constexpr std::string_view name = "EstimateUnifiedArgs";
  static constexpr auto fields = std::tuple{required("project_path", &T::project_path),
                                            required("provider", &T::provider), required("model", &T::model)};
};
}  // namespace tamsel::json
