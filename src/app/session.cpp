#include "app/session.h"

#include "app/shell.h"

namespace tamsel::app {

BookSession::BookSession() {
  // Every chapter save records a snapshot of the new text.
  chapters.set_snapshot_function([this](const std::filesystem::path& root, std::string_view name,
                                        std::string_view text) { return snapshots.take_snapshot(root, name, text); });
  // A chapter changed outside since it was last read or saved is kept before a save
  // overwrites it.
  chapters.set_outside_edit_snapshot_function(
      [this](const std::filesystem::path& root, std::string_view name, std::string_view text) {
        return snapshots.take_unthrottled_snapshot(root, name, text);
      });
}

void BookSession::open(const std::string& project_path) {
  {
    std::lock_guard lock(mutex_);
    if (project_ == project_path) return;
  }
  close();
  std::lock_guard lock(mutex_);
  project_ = project_path;
}

void BookSession::close() {
  snapshots.close();
  chapters.clear();
  std::lock_guard lock(mutex_);
  project_.clear();
}

std::string BookSession::project() const {
  std::lock_guard lock(mutex_);
  return project_;
}

void BookSession::tell_outside_changes_through(Shell& shell) {
  Shell* to = &shell;
  chapters.set_outside_change_notice([to](const std::string& project_path, const std::string& path) {
    json::Value payload = json::Value::object();
    payload.add("projectPath", json::Value(project_path));
    payload.add("path", json::Value(path));
    to->emit("chapter-changed-elsewhere", std::move(payload));
  });
}

}  // namespace tamsel::app
