// The reviewable codex draft: built from a run's tables, written as the project's only
// draft file under .tamsel/codex-extract-drafts, and read back (the newest by name, or one
// by id).
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "core/folder.h"
#include "core/fs.h"
#include "core/time_text.h"
#include "core/unicode.h"
#include "extract_runs/extract_runs.h"
#include "project/project.h"

namespace tamsel::extract_runs {
namespace {

namespace stdfs = std::filesystem;

// The file layout: two-space indent, fields in record order, 32-bit floats in their own
// shortest form (0.6, 1.0).
constexpr json::WriteOptions kDraftFile{true, false, false};

// Sorts by the kind's name, then by the lower-cased name, both as bytes; ties keep the
// order the run found them in.
template <class T>
void sort_by_kind_and_name(std::vector<T>& items) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) keys.emplace_back(unicode::to_lower(items[i].name), i);
  std::vector<std::size_t> order(items.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    std::string_view ka = codex::codex_kind_name(items[a].kind), kb = codex::codex_kind_name(items[b].kind);
    if (ka != kb) return ka < kb;
    return keys[a].first < keys[b].first;
  });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (std::size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

bool is_draft_file(std::string_view name) { return stdfs::path(name).extension() == ".json"; }

// The draft file's text written straight from the records, byte for byte what the generic
// pretty writer makes of their JSON value: a long run rewrites a draft of thousands of
// candidates after every chapter, and building that value first is most of the cost.
class DraftFileWriter {
 public:
  std::string take() { return std::move(out_); }
  void reserve(std::size_t n) { out_.reserve(n); }

  void draft(const CodexExtractDraft& d) {
    out_ += '{';
    key("id", 0, true);
    text(d.id);
    key("project_path", 0);
    text(d.project_path);
    key("provider", 0);
    text(d.provider);
    key("model", 0);
    text(d.model);
    key("created", 0);
    text(d.created);
    key("updated", 0);
    text(d.updated);
    key("chapter_count", 0);
    out_ += std::to_string(d.chapter_count);
    key("candidates", 0);
    list(d.candidates, 1, [&](const CodexExtractCandidate& c, int level) { candidate(c, level); });
    key("enrichments", 0);
    list(d.enrichments, 1, [&](const CodexEnrichment& e, int level) { enrichment(e, level); });
    newline(0);
    out_ += '}';
  }

 private:
  void newline(int level) {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(level) * 2, ' ');
  }
  // A member of an object standing at `level`.
  void key(std::string_view k, int level, bool first = false) {
    if (!first) out_ += ',';
    newline(level + 1);
    out_ += '"';
    out_ += k;
    out_ += "\": ";
  }
  void text(std::string_view s) { out_ += json::quote(s); }
  void confidence(float f) { out_ += std::isfinite(f) ? json::format_f32(f) : std::string("null"); }
  template <class T, class F>
  void list(const std::vector<T>& items, int level, F&& one) {
    out_ += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) out_ += ',';
      newline(level + 1);
      one(items[i], level + 1);
    }
    if (!items.empty()) newline(level);
    out_ += ']';
  }
  void texts(const std::vector<std::string>& items, int level) {
    list(items, level, [&](const std::string& t, int) { text(t); });
  }
  void evidence(const std::vector<CodexExtractEvidence>& items, int level) {
    list(items, level, [&](const CodexExtractEvidence& e, int at) {
      out_ += '{';
      key("chapter_file", at, true);
      text(e.chapter_file);
      key("chapter_title", at);
      text(e.chapter_title);
      key("quote", at);
      text(e.quote);
      newline(at);
      out_ += '}';
    });
  }
  void candidate(const CodexExtractCandidate& c, int level) {
    out_ += '{';
    key("id", level, true);
    text(c.id);
    key("kind", level);
    text(codex::codex_kind_name(c.kind));
    key("name", level);
    text(c.name);
    key("aliases", level);
    texts(c.aliases, level + 1);
    key("tags", level);
    texts(c.tags, level + 1);
    key("summary", level);
    text(c.summary);
    key("body", level);
    text(c.body);
    key("evidence", level);
    evidence(c.evidence, level + 1);
    key("chapter_files", level);
    texts(c.chapter_files, level + 1);
    key("confidence", level);
    confidence(c.confidence);
    newline(level);
    out_ += '}';
  }
  void enrichment(const CodexEnrichment& e, int level) {
    out_ += '{';
    key("id", level, true);
    text(e.id);
    key("entry_id", level);
    text(e.entry_id);
    key("kind", level);
    text(codex::codex_kind_name(e.kind));
    key("name", level);
    text(e.name);
    key("summary", level);
    text(e.summary);
    key("new_facts", level);
    texts(e.new_facts, level + 1);
    key("evidence", level);
    evidence(e.evidence, level + 1);
    key("chapter_files", level);
    texts(e.chapter_files, level + 1);
    key("confidence", level);
    confidence(e.confidence);
    newline(level);
    out_ += '}';
  }

  std::string out_;
};

}  // namespace

