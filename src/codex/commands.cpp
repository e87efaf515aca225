// The five codex commands of the interface.
#include <system_error>

#include "codex/codex.h"
#include "core/time_text.h"
#include "project/project.h"

namespace tamsel::codex {

namespace stdfs = std::filesystem;

namespace {
bool metadata_readable(const stdfs::path& p) {
  std::error_code ec;
  auto st = stdfs::status(p, ec);
  return !ec && stdfs::exists(st);
}
}  // namespace

AppResult<json::Value> list_codex_entries_command(const std::string& project_path) {
  if (auto r = require_project_folder(project_path); !r) return fail(r.error());
  auto entries = load_codex_entries(project_path);
  if (!entries) return fail(entries.error());
  return codex_entries_to_json(*entries);
}

AppResult<json::Value> read_codex_entry_command(const std::string& project_path,
                                                const std::string& id) {
  if (auto c = check_name_component(id); !c) return fail(c.error());
  if (auto r = require_project_folder(project_path); !r) return fail(r.error());
  auto file = read_codex_entry(project_path, id);
  if (!file) return fail(file.error());
  return codex_entry_to_json(file->entry, file->body);
}

AppResult<json::Value> create_codex_entry_command(const std::string& project_path,
                                                  CodexKind kind, const std::string& name) {
  CodexEntry entry;
  entry.id = new_codex_entry_id(kind, name);
  entry.kind = kind;
  entry.name = name;
  entry.created = timetext::now_local_text();
  entry.updated = entry.created;
  entry = flatten_entry(std::move(entry));
  auto text = render_codex_entry(entry, "");
  if (auto c = check_name_component(entry.id); !c) return fail(c.error());
  if (auto r = require_project_folder(project_path); !r) return fail(r.error());
  if (auto d = project::data_folder(project_path, {"codex"}, true); !d) return fail(d.error());
  auto path = codex_entry_path(project_path, entry.id);
  if (metadata_readable(path))
    return fail(AppError::invalid_argument("codex id collision: " + entry.id));
  if (auto w = write_markdown_atomic(path, text); !w) return fail(w.error());
  return codex_entry_to_json(entry);
}

AppResult<json::Value> update_codex_entry_command(const std::string& project_path,
                                                  const std::string& id,
                                                  const CodexMetaPatch& patch,
                                                  const std::optional<std::string>& body) {
  if (auto c = check_name_component(id); !c) return fail(c.error());
  if (auto r = require_project_folder(project_path); !r) return fail(r.error());
  auto file = update_codex_entry(project_path, id, patch, body);
  if (!file) return fail(file.error());
  return codex_entry_to_json(file->entry, file->body);
}

AppResult<json::Value> delete_codex_entry_command(const std::string& project_path,
                                                  const std::string& id) {
  if (auto c = check_name_component(id); !c) return fail(c.error());
  if (auto r = require_project_folder(project_path); !r) return fail(r.error());
  if (auto d = project::data_folder(project_path, {"codex"}, false); !d) return fail(d.error());
  auto path = codex_entry_path(project_path, id);
  // Only an entry file goes to the trash: a link of that name is refused and stays.
  if (auto l = project::check_not_link(path); !l) return fail(l.error());
  if (!metadata_readable(path)) return json::Value();
  if (auto t = trash_file(path); !t) return fail(t.error());
  return json::Value();
}

}  // namespace tamsel::codex
