// The thread extraction run over a whole book and its cost estimate.
#include <system_error>

#include "core/unicode.h"
#include "extract_runs/thread_pass.h"
#include "settings/app_settings.h"

namespace tamsel::extract_runs {
// Both the run and the estimate call this first, so an unknown provider fails before a key is
// asked for or the project is looked at.
AppResult<void> check_run_provider(std::string_view provider) {
  if (!settings::provider_from_name(provider))
    return fail(AppError::invalid_argument("unknown provider: " + std::string(provider)));
  return {};
}

// A host without a key callback and a callback that has no key both end as an empty key, which
// only the local provider may use. Trimming serves the test alone: an accepted key is returned
// with any blanks around it.
AppResult<std::string> run_api_key(const ExtractHost& host, std::string_view provider) {
  std::string key;
  if (host.api_key) key = host.api_key(provider).value_or("");
  if (provider != kLocalProvider && unicode::trim(key).empty())
    return fail(AppError::invalid_argument("missing api key"));
  return key;
}

// The index is a chapter's one-based position in "extracting", "skipped" and "error" events, but
// the number of chapters passed in "cancelled": with three chapters and a stop before the second,
// it says 1 of 3.
void emit_threads_progress(const ExtractHost& host, const ExtractThreadsArgs& args,
                           std::string_view state, uint64_t chapter_index, uint64_t total_chapters,
                           std::optional<std::string> current_chapter, uint64_t suggestions_added,
                           std::optional<std::string> error) {
  if (!host.emit) return;
  ThreadsExtractProgress p{args.project_path,       std::string(state), chapter_index,
                           total_chapters,          std::move(current_chapter),
                           suggestions_added,       args.provider,      args.model,
                           std::move(error)};
  host.emit(kThreadsProgressEvent, json::encode(p));
}

// Each chapter goes through read, model call, filter and store before the next one starts, and
// nothing here undoes what earlier chapters stored when the run stops or fails. A failure before
// the loop returns without any event.
AppResult<ThreadsExtractResult> extract_threads(const ExtractHost& host, std::atomic<bool>& cancel,
                                                const ExtractThreadsArgs& args, const project::BookAt& opened) {
  if (auto checked = check_run_provider(args.provider); !checked) return fail(checked.error());
  auto api_key = run_api_key(host, args.provider);
  if (!api_key) return fail(api_key.error());
  const std::string& key = *api_key;
  if (auto ok = project::require_project_at(opened); !ok) return fail(ok.error());

  auto chapters = list_nonempty_chapters(opened);
  if (!chapters) return fail(chapters.error());
  const uint64_t total = chapters->size();
  auto used = collect_used_thread_names(opened);
  if (!used) return fail(used.error());
  auto ctx = threads_outline(opened, total);
  if (!ctx) return fail(ctx.error());

  ModelRoute route{args.provider, args.model, key, &host.local, host.limits, host.hosts, &cancel};
  ThreadsExtractResult result{args.project_path, args.provider, args.model, total, {}};
  uint64_t added = 0;
  // Clears a cancel left over from an earlier run; the loop would otherwise stop at its first
  // chapter.
  cancel.store(false);
  emit_threads_progress(host, args, "starting", 0, total, std::nullopt, 0, std::nullopt);
  for (std::size_t i = 0; i < chapters->size(); ++i) {
    const ChapterRef& ref = (*chapters)[i];
    if (cancel.load()) {
      emit_threads_progress(host, args, "cancelled", i, total, std::nullopt, added, std::nullopt);
      break;
    }
    auto chapter = read_chapter_text(opened, ref);
    // A chapter that cannot be read is passed over without an entry in per_chapter, though it
    // stays in the total.
    if (!chapter) continue;
    emit_threads_progress(host, args, "extracting", i + 1, total, ref.title, added, std::nullopt);
    auto items = extract_threads_for_chapter(route, *chapter, i, *ctx, *used, "");
    if (!items && cancel.load()) {
      // The request was ended by the cancel: the chapter counts as not processed.
      emit_threads_progress(host, args, "cancelled", i, total, std::nullopt, added, std::nullopt);
      break;
    }
    if (!items) {
      // Only a reply that cannot be parsed lets the run go on; any other model error ends it.
      if (!extract::is_threads_parse_failure(items.error())) {
        emit_threads_progress(host, args, "error", i + 1, total, ref.title, added, items.error().display());
        return fail(items.error());
      }
      // The chapter keeps the suggestions it had; it is listed with none.
      emit_threads_progress(host, args, "skipped", i + 1, total, ref.title, added,
                            "Skipped " + ref.title + " because the model returned incomplete JSON.");
      result.per_chapter.push_back({ref.file, ref.title, {}});
      continue;
    }
    auto names = chapter_thread_names(opened, ref.file);
    if (!names) return fail(names.error());
    auto suggestions = filter_thread_suggestions(*items, *names);
    if (auto stored = store_thread_suggestions(opened, ref.file, suggestions); !stored)
      return fail(stored.error());
    // Counts what the filter left, once it is stored, and must come before the next line moves the
    // vector away.
    added += suggestions.size();
    result.per_chapter.push_back({ref.file, ref.title, std::move(suggestions)});
  }
  emit_threads_progress(host, args, "saved", total, total, std::nullopt, added, std::nullopt);
  return result;
}

// Guesses tokens from characters: four per token for the low figure, three for the high one,
// rounded up, so ten characters give 3 and 4. Output is taken as a quarter of the limit up to the
// full limit: 1000 adds 250 and 1000.
void tally_call(models::TokenTally& tally, std::string_view system, std::string_view user,
                uint64_t max_output_tokens) {
  tally.call_count += 1;
  uint64_t c = unicode::char_count(system) + unicode::char_count(user);
  // With no characters, c - 1 would wrap around to a huge unsigned number.
  if (c > 0) {
    tally.input_tokens_low += (c - 1) / 4 + 1;
    tally.input_tokens_high += (c - 1) / 3 + 1;
  }
  tally.output_tokens_low += max_output_tokens / 4;
  tally.output_tokens_high += max_output_tokens;
}

// Builds prompts as a run would, without sending them. The texts are loaded first because the
// outline takes the number of readable chapters; unreadable ones cost nothing, as the run makes no
// call for them.
AppResult<void> estimate_thread_calls(const project::BookAt& project, bool local, models::TokenTally& tally) {
  auto chapters = list_nonempty_chapters(project);
  if (!chapters) return fail(chapters.error());
  std::vector<extract::ChapterText> kept;
  for (const auto& ref : *chapters)
    if (auto text = read_chapter_text(project, ref)) kept.push_back(std::move(*text));
  auto used = collect_used_thread_names(project);
  if (!used) return fail(used.error());
  auto ctx = threads_outline(project, kept.size());
  if (!ctx) return fail(ctx.error());
  // All providers but the local one share the budget looked up under "cloud".
  std::size_t budget = extract::prompt_budget(local ? kLocalProvider : std::string_view("cloud"));
  for (std::size_t j = 0; j < kept.size(); ++j) {
    std::string prompt = extract::build_threads_prompt(kept[j], j, *ctx, *used, "", budget);
    tally_call(tally, extract::kThreadsSystemPrompt, prompt, extract::kThreadsMaxTokens);
  }
  return {};
}

// Needs no API key, since no model is called.
AppResult<json::Value> estimate_threads_extract_cost(const ExtractThreadsArgs& args, const project::BookAt& at) {
  if (auto checked = check_run_provider(args.provider); !checked) return fail(checked.error());
  if (auto ok = project::require_project_at(at); !ok) return fail(ok.error());
  models::TokenTally tally;
  if (auto ok = estimate_thread_calls(at, args.provider == kLocalProvider, tally); !ok)
    return fail(ok.error());
  auto estimate = models::model_price(args.provider, args.model, "Thread extraction", tally);
  auto value = json::parse(models::serialize_cost_estimate(estimate));
  if (!value) return fail(AppError::json(value.error()));
  return std::move(*value);
}

}  // namespace tamsel::extract_runs
