// The project side of the digest and thread passes: the chapters an extraction visits,
// the digest cache beside the project, the thread names of the book, the outline texts of
// the thread prompt, and the filter and store of thread suggestions.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "extract/extract.h"
#include "models/models.h"
#include "project/project.h"
#include "project/watcher.h"

namespace tamsel::extract_runs {

namespace fs = std::filesystem;

// One listed chapter: its file exactly as stored in its node, and its title.
struct ChapterRef {
  std::string file;
  std::string title;
};

// The chapters of the structure, depth first, whose file holds a byte other than ASCII
// white space.
AppResult<std::vector<ChapterRef>> list_nonempty_chapters(const project::BookAt& project);
bool chapter_has_text(const project::BookAt& project, std::string_view file);
// The chapter's text, or nothing when it is to be skipped (refused path, not a regular
// file, unreadable, not UTF-8, blank).
std::optional<extract::ChapterText> read_chapter_text(const project::BookAt& project, const ChapterRef& ref);

// --- Digest cache ----------------------------------------------------------------------

fs::path digests_dir(const fs::path& project);
std::string digest_file_name(std::string_view chapter_file);
fs::path digest_path(const fs::path& project, std::string_view chapter_file);
std::string serialize_digest(const extract::ChapterDigest& d);
std::optional<extract::ChapterDigest> parse_digest_file(std::string_view text);
std::optional<extract::ChapterDigest> load_chapter_digest(const project::BookAt& project, std::string_view chapter_file);
// Writes a non-empty digest whole; every failure is ignored.
void store_chapter_digest(const project::BookAt& project, const extract::ChapterDigest& d);

// --- Thread names ----------------------------------------------------------------------

AppResult<std::set<std::string>> collect_used_thread_names(const project::BookAt& project);
AppResult<std::set<std::string>> chapter_thread_names(const project::BookAt& project, std::string_view file);

// --- Outline texts -----------------------------------------------------------------------

using DigestTable = std::map<std::string, extract::ChapterDigest>;
void build_outline_text(const std::vector<project::StructureNode>& nodes, const DigestTable& digests,
                        std::vector<std::string>& full, std::vector<std::string>& brief,
                        uint64_t& counter);
void threads_outline_lines(const std::vector<project::StructureNode>& nodes,
                           std::vector<std::string>& full, std::vector<std::string>& brief,
                           uint64_t& counter);
std::string codex_names_block(const project::BookAt& project);
AppResult<extract::ThreadPromptContext> threads_outline(const project::BookAt& project, uint64_t chapter_count);

// --- Suggestions -------------------------------------------------------------------------

inline constexpr std::size_t kMaxSuggestions = 4;
std::vector<project::ThreadSuggestion> filter_thread_suggestions(
    const std::vector<extract::AiThreadItem>& items, const std::set<std::string>& chapter_names);
bool set_chapter_suggestions(std::vector<project::StructureNode>& nodes, std::string_view file,
                             const std::vector<project::ThreadSuggestion>& suggestions);
AppResult<void> store_thread_suggestions(const project::BookAt& project, std::string_view file,
                                         const std::vector<project::ThreadSuggestion>& suggestions);

// --- Model requests ------------------------------------------------------------------------

// The local model runtime as the extraction uses it. The program wires both to its local
// runtime; tests wire them to a stand-in.
struct LocalRuntime {
  // Makes the local server ready for the requested model id and gives its endpoint (the
  // model it serves, which is what the request names), or the runtime's own error.
  std::function<AppResult<models::LocalEndpoint>(std::string_view model)> ensure;
  // Stops the running server and announces it stopped; the next `ensure` starts it again.
  std::function<void()> restart;
};

inline constexpr std::string_view kLocalProvider = "gemma_local";

// Where one extraction call goes.
struct ModelRoute {
  std::string provider;
  std::string model;
  std::string api_key;  // unused on the local route
  const LocalRuntime* local = nullptr;  // the local route only
  models::HttpLimits limits{};
  models::ApiHosts hosts = models::api_hosts();
  // The run's cancel flag: once set, a request in flight ends at once (and is not retried).
  const std::atomic<bool>* cancel = nullptr;
};

inline constexpr std::string_view kLocalFailedTwiceText =
    "Local Gemma's runtime failed twice with a compute error after a restart. Try (1) toggling "
    "Local Gemma off and on in AI Settings, (2) switching to a smaller model, or (3) using a cloud "
    "provider for this extraction.";

// One streamed model call, the whole reply as one text. `label` ("unified extract",
// "extract", "threads-extract") names the call in the error of a refused request.
AppResult<std::string> request_model_text(std::string_view label, const ModelRoute& route,
                                          const extract::ModelCallSpec& call);
// The same call; on the local route a failure that looks like a broken or overloaded server
// restarts the runtime once and repeats the call once. Cloud calls are never repeated.
AppResult<std::string> request_with_restart(std::string_view label, const ModelRoute& route,
                                            const extract::ModelCallSpec& call);

// --- Digest and thread calls ------------------------------------------------------------

// The chapter's digest: the cached one when its hash matches and it is not empty, else
// asked of the model part by part (a blank part asked once more at temperature 0.0),
// merged, and cached when not empty.
AppResult<extract::ChapterDigest> digest_chapter(const project::BookAt& project,
                                                 const extract::ChapterText& chapter,
                                                 const ModelRoute& route);

// The thread items the model proposes for chapter `index` (counted from 0).
AppResult<std::vector<extract::AiThreadItem>> extract_threads_for_chapter(
    const ModelRoute& route, const extract::ChapterText& chapter, std::size_t index,
    const extract::ThreadPromptContext& ctx, const std::set<std::string>& used_names,
    std::string_view pre_analysis);

// --- The thread extraction commands -----------------------------------------------------

struct ExtractThreadsArgs {
  std::string project_path;
  std::string provider;
  std::string model;
  bool operator==(const ExtractThreadsArgs&) const = default;
};

struct ThreadsExtractProgress {
  std::string project_path;
  std::string state;
  uint64_t chapter_index = 0;
  uint64_t total_chapters = 0;
  std::optional<std::string> current_chapter;
  uint64_t suggestions_added = 0;
  std::string provider;
  std::string model;
  std::optional<std::string> error;
  bool operator==(const ThreadsExtractProgress&) const = default;
};

struct ChapterThreadsResult {
  std::string file;
  std::string title;
  std::vector<project::ThreadSuggestion> suggestions;
  bool operator==(const ChapterThreadsResult&) const = default;
};

struct ThreadsExtractResult {
  std::string project_path;
  std::string provider;
  std::string model;
  uint64_t chapter_count = 0;
  std::vector<ChapterThreadsResult> per_chapter;
  bool operator==(const ThreadsExtractResult&) const = default;
};

inline constexpr std::string_view kThreadsProgressEvent = "threads-extract-progress";

// What an extraction run needs of the program around it.
struct ExtractHost {
  project::EmitFn emit;  // any thread; failures are the emitter's to ignore
  // The stored key of a provider, trimmed; none when there is none.
  std::function<std::optional<std::string>(std::string_view provider)> api_key;
  LocalRuntime local;
  models::HttpLimits limits{};
  models::ApiHosts hosts = models::api_hosts();
};

// The check every run, estimate and consolidation makes first (its book is open already):
// the provider is one of ours ("unknown provider: {id}").
AppResult<void> check_run_provider(std::string_view provider);
// The provider's stored key, or the empty text; refused as "missing api key" when it is
// blank and the provider is not the local runtime.
AppResult<std::string> run_api_key(const ExtractHost& host, std::string_view provider);

void emit_threads_progress(const ExtractHost& host, const ExtractThreadsArgs& args,
                           std::string_view state, uint64_t chapter_index, uint64_t total_chapters,
                           std::optional<std::string> current_chapter, uint64_t suggestions_added,
                           std::optional<std::string> error);

// Runs the thread pass over every chapter with text of the book held open (`opened`),
// storing each chapter's filtered suggestions and reporting progress; every file of the
// run, the digests among them, is reached through its handle. `cancel` is read before
// each chapter.
AppResult<ThreadsExtractResult> extract_threads(const ExtractHost& host, std::atomic<bool>& cancel,
                                                const ExtractThreadsArgs& args, const project::BookAt& opened);

// Adds one estimated call: ceil(c/4) and ceil(c/3) input tokens for c characters of both
// prompts, a quarter of the output maximum and the maximum as output tokens.
void tally_call(models::TokenTally& tally, std::string_view system, std::string_view user,
                uint64_t max_output_tokens);
// Tallies the thread prompt of every chapter with text, as a run would build it.
AppResult<void> estimate_thread_calls(const project::BookAt& project, bool local, models::TokenTally& tally);
// The cost estimate of a thread extraction run, in its reply form, read through the
// handle of the book held open (`at`).
AppResult<json::Value> estimate_threads_extract_cost(const ExtractThreadsArgs& args, const project::BookAt& at);

}  // namespace tamsel::extract_runs

