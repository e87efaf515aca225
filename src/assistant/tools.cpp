// The assistant's tools: read-only looks into the project that the model may call while it
// answers. They read what is stored on disk, never the editor's unsaved text.
#include <cmath>

#include "assistant/assistant.h"
#include "book/book.h"
#include "codex/codex.h"
#include "project/structure_walk.h"
#include "core/fs.h"
#include "search/search.h"
#include "stats/stats.h"

namespace tamsel::assistant {

namespace {

// Answers the assistant's tool calls with JSON built from the stored project. execute_tool passes
// a name and arguments to run_tool, which finds the function in kTools; a successful result then
// has its maps normalized. Failures take two routes: a missing argument or an unknown tool gives a
// normal result holding an `error` text, made here, while a failed read or search comes back as an
// AppError. The functions keep no state between calls, so a tool that needs the project reads it
// again each time.
json::Value error_result(std::string text) {
  json::Value v = json::Value::object();
  v.add("error", std::move(text));
  return v;
}

// A value of the wrong type counts as absent: a number given for `query` yields nothing instead of
// being converted. The object check comes first because the arguments may be any JSON value. An
// empty string is kept; name_arg is the stricter form.
std::optional<std::string> text_arg(const json::Value& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  const json::Value* v = args.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}
// Only a JSON true switches an option on. A missing key, the number 1 and the string "true" all
// give false.
bool bool_arg(const json::Value& args, std::string_view key) {
  if (!args.is_object()) return false;
  const json::Value* v = args.find(key);
  return v && v->is_bool() && v->as_bool();
}
// `file` or `id`: present only as a non-empty string.
std::optional<std::string> name_arg(const json::Value& args, std::string_view key) {
  auto v = text_arg(args, key);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// Draft shares the final return with any value outside the enumeration, so the function has a text
// to give on every path.
std::string_view status_text(project::ChapterStatus s) {
  switch (s) {
    case project::ChapterStatus::Revised: return "revised";
    case project::ChapterStatus::Final: return "final";
    case project::ChapterStatus::Draft: break;
  }
  return "draft";
}

json::Value texts(const std::vector<std::string>& items) {
  json::Value a = json::Value::array();
  for (const std::string& s : items) a.push_back(s);
  return a;
}

// Flattens the structure into one list in which parts and chapters stand side by side, told apart
// by `type`; the nesting survives only in `depth`. An added field has to go into the part object,
// the chapter object or both, as they are built separately.
void outline_json(const std::vector<project::StructureNode>& nodes, uint64_t depth, json::Value& out) {
  const auto on_part = [&](const project::PartNode& part, unsigned below_parts, const auto& below) {
    json::Value e = json::Value::object();
    e.add("depth", depth + below_parts);
    e.add("title", part.title);
    e.add("type", "part");
    // The part is appended before below() goes on to its contents, so it stands ahead of them in
    // the list.
    out.push_back(std::move(e));
    below();
  };
  project::walk_structure(nodes, [&](const project::ChapterNode& c, unsigned below_parts) {
    json::Value e = json::Value::object();
    e.add("depth", depth + below_parts);
    e.add("file", c.file);
    e.add("pov", c.pov);
    e.add("status", std::string(status_text(c.status)));
    e.add("synopsis", c.synopsis);
    e.add("title", c.title);
    e.add("type", "chapter");
    out.push_back(std::move(e));
  }, on_part);
}

// Hands the name on as it was given, without the plain_name step that read_chapter's check
// applies.
const project::ChapterNode* find_chapter_node(const std::vector<project::StructureNode>& nodes,
                                              std::string_view file) {
  return project::find_chapter(nodes, file);
}

// A project-relative name in its plain form: its components joined by "/", without the
// empty and single-dot ones ("./chapters/a.md", "chapters//a.md" and "chapters\\a.md" are
// "chapters/a.md"). A leading separator stays, so a rooted name never equals a relative one.
std::string plain_name(std::string_view file) {
  // Only empty and "." components are dropped. ".." is kept, not resolved, so "a/../b.md" stays as
  // it is and does not equal "b.md".
  std::string out;
  if (!file.empty() && (file.front() == '/' || file.front() == '\\')) out = "/";
  std::size_t i = 0;
  // A position equal to the size is still valid for find_first_of and substr and yields an empty
  // component, which is skipped. The last component sets i to size + 1, and that ends the loop.
  while (i <= file.size()) {
    std::size_t j = file.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = file.size();
    const std::string_view c = file.substr(i, j - i);
    i = j + 1;
    if (c.empty() || c == ".") continue;
    // No separator is added straight after the leading one: "/a.md" stays "/a.md" and does not
    // become "//a.md".
    if (!out.empty() && out != "/") out += '/';
    out += c;
  }
  return out;
}

// `plain` must already have gone through plain_name; the stored names are converted here, one by
// one, for the comparison.
bool has_chapter_named(const std::vector<project::StructureNode>& nodes, const std::string& plain) {
  return project::find_chapter_if(nodes, [&](const project::ChapterNode& c) {
           return plain_name(c.file) == plain;
         }) != nullptr;
}

// Whether `file` names a chapter of the book's structure, the two names compared in their
// plain form: the tool reads chapters only, never another file of the book's folder (a
// chat thread, project.json).
AppResult<bool> names_a_chapter(const project::BookAt& project_path, std::string_view file) {
  auto p = project::read_project_at(project_path);
  if (!p) return fail(p.error());
  return has_chapter_named(p->structure, plain_name(file));
}

// Opens the book anew for each read and does not consult the structure; a caller that wants only
// listed chapters has to check the name first, as read_chapter does.
AppResult<std::string> read_inside(const project::BookAt& project_path, std::string_view file) {
  auto book = project_path.open();
  if (!book) return fail(book.error());
  return project::read_chapter_file(*book, file);
}

// The search on a book of the opened book's handle, its texts read afresh.
AppResult<std::vector<search::SearchHit>> search_chapters(const project::BookAt& at, std::string_view query,
                                                          const search::SearchOptions& o) {
  auto dup = at.open();
  if (!dup) return fail(dup.error());
  auto book = book::Book::of(std::move(*dup));
  if (!book) return fail(book.error());
  return search::search_project(**book, query, o);
}

// The counts that a single chapter and each chapter of the manuscript have in common. `characters`
// is left out because only get_chapter_stats gives it per chapter.
void add_counts(json::Value& v, const search::TextStats& s) {
  v.add("estimated_reading_minutes", s.estimated_reading_minutes);
  v.add("paragraphs", s.paragraphs);
  v.add("words", s.words);
}

// --- The tools, one function each -------------------------------------------------------

AppResult<json::Value> search_book(const project::BookAt& project_path, const json::Value& args) {
  // The options are filled by position, so this order has to follow the order of the fields in
  // SearchOptions.
  search::SearchOptions o{bool_arg(args, "case_sensitive"), bool_arg(args, "whole_word"),
                          bool_arg(args, "regex")};
  const std::string query = text_arg(args, "query").value_or("");
  std::vector<search::SearchHit> hits;
  // A missing or empty query is not an error: nothing is searched, and the result has an empty
  // list and two zero counts.
  if (!query.empty()) {
    auto r = search_chapters(project_path, query, o);
    if (!r) return fail(r.error());
    hits = std::move(*r);
  }
  json::Value list = json::Value::array();
  // Caps the list but not the count: above the limit, `returned` equals kSearchToolMaxHits while
  // `total_hits` still gives the full number, which shows that hits were left out.
  for (std::size_t i = 0; i < hits.size() && i < kSearchToolMaxHits; ++i) {
    json::Value h = json::Value::object();
    h.add("col", hits[i].col);
    h.add("file", hits[i].file);
    h.add("line", hits[i].line);
    h.add("preview", hits[i].preview);
    list.push_back(std::move(h));
  }
  json::Value out = json::Value::object();
  // Has to be taken before the list is moved into the result on the next line.
  const uint64_t returned = list.as_array().size();
  out.add("hits", std::move(list));
  out.add("returned", returned);
  out.add("total_hits", static_cast<uint64_t>(hits.size()));
  return out;
}

AppResult<json::Value> read_chapter(const project::BookAt& project_path, const json::Value& args) {
  auto file = name_arg(args, "file");
  if (!file) return error_result("missing `file`");
  // The name is checked against the structure before any chapter text is opened. A failure to read
  // the project is an AppError, whereas a name that is not in the book becomes an `error` text.
  auto chapter = names_a_chapter(project_path, *file);
  if (!chapter) return fail(chapter.error());
  if (!*chapter) return error_result("chapter not found: " + *file);
  auto text = read_inside(project_path, *file);
  if (!text) return fail(text.error());
  json::Value out = json::Value::object();
  out.add("content", std::move(*text));
  out.add("file", *file);
  return out;
}

// The arguments are unused, but the parameter stays because every function in kTools shares one
// signature.
AppResult<json::Value> list_chapters(const project::BookAt& project_path, const json::Value&) {
  auto p = project::read_project_at(project_path);
  if (!p) return fail(p.error());
  json::Value chapters = json::Value::array();
  outline_json(p->structure, 0, chapters);
  json::Value out = json::Value::object();
  out.add("author", p->author);
  out.add("chapters", std::move(chapters));
  out.add("description", p->description);
  out.add("title", p->title);
  return out;
}

AppResult<json::Value> get_chapter_metadata(const project::BookAt& project_path, const json::Value& args) {
  auto file = name_arg(args, "file");
  if (!file) return error_result("missing `file`");
  auto p = project::read_project_at(project_path);
  if (!p) return fail(p.error());
  const project::ChapterNode* c = find_chapter_node(p->structure, *file);
  if (!c) return error_result("chapter not found: " + *file);
  json::Value out = json::Value::object();
  out.add("characters", texts(c->characters));
  out.add("codex_refs", texts(c->codex_refs));
  // Gives the name as the structure stores it, while read_chapter and get_chapter_stats repeat the
  // name they were asked for.
  out.add("file", c->file);
  out.add("needs_work", c->needs_work);
  out.add("notes", c->notes);
  out.add("pov", c->pov);
  out.add("purpose", c->purpose);
  out.add("revision_round", static_cast<uint64_t>(c->revision_round));
  out.add("setting", c->setting);
  out.add("status", std::string(status_text(c->status)));
  out.add("synopsis", c->synopsis);
  out.add("tags", texts(c->tags));
  out.add("timeline", c->timeline);
  out.add("title", c->title);
  return out;
}

AppResult<json::Value> get_chapter_stats(const project::BookAt& project_path, const json::Value& args) {
  auto file = name_arg(args, "file");
  if (!file) return error_result("missing `file`");
  auto p = project::read_project_at(project_path);
  if (!p) return fail(p.error());
  auto text = read_inside(project_path, *file);
  if (!text) return fail(text.error());
  const search::TextStats s = search::count_words(*text);
  const project::ChapterNode* c = find_chapter_node(p->structure, *file);
  json::Value out = json::Value::object();
  out.add("characters", s.characters);
  add_counts(out, s);
  out.add("file", *file);
  // Without a matching node there is no title to give, so the requested name takes its place.
  out.add("title", c ? c->title : *file);
  return out;
}

AppResult<json::Value> get_manuscript_stats(const project::BookAt& project_path, const json::Value&) {
  auto p = project::read_project_at(project_path);
  if (!p) return fail(p.error());
  const std::vector<FlatChapter> chapters = flatten_chapters(p->structure);
  json::Value list = json::Value::array();
  uint64_t words = 0, characters = 0, paragraphs = 0;
  for (const FlatChapter& c : chapters) {
    auto text = read_inside(project_path, c.file);
    // One unreadable chapter fails the whole call, so totals that silently lack a chapter are
    // never returned.
    if (!text) return fail(text.error());
    const search::TextStats s = search::count_words(*text);
    words += s.words;
    characters += s.characters;
    paragraphs += s.paragraphs;
    json::Value e = json::Value::object();
    add_counts(e, s);
    e.add("file", c.file);
    e.add("title", c.title);
    list.push_back(std::move(e));
  }
  // Rounded up once, from the total: three chapters of 100 words make 300 / 250 = 1.2, so 2
  // minutes, where rounding each chapter up first would make 3. No words give 0.
  double minutes = std::ceil(static_cast<double>(words) / 250.0);
  // Holds the value at 2^32 - 1, the largest unsigned 32-bit number.
  if (minutes > 4294967295.0) minutes = 4294967295.0;
  json::Value out = json::Value::object();
  out.add("chapter_count", static_cast<uint64_t>(chapters.size()));
  out.add("chapters", std::move(list));
  out.add("characters", characters);
  out.add("estimated_reading_minutes", static_cast<uint64_t>(minutes));
  out.add("paragraphs", paragraphs);
  out.add("title", p->title);
  out.add("words", words);
  return out;
}

AppResult<json::Value> list_codex_entries(const project::BookAt& project_path, const json::Value& args) {
  std::optional<std::string> filter = text_arg(args, "kind");
  auto entries = codex::load_codex_entries(project_path);
  if (!entries) return fail(entries.error());
  json::Value list = json::Value::array();
  for (const codex::CodexEntry& e : *entries) {
    const std::string kind(codex::codex_kind_name(e.kind));
    // The kind has to match exactly. A kind that no entry has gives an empty list, not an error;
    // without a `kind` string every entry is listed.
    if (filter && *filter != kind) continue;
    json::Value o = json::Value::object();
    o.add("aliases", texts(e.aliases));
    o.add("id", e.id);
    o.add("kind", kind);
    o.add("name", e.name);
    o.add("tags", texts(e.tags));
    list.push_back(std::move(o));
  }
  json::Value out = json::Value::object();
  out.add("entries", std::move(list));
  return out;
}

AppResult<json::Value> read_codex_entry(const project::BookAt& project_path, const json::Value& args) {
  auto id = name_arg(args, "id");
  if (!id) return error_result("missing `id`");
  // The codex:: prefix matters, since the bare name is this function itself. A failure of the
  // lookup is passed on as an AppError, unlike a missing `id`.
  auto f = codex::read_codex_entry(project_path, *id);
  if (!f) return fail(f.error());
  json::Value out = json::Value::object();
  out.add("aliases", texts(f->entry.aliases));
  out.add("body", f->body);
  out.add("id", f->entry.id);
  out.add("kind", std::string(codex::codex_kind_name(f->entry.kind)));
  out.add("name", f->entry.name);
  out.add("tags", texts(f->entry.tags));
  return out;
}

AppResult<json::Value> get_writing_stats(const project::BookAt& project_path, const json::Value&) {
  auto book = project_path.open();
  if (!book) return fail(book.error());
  auto s = stats::read_writing_stats(*book);
  if (!s) return fail(s.error());
  return stats::writing_stats_to_json(*s);
}

using ToolFn = AppResult<json::Value> (*)(const project::BookAt& project_path, const json::Value& args);

struct Tool {
  std::string_view name;
  ToolFn run;
};

// A new tool needs a function of the ToolFn signature and a row here; run_tool finds it by exact
// name. The names differ, so the order of the rows has no effect.
constexpr Tool kTools[] = {
    {"search_book", search_book},
    {"read_chapter", read_chapter},
    {"list_chapters", list_chapters},
    {"get_chapter_metadata", get_chapter_metadata},
    {"get_chapter_stats", get_chapter_stats},
    {"get_manuscript_stats", get_manuscript_stats},
    {"list_codex_entries", list_codex_entries},
    {"read_codex_entry", read_codex_entry},
    {"get_writing_stats", get_writing_stats},
};

AppResult<json::Value> run_tool(const project::BookAt& project_path, std::string_view name,
                                const json::Value& args) {
  for (const Tool& tool : kTools)
    if (tool.name == name) return tool.run(project_path, args);
  return error_result("unknown tool: " + std::string(name));
}

}  // namespace

AppResult<json::Value> execute_tool(const project::BookAt& project_path, std::string_view name,
                                    const json::Value& arguments) {
  auto r = run_tool(project_path, name, arguments);
  // Done here once, so no tool has to do it for itself. The test is needed because a failed call
  // holds no value to normalize.
  if (r) json::normalize_maps(*r);
  return r;
}

}  // namespace tamsel::assistant
