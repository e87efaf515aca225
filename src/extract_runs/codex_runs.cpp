// The codex call of one chapter, the codex candidate extraction over a book and the
// unified run (digest, codex, threads chapter by chapter).
#include <algorithm>
#include <map>
#include <utility>

#include "core/time_text.h"
#include "extract_runs/codex_runs.h"

namespace tamsel::extract_runs {
namespace {

// Runs model-backed extraction over a book's chapters, either for codex candidates alone or as a
// unified pass of digest, codex and threads. Both entry points check provider, key and project
// first, clear the shared cancel flag, then walk the chapters one at a time, merging replies into
// in-memory tables and writing a draft snapshot after each codex step. An unparseable codex or
// threads reply costs that part of one chapter, while other request errors end the run. A cancel
// stops the walk but still goes on to settle the draft.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// Without an emit callback this returns before building anything. The caller picks the meaning of
// `chapter_index`: the one-based chapter being worked on, or the number of chapters already passed
// when the run is cancelled.
void emit_codex_progress(const ExtractHost& host, const ExtractCodexArgs& args, std::string_view draft_id,
                         std::string_view state, uint64_t chapter_index, uint64_t total,
                         std::optional<std::string> current, uint64_t found, std::optional<std::string> error) {
  if (!host.emit) return;
  // The record is filled by position, so this list must follow the field order of
  // CodexExtractProgress. Swapping two neighbouring string fields there would still compile and
  // mix up their values.
  CodexExtractProgress p{args.project_path, std::string(draft_id), std::string(state), chapter_index,
                         total,             std::move(current),   found,              args.provider,
                         args.model,        std::move(error)};
  host.emit(kCodexProgressEvent, json::encode(p));
}

}  // namespace

// Replies collect in a local value that is handed over only after the last prompt succeeded, so a
// caller merges the whole chapter or none of it. With no prompts the result is an empty
// extraction, not an error.
AppResult<extract::AiExtraction> extract_codex_for_chapter(const ModelRoute& route,
                                                           const extract::ChapterText& chapter,
                                                           const std::set<std::string>& existing,
                                                           const std::vector<extract::KnownEntity>& known) {
  // The local provider affects both how the prompts are built and how each call is shaped, so the
  // same flag has to reach both.
  const bool local = route.provider == kLocalProvider;
  extract::AiExtraction all;
  for (auto& prompt : extract::build_codex_prompt(chapter, existing, local, known)) {
    auto call = extract::codex_model_call(std::move(prompt), local);
    auto reply = request_with_restart(extract::kCodexLabel, route, call);
    if (!reply) return fail(reply.error());
    auto parsed = extract::parse_codex_reply(*reply);
    // The parse error goes back untouched because the callers test it with is_codex_parse_failure
    // to choose between skipping the chapter and ending the run.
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
  // Read once, before the first chapter; every merge of this run compares against this one set of
  // names.
  const auto existing = existing_codex_names(opened);
  CandidateTable table;
  ModelRoute route{args.provider, args.model, *key, &host.local, host.limits, host.hosts, &cancel};
  // Captures by reference, so each call snapshots the table as it stands then, under the same id
  // and creation time. The enrichment table is null because this run gathers none.
  auto draft_now = [&] {
    return build_codex_draft(table, nullptr, args.project_path, args.provider, args.model, draft_id, created, total);
  };

  // Clears a cancel left over from an earlier run. It comes after the setup checks, so a failed
  // setup leaves the flag untouched.
  cancel.store(false);
  emit_codex_progress(host, args, draft_id, "starting", 0, total, std::nullopt, 0, std::nullopt);
  for (std::size_t i = 0; i < chapters->size(); ++i) {
    const ChapterRef& ref = (*chapters)[i];
    if (cancel.load()) {
      // `i` is zero-based, so here it equals the number of chapters already passed: a cancel
      // noticed before the third chapter reports 2.
      emit_codex_progress(host, args, draft_id, "cancelled", i, total, std::nullopt, table.size(), std::nullopt);
      break;
    }
    auto chapter = read_chapter_text(opened, ref);
    // An unreadable chapter is passed over without an event, yet it still counts in `total`, so
    // the reported index can jump by more than one.
    if (!chapter) continue;
    emit_codex_progress(host, args, draft_id, "extracting", i + 1, total, ref.title, table.size(), std::nullopt);
    auto reply = extract_codex_for_chapter(route, *chapter, existing, {});
    // The cancel must be tested before the error is classified; otherwise a request ended by the
    // user would be reported as an error and fail the run instead of leaving the loop.
    if (!reply && cancel.load()) {
      // The request was ended by the cancel: the chapter counts as not processed.
      emit_codex_progress(host, args, draft_id, "cancelled", i, total, std::nullopt, table.size(), std::nullopt);
      break;
    }
    if (!reply) {
      // Only an unparseable reply is tolerated. Any other failure returns at once, without the
      // final write below, so the draft on disk stays as the last successful chapter write left
      // it.
      if (!extract::is_codex_parse_failure(reply.error())) {
        emit_codex_progress(host, args, draft_id, "error", i + 1, total, ref.title, table.size(),
                            reply.error().display());
        return fail(reply.error());
      }
      // The notice travels in the event's error field although the run continues; the state
      // "skipped" is what tells it apart from a fatal "error".
      emit_codex_progress(host, args, draft_id, "skipped", i + 1, total, ref.title, table.size(),
                          "Skipped " + ref.title + " because the model returned incomplete JSON.");
      continue;
    }
    merge_codex_candidates(table, *chapter, std::move(reply->items), existing);
    // A failed write here is retried by the next one, with the newer draft.
    (void)write_codex_draft(opened, draft_now());
  }
  // Reached after a cancel as well, so a cancelled run sends "cancelled" and then "saved", and
  // returns what it gathered. Unlike the writes inside the loop, a failure of this one fails the
  // run.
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
  // Copying the base carries over the values fixed for the run, such as the path, the model and
  // the totals; the assignments below replace the parts that change.
  UnifiedExtractProgress p = base;
  p.state = state;
  p.stage = stage ? std::optional<std::string>(std::string(*stage)) : std::nullopt;
  p.completed_steps = completed_steps;
  p.chapter_index = chapter_index;
  // Here `current_chapter` holds the file and the title has its own field, whereas the codex-only
  // run puts the title in its `current_chapter`.
  p.current_chapter = chapter ? std::optional<std::string>(chapter->file) : std::nullopt;
  p.current_chapter_title = chapter ? std::optional<std::string>(chapter->title) : std::nullopt;
  p.codex_candidates_found = codex_candidates_found;
  p.thread_suggestions_found = thread_suggestions_found;
  p.error = std::move(error);
  host.emit(kUnifiedProgressEvent, json::encode(p));
}

namespace {

// What the unified run reads of the book before its first event.
struct UnifiedInputs {
  std::vector<ChapterRef> book;      // every chapter with text, in structure order
  std::vector<ChapterRef> selected;  // the ones this run extracts
  bool codex_on = false;
  bool threads_on = false;
  std::map<std::string, std::size_t> positions;  // each chapter's place in the book
  std::set<std::string> existing;                // the codex names already taken
  std::set<std::string> used;                    // the thread names already used
  std::vector<project::StructureNode> structure;
  std::string codex_block;
  DigestTable digests;
};

// Gathers everything up front so that a failing read stops the run before its first event. The
// codex names, used thread names and structure are therefore as they were at the start.
AppResult<UnifiedInputs> read_unified_inputs(const ExtractUnifiedArgs& args, const project::BookAt& opened) {
  UnifiedInputs in;
  auto book = list_nonempty_chapters(opened);
  if (!book) return fail(book.error());
  in.book = std::move(*book);
  in.selected = args.chapter_file ? keep_requested_chapter(in.book, *args.chapter_file) : in.book;
  // An absent axis compares unequal to both words, so both passes run. "codex" turns threads off,
  // "threads" turns codex off, and any other text leaves both on.
  in.codex_on = args.axis != "threads";
  in.threads_on = args.axis != "codex";

  // Indexed over the whole book, not the selection, so a chapter extracted alone keeps its real
  // place.
  for (std::size_t i = 0; i < in.book.size(); ++i) in.positions[in.book[i].file] = i;
  in.existing = existing_codex_names(opened);
  auto used = collect_used_thread_names(opened);
  if (!used) return fail(used.error());
  in.used = std::move(*used);
  auto project = project::read_project_at(opened);
  if (!project) return fail(project.error());
  in.structure = std::move(project->structure);
  in.codex_block = codex_names_block(opened);
  // Stored digests are loaded for unselected chapters too, since the thread outline covers the
  // whole book. A chapter without one is simply absent from the table.
  for (const auto& ref : in.book)
    if (auto d = load_chapter_digest(opened, ref.file)) in.digests[ref.file] = std::move(*d);
  return in;
}

// How a chapter's step ends: the run goes on, or the cancel ended it at this chapter.
enum class StepEnd { Next, Cancelled };

// One unified run: digest, codex candidates and thread suggestions, chapter by chapter,
// with its progress events and the codex draft it leaves.
class UnifiedRun {
 public:
  UnifiedRun(const ExtractHost& host, std::atomic<bool>& cancel, const ExtractUnifiedArgs& args,
             const project::BookAt& opened, const std::string& key, UnifiedInputs in)
      : host_(host), cancel_(cancel), args_(args), opened_(opened), in_(std::move(in)),
        route_{args.provider, args.model, key, &host.local, host.limits, host.hosts, &cancel} {
    // Reads the member `in_`, because the parameter `in` has already been moved from.
    const uint64_t total_chapters = in_.selected.size();
    base_.project_path = args.project_path;
    base_.model = args.model;
    // The digest step always counts, plus one for each pass that is on: 3 chapters with both
    // passes give 3 * (1 + 1 + 1) = 9 steps, and with the axis "codex" 3 * 2 = 6.
    base_.total_steps = total_chapters * (1 + (in_.codex_on ? 1 : 0) + (in_.threads_on ? 1 : 0));
    base_.total_chapters = total_chapters;
  }

  AppResult<UnifiedExtractResult> run() {
    cancel_.store(false);
    emit("starting", std::nullopt, 0, nullptr);
    for (std::size_t i = 0; i < in_.selected.size(); ++i) {
      if (cancel_.load()) {
        emit("cancelled", std::nullopt, i, nullptr);
        break;
      }
      auto chapter = read_chapter_text(opened_, in_.selected[i]);
      // The steps of an unreadable chapter are not added to `completed_`, so "done" can report
      // fewer steps than the total, such as 6 of 9 when one of three chapters is unreadable.
      if (!chapter) continue;
      auto step = run_chapter(i, *chapter);
      if (!step) return fail(step.error());
      // Leaves the loop rather than the method, so a cancelled run still settles its draft and
      // ends with "done".
      if (*step == StepEnd::Cancelled) break;
    }
    if (auto d = settle_draft(); !d) return fail(d.error());
    // Bypasses emit() because the count must come from the settled draft: with the codex pass off,
    // `candidates_` is empty while the stored draft may hold candidates. The counts are read
    // before the result is moved out.
    emit_unified_progress(host_, base_, "done", std::nullopt, completed_, base_.total_chapters, nullptr,
                          result_.codex_draft.candidates.size(), result_.thread_chapters_updated.size(),
                          std::nullopt);
    return std::move(result_);
  }

 private:
  void emit(std::string_view state, std::optional<std::string_view> stage, uint64_t index,
            const extract::ChapterText* chapter, std::optional<std::string> error = std::nullopt) {
    // The thread figure is the number of chapters that received suggestions, not the number of
    // suggestions.
    emit_unified_progress(host_, base_, state, stage, completed_, index, chapter, candidates_.size(),
                          result_.thread_chapters_updated.size(), std::move(error));
  }

  CodexExtractDraft draft_now() const {
    // The chapter count is that of the whole book, even when a single chapter was selected.
    return build_codex_draft(candidates_, &enrichments_, args_.project_path, args_.provider, args_.model, draft_id_,
                             created_, in_.book.size());
  }

  // A request ended by the cancel ends the run as a cancel at this chapter.
  bool cancelled_at(std::size_t i) {
    // Asked only after a request failed. A reply that arrives despite the cancel is still used.
    if (!cancel_.load()) return false;
    emit("cancelled", std::nullopt, i, nullptr);
    return true;
  }

  // The steps of chapter `i`; the sections whose replies did not parse are noted.
  AppResult<StepEnd> run_chapter(std::size_t i, const extract::ChapterText& chapter) {
    std::vector<std::string> sections;
    emit("extracting", "digest", i + 1, &chapter);
    // The digest comes first because both later steps take it as input: it selects the known
    // entities and feeds the threads prompt.
    auto digest = digest_chapter(opened_, chapter, route_);
    if (!digest && cancelled_at(i)) return StepEnd::Cancelled;
    // Unlike the other two steps, a digest failure of whatever kind, parse failures included, ends
    // the run.
    if (!digest) {
      emit("error", "digest", i + 1, &chapter, digest.error().display());
      return fail(digest.error());
    }
    // Replaces the digest loaded at the start, so the outlines built for this chapter and the
    // following ones use the fresh one.
    in_.digests[chapter.file] = *digest;
    ++completed_;
    if (in_.codex_on) {
      auto step = codex_step(i, chapter, *digest, sections);
      // The failure test must stay first, since a failed result has no value to compare.
      if (!step || *step == StepEnd::Cancelled) return step;
    }
    if (in_.threads_on) {
      auto step = threads_step(i, chapter, *digest, sections);
      if (!step || *step == StepEnd::Cancelled) return step;
    }
    // Reached only when the chapter ran to its end, so a cancelled or failed chapter is not listed
    // as degraded.
    if (!sections.empty()) result_.degraded_chapters.push_back({chapter.file, chapter.title, std::move(sections)});
    return StepEnd::Next;
  }

  AppResult<StepEnd> codex_step(std::size_t i, const extract::ChapterText& chapter,
                                const extract::ChapterDigest& digest, std::vector<std::string>& sections) {
    emit("extracting", "codex", i + 1, &chapter);
    auto known = select_known_entities(opened_, digest);
    // The same `known` list goes into the prompt and into merge_enrichments, which matches the
    // reply's enrichments to those entities.
    auto reply = extract_codex_for_chapter(route_, chapter, in_.existing, known);
    if (!reply && cancelled_at(i)) return StepEnd::Cancelled;
    if (reply) {
      merge_codex_candidates(candidates_, chapter, std::move(reply->items), in_.existing);
      merge_enrichments(enrichments_, std::move(reply->enrichments), known, chapter);
    } else if (extract::is_codex_parse_failure(reply.error())) {
      // The step still counts as completed and the draft is still written; only this chapter's
      // codex part is lost and noted.
      sections.emplace_back("codex");
    } else {
      emit("error", "codex", i + 1, &chapter, reply.error().display());
      return fail(reply.error());
    }
    // A failed write here is retried by the next one, with the newer draft.
    (void)write_codex_draft(opened_, draft_now());
    ++completed_;
    return StepEnd::Next;
  }

  AppResult<StepEnd> threads_step(std::size_t i, const extract::ChapterText& chapter,
                                  const extract::ChapterDigest& digest, std::vector<std::string>& sections) {
    emit("extracting", "threads", i + 1, &chapter);
    std::vector<std::string> full, brief;
    uint64_t counter = 0;
    // Rebuilt for each chapter because the digests change as the run proceeds.
    build_outline_text(in_.structure, in_.digests, full, brief, counter);
    extract::ThreadPromptContext ctx{join_lines(full), join_lines(brief), in_.codex_block, in_.book.size()};
    auto pos = in_.positions.find(chapter.file);
    // The zero-based place in the book. If only the fourth chapter is selected, `i` is 0 but its
    // position is 3; the loop index serves only when the file is not found.
    std::size_t number = pos != in_.positions.end() ? pos->second : i;
    auto items = extract_threads_for_chapter(route_, chapter, number, ctx, in_.used,
                                             extract::pre_analysis_text(digest));
    if (!items && cancelled_at(i)) return StepEnd::Cancelled;
    // Stays empty after a parse failure, so the call below runs with no items.
    std::vector<extract::AiThreadItem> kept;
    if (items) {
      kept = std::move(*items);
    } else if (extract::is_threads_parse_failure(items.error())) {
      sections.emplace_back("threads");
    } else {
      emit("error", "threads", i + 1, &chapter, items.error().display());
      return fail(items.error());
    }
    // A failure here ends the run, whereas a failed draft write in codex_step is tolerated because
    // a later write covers it.
    if (auto stored = keep_thread_suggestions(chapter, kept); !stored) return fail(stored.error());
    ++completed_;
    return StepEnd::Next;
  }

  // The suggestions of the chapter's threads not yet named in it, stored with it.
  AppResult<void> keep_thread_suggestions(const extract::ChapterText& chapter,
                                          const std::vector<extract::AiThreadItem>& kept) {
    auto names = chapter_thread_names(opened_, chapter.file);
    if (!names) return fail(names.error());
    auto suggestions = filter_thread_suggestions(kept, *names);
    // With nothing new the chapter is neither written nor listed as updated.
    if (suggestions.empty()) return {};
    if (auto stored = store_thread_suggestions(opened_, chapter.file, suggestions); !stored)
      return fail(stored.error());
    auto& updated = result_.thread_chapters_updated;
    // Lists each file once, which also keeps the reported thread count from growing twice for one
    // chapter.
    if (std::find(updated.begin(), updated.end(), chapter.file) == updated.end()) updated.push_back(chapter.file);
    return {};
  }

  // The run's codex draft, written; without the codex pass, the latest one stored.
  AppResult<void> settle_draft() {
    // Runs after a cancel too, and even with no chapter processed, so the result carries a draft
    // in each case that succeeds.
    if (in_.codex_on) {
      result_.codex_draft = draft_now();
      if (auto w = write_codex_draft(opened_, result_.codex_draft); !w) return fail(w.error());
      return {};
    }
    auto stored = read_latest_codex_draft(opened_);
    if (!stored) return fail(stored.error());
    // Two layers: the outer result says whether the read worked, the inner optional whether a
    // draft exists.
    if (*stored) {
      result_.codex_draft = std::move(**stored);
    } else {
      // Nothing stored yet: an empty draft of this run, not written.
      CandidateTable none;
      EnrichmentTable no_enrichments;
      result_.codex_draft = build_codex_draft(none, &no_enrichments, args_.project_path, args_.provider, args_.model,
                                              draft_id_, created_, in_.book.size());
    }
    return {};
  }

  const ExtractHost& host_;
  // The route holds a pointer to this same flag, which lets a cancel reach a request in progress.
  std::atomic<bool>& cancel_;
  const ExtractUnifiedArgs& args_;
  const project::BookAt& opened_;
  UnifiedInputs in_;
  // Fixed at construction, so every snapshot of the run carries the same id and creation time.
  const std::string draft_id_ = new_codex_draft_id();
  const std::string created_ = timetext::now_local_text();
  ModelRoute route_;
  UnifiedExtractProgress base_;
  CandidateTable candidates_;
  EnrichmentTable enrichments_;
  UnifiedExtractResult result_;
  // Counts finished steps, not chapters, and is measured against `total_steps`.
  uint64_t completed_ = 0;
};

}  // namespace

AppResult<UnifiedExtractResult> run_unified_extraction(const ExtractHost& host, std::atomic<bool>& cancel,
                                                       const ExtractUnifiedArgs& args, const project::BookAt& opened) {
  // Setup: every failure here comes before any event and leaves the cancel flag alone.
  if (auto checked = check_run_provider(args.provider); !checked) return fail(checked.error());
  auto key = run_api_key(host, args.provider);
  if (!key) return fail(key.error());
  if (auto ok = project::require_project_at(opened); !ok) return fail(ok.error());
  auto in = read_unified_inputs(args, opened);
  if (!in) return fail(in.error());
  // The run object is a temporary, but it lives until run() returns, and the references it holds
  // point at this function's parameters, so they remain valid throughout.
  return UnifiedRun(host, cancel, args, opened, *key, std::move(*in)).run();
}

}  // namespace tamsel::extract_runs
