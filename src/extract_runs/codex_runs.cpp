// The codex call of one chapter, the codex candidate extraction over a book and the
// unified run (digest, codex, threads chapter by chapter).
#include <algorithm>
#include <map>
#include <utility>

#include "core/time_text.h"
#include "extract_runs/codex_runs.h"

namespace tamsel::extract_runs {
namespace {

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

void emit_codex_progress(const ExtractHost& host, const ExtractCodexArgs& args, std::string_view draft_id,
                         std::string_view state, uint64_t chapter_index, uint64_t total,
                         std::optional<std::string> current, uint64_t found, std::optional<std::string> error) {
  if (!host.emit) return;
  CodexExtractProgress p{args.project_path, std::string(draft_id), std::string(state), chapter_index,
                         total,             std::move(current),   found,              args.provider,
                         args.model,        std::move(error)};
  host.emit(kCodexProgressEvent, json::encode(p));
}

}  // namespace

AppResult<extract::AiExtraction> extract_codex_for_chapter(const ModelRoute& route,
                                                           const extract::ChapterText& chapter,
                                                           const std::set<std::string>& existing,
                                                           const std::vector<extract::KnownEntity>& known) {
  const bool local = route.provider == kLocalProvider;
  extract::AiExtraction all;
  for (auto& prompt : extract::build_codex_prompt(chapter, existing, local, known)) {
    auto call = extract::codex_model_call(std::move(prompt), local);
    auto reply = request_with_restart(extract::kCodexLabel, route, call);
    if (!reply) return fail(reply.error());
    auto parsed = extract::parse_codex_reply(*reply);
    if (!parsed) return fail(parsed.error());
    for (auto& item : parsed->items) all.items.push_back(std::move(item));
    for (auto& e : parsed->enrichments) all.enrichments.push_back(std::move(e));
  }
  return all;
}

// --- Codex candidate extraction ------------------------------------------------------------

AppResult<CodexExtractDraft> extract_codex_candidates(const ExtractHost& host, std::atomic<bool>& cancel,
                                                      const ExtractCodexArgs& args, const project::BookAt& opened) {
  if (auto checked = check_run_provider(args.provider); !checked) return fail(checked.error());
  auto key = run_api_key(host, args.provider);
  if (!key) return fail(key.error());
  if (auto ok = project::require_project_at(opened); !ok) return fail(ok.error());
  const std::string draft_id = new_codex_draft_id();
  const std::string created = timetext::now_local_text();
  auto chapters = list_nonempty_chapters(opened);
  if (!chapters) return fail(chapters.error());
  const uint64_t total = chapters->size();
  const auto existing = existing_codex_names(opened);
  CandidateTable table;
  ModelRoute route{args.provider, args.model, *key, &host.local, host.limits, host.hosts, &cancel};
  auto draft_now = [&] {
    return build_codex_draft(table, nullptr, args.project_path, args.provider, args.model, draft_id, created, total);
  };

  cancel.store(false);
  emit_codex_progress(host, args, draft_id, "starting", 0, total, std::nullopt, 0, std::nullopt);
  for (std::size_t i = 0; i < chapters->size(); ++i) {
    const ChapterRef& ref = (*chapters)[i];
    if (cancel.load()) {
      emit_codex_progress(host, args, draft_id, "cancelled", i, total, std::nullopt, table.size(), std::nullopt);
      break;
    }
    auto chapter = read_chapter_text(opened, ref);
    if (!chapter) continue;
    emit_codex_progress(host, args, draft_id, "extracting", i + 1, total, ref.title, table.size(), std::nullopt);
    auto reply = extract_codex_for_chapter(route, *chapter, existing, {});
    if (!reply && cancel.load()) {
      // The request was ended by the cancel: the chapter counts as not processed.
      emit_codex_progress(host, args, draft_id, "cancelled", i, total, std::nullopt, table.size(), std::nullopt);
      break;
    }
    if (!reply) {
      if (!extract::is_codex_parse_failure(reply.error())) {
        emit_codex_progress(host, args, draft_id, "error", i + 1, total, ref.title, table.size(),
                            reply.error().display());
        return fail(reply.error());
      }
      emit_codex_progress(host, args, draft_id, "skipped", i + 1, total, ref.title, table.size(),
                          "Skipped " + ref.title + " because the model returned incomplete JSON.");
      continue;
    }
    merge_codex_candidates(table, *chapter, std::move(reply->items), existing);
    // A failed write here is retried by the next one, with the newer draft.
    (void)write_codex_draft(opened, draft_now());
  }
  CodexExtractDraft draft = draft_now();
  if (auto w = write_codex_draft(opened, draft); !w) return fail(w.error());
  emit_codex_progress(host, args, draft_id, "saved", total, total, std::nullopt, draft.candidates.size(),
                      std::nullopt);
  return draft;
}

// --- Unified run ------------------------------------------------------------------------

std::vector<ChapterRef> keep_requested_chapter(const std::vector<ChapterRef>& chapters, std::string_view file) {
  std::vector<ChapterRef> out;
  for (const auto& c : chapters)
    if (c.file == file) out.push_back(c);
  return out;
}

void emit_unified_progress(const ExtractHost& host, const UnifiedExtractProgress& base, std::string_view state,
                           std::optional<std::string_view> stage, uint64_t completed_steps,
                           uint64_t chapter_index, const extract::ChapterText* chapter,
                           uint64_t codex_candidates_found, uint64_t thread_suggestions_found,
                           std::optional<std::string> error) {
  if (!host.emit) return;
  UnifiedExtractProgress p = base;
  p.state = state;
  p.stage = stage ? std::optional<std::string>(std::string(*stage)) : std::nullopt;
  p.completed_steps = completed_steps;
  p.chapter_index = chapter_index;
  p.current_chapter = chapter ? std::optional<std::string>(chapter->file) : std::nullopt;
  p.current_chapter_title = chapter ? std::optional<std::string>(chapter->title) : std::nullopt;
  p.codex_candidates_found = codex_candidates_found;
  p.thread_suggestions_found = thread_suggestions_found;
  p.error = std::move(error);
  host.emit(kUnifiedProgressEvent, json::encode(p));
}

AppResult<UnifiedExtractResult> run_unified_extraction(const ExtractHost& host, std::atomic<bool>& cancel,
                                                       const ExtractUnifiedArgs& args, const project::BookAt& opened) {
  // Setup: every failure here comes before any event and leaves the cancel flag alone.
  if (auto checked = check_run_provider(args.provider); !checked) return fail(checked.error());
  auto key = run_api_key(host, args.provider);
  if (!key) return fail(key.error());
  if (auto ok = project::require_project_at(opened); !ok) return fail(ok.error());
  auto book = list_nonempty_chapters(opened);
  if (!book) return fail(book.error());
  const std::vector<ChapterRef> selected = args.chapter_file ? keep_requested_chapter(*book, *args.chapter_file) : *book;
  const bool codex_on = args.axis != "threads";
  const bool threads_on = args.axis != "codex";

  std::map<std::string, std::size_t> positions;
  for (std::size_t i = 0; i < book->size(); ++i) positions[(*book)[i].file] = i;
  const auto existing = existing_codex_names(opened);
  auto used = collect_used_thread_names(opened);
  if (!used) return fail(used.error());
  auto project = project::read_project_at(opened);
  if (!project) return fail(project.error());
  const std::vector<project::StructureNode> structure = std::move(project->structure);
  const std::string codex_block = codex_names_block(opened);
  DigestTable digests;
  for (const auto& ref : *book)
    if (auto d = load_chapter_digest(opened, ref.file)) digests[ref.file] = std::move(*d);
  const std::string draft_id = new_codex_draft_id();
  const std::string created = timetext::now_local_text();

  CandidateTable candidates;
  EnrichmentTable enrichments;
  UnifiedExtractResult result;
  uint64_t completed = 0;
  const uint64_t total_chapters = selected.size();
  const uint64_t total_steps = total_chapters * (1 + (codex_on ? 1 : 0) + (threads_on ? 1 : 0));
  UnifiedExtractProgress base;
  base.project_path = args.project_path;
  base.model = args.model;
  base.total_steps = total_steps;
  base.total_chapters = total_chapters;
  ModelRoute route{args.provider, args.model, *key, &host.local, host.limits, host.hosts, &cancel};
  auto draft_now = [&] {
    return build_codex_draft(candidates, &enrichments, args.project_path, args.provider, args.model, draft_id,
                             created, book->size());
  };
  auto emit = [&](std::string_view state, std::optional<std::string_view> stage, uint64_t index,
                  const extract::ChapterText* chapter, std::optional<std::string> error = std::nullopt) {
    emit_unified_progress(host, base, state, stage, completed, index, chapter, candidates.size(),
                          result.thread_chapters_updated.size(), std::move(error));
  };

  cancel.store(false);
  emit("starting", std::nullopt, 0, nullptr);
  for (std::size_t i = 0; i < selected.size(); ++i) {
    if (cancel.load()) {
      emit("cancelled", std::nullopt, i, nullptr);
      break;
    }
    auto chapter = read_chapter_text(opened, selected[i]);
    if (!chapter) continue;
    std::vector<std::string> sections;

    emit("extracting", "digest", i + 1, &*chapter);
    // A request ended by the cancel ends the run as a cancel at this chapter.
    auto cancelled_here = [&] {
      if (!cancel.load()) return false;
      emit("cancelled", std::nullopt, i, nullptr);
      return true;
    };
    auto digest = digest_chapter(opened, *chapter, route);
    if (!digest && cancelled_here()) break;
    if (!digest) {
      emit("error", "digest", i + 1, &*chapter, digest.error().display());
      return fail(digest.error());
    }
    digests[chapter->file] = *digest;
    ++completed;

    if (codex_on) {
      emit("extracting", "codex", i + 1, &*chapter);
      auto known = select_known_entities(opened, *digest);
      auto reply = extract_codex_for_chapter(route, *chapter, existing, known);
      if (!reply && cancelled_here()) break;
      if (reply) {
        merge_codex_candidates(candidates, *chapter, std::move(reply->items), existing);
        merge_enrichments(enrichments, std::move(reply->enrichments), known, *chapter);
      } else if (extract::is_codex_parse_failure(reply.error())) {
        sections.emplace_back("codex");
      } else {
        emit("error", "codex", i + 1, &*chapter, reply.error().display());
        return fail(reply.error());
      }
      // A failed write here is retried by the next one, with the newer draft.
      (void)write_codex_draft(opened, draft_now());
      ++completed;
    }

    if (threads_on) {
      emit("extracting", "threads", i + 1, &*chapter);
      std::vector<std::string> full, brief;
      uint64_t counter = 0;
      build_outline_text(structure, digests, full, brief, counter);
      extract::ThreadPromptContext ctx{join_lines(full), join_lines(brief), codex_block, book->size()};
      auto pos = positions.find(chapter->file);
      std::size_t number = pos != positions.end() ? pos->second : i;
      auto items = extract_threads_for_chapter(route, *chapter, number, ctx, *used,
                                               extract::pre_analysis_text(*digest));
      if (!items && cancelled_here()) break;
      std::vector<extract::AiThreadItem> kept;
      if (items) {
        kept = std::move(*items);
      } else if (extract::is_threads_parse_failure(items.error())) {
        sections.emplace_back("threads");
      } else {
        emit("error", "threads", i + 1, &*chapter, items.error().display());
        return fail(items.error());
      }
      auto names = chapter_thread_names(opened, chapter->file);
      if (!names) return fail(names.error());
      auto suggestions = filter_thread_suggestions(kept, *names);
      if (!suggestions.empty()) {
        if (auto stored = store_thread_suggestions(opened, chapter->file, suggestions); !stored)
          return fail(stored.error());
        auto& updated = result.thread_chapters_updated;
        if (std::find(updated.begin(), updated.end(), chapter->file) == updated.end())
          updated.push_back(chapter->file);
      }
      ++completed;
    }

    if (!sections.empty()) result.degraded_chapters.push_back({chapter->file, chapter->title, std::move(sections)});
  }

  if (codex_on) {
    result.codex_draft = draft_now();
    if (auto w = write_codex_draft(opened, result.codex_draft); !w) return fail(w.error());
  } else {
    auto stored = read_latest_codex_draft(opened);
    if (!stored) return fail(stored.error());
    if (*stored) {
      result.codex_draft = std::move(**stored);
    } else {
      // Nothing stored yet: an empty draft of this run, not written.
      CandidateTable none;
      EnrichmentTable no_enrichments;
      result.codex_draft = build_codex_draft(none, &no_enrichments, args.project_path, args.provider, args.model,
                                             draft_id, created, book->size());
    }
  }
  emit_unified_progress(host, base, "done", std::nullopt, completed, total_chapters, nullptr,
                        result.codex_draft.candidates.size(), result.thread_chapters_updated.size(), std::nullopt);
  return result;
}

}  // namespace tamsel::extract_runs
