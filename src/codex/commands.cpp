// The five codex commands of the interface.
#include <sys/stat.h>

#include <system_error>

#include "codex/codex.h"
#include "core/fs.h"
#include "core/time_text.h"
#include "project/project.h"

namespace tamsel::codex {

namespace stdfs = std::filesystem;

// The project check comes first, so a path without a book is answered with that check's error and
// not with a list.
AppResult<json::Value> list_codex_entries_command(const project::BookAt& project_path) {
  if (auto r = project::require_project_at(project_path); !r) return fail(r.error());
  auto entries = load_codex_entries(project_path);
  if (!entries) return fail(entries.error());
  return codex_entries_to_json(*entries);
}

AppResult<json::Value> read_codex_entry_command(const project::BookAt& project_path,
                                                const std::string& id) {
  // The id is checked before the project is looked at, so when both are wrong the caller gets the
  // id's error. Update and delete keep the same order.
  if (auto c = project::check_name_component(id); !c) return fail(c.error());
  if (auto r = project::require_project_at(project_path); !r) return fail(r.error());
  auto file = read_codex_entry(project_path, id);
  if (!file) return fail(file.error());
  return codex_entry_to_json(file->entry, file->body);
}

AppResult<json::Value> create_codex_entry_command(const project::BookAt& project_path,
                                                  CodexKind kind, const std::string& name) {
  CodexEntry entry;
  entry.id = new_codex_entry_id(kind, name);
  entry.kind = kind;
  entry.name = name;
  // The clock text is read once and copied, so a new entry has equal created and updated stamps.
  entry.created = timetext::now_local_text();
  entry.updated = entry.created;
  // Flattening the entry itself, although the renderer does so too, makes the reply carry the same
  // name as the file.
  entry = flatten_entry(std::move(entry));
  auto text = render_codex_entry(entry, "");
  // The id is partly built from the user's name, so it passes the same check as an id sent by a
  // caller before it becomes a file name.
  if (auto c = project::check_name_component(entry.id); !c) return fail(c.error());
  if (auto r = project::require_project_at(project_path); !r) return fail(r.error());
  auto dir = open_codex_folder(project_path, fs::Create::Yes);
  if (!dir) return fail(dir.error());
  const std::string file = entry.id + ".md";
  // The atomic write renames over its target, so without this test a clash would replace an
  // existing entry. Ids end in the time of day to the second: two entries of one kind and slug
  // made within the same second clash.
  if ((*dir)->exists(file)) return fail(AppError::invalid_argument("codex id collision: " + entry.id));
  if (auto w = write_markdown_atomic(**dir, file, text); !w) return fail(w.error());
  return codex_entry_to_json(entry);
}

AppResult<json::Value> update_codex_entry_command(const project::BookAt& project_path,
                                                  const std::string& id,
                                                  const CodexMetaPatch& patch,
                                                  const std::optional<std::string>& body) {
  if (auto c = project::check_name_component(id); !c) return fail(c.error());
  if (auto r = project::require_project_at(project_path); !r) return fail(r.error());
  // The reply is built from what the store returns, so it shows the patched entry with its new
  // stamp and not just the fields sent.
  auto file = update_codex_entry(project_path, id, patch, body);
  if (!file) return fail(file.error());
  return codex_entry_to_json(file->entry, file->body);
}

AppResult<json::Value> delete_codex_entry_command(const project::BookAt& project_path,
                                                  const std::string& id) {
  if (auto c = project::check_name_component(id); !c) return fail(c.error());
  if (auto r = project::require_project_at(project_path); !r) return fail(r.error());
  auto dir = open_codex_folder(project_path, fs::Create::No);
  if (!dir) return fail(dir.error());
  // Deleting is repeatable: a missing folder, or a missing file below, gives the same empty reply
  // as a successful delete. A failing stat is different and is reported as an error.
  if (!*dir) return json::Value();
  const std::string file = id + ".md";
  auto st = (*dir)->stat(file);
  if (!st) return fail(st.error());
  if (!*st) return json::Value();
  // Only an entry file goes to the trash: a link of that name is refused and stays.
  if (S_ISLNK((*st)->st_mode))
    return fail((*dir)->escape_error(file));
  // The entry is handed to the trash function and not unlinked here, and a failure there becomes
  // the command's error.
  if (auto t = trash_file(**dir, file); !t) return fail(t.error());
  return json::Value();
}

}  // namespace tamsel::codex
