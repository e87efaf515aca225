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

}  // namespace tamsel::extract
