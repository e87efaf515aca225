// Thread definitions, thread names in chapters, and the review of thread suggestions.
#include "threads/threads.h"

#include <algorithm>
#include <mutex>

#include "core/unicode.h"
#include "project/structure_walk.h"

namespace tamsel::threads {

using project::ChapterNode;
using project::Project;
using project::StructureNode;
using project::ThreadDef;
using project::ThreadSuggestion;

namespace {

// Leading and trailing Unicode White_Space removed.
std::string trim(std::string_view s) { return std::string(unicode::trim(s)); }

bool is_blank(std::string_view s) { return trim(s).empty(); }

AppError empty_name() { return AppError::invalid_argument("thread name cannot be empty"); }

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

json::Value affected(uint64_t n) { return json::encode(AffectedChapters{n}); }

// Runs `change` on the project read from `path` under PROJECT_LOCK and writes the
// result back when `change` says so. A failed write leaves the file as it was.
template <class Change>
AppResult<json::Value> with_project(const project::BookAt& path, Change change) {
  // The closure can only tell modify_project_at whether to write, so the command's reply leaves
  // through this captured variable. It is returned only once the update has succeeded.
  json::Value reply;
  auto written = project::modify_project_at(path, [&](Project& project) -> AppResult<bool> {
    AppResult<std::pair<bool, json::Value>> outcome = change(project);
    if (!outcome) return fail(outcome.error());
    reply = std::move(outcome->second);
    return outcome->first;
  });
  if (!written) return fail(written.error());
  return reply;
}

using ChapterStep = AppResult<bool> (*)(std::vector<StructureNode>&, const std::string&,
                                        const std::set<std::string>&, DescriptionMap&);

// Gives dismissal the same signature as applying, so review_one and review_bulk can take either as
// their step. The description map goes unused because dismissing accepts no names.
AppResult<bool> dismiss_step(std::vector<StructureNode>& structure, const std::string& file,
                             const std::set<std::string>& chosen, DescriptionMap&) {
  return dismiss_suggestions_in_chapter(structure, file, chosen);
}

// Reviews one chapter and replies null. The step's own flag decides whether the project is
// written, so names that match no suggestion leave the file alone. New definitions are not lost
// that way: a description is collected only when a suggestion is accepted, which also sets the
// flag.
AppResult<json::Value> review_one(const ApplyThreadSuggestionsArgs& args, const project::BookAt& at,
                                  ChapterStep step, bool apply) {
  return with_project(at,
                      [&](Project& p) -> AppResult<std::pair<bool, json::Value>> {
                        auto chosen = collect_name_set(args.names);
                        DescriptionMap descriptions;
                        auto changed = step(p.structure, args.file, chosen, descriptions);
                        if (!changed) return fail(changed.error());
                        if (apply) add_missing_thread_defs(p, descriptions);
                        return std::pair{*changed, json::Value()};
                      });
}

// Runs the step over several chapters in one project update and replies with how many changed.
// They share one description map, so the first file in the list that brings a description for a
// name decides it. A file with no chapter fails the whole call, even after earlier ones went
// through.
AppResult<json::Value> review_bulk(const BulkThreadSuggestionsArgs& args, const project::BookAt& at,
                                   ChapterStep step, bool apply) {
  return with_project(at,
                      [&](Project& p) -> AppResult<std::pair<bool, json::Value>> {
                        auto chosen = collect_name_set(args.names);
                        DescriptionMap descriptions;
                        std::set<std::string> handled;
                        uint64_t count = 0;
                        for (const auto& entry : args.files) {
                          auto file = trim(entry);
                          // {"a.md", " a.md ", ""} runs the step once: the second entry trims to a
                          // path already in `handled` and the third is blank.
                          if (file.empty() || !handled.insert(file).second) continue;
                          auto changed = step(p.structure, file, chosen, descriptions);
                          if (!changed) return fail(changed.error());
                          if (*changed) ++count;
                        }
                        if (apply) add_missing_thread_defs(p, descriptions);
                        return std::pair{count > 0, affected(count)};
                      });
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Definitions and names.

AppResult<json::Value> upsert_thread_def(const UpsertThreadDefArgs& args, const project::BookAt& at) {
  const std::string name = trim(args.def.name);
  if (name.empty()) return fail(empty_name());
  return with_project(at, [&](Project& p) -> AppResult<std::pair<bool, json::Value>> {
    // Repeated ids collapse onto the first, in order: {a, b, a} is stored as {a, b}.
    std::vector<std::string> ids;
    for (const auto& id : args.def.linked_codex_ids)
      if (!contains(ids, id)) ids.push_back(id);
    auto it = std::find_if(p.threads.begin(), p.threads.end(),
                           [&](const ThreadDef& d) { return d.name == name; });
    // An existing definition keeps its place in the list; its old description and links are
    // overwritten, not merged.
    if (it != p.threads.end()) {
      it->description = args.def.description;
      it->linked_codex_ids = std::move(ids);
    } else {
      p.threads.push_back(ThreadDef{name, args.def.description, std::move(ids)});
    }
    return std::pair{true, json::Value()};
  });
}

// Drops the definition alone: chapters that carry the name or have it suggested keep it, unlike
// with delete_thread. A name without a definition is not an error, and the closure still asks for
// the write.
AppResult<json::Value> delete_thread_def(const DeleteThreadDefArgs& args, const project::BookAt& at) {
  return with_project(at, [&](Project& p) -> AppResult<std::pair<bool, json::Value>> {
    const std::string name = trim(args.name);
    std::erase_if(p.threads, [&](const ThreadDef& d) { return d.name == name; });
    return std::pair{true, json::Value()};
  });
}

// Removes the definition and the chapter references in one project update, so neither is saved
// without the other. The count covers chapters, so deleting a thread that none uses replies 0.
AppResult<json::Value> delete_thread(const DeleteThreadArgs& args, const project::BookAt& at) {
  const std::string name = trim(args.name);
  if (name.empty()) return fail(empty_name());
  return with_project(at, [&](Project& p) -> AppResult<std::pair<bool, json::Value>> {
    std::erase_if(p.threads, [&](const ThreadDef& d) { return d.name == name; });
    uint64_t count = 0;
    remove_thread_from_chapters(p.structure, name, count);
    return std::pair{true, affected(count)};
  });
}

// Whether this renames or merges depends on which of the two names have a definition, not on the
// command called: merge_threads runs the same operation.
AppResult<json::Value> rename_thread(const RenameThreadArgs& args, const project::BookAt& at) {
  auto n = rename_or_merge_thread(at, args.old_name, args.new_name);
  if (!n) return fail(n.error());
  return affected(*n);
}

// The direction matters: when both are defined, the target's description survives and the source's
// is dropped.
AppResult<json::Value> merge_threads(const MergeThreadsArgs& args, const project::BookAt& at) {
  auto n = rename_or_merge_thread(at, args.source, args.target);
  if (!n) return fail(n.error());
  return affected(*n);
}

AppResult<uint64_t> rename_or_merge_thread(const project::BookAt& project_path,
                                           std::string_view old_name, std::string_view new_name) {
  const std::string from = trim(old_name);
  const std::string to = trim(new_name);
  if (to.empty() || from.empty()) return fail(empty_name());
  if (from == to) return uint64_t{0};
  // Lives outside the closure because with_project hands back only the JSON reply, which is null
  // here; the chapter walk adds to it by reference.
  uint64_t count = 0;
  auto r = with_project(project_path, [&](Project& p) -> AppResult<std::pair<bool, json::Value>> {
    auto named = [&](const std::string& n) {
      return std::find_if(p.threads.begin(), p.threads.end(),
                          [&](const ThreadDef& d) { return d.name == n; });
    };
    auto source = named(from);
    // Chapters can carry a name that has no definition, so a missing source skips this block while
    // the chapters below are still renamed.
    if (source != p.threads.end()) {
      auto target = named(to);
      if (target == p.threads.end()) {
        source->name = to;
      } else {
        ThreadDef removed = std::move(*source);
        p.threads.erase(source);
        // Erasing invalidates iterators from the erased element on, so `target` cannot be reused.
        // This search does find an entry, because the target was there and has a different name
        // from the one erased.
        auto kept = named(to);
        // Links are joined without repeats: target {1, 2} and source {2, 3} give {1, 2, 3}.
        for (const auto& id : removed.linked_codex_ids)
          if (!contains(kept->linked_codex_ids, id)) kept->linked_codex_ids.push_back(id);
      }
    }
    rename_thread_in_chapters(p.structure, to, from, count);
    return std::pair{true, json::Value()};
  });
  if (!r) return fail(r.error());
  return count;
}

void rename_thread_in_chapters(std::vector<StructureNode>& nodes, const std::string& new_name,
                               const std::string& old_name, uint64_t& counter) {
  auto visit = [&](ChapterNode& c) {
    // Taken before the list is rebuilt, this decides between replacing the old name and dropping
    // it. Renaming Heist to Raid turns {Heist, Sea} into {Raid, Sea}, but {Heist, Raid} into
    // {Raid}, so a merge adds no second entry.
    const bool had_new = contains(c.threads, new_name);
    bool touched = false;
    std::vector<std::string> threads;
    threads.reserve(c.threads.size());
    for (auto& t : c.threads) {
      if (t == old_name) {
        touched = true;
        if (!had_new) threads.push_back(new_name);
      } else {
        threads.push_back(std::move(t));
      }
    }
    c.threads = std::move(threads);
    // Checked on the rebuilt list, which may have just gained the new name. A suggestion for a
    // thread the chapter now carries has nothing left to offer and is dropped; otherwise it is
    // renamed and stays open for review.
    const bool carries_new = contains(c.threads, new_name);
    std::vector<ThreadSuggestion> kept;
    kept.reserve(c.thread_suggestions.size());
    for (auto& s : c.thread_suggestions) {
      if (s.name == old_name) {
        touched = true;
        if (carries_new) continue;
        s.name = new_name;
      }
      kept.push_back(std::move(s));
    }
    c.thread_suggestions = std::move(kept);
    if (touched) ++counter;
  };
  project::for_each_chapter(nodes, visit);
}

void remove_thread_from_chapters(std::vector<StructureNode>& nodes, const std::string& name,
                                 uint64_t& counter) {
  auto visit = [&](ChapterNode& c) {
    auto threads = std::erase(c.threads, name);
    auto suggestions =
        std::erase_if(c.thread_suggestions, [&](const ThreadSuggestion& s) { return s.name == name; });
    // Both erase calls return how many entries they removed. Testing the sum counts a chapter once
    // even when the name was both a thread and a suggestion there.
    if (threads + suggestions > 0) ++counter;
  };
  project::for_each_chapter(nodes, visit);
}

// ---------------------------------------------------------------------------------------
// Suggestion review.

std::set<std::string> collect_name_set(const std::vector<std::string>& names) {
  std::set<std::string> out;
  for (const auto& n : names) {
    auto t = trim(n);
    // Leaving blanks out means a suggestion with a blank name can never be chosen.
    if (!t.empty()) out.insert(std::move(t));
  }
  return out;
}

bool apply_suggestion_to_chapter(ChapterNode& chapter, const ThreadSuggestion& suggestion,
                                 const std::set<std::string>& chosen,
                                 DescriptionMap& descriptions) {
  // The name is taken as it was chosen, trimmed: " Heist" and "Heist" are one thread, and
  // every chapter that accepts it carries the same name.
  const std::string name = trim(suggestion.name);
  if (!chosen.contains(name)) return true;
  // The chapter may carry the thread already; the suggestion is still used up, without a second
  // entry.
  if (!contains(chapter.threads, name)) chapter.threads.push_back(name);
  // A blank description is not recorded, so a later chapter can still supply one. A name that
  // never gets a description also gets no definition from add_missing_thread_defs.
  if (!is_blank(suggestion.description) &&
      std::none_of(descriptions.begin(), descriptions.end(), [&](const auto& e) { return e.first == name; }))
    descriptions.emplace_back(name, suggestion.description);
  return false;
}

AppResult<bool> apply_suggestions_in_chapter(std::vector<StructureNode>& structure,
                                             const std::string& file,
                                             const std::set<std::string>& chosen,
                                             DescriptionMap& descriptions) {
  ChapterNode* chapter = project::find_chapter(structure, file);
  if (!chapter) return fail(AppError::chapter_not_found(file));
  bool changed = false;
  std::vector<ThreadSuggestion> kept;
  // Accepting a suggestion appends to the chapter's `threads`, not to the list being walked, so
  // the loop's iterators stay valid. Suggestions that stay keep their order.
  for (auto& s : chapter->thread_suggestions) {
    if (apply_suggestion_to_chapter(*chapter, s, chosen, descriptions))
      kept.push_back(std::move(s));
    else
      changed = true;
  }
  chapter->thread_suggestions = std::move(kept);
  return changed;
}

AppResult<bool> dismiss_suggestions_in_chapter(std::vector<StructureNode>& structure,
                                               const std::string& file,
                                               const std::set<std::string>& chosen) {
  ChapterNode* chapter = project::find_chapter(structure, file);
  if (!chapter) return fail(AppError::chapter_not_found(file));
  // Names are compared trimmed, as when applying, so the same request picks the same suggestions
  // either way. The chapter's `threads` are not touched.
  auto removed = std::erase_if(chapter->thread_suggestions, [&](const ThreadSuggestion& s) {
    return chosen.contains(trim(s.name));
  });
  return removed > 0;
}

void add_missing_thread_defs(Project& project, const DescriptionMap& descriptions) {
  for (const auto& [name, description] : descriptions) {
    // A definition that exists keeps its own description, even if the accepted suggestion brought
    // another. New ones start without codex links.
    bool known = std::any_of(project.threads.begin(), project.threads.end(),
                             [&](const ThreadDef& d) { return d.name == name; });
    if (!known) project.threads.push_back(ThreadDef{name, description, {}});
  }
}

AppResult<json::Value> apply_thread_suggestions(const ApplyThreadSuggestionsArgs& args, const project::BookAt& at) {
  return review_one(args, at, &apply_suggestions_in_chapter, true);
}

AppResult<json::Value> dismiss_thread_suggestions(const ApplyThreadSuggestionsArgs& args, const project::BookAt& at) {
  return review_one(args, at, &dismiss_step, false);
}

AppResult<json::Value> apply_thread_suggestions_bulk(const BulkThreadSuggestionsArgs& args, const project::BookAt& at) {
  return review_bulk(args, at, &apply_suggestions_in_chapter, true);
}

AppResult<json::Value> dismiss_thread_suggestions_bulk(const BulkThreadSuggestionsArgs& args, const project::BookAt& at) {
  return review_bulk(args, at, &dismiss_step, false);
}


}  // namespace tamsel::threads