namespace tamsel::json {
template <>
struct Record<extract_runs::ExtractThreadsArgs> {
  using T = extract_runs::ExtractThreadsArgs;
  static constexpr std::string_view name = "ExtractThreadsArgs";
  static constexpr auto fields = std::tuple{required("project_path", &T::project_path),
                                            required("provider", &T::provider),
                                            required("model", &T::model)};
};
template <>
struct Record<extract_runs::ThreadsExtractProgress> {
  using T = extract_runs::ThreadsExtractProgress;
  static constexpr std::string_view name = "ThreadsExtractProgress";
  static constexpr auto fields = std::tuple{
      field("project_path", &T::project_path),   field("state", &T::state),
      field("chapter_index", &T::chapter_index), field("total_chapters", &T::total_chapters),
      field("current_chapter", &T::current_chapter),
      field("suggestions_added", &T::suggestions_added),
      field("provider", &T::provider),           field("model", &T::model),
      field("error", &T::error)};
};
template <>
struct Record<extract_runs::ChapterThreadsResult> {
  using T = extract_runs::ChapterThreadsResult;
  static constexpr std::string_view name = "ChapterThreadsResult";
  static constexpr auto fields = std::tuple{field("file", &T::file), field("title", &T::title),
                                            field("suggestions", &T::suggestions)};
};
template <>
struct Record<extract_runs::ThreadsExtractResult> {
  using T = extract_runs::ThreadsExtractResult;
  static constexpr std::string_view name = "ThreadsExtractResult";
  static constexpr auto fields = std::tuple{
      field("project_path", &T::project_path), field("provider", &T::provider),
      field("model", &T::model), field("chapter_count", &T::chapter_count),
      field("per_chapter", &T::per_chapter)};
};
}  // namespace tamsel::json
