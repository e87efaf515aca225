// The extraction evaluation program: it reads its settings from the environment, loads a
// golden set of labelled chapters, runs the digest, codex and thread extraction against
// one chat-completions server and prints a Markdown score report.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "extract/extract.h"
#include "models/models.h"

namespace tamsel::eval {

// --- Settings ------------------------------------------------------------------------

struct EvalConfig {
  std::string url;
  std::string model;
  std::optional<std::string> api_key;
  uint64_t budget_chars = 36000;
  bool schema = true;
  bool local = true;
};

inline constexpr std::string_view kDefaultUrl = "http://127.0.0.1:8080";
inline constexpr uint64_t kDefaultBudget = 36000;

// The raw value of an environment variable, or nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
EnvLookup process_env();

// An unsigned decimal with at most one leading "+"; nothing for anything else.
std::optional<uint64_t> parse_budget(std::string_view raw);
// Never fails: a variable that is unset, not UTF-8 or blank takes its default.
EvalConfig read_eval_config(const EnvLookup& env);

// --- Golden set ----------------------------------------------------------------------

struct Labels {
  std::string title;
  std::vector<std::vector<std::string>> characters;
  std::vector<std::vector<std::string>> places;
  std::vector<std::vector<std::string>> threads;
};

struct GoldenChapter {
  std::string name;  // the file name, invalid sequences shown as U+FFFD
  std::string text;
  Labels labels;
};

// The golden directory: the first argument, else the one recorded at build time.
std::filesystem::path golden_dir(int argc, char** argv);
std::filesystem::path default_golden_dir();

// True when the name's extension is exactly "md" (a leading "." starts no extension).
bool is_chapter_name(std::string_view file_name);
// The chapter paths of the directory in path order, or the fatal error text.
std::expected<std::vector<std::filesystem::path>, std::string> golden_chapter_files(
    const std::filesystem::path& dir);
std::expected<Labels, std::string> parse_labels(std::string_view text);
// Loads every chapter that has a labels file; a chapter without one is reported on `err`.
std::expected<std::vector<GoldenChapter>, std::string> load_golden_set(
    const std::filesystem::path& dir, std::ostream& err);
// A path as text, invalid sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);

// --- Chat-completions calls ----------------------------------------------------------

// One model call: the extraction core's call record (prompts, limits, sampling values and
// the shared reply schema).
using ChatCall = extract::ModelCallSpec;

ChatCall new_chat_call(std::string_view system, std::string user, uint16_t max_tokens,
                       float temperature, float top_p, uint16_t top_k,
                       const json::Value* schema);
// The base URL without its trailing "/" followed by "/v1/chat/completions".
std::string chat_endpoint(std::string_view base_url);
// The compact, key-sorted request body.
std::string chat_request_body(const EvalConfig& config, const ChatCall& call);
// The reply text, or the error text of a failed call. One attempt, nothing printed.
std::expected<std::string, std::string> chat_completion(const models::HttpClient& client,
                                                        const EvalConfig& config,
                                                        const ChatCall& call);

// --- Name scores ---------------------------------------------------------------------

struct Score {
  uint64_t tp = 0;
  uint64_t fp = 0;
  uint64_t miss = 0;
  bool operator==(const Score&) const = default;
  Score& operator+=(const Score& o) {
    tp += o.tp;
    fp += o.fp;
    miss += o.miss;
    return *this;
  }
};

std::string normalize_name(std::string_view name);
bool contains_words(std::string_view haystack, std::string_view needle);
Score score_names(const std::vector<std::string>& predicted,
                  const std::vector<std::vector<std::string>>& expected);

double precision(const Score& s);
double recall(const Score& s);
double f1(const Score& s);
// Two decimals of the exact value, ties to the even digit.
std::string two_decimals(double v);

// --- Run and report ------------------------------------------------------------------

std::string format_score_row(std::string_view label, const Score& s);
void print_predicted(std::ostream& out, std::string_view label,
                     const std::vector<std::string>& names, uint64_t fp, uint64_t miss);
// The whole run after loading: header, client, table, both phases, aggregate. Returns the
// exit status (0, or 101 when the HTTP client cannot be created).
int run_report(const EvalConfig& config, const std::vector<GoldenChapter>& chapters,
               models::HttpLimits limits, std::ostream& out, std::ostream& err);
// The program: settings, golden directory, loading, then the run. Returns the exit status.
int assayer_main(int argc, char** argv, const EnvLookup& env, std::ostream& out,
                 std::ostream& err);

}  // namespace tamsel::eval
