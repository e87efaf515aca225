// The cost estimates of the codex and unified runs: the prompts a run would send, counted
// and priced, without a model call.
#include "extract_runs/codex_runs.h"

namespace tamsel::extract_runs {
namespace {

// Prices a finished tally. The estimate is serialized to text and parsed back, which is how it
// becomes the json::Value the callers return; a parse failure is passed on as an error.
AppResult<json::Value> priced(std::string_view provider, std::string_view model, std::string_view operation,
                              const models::TokenTally& tally) {
  auto estimate = models::model_price(provider, model, operation, tally);
  auto value = json::parse(models::serialize_cost_estimate(estimate));
  if (!value) return fail(AppError::json(value.error()));
  return std::move(*value);
}

// The checks of both estimates and the chapters and names they count.
struct EstimateInput {
  std::vector<extract::ChapterText> chapters;
  // Normalized name keys of the entries and their aliases, not the names as written.
  std::set<std::string> existing;
};
// Provider and project are checked before any chapter is read, and the first failure is returned.
// A codex that cannot be loaded is no failure here: existing_codex_names then gives an empty set
// and the estimate goes on.
AppResult<EstimateInput> estimate_input(const project::BookAt& at, std::string_view provider) {
  if (auto checked = check_run_provider(provider); !checked) return fail(checked.error());
  if (auto ok = project::require_project_at(at); !ok) return fail(ok.error());
  auto chapters = list_chapter_texts(at);
  if (!chapters) return fail(chapters.error());
  return EstimateInput{std::move(*chapters), existing_codex_names(at)};
}

}  // namespace

AppResult<std::vector<extract::ChapterText>> list_chapter_texts(const project::BookAt& project) {
  auto refs = list_nonempty_chapters(project);
  if (!refs) return fail(refs.error());
  std::vector<extract::ChapterText> out;
  out.reserve(refs->size());
  // A chapter whose text cannot be read is left out without an error, so the result may be shorter
  // than the list of refs; the order is kept.
  for (const auto& ref : *refs)
    if (auto text = read_chapter_text(project, ref)) out.push_back(std::move(*text));
  return out;
}

// Adds to the tally without resetting it, so a caller can count other stages in the same one. A
// chapter that gives three prompts adds three calls, each with the system prompt and the full
// max_tokens.
void estimate_codex_calls(const std::vector<extract::ChapterText>& chapters, const std::set<std::string>& existing,
                          bool local, models::TokenTally& tally) {
  const uint64_t max_tokens = extract::codex_max_tokens(local);
  for (const auto& chapter : chapters)
    for (const auto& prompt : extract::build_codex_prompt(chapter, existing, local, {}))
      tally_call(tally, extract::kCodexSystemPrompt, prompt, max_tokens);
}

AppResult<json::Value> estimate_codex_extract_cost(const ExtractCodexArgs& args, const project::BookAt& at) {
  auto input = estimate_input(at, args.provider);
  if (!input) return fail(input.error());
  models::TokenTally tally;
  estimate_codex_calls(input->chapters, input->existing, args.provider == kLocalProvider, tally);
  return priced(args.provider, args.model, "Codex extraction", tally);
}

// Digest, codex and thread calls share one tally, priced once at the end.
AppResult<json::Value> estimate_unified_extract_cost(const EstimateUnifiedArgs& args, const project::BookAt& at) {
  auto input = estimate_input(at, args.provider);
  if (!input) return fail(input.error());
  const bool local = args.provider == kLocalProvider;
  const std::size_t digest_budget = extract::prompt_budget(args.provider);
  models::TokenTally tally;
  for (const auto& chapter : input->chapters)
    for (const auto& prompt : extract::split_digest_prompts(chapter, digest_budget))
      tally_call(tally, extract::kDigestSystemPrompt, prompt, extract::kDigestMaxTokens);
  estimate_codex_calls(input->chapters, input->existing, local, tally);
  // This stage works from the project, not from the chapters loaded above, and its failure
  // discards the whole estimate.
  if (auto ok = estimate_thread_calls(at, local, tally); !ok) return fail(ok.error());
  return priced(args.provider, args.model, "Digest-first extraction (digest + codex + threads)", tally);
}

}  // namespace tamsel::extract_runs