AppResult<void> check_codex_draft_id(std::string_view id) {
  // The refusal shows the id quoted, so an empty or odd id stays visible in the message.
  if (project::check_name_component(id)) return {};
  return fail(AppError::invalid_argument("invalid name component: " + json::quote(id)));
}

CodexExtractDraft build_codex_draft(const CandidateTable& candidates,
                                    const EnrichmentTable* enrichments,
                                    std::string_view project_path, std::string_view provider,
                                    std::string_view model, std::string_view draft_id,
                                    std::string_view created, uint64_t chapter_count) {
  CodexExtractDraft d;
  d.id = draft_id;
  d.project_path = project_path;
  d.provider = provider;
  d.model = model;
  d.created = created;
  d.updated = timetext::now_local_text();
  d.chapter_count = chapter_count;
  d.candidates.reserve(candidates.size());
  for (const auto& e : candidates.entries) {
    CodexExtractCandidate c;
    c.id = e.id;
    c.kind = e.kind;
    c.name = e.name;
    c.aliases = e.aliases;
    c.tags = e.tags;
    c.summary = e.summary;
    c.body = unicode::trim(e.body).empty() ? evidence_summary_lines(e.summary, e.evidence) : e.body;
    c.evidence = e.evidence;
    c.chapter_files = e.chapter_files;
    c.confidence = e.confidence;
    d.candidates.push_back(std::move(c));
  }
  sort_by_kind_and_name(d.candidates);
  if (enrichments) {
    d.enrichments.reserve(enrichments->size());
    for (const auto& r : enrichments->entries)
      d.enrichments.push_back({"enrich-" + r.entry_id, r.entry_id, r.kind, r.name, r.summary,
                               r.new_facts, r.evidence, r.chapter_files, r.confidence});
    sort_by_kind_and_name(d.enrichments);
  }
  return d;
}

std::string new_codex_draft_id() {
  long long micros = timetext::unix_micros(timetext::now());
  return "codex-extract-" + std::to_string(micros < 0 ? 0 : micros);
}

stdfs::path codex_drafts_dir(const stdfs::path& project) {
  return project / ".tamsel" / "codex-extract-drafts";
}

stdfs::path codex_draft_path(const stdfs::path& project, std::string_view id) {
  return codex_drafts_dir(project) / (std::string(id) + ".json");
}

AppResult<CodexExtractDraft> parse_codex_draft(std::string_view text) {
  auto r = json::from_text<CodexExtractDraft>(text);
  if (!r) return fail(AppError::json(r.error()));
  return std::move(*r);
}

std::string codex_draft_file_text(const CodexExtractDraft& draft) {
  DraftFileWriter w;
  // About twice the text the records hold, for the indents, keys and escapes.
  std::size_t guess = 256;
  for (const auto& c : draft.candidates) {
    guess += 512 + c.summary.size() + c.body.size();
    for (const auto& e : c.evidence) guess += 96 + e.chapter_file.size() + e.chapter_title.size() + e.quote.size();
  }
  w.reserve(guess);
  w.draft(draft);
  return w.take();
}

