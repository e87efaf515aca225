// The extraction core shared by the desktop program and the evaluation program: chapter
// texts and prompt budgets, the digest and thread prompts with their reply schemas, and
// the lenient readers of model replies. It stands on src/core alone: no project folder,
// file, network or system call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "core/json.h"

namespace tamsel::extract {

// --- Chapter texts and budgets -------------------------------------------------------

// One readable chapter as an extraction sees it: the text holds at least one character
// that is not white space.
struct ChapterText {
  std::string file;   // project-relative path exactly as the structure gives it
  std::string title;  // chapter title from the structure
  std::string text;   // the whole file content, untrimmed
};

// One model call of the extraction. The schema and the sampling values reach only the
// local runtime; cloud requests carry the two prompts alone.
struct ModelCallSpec {
  std::string system;
  std::string user;
  const json::Value* schema = nullptr;  // shared, built once per process
  float temperature = 0.0f;
  float top_p = 0.0f;
  uint16_t max_tokens = 0;
  uint16_t top_k = 0;
};

inline constexpr uint64_t kSixteenGiB = 17179869184ULL;
inline constexpr std::size_t kFullBudget = 36000;
inline constexpr std::size_t kSmallLocalBudget = 16896;
inline constexpr std::size_t kPartMargin = 256;

// The machine's total physical memory, read once from the source the program installs
// (0 when no source is installed or it cannot tell). Installing after the first read has
// no effect.
void set_total_memory_source(std::function<uint64_t()> source);
uint64_t total_memory_bytes();

// Character budget of one user prompt for a provider.
std::size_t prompt_budget(std::string_view provider_id);
// Budget minus overhead, less the part margin; 0 when nothing is left.
std::size_t part_text_limit(std::size_t budget, std::size_t overhead);
// Cuts `text` into parts of at most `budget` characters: at paragraph breaks first, then
// at sentence ends, then between characters. Never empty; a budget of 0 means no split.
std::vector<std::string> split_by_budget(std::string_view text, std::size_t budget);

// --- Reply helpers -------------------------------------------------------------------

// The slice of the trimmed text from its first "{" to its last "}", or nothing.
std::optional<std::string_view> find_json_object(std::string_view text);
// A confidence given as a number or as numeric text; anything else gives nothing.
std::optional<float> lenient_confidence(const json::Value& v);
// White-space runs joined to single spaces, the first `limit` characters kept, trimmed.
std::string collapse_and_cut(std::string_view text, std::size_t limit);

// --- Chapter digest ------------------------------------------------------------------

struct CandidateThread {
  std::string name;
  std::string note;
  bool operator==(const CandidateThread&) const = default;
};

struct ChapterDigest {
  std::string file;
  std::string content_hash;
  std::string synopsis;
  std::vector<std::string> entities;
  std::vector<std::string> places;
  std::vector<CandidateThread> candidate_threads;
  std::vector<std::string> setups;
  bool operator==(const ChapterDigest&) const = default;
};

extern const std::string_view kDigestSystemPrompt;
inline constexpr std::string_view kDigestLabel = "unified extract";
inline constexpr float kDigestTemperature = 0.3f;
inline constexpr float kDigestRetryTemperature = 0.0f;
inline constexpr float kDigestTopP = 0.9f;
inline constexpr uint16_t kDigestMaxTokens = 768;
inline constexpr uint16_t kDigestTopK = 40;

const json::Value& digest_reply_schema();
// The digest user prompt for a title, a file and a text (or a part with its header).
std::string digest_user_prompt(std::string_view title, std::string_view file, std::string_view text);
// "[Part i of n ...]" followed by the part's text.
std::string digest_part_text(std::size_t index, std::size_t count, std::string_view part);
// The user prompts of one chapter within `budget` characters.
std::vector<std::string> split_digest_prompts(const ChapterText& chapter, std::size_t budget);
// Reads a digest reply leniently; never fails (an unreadable reply is the empty digest).
ChapterDigest parse_digest_reply(std::string_view reply);
std::optional<std::string> json_text(const json::Value& v);
std::vector<std::string> json_text_list(const json::Value::Array& items);
bool digest_is_empty(const ChapterDigest& d);
bool names_equal(std::string_view a, std::string_view b);
std::vector<std::string> dedup_names(const std::vector<std::string>& names);
ChapterDigest merge_part_digests(const std::vector<ChapterDigest>& parts);
// The digest written as leads for the thread prompt.
std::string pre_analysis_text(const ChapterDigest& d);
// SipHash-1-3 with zero keys over the text and one 0xFF byte, as 16 hex digits.
std::string content_hash(std::string_view text);

// --- Thread extraction ---------------------------------------------------------------

extern const std::string_view kThreadsSystemPrompt;
inline constexpr std::string_view kThreadsLabel = "threads-extract";
inline constexpr float kThreadsTemperature = 0.2f;
inline constexpr float kThreadsTopP = 0.9f;
inline constexpr uint16_t kThreadsMaxTokens = 2048;
inline constexpr uint16_t kThreadsTopK = 40;
inline constexpr std::size_t kMaxPromptNames = 80;

// The book-level inputs of the thread prompt.
struct ThreadPromptContext {
  std::string outline_full;
  std::string outline_short;
  std::string codex_block;
  uint64_t total_chapters = 0;
};

// The names text of the prompt: at most 80 names in byte order, or the first-scan note.
std::string threads_names_text(const std::set<std::string>& used);
std::string threads_prompt_sections(const ChapterText& chapter, std::size_t index,
                                    const ThreadPromptContext& ctx, std::string_view names,
                                    std::string_view outline, std::string_view codex,
                                    std::string_view chapter_text, std::string_view pre_analysis);
// The window of the short outline around chapter `index`.
std::string outline_window(std::string_view outline_short, std::size_t index);
std::string cut_codex_block(std::string_view block);
std::string elide_chapter_text(std::string_view text);
// The thread user prompt shortened step by step to at most `limit` characters.
std::string build_threads_prompt(const ChapterText& chapter, std::size_t index,
                                 const ThreadPromptContext& ctx,
                                 const std::set<std::string>& used_names,
                                 std::string_view pre_analysis, std::size_t limit);
const json::Value& threads_reply_schema();

struct AiThreadItem {
  std::string name;
  std::string evidence;
  std::string description;
  std::optional<float> confidence;
};
struct AiThreadsResponse {
  std::vector<AiThreadItem> threads;
};

AppResult<AiThreadsResponse> parse_threads_reply(std::string_view reply);
bool is_threads_parse_failure(const AppError& e);

// --- Codex extraction ----------------------------------------------------------------

// The comparison key of a name or a quote: trimmed, lower-cased (full mapping), only
// letters, digits and white space kept (a dropped character joins its neighbours), the
// words joined by single spaces. May be empty.
std::string normalize_name_key(std::string_view text);

// An existing story-bible entry that a chapter names, offered to the model so that it can
// report new facts about it. Only `name` and `excerpt` reach the prompt.
struct KnownEntity {
  std::string id;
  std::string name;
  std::string excerpt;  // the entry's body collapsed and cut to 300 characters, or empty
  std::string kind;     // the entry's kind as the story bible writes it ("character", ...)
  bool operator==(const KnownEntity&) const = default;
};

extern const std::string_view kCodexSystemPrompt;
inline constexpr std::string_view kCodexLabel = "extract";
inline constexpr float kCodexTemperature = 0.2f;
inline constexpr float kCodexTopP = 0.9f;
inline constexpr uint16_t kCodexTopK = 40;
inline constexpr uint16_t kCodexCloudMaxTokens = 8192;
inline constexpr std::size_t kCodexSkipListMax = 80;

// Output allowance of one codex call: 8192 for a cloud provider; locally 4096 with at
// least 16 GiB of memory, else 2048.
uint16_t codex_max_tokens(bool is_local);
// The call record of one codex prompt.
ModelCallSpec codex_model_call(std::string user, bool is_local);

// The complete codex user prompt for one text (the whole chapter or one headed part).
std::string codex_prompt_text(const ChapterText& chapter, std::string_view skip_list,
                              std::string_view text, std::size_t item_limit,
                              const std::vector<KnownEntity>& known);
// "None", or at most 80 existing keys in byte order joined by ", ".
std::string codex_skip_list(const std::set<std::string>& existing);
// ceil(chars / 2500) held to 12..40 (12..20 on the local runtime).
std::size_t codex_item_count(std::size_t chars, bool is_local);
// "[Part i of n ...]", a blank line and the part's text.
std::string codex_part_text(std::size_t index, std::size_t count, std::string_view part);
// The user prompts of one chapter: one for a cloud provider; on the local runtime one per
// part when the whole-chapter prompt exceeds the local budget.
std::vector<std::string> build_codex_prompt(const ChapterText& chapter,
                                            const std::set<std::string>& existing,
                                            bool is_local, const std::vector<KnownEntity>& known);
const json::Value& codex_reply_schema();

// One proposed new entry as the model wrote it (texts unchanged).
struct AiCandidate {
  std::string kind;
  std::string name;
  std::vector<std::string> aliases;
  std::vector<std::string> tags;
  std::string summary;
  std::string body;
  std::vector<std::string> evidence;
  std::optional<float> confidence;
};
// New facts about an existing entry as the model wrote them.
struct AiEnrichment {
  std::string name;
  std::vector<std::string> new_facts;
  std::string summary;
  std::vector<std::string> evidence;
  std::optional<float> confidence;
};
struct AiExtraction {
  std::vector<AiCandidate> items;
  std::vector<AiEnrichment> enrichments;
};

// A string as it is, true/false, a number as its JSON text, an object through its first
// usable "quote", "text", "name" or "value"; null and arrays give nothing.
std::optional<std::string> lenient_text(const json::Value& v);
// null: empty; a string: that one text; an array: the texts of its elements; anything
// else: its text as a one-item list, if it has one.
std::vector<std::string> lenient_text_list(const json::Value& v);
AppResult<AiExtraction> parse_codex_reply(std::string_view reply);
bool is_codex_parse_failure(const AppError& e);

}  // namespace tamsel::extract
