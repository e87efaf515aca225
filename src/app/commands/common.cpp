// What several command rows share.
#include "app/commands/rows.h"
#include "core/damaged_copies.h"
#include "project/registry.h"

namespace tamsel::app::rows {

const settings::ConfigDir& config_dir() {
  // The static is built on the first call, and the language makes that safe when several threads
  // arrive together; later callers share the same object by reference.
  static const settings::ConfigDir dir = settings::resolve_app_config_dir;
  return dir;
}

project::BookAt at(const BookRef& b) { return project::BookAt(b->folder()); }

void note_damaged_registry(Call& c) {
  for (const auto& copy : project::take_damaged_registry_copies()) {
    json::Value payload = json::Value::object();
    payload.add("copy", json::Value(copy.string()));
    c.app().shell.emit("projects-registry-damaged", std::move(payload));
  }
}

void note_damaged_files(Call& c) {
  // One event goes out for each damaged file, with both its own path and that of the copy; with no
  // copies nothing is emitted.
  for (const auto& d : fs::take_damaged_copies()) {
    json::Value payload = json::Value::object();
    payload.add("file", json::Value(d.file.string()));
    payload.add("copy", json::Value(d.copy.string()));
    c.app().shell.emit("file-damaged", std::move(payload));
  }
}

}  // namespace tamsel::app::rows
