#include <sys/stat.h>
// The author's side of a draft: reading the newest one, clearing one, and applying the
// accepted candidates and enrichments to the story bible.
#include <algorithm>
#include <optional>
#include <set>
#include <system_error>

#include "core/fs.h"
#include "core/time_text.h"
#include "core/unicode.h"
#include "extract_runs/codex_runs.h"
#include "project/project.h"
#include "project/structure_walk.h"

namespace tamsel::extract_runs {
namespace {

namespace stdfs = std::filesystem;

// The body an accepted enrichment leaves: the old body, then an "## Update" section with
// the new facts (or the summary when there are none) and every quote.
std::string enriched_body(std::string_view body, const CodexEnrichment& e) {
  std::string out(unicode::trim_end(body));
  if (!out.empty()) out += "\n\n";
  out += "## Update";
  std::string_view summary = unicode::trim(e.summary);
  if (e.new_facts.empty() && !summary.empty()) {
    out += "\n- ";
    out += summary;
  }
  for (const auto& fact : e.new_facts) {
    out += "\n- ";
    out += fact;
  }
  for (const auto& ev : e.evidence) {
    out += "\n  - _\"";
    out += ev.quote;
    out += "\"_ \u2014 ";
    out += ev.chapter_title;
  }
  out += '\n';
  return out;
}

// The ids of the entry files of the codex folder, in byte order.
std::vector<std::string> entry_ids_in(const ::tamsel::fs::Folder& dir) {
  std::vector<std::string> ids;
  auto listed = dir.list();
  if (!listed) return ids;
  for (const auto& e : *listed) {
    const std::string& name = e.name;
    if (name.size() > 3 && name.ends_with(".md")) ids.push_back(name.substr(0, name.size() - 3));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The entry an earlier apply of the same candidate wrote: a file of the folder, not yet
// used by this apply, whose id has the same kind and name slug and whose text is exactly
// what `entry` and `body` render to with that file's id and times. An entry edited since
// is not the same any more, and a new one is made.
std::optional<codex::CodexEntry> earlier_entry(const ::tamsel::fs::Folder& dir, const std::vector<std::string>& ids,
                                               const std::set<std::string>& used, const codex::CodexEntry& entry,
                                               const std::string& body) {
  const std::string base = codex::new_codex_entry_id(entry.kind, entry.name);
  // The id is "{kind}-{slug}-{time}" and perhaps "-{n}": everything before the time.
  const std::string stem = base.substr(0, base.rfind('-') + 1);
  for (auto it = std::lower_bound(ids.begin(), ids.end(), stem); it != ids.end() && it->starts_with(stem); ++it) {
    if (used.contains(*it)) continue;
    auto text = dir.read_text(*it + ".md", ::tamsel::fs::caps::kCodexEntry);
    if (!text) continue;
    auto parsed = codex::parse_codex_entry(*text);
    if (!parsed) continue;
    codex::CodexEntry same = entry;
    same.id = *it;
    same.created = parsed->entry.created;
    same.updated = parsed->entry.updated;
    if (codex::render_codex_entry(same, body) == *text) return same;
  }
  return std::nullopt;
}

// The entries an apply made (or found made by an earlier run of it), and the chapters
// each is to be linked to.
struct CreatedEntries {
  std::vector<codex::CodexEntry> created;
  std::vector<std::pair<std::string, std::string>> links;  // chapter file, entry id
};

// Writes an entry file for each accepted candidate, in draft order.
AppResult<CreatedEntries> create_accepted_entries(
    const project::BookAt& root, const CodexExtractDraft& draft,
    const std::optional<std::vector<std::string>>& accepted_candidate_ids) {
  const auto& accepted_ids = accepted_candidate_ids.value_or(std::vector<std::string>{});
  const std::set<std::string> accepted(accepted_ids.begin(), accepted_ids.end());
  CreatedEntries out;
  std::vector<codex::CodexEntry>& created = out.created;
  std::vector<std::pair<std::string, std::string>>& links = out.links;
  bool any = false;
  for (const auto& c : draft.candidates) any = any || accepted.contains(c.id);
  std::vector<std::string> existing;
  std::optional<::tamsel::fs::Folder> codex_dir;
  if (any) {
    // The codex folder is made here, and a link in its place refuses the whole apply.
    auto dir = codex::open_codex_folder(root, ::tamsel::fs::Create::Yes);
    if (!dir) return fail(dir.error());
    codex_dir = std::move(*dir);
    existing = entry_ids_in(*codex_dir);
  }
  // Ids taken by this apply, so that two equal candidates still make two entries.
  std::set<std::string> used;
  for (const auto& c : draft.candidates) {
    if (!accepted.contains(c.id)) continue;
    std::string body = unicode::trim(c.body).empty() ? evidence_summary_lines(c.summary, c.evidence) : c.body;
    codex::CodexEntry entry;
    entry.kind = c.kind;
    entry.name = c.name;
    entry.aliases = c.aliases;
    entry.tags = c.tags;
    // An apply that was interrupted and is run again finds the entries it already wrote:
    // they are used as they are, not made a second time.
    if (auto earlier = earlier_entry(*codex_dir, existing, used, entry, body)) {
      used.insert(earlier->id);
      for (const auto& file : c.chapter_files) links.emplace_back(file, earlier->id);
      created.push_back(codex::flatten_entry(std::move(*earlier)));
      continue;
    }
    const std::string base = codex::new_codex_entry_id(c.kind, c.name);
    std::string id = base;
    // A name that cannot be looked at counts as free: the write then reports the problem.
    for (uint64_t n = 2; codex_dir->exists(id + ".md"); ++n) id = base + "-" + std::to_string(n);
    entry.id = id;
    entry.created = entry.updated = timetext::now_local_text();
    if (auto w = codex::write_markdown_atomic(*codex_dir, id + ".md", codex::render_codex_entry(entry, body)); !w)
      return fail(w.error());
    used.insert(id);
    for (const auto& file : c.chapter_files) links.emplace_back(file, id);
    // The reply shows the entry as its file holds it.
    created.push_back(codex::flatten_entry(std::move(entry)));
  }
  return out;
}

// Adds each entry to the codex references of its chapters, in one write of the project;
// the chapters linked.
AppResult<std::set<std::string>> link_chapters(const project::BookAt& root,
                                               const std::vector<std::pair<std::string, std::string>>& links) {
  std::set<std::string> linked;
  if (!links.empty()) {
    auto written = project::modify_project_at(root, [&](project::Project& project) -> AppResult<bool> {
      for (const auto& [file, id] : links)
        if (apply_link_codex_refs(project.structure, file, id)) linked.insert(file);
      return true;
    });
    if (!written) return fail(written.error());
  }
  return linked;
}

// Appends each accepted enrichment to its entry; the number of entries that hold it.
uint64_t apply_enrichments(const project::BookAt& root, const CodexExtractDraft& draft,
                           const std::optional<std::vector<std::string>>& accepted_enrichment_ids) {
  const auto& enrich_ids = accepted_enrichment_ids.value_or(std::vector<std::string>{});
  const std::set<std::string> accepted_enrichments(enrich_ids.begin(), enrich_ids.end());
  uint64_t enriched = 0;
  for (const auto& e : draft.enrichments) {
    if (!accepted_enrichments.contains(e.id)) continue;
    auto entry = codex::read_codex_entry(root, e.entry_id);
    if (!entry) continue;  // deleted or unreadable since the run: passed over
    // An entry that already ends with this update (an apply interrupted after it, run
    // again) is counted and left as it is.
    if (unicode::trim_end(entry->body).ends_with(unicode::trim_end(enriched_body("", e)))) {
      ++enriched;
      continue;
    }
    if (codex::update_codex_entry(root, e.entry_id, {}, enriched_body(entry->body, e))) ++enriched;
  }
  return enriched;
}

}  // namespace

AppResult<json::Value> read_codex_extract_draft(const project::BookAt& project_path) {
  if (auto ok = project::require_project_at(project_path); !ok) return fail(ok.error());
  auto draft = read_latest_codex_draft(project_path);
  if (!draft) return fail(draft.error());
  if (!*draft) return json::Value();
  return serialize_draft(std::move(**draft));
}

AppResult<json::Value> clear_codex_extract_draft(const project::BookAt& project_path, const std::string& draft_id) {
  if (auto c = check_codex_draft_id(draft_id); !c) return fail(c.error());
  if (auto ok = project::require_project_at(project_path); !ok) return fail(ok.error());
  auto dir = project::open_data_folder(project_path, "codex-extract-drafts", ::tamsel::fs::Create::No);
  if (!dir) return fail(dir.error());
  if (!*dir) return json::Value();
  const std::string name = draft_id + ".json";
  // Only a draft file is removed: a link of that name is refused, and is left in place.
  auto st = (*dir)->stat(name);
  if (!st) return fail(st.error());
  if (*st && S_ISLNK((**st).st_mode))
    return fail((*dir)->escape_error(name));
  if (auto r = (*dir)->remove_file(name); !r) return fail(r.error());
  return json::Value();
}

bool apply_link_codex_refs(std::vector<project::StructureNode>& nodes, std::string_view file, std::string_view id) {
  project::ChapterNode* chapter = project::find_chapter(nodes, file);
  if (!chapter) return false;
  auto& refs = chapter->codex_refs;
  if (std::find(refs.begin(), refs.end(), id) == refs.end()) refs.emplace_back(id);
  return true;
}

AppResult<json::Value> apply_codex_extract_decisions(const ApplyCodexExtractArgs& args, const project::BookAt& at) {
  if (auto ok = project::require_project_at(at); !ok) return fail(ok.error());
  const project::BookAt& root = at;
  auto draft = read_codex_draft(root, args.draft_id);
  if (!draft) return fail(draft.error());

  // Entry files first: a failed write stops before any chapter is linked.
  auto made = create_accepted_entries(root, *draft, args.accepted_candidate_ids);
  if (!made) return fail(made.error());
  auto linked = link_chapters(root, made->links);
  if (!linked) return fail(linked.error());
  const uint64_t enriched = apply_enrichments(root, *draft, args.accepted_enrichment_ids);

  json::Value reply = json::Value::object();
  reply.add("created", codex::codex_entries_to_json(made->created));
  reply.add("linked_chapters", static_cast<uint64_t>(linked->size()));
  reply.add("enriched", enriched);
  return reply;
}

}  // namespace tamsel::extract_runs