std::string codex_draft_generic_text(const CodexExtractDraft& draft) {
  return json::write(json::encode(draft), kDraftFile);
}

json::Value serialize_draft(CodexExtractDraft&& draft) {
  json::Value v = json::encode(draft);
  draft = {};
  return v;
}

AppResult<void> write_codex_draft(const project::BookAt& project, const CodexExtractDraft& draft) {
  // The id names the file; a draft read from disk carries whatever id its text holds, so
  // it must stay one plain name inside the drafts folder.
  if (auto c = check_codex_draft_id(draft.id); !c) return c;
  // The drafts folder is opened beneath the book: a link in place of it or of the hidden
  // folder is refused before anything is written or removed, and the clean-up below
  // removes names of that folder only.
  auto opened = project::open_data_folder(project, "codex-extract-drafts", fs::Create::Yes);
  if (!opened) return fail(std::move(opened.error()));
  const fs::Folder& dir = **opened;
  const std::string target = draft.id + ".json";
  // The new draft is in place before any older one goes, so a failed write never leaves
  // the project without a draft.
  const std::string text = codex_draft_file_text(draft);
  // A draft the next read would refuse is never written.
  if (auto fits = fs::fits_read_cap(dir.full(target), text.size(), fs::caps::kDraft); !fits) return fits;
  if (auto w = dir.write_atomic(target, text, {.create_parents = false}); !w)
    return w;

  // A folder that cannot be listed could still hold older drafts: the write is not done.
  auto listed = dir.list();
  if (!listed) return fail(std::move(listed.error()));
  std::vector<std::string> others;
  for (auto& e : *listed)
    if (is_draft_file(e.name) && e.name != target) others.push_back(std::move(e.name));
  std::sort(others.begin(), others.end());
  // Only regular files go: a link or a folder of that name stays where it is.
  for (const auto& name : others) (void)dir.remove_file(name);
  return {};
}

AppResult<std::optional<CodexExtractDraft>> read_latest_codex_draft(const project::BookAt& project) {
  auto opened = project::open_data_folder(project, "codex-extract-drafts", fs::Create::No);
  if (!opened) return fail(std::move(opened.error()));
  if (!*opened) return std::optional<CodexExtractDraft>{};
  const fs::Folder& dir = **opened;
  auto listed = dir.list();
  // A listing that failed partway could have missed the newest draft.
  if (!listed) return fail(std::move(listed.error()));
  std::vector<std::string> names;
  for (auto& e : *listed)
    // An entry that cannot be read as a file (a link, a folder, a FIFO) is skipped.
    if (is_draft_file(e.name) && e.type == fs::FolderEntry::Type::Regular) names.push_back(std::move(e.name));
  // Byte order of the names: with one prefix and microsecond ids of equal length it is
  // creation order, and the last name is the newest draft.
  std::sort(names.begin(), names.end());
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    // A draft file that fails while it is read ends the read.
    auto text = dir.read_text(*name, fs::caps::kDraft);
    if (!text) return fail(std::move(text.error()));
    if (auto draft = parse_codex_draft(*text)) return std::optional<CodexExtractDraft>(std::move(*draft));
  }
  return std::optional<CodexExtractDraft>{};
}

AppResult<CodexExtractDraft> read_codex_draft(const project::BookAt& project, std::string_view id) {
  if (auto c = check_codex_draft_id(id); !c) return fail(std::move(c.error()));
  auto not_found = [&] {
    return fail(AppError::invalid_argument("codex extract draft not found: " + std::string(id)));
  };
  auto opened = project::open_data_folder(project, "codex-extract-drafts", fs::Create::No);
  if (!opened) return fail(std::move(opened.error()));
  if (!*opened) return not_found();
  auto text = project::read_data_file(**opened, std::string(id) + ".json", fs::caps::kDraft);
  if (!text) return fail(std::move(text.error()));
  if (!*text) return not_found();
  return parse_codex_draft(**text);
}

}  // namespace tamsel::extract_runs
