// The project watcher: tells the page about changes anybody makes below the open
// project's folder (or to one watched file) as the event "project-file-changed".
//
// The operating-system side is a debounced change notifier behind the small Notifier
// interface below (the inotify implementation lives in src/sys); this file holds what the
// program does with it: the slot that owns the active watcher, the filter that hides the
// project's own bookkeeping under ".tamsel" (its codex excepted), and the event payload.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "core/json.h"

namespace tamsel::project {

// ---------------------------------------------------------------------------------------
// What the notifier reports.

// The classification of one change: a category, for some categories a sub-kind, and for
// some sub-kinds a further detail. Written as text by kind_text(): "Create(File)",
// "Modify(Data(Content))", "Modify(Name(Both))", "Access(Close(Write))", "Any".
struct EventKind {
  enum class Category : uint8_t { Any, Other, Access, Create, Modify, Remove };
  enum class Access : uint8_t { Any, Read, Open, Close, Other };
  enum class AccessMode : uint8_t { Any, Execute, Read, Write, Other };
  enum class Create : uint8_t { Any, File, Folder, Other };
  enum class Modify : uint8_t { Any, Data, Metadata, Name, Other };
  enum class Data : uint8_t { Any, Size, Content, Other };
  enum class Metadata : uint8_t { Any, AccessTime, WriteTime, Permissions, Ownership, Extended, Other };
  enum class Rename : uint8_t { Any, To, From, Both, Other };
  enum class Remove : uint8_t { Any, File, Folder, Other };

  Category category = Category::Any;
  // Only the fields that belong to the category (and its sub-kind) are meaningful; the
  // others stay at their first value so that equal kinds compare equal.
  Access access = Access::Any;
  AccessMode access_mode = AccessMode::Any;  // Open and Close only
  Create create = Create::Any;
  Modify modify = Modify::Any;
  Data data = Data::Any;              // Modify(Data) only
  Metadata metadata = Metadata::Any;  // Modify(Metadata) only
  Rename rename = Rename::Any;        // Modify(Name) only
  Remove remove = Remove::Any;

  static EventKind any() { return {}; }
  static EventKind other() { return {.category = Category::Other}; }
  static EventKind access_of(Access a, AccessMode mode = AccessMode::Any);
  static EventKind create_of(Create c);
  static EventKind modify_any();
  static EventKind modify_other();
  static EventKind modify_data(Data d);
  static EventKind modify_metadata(Metadata m);
  static EventKind modify_name(Rename r);
  static EventKind remove_of(Remove r);

  bool operator==(const EventKind&) const = default;
};

// "Category", "Category(Sub)" or "Category(Sub(Detail))", with no blanks.
std::string kind_text(const EventKind& kind);

struct NotifyEvent {
  EventKind kind;
  // The watched path followed by the changed entry's path below it; may be empty, and
  // a rename carries both names (old first).
  std::vector<std::string> paths;
  bool operator==(const NotifyEvent&) const = default;
};

// One hand-over of the notifier: a list of events or a list of error texts, never both.
struct NotifyBatch {
  std::vector<NotifyEvent> events;
  std::vector<std::string> errors;
  bool is_error() const { return !errors.empty(); }
};

using NotifyHandler = std::function<void(const NotifyBatch&)>;

struct NotifierSettings {
  // A path's changes are handed over once it has been quiet this long.
  std::chrono::milliseconds debounce{300};
  // How often ready changes are collected and handed over.
  std::chrono::milliseconds tick{75};
};

// A debounced change notifier. It calls its handler on a thread of its own, once per
// non-empty batch. Destroying it stops it: its threads are told to stop and waited for,
// so no batch reaches the handler afterwards.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // Starts watching `path`: a folder with everything below it, at any depth, or a
  // single file. Failures are Notify errors.
  virtual AppResult<void> watch(const std::string& path) = 0;
};

using NotifierFactory =
    std::function<AppResult<std::unique_ptr<Notifier>>(const NotifierSettings&, NotifyHandler)>;

// ---------------------------------------------------------------------------------------
// What the page receives.

struct FileChange {
  std::string kind;  // kind_text(), or "error: " and the notifier's error text
  std::vector<std::string> paths;
  bool operator==(const FileChange&) const = default;
};

inline constexpr std::string_view kProjectFileChanged = "project-file-changed";

// Emits an application event to every listener; failures are the emitter's own business.
using EmitFn = std::function<void(std::string_view event, const json::Value& payload)>;

// {"changes": [FileChange...]}
json::Value file_changes_payload(const std::vector<FileChange>& changes);
void emit_project_file_changed(const EmitFn& emit, const std::vector<FileChange>& changes);

// The hidden-folder rule for one path reported under `root` (the watched path): only the
// part of the path below the root is looked at. It passes unless a component equals
// ".tamsel"; then the first such component decides, and the path passes only when the
// component right after it is "codex".
bool passes_hidden_folder_rule(std::string_view root, std::string_view path);

// Turns one batch into changes (errors all kept; an event dropped whole when any of its
// paths fails the hidden-folder rule) and emits them, unless none is left.
void handle_debounced_events(const EmitFn& emit, const std::string& root, const NotifyBatch& batch);

// ---------------------------------------------------------------------------------------
// The slot that holds the one active watcher.
class WatcherState {
 public:
  explicit WatcherState(NotifierFactory factory) : factory_(std::move(factory)) {}
  WatcherState(const WatcherState&) = delete;
  WatcherState& operator=(const WatcherState&) = delete;

  bool is_watching() const;

 private:
  friend AppResult<void> watch_project(const EmitFn&, WatcherState&, const std::string&);
  friend AppResult<void> stop_watching(WatcherState&);
  NotifierFactory factory_;
  mutable std::mutex mutex_;
  std::unique_ptr<Notifier> active_;
};

// Starts a watcher on `path` (a folder, recursively, or a single file) and puts it in the
// slot, replacing (and stopping) the one before. Any failure leaves the slot as it was.
AppResult<void> watch_project(const EmitFn& emit, WatcherState& state, const std::string& path);
// Stops and removes the active watcher, if any.
AppResult<void> stop_watching(WatcherState& state);

}  // namespace tamsel::project

template <>
struct tamsel::json::Record<tamsel::project::FileChange> {
  using T = project::FileChange;
  static constexpr std::string_view name = "FileChange";
  static constexpr auto fields = std::tuple{
      required("kind", &T::kind),
      required("paths", &T::paths),
  };
};
