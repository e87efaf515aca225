// The nine tools the assistant offers the model: names, descriptions and parameter
// schemas, in the order every request lists them.
#include "models/models.h"

namespace tamsel::models {
namespace {

using json::Value;

// Builds the schema of one text property. An empty description leaves the key out altogether, so a
// bare string_param() gives an object holding just "type": "string".
Value string_param(std::string_view description = {}) {
  Value p = Value::object();
  if (!description.empty()) p.set("description", Value(description));
  p.set("type", Value("string"));
  return p;
}

// Builds the schema of one flag. The "default" of false tells the model what leaving the flag out
// means. It is only advertised here, so whoever reads the arguments has to apply it.
Value bool_param(std::string_view description = {}) {
  Value p = Value::object();
  p.set("default", Value(false));
  if (!description.empty()) p.set("description", Value(description));
  p.set("type", Value("boolean"));
  return p;
}

// Wraps finished properties into the object schema of a tool's arguments. "required" is written
// even when the list is empty, as an empty array. Nothing checks that each required name is also a
// key of `properties`, so a renamed property must be changed in both places.
Value schema_of(Value properties, std::vector<std::string_view> required) {
  Value s = Value::object();
  s.set("properties", std::move(properties));
  Value req = Value::array();
  for (auto r : required) req.push_back(Value(r));
  s.set("required", std::move(req));
  s.set("type", Value("object"));
  return s;
}

constexpr std::string_view kChapterFile = "Chapter file path relative to the project root.";

// Only "query" is required. A call with the query alone is complete, and the three flags then
// stand at their advertised false.
Value search_book_schema() {
  Value props = Value::object();
  props.set("case_sensitive", bool_param());
  props.set("query", string_param("Literal text or regex to search for."));
  props.set("regex", bool_param("True if query should be treated as a regex."));
  props.set("whole_word", bool_param());
  return schema_of(std::move(props), {"query"});
}

// read_chapter and get_chapter_stats take the same described `file`.
Value chapter_file_schema() {
  Value props = Value::object();
  props.set("file", string_param(kChapterFile));
  return schema_of(std::move(props), {"file"});
}

// A tool without arguments still gets a full object schema, with empty "properties" and an empty
// "required".
Value no_params_schema() { return schema_of(Value::object(), {}); }

// Differs from chapter_file_schema only in that `file` carries no description. Merging the two
// would change the schema sent for get_chapter_metadata.
Value chapter_metadata_schema() {
  Value props = Value::object();
  props.set("file", string_param());
  return schema_of(std::move(props), {"file"});
}

// Starts from a plain string property and adds an "enum" to it, which limits the filter to the
// four listed kinds. "kind" is not in the required list, so a call may leave it out.
Value list_codex_schema() {
  Value kind = string_param("Optional: filter by codex kind.");
  Value kinds = Value::array();
  for (auto k : {"character", "place", "lore", "note"}) kinds.push_back(Value(k));
  kind.set("enum", std::move(kinds));
  Value props = Value::object();
  props.set("kind", std::move(kind));
  return schema_of(std::move(props), {});
}

// Takes the one required id. The sample in the description shows the model the shape of an id, and
// no pattern in the schema enforces it.
Value read_codex_schema() {
  Value props = Value::object();
  props.set("id", string_param("Codex entry id, e.g. \"char-alaric-123456\"."));
  return schema_of(std::move(props), {"id"});
}

}  // namespace

// Each entry ends with the schema builder itself, not a call to it, so the schema is built when a
// reader of the table calls it. Builders are shared: a change to chapter_file_schema alters two
// tools, and one to no_params_schema alters three. The size is part of the type, so a tenth entry
// does not compile until the 9 is raised, while removing one without lowering it leaves an empty
// entry at the end.
const std::array<ToolSpec, 9> ASSISTANT_TOOLS = {{
    {"search_book",
     "Search the entire manuscript (all chapters) for a keyword or regex. Returns hits with "
     "chapter file, line number, and a short preview snippet. Use this when the user asks "
     "about where something happens, or to locate a specific scene, word, or detail.",
     search_book_schema},
    {"read_chapter",
     "Read the full markdown text of a chapter. Use `file` as returned by other tools "
     "(relative path like \"chapters/003-the-ascent.md\"). Prefer this over search_book when "
     "you need a whole chapter's text.",
     chapter_file_schema},
    {"list_chapters",
     "Return the project's chapter structure: title, file path, status "
     "(draft/revised/final), synopsis, POV, and other metadata. Use this to understand the "
     "book's outline at a glance.",
     no_params_schema},
    {"get_chapter_metadata",
     "Read a chapter's outline metadata only (synopsis, POV, setting, tags, characters, "
     "purpose, etc.) without its full text.",
     chapter_metadata_schema},
    {"get_chapter_stats",
     "Compute exact metrics for one chapter: words, characters, paragraphs, and estimated "
     "reading time. Use this instead of guessing when the user asks about chapter length or "
     "word count.",
     chapter_file_schema},
    {"get_manuscript_stats",
     "Compute exact manuscript-level metrics across all chapters: total words, characters, "
     "paragraphs, estimated reading time, and per-chapter word counts. Use this for "
     "whole-book length, progress, and chapter-length comparison questions.",
     no_params_schema},
    {"list_codex_entries",
     "List all codex (world bible) entries: characters, places, lore, notes. Each entry has "
     "id, name, kind, aliases, and tags. Use this to see who and what exists in the book's "
     "world.",
     list_codex_schema},
    {"read_codex_entry", "Read the full body of a single codex entry by id.", read_codex_schema},
    {"get_writing_stats",
     "Get the writer's progress log: per-day word counts, session counts, and the "
     "last-edited chapter. Use for questions about productivity or recent activity.",
     no_params_schema},
}};

}  // namespace tamsel::models
