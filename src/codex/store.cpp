// The codex folder of a project: listing, reading, writing and naming entry files.
#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "codex/codex.h"
#include "core/folder.h"
#include "core/fs.h"
#include "project/project.h"
#include "core/time_text.h"
#include "core/unicode.h"

namespace tamsel::codex {

namespace stdfs = std::filesystem;

namespace {

// The Unicode lower-case form (root locale), for sorting by name.
std::string lower_key(const std::string& s) { return unicode::to_lower(s); }

json::Value entry_value(const CodexEntry& e) { return json::encode(e); }

}  // namespace

stdfs::path codex_dir(const stdfs::path& project) { return project / ".tamsel" / "codex"; }

stdfs::path codex_entry_path(const stdfs::path& project, std::string_view id) {
  return codex_dir(project) / (std::string(id) + ".md");
}


AppResult<std::optional<fs::Folder>> open_codex_folder(const project::BookAt& project, fs::Create create) {
  return project::open_data_folder(project, "codex", create);
}

AppResult<std::vector<CodexEntry>> load_codex_entries(const project::BookAt& project) {
  auto opened = open_codex_folder(project, fs::Create::No);
  if (!opened) return fail(opened.error());
  if (!*opened) return std::vector<CodexEntry>{};
  const fs::Folder& dir = **opened;

  // Names are collected first and put in byte order, so that entries of equal names come
  // out in the same order on every file system.
  auto listed = dir.list();
  if (!listed) return fail(listed.error());
  std::vector<std::string> files;
  for (auto& e : *listed) {
    if (e.type != fs::FolderEntry::Type::Regular) continue;
    auto dot = e.name.rfind('.');
    // A name that only starts with its dot (".md") has no extension.
    if (dot == std::string::npos || dot == 0 || e.name.substr(dot + 1) != "md") continue;
    files.push_back(std::move(e.name));
  }
  std::sort(files.begin(), files.end());

  struct Keyed {
    std::string key;
    CodexEntry entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(files.size());
  for (const auto& name : files) {
    auto text = dir.read_text(name, fs::caps::kCodexEntry);
    if (!text) continue;
    auto parsed = parse_codex_entry(*text);
    if (!parsed) continue;
    auto key = lower_key(parsed->entry.name);
    keyed.push_back({std::move(key), std::move(parsed->entry)});
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  std::vector<CodexEntry> out;
  out.reserve(keyed.size());
  for (auto& k : keyed) out.push_back(std::move(k.entry));
  return out;
}

namespace {

AppResult<CodexEntryFile> read_entry_in(const fs::Folder& dir, std::string_view id) {
  const std::string name = std::string(id) + ".md";
  auto st = dir.stat(name);
  if (!st) return fail(st.error());
  if (!*st) return fail(AppError::invalid_argument("codex entry not found: " + std::string(id)));
  // Entries are files this program wrote; a link in the folder is not followed.
  if (S_ISLNK((*st)->st_mode))
    return fail(dir.escape_error(name));
  auto text = dir.read_text(name, fs::caps::kCodexEntry);
  if (!text) return fail(text.error());
  return parse_codex_entry(*text);
}

}  // namespace

AppResult<CodexEntryFile> read_codex_entry(const project::BookAt& project, std::string_view id) {
  if (auto c = project::check_name_component(id); !c) return fail(c.error());
  auto dir = open_codex_folder(project, fs::Create::No);
  if (!dir) return fail(dir.error());
  if (!*dir) return fail(AppError::invalid_argument("codex entry not found: " + std::string(id)));
  return read_entry_in(**dir, id);
}

AppResult<CodexEntryFile> update_codex_entry(const project::BookAt& project, std::string_view id,
                                             const CodexMetaPatch& patch,
                                             const std::optional<std::string>& body) {
  if (auto c = project::check_name_component(id); !c) return fail(c.error());
  // One handle of the folder for the read and the write: the entry rewritten is the one
  // that was read, in the book's own codex folder.
  auto dir = open_codex_folder(project, fs::Create::No);
  if (!dir) return fail(dir.error());
  if (!*dir) return fail(AppError::invalid_argument("codex entry not found: " + std::string(id)));
  auto current = read_entry_in(**dir, id);
  if (!current) return fail(current.error());
  CodexEntryFile out = std::move(*current);
  if (patch.name) out.entry.name = *patch.name;
  if (patch.aliases) out.entry.aliases = *patch.aliases;
  if (patch.tags) out.entry.tags = *patch.tags;
  out.entry.updated = timetext::now_local_text();
  if (body) out.body = *body;
  // The reply shows the entry as the file now holds it.
  out.entry = flatten_entry(std::move(out.entry));
  auto written = write_markdown_atomic(**dir, std::string(id) + ".md",
                                       render_codex_entry(out.entry, out.body, out.other_lines));
  if (!written) return fail(written.error());
  return out;
}

std::string new_codex_entry_id(CodexKind kind, std::string_view name) {
  std::string slug;
  bool pending_dash = false;
  for (char c : name) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum) {
      if (pending_dash) slug += '-';
      pending_dash = false;
      slug += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    } else if (!slug.empty()) {
      pending_dash = true;
    }
  }
  if (slug.size() > project::kMaxSlugBytes) slug.resize(project::kMaxSlugBytes);
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  if (slug.empty()) slug = "entry";
  // "%Y%m%d-%H%M%S": the time of day is the part after the dash.
  auto stamp = timetext::local_stamp_text(timetext::now());
  auto dash = stamp.find('-');
  std::string time = dash == std::string::npos ? stamp : stamp.substr(dash + 1);
  return std::string(codex_kind_prefix(kind)) + "-" + slug + "-" + time;
}

AppResult<void> write_markdown_atomic(const fs::Folder& dir, std::string_view name, std::string_view text) {
  auto parent = dir.parent_of(name, fs::Create::Yes);
  if (!parent) return fail(parent.error());
  // What a write killed midway left behind goes before the next one.
  parent->folder.remove_stale_temp_files();
  // An entry the next read would refuse is never written.
  if (auto fits = fs::fits_read_cap(parent->folder.full(parent->name), text.size(), fs::caps::kCodexEntry); !fits)
    return fits;
  return parent->folder.write_atomic(parent->name, text, fs::WriteOptions{.create_parents = false, .mode = {}});
}

json::Value codex_entries_to_json(const std::vector<CodexEntry>& entries) {
  json::Value::Array a;
  a.reserve(entries.size());
  for (const auto& e : entries) a.push_back(entry_value(e));
  return json::Value(std::move(a));
}

json::Value codex_entry_to_json(const CodexEntry& entry) { return entry_value(entry); }

json::Value codex_entry_to_json(const CodexEntry& entry, std::string_view body) {
  auto v = entry_value(entry);
  v.add("body", json::Value(body));
  return v;
}

}  // namespace tamsel::codex
