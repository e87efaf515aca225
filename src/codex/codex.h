// The story bible: one Markdown file per entry, with a front-matter block of key lines,
// under <project>/.tamsel/codex. This header holds the file format (writer and lenient
// reader), the store over the folder, the JSON forms of entries and the command bodies.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/app_error.h"
#include "project/project.h"
#include "core/folder.h"
#include "core/json.h"

namespace tamsel::codex {

// ---------------------------------------------------------------------------------------
// Records.

enum class CodexKind { Character, Place, Lore, Note };

// "character", "place", "lore", "note".
std::string_view codex_kind_name(CodexKind kind);
// Exact, case-sensitive match of a name.
std::optional<CodexKind> codex_kind_from_name(std::string_view name);
// "char", "place", "lore", "note".
std::string_view codex_kind_prefix(CodexKind kind);

struct CodexEntry {
  std::string id;
  CodexKind kind = CodexKind::Character;
  std::string name;
  std::vector<std::string> aliases;
  std::vector<std::string> tags;
  std::string created;
  std::string updated;
  bool operator==(const CodexEntry&) const = default;
};

// An entry read or written together with its Markdown body.
struct CodexEntryFile {
  CodexEntry entry;
  std::string body;
  // The front-matter lines the reader does not know (a writer's own keys, comments), as
  // they stand without their line ends and in their order; written back after the known
  // keys, so that an update keeps them.
  std::vector<std::string> other_lines;
  bool operator==(const CodexEntryFile&) const = default;
};

// The change set of update_codex_entry: a present field replaces the stored one as sent.
struct CodexMetaPatch {
  std::optional<std::string> name;
  std::optional<std::vector<std::string>> aliases;
  std::optional<std::vector<std::string>> tags;
};

// ---------------------------------------------------------------------------------------
// File format.

// A value as written after "key: ": bare, or double-quoted with \\ and \" escapes.
std::string quote_front_matter_scalar(std::string_view value);
// "[a, \"b, c\"]"; "[]" when empty.
std::string format_front_matter_list(const std::vector<std::string>& values);
// The raw text after "key:" back to its value.
std::string parse_front_matter_scalar(std::string_view raw);
std::vector<std::string> parse_front_matter_list(std::string_view raw);

// Line breaks (CR, LF, U+0085, U+2028, U+2029) replaced by spaces: a name, alias or tag
// is one front-matter line and can never start another key.
std::string flatten_line_breaks(std::string_view value);
// The entry with flatten_line_breaks applied to its name, aliases and tags.
CodexEntry flatten_entry(CodexEntry entry);

// The canonical file text of an entry (name, aliases and tags flattened as above), with
// `other_lines` after the known keys.
std::string render_codex_entry(const CodexEntry& entry, std::string_view body,
                               const std::vector<std::string>& other_lines = {});
// Reads a file text; InvalidArgument with the format's four messages.
AppResult<CodexEntryFile> parse_codex_entry(std::string_view text);

// ---------------------------------------------------------------------------------------
// Store.

std::filesystem::path codex_dir(const std::filesystem::path& project);
std::filesystem::path codex_entry_path(const std::filesystem::path& project, std::string_view id);


// Every readable, parsable entry (no bodies), sorted by lower-cased name.
AppResult<std::vector<CodexEntry>> load_codex_entries(const project::BookAt& project);
AppResult<CodexEntryFile> read_codex_entry(const project::BookAt& project,
                                           std::string_view id);
// Applies the patch, stamps `updated`, replaces the body when given, rewrites the file.
AppResult<CodexEntryFile> update_codex_entry(const project::BookAt& project,
                                             std::string_view id, const CodexMetaPatch& patch,
                                             const std::optional<std::string>& body);
// "{prefix}-{slug}-{HHMMSS}" from the process clock's local time.
std::string new_codex_entry_id(CodexKind kind, std::string_view name);
// Creates missing folders, removes the temporary files that killed writes left in the
// folder (fs::remove_stale_temp_files), writes a new "{stem}.{unique}.md.tmp" sibling and
// renames it over the path.
AppResult<void> write_markdown_atomic(const fs::Folder& dir, std::string_view name, std::string_view text);
// The book's codex folder, opened beneath the book (made first with Create::Yes); nothing
// when it does not exist.
AppResult<std::optional<fs::Folder>> open_codex_folder(const project::BookAt& project, fs::Create create);

// List form: id, kind, name, aliases, tags, created, updated (in that order).
json::Value codex_entries_to_json(const std::vector<CodexEntry>& entries);
json::Value codex_entry_to_json(const CodexEntry& entry);
// Single form: the list form followed by "body".
json::Value codex_entry_to_json(const CodexEntry& entry, std::string_view body);

// Moves one file into the desktop trash. The default goes through GIO; the shell may
// install another implementation (tests too).
using TrashFunction = std::function<AppResult<void>(const std::filesystem::path&)>;
void set_trash_function(TrashFunction fn);  // empty restores the default
AppResult<void> trash_file(const fs::Folder& dir, std::string_view name);

// ---------------------------------------------------------------------------------------
// Command bodies: decoded arguments in, the reply value out.

// list_codex_entries {projectPath}
AppResult<json::Value> list_codex_entries_command(const project::BookAt& project_path);
// read_codex_entry {projectPath, id}
AppResult<json::Value> read_codex_entry_command(const project::BookAt& project_path,
                                                const std::string& id);
// create_codex_entry {projectPath, kind, name}
AppResult<json::Value> create_codex_entry_command(const project::BookAt& project_path,
                                                  CodexKind kind, const std::string& name);
// update_codex_entry {projectPath, id, patch, body?}
AppResult<json::Value> update_codex_entry_command(const project::BookAt& project_path,
                                                  const std::string& id,
                                                  const CodexMetaPatch& patch,
                                                  const std::optional<std::string>& body);
// delete_codex_entry {projectPath, id}
AppResult<json::Value> delete_codex_entry_command(const project::BookAt& project_path,
                                                  const std::string& id);

}  // namespace tamsel::codex

// ---------------------------------------------------------------------------------------
// JSON declarations.
namespace tamsel::json {

template <>
struct Enum<codex::CodexKind> {
  static constexpr std::string_view name = "CodexKind";
  static constexpr std::array<std::string_view, 4> names = {"character", "place", "lore", "note"};
  static constexpr EnumForm form = EnumForm::Identifier;
};

template <>
struct Record<codex::CodexEntry> {
  using T = codex::CodexEntry;
  static constexpr std::string_view name = "CodexEntry";
  static constexpr bool allow_seq = false;
  static constexpr auto fields = std::tuple{
      required("id", &T::id),           required("kind", &T::kind),
      field("name", &T::name),          field("aliases", &T::aliases),
      field("tags", &T::tags),          field("created", &T::created),
      field("updated", &T::updated)};
};

template <>
struct Record<codex::CodexMetaPatch> {
  using T = codex::CodexMetaPatch;
  static constexpr std::string_view name = "CodexMetaPatch";
  static constexpr bool allow_seq = false;
  static constexpr auto fields =
      std::tuple{field("name", &T::name, Omit::IfNone), field("aliases", &T::aliases, Omit::IfNone),
                 field("tags", &T::tags, Omit::IfNone)};
};

}  // namespace tamsel::json
