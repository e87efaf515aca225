/*
 * Turns a notifier's batches of file changes into the page's change event, and keeps the one
 * active watcher in a slot guarded by a mutex. watch_project checks the path, builds a notifier
 * whose handler carries its own emitter and root, and puts it in the slot only once it is
 * watching. From then on each batch passes through handle_debounced_events, which writes every
 * kind as text, drops events that touch hidden project files and emits what is left. That path
 * never touches the slot, so handling a batch needs no lock.
 */
#include "project/watcher.h"

#include <sys/stat.h>

#include <array>
#include <filesystem>

#include "core/fs.h"
#include "project/project.h"

namespace tamsel::project {

// ---------------------------------------------------------------------------------------
// Kinds.

EventKind EventKind::access_of(Access a, AccessMode mode) {
  EventKind k{.category = Category::Access, .access = a};
  // A mode given with any other access is dropped, so access_of(Read, Write) equals
  // access_of(Read).
  if (a == Access::Open || a == Access::Close) k.access_mode = mode;
  return k;
}
EventKind EventKind::create_of(Create c) { return {.category = Category::Create, .create = c}; }
EventKind EventKind::modify_any() { return {.category = Category::Modify}; }
EventKind EventKind::modify_other() { return {.category = Category::Modify, .modify = Modify::Other}; }
EventKind EventKind::modify_data(Data d) {
  return {.category = Category::Modify, .modify = Modify::Data, .data = d};
}
EventKind EventKind::modify_metadata(Metadata m) {
  return {.category = Category::Modify, .modify = Modify::Metadata, .metadata = m};
}
EventKind EventKind::modify_name(Rename r) {
  return {.category = Category::Modify, .modify = Modify::Name, .rename = r};
}
EventKind EventKind::remove_of(Remove r) { return {.category = Category::Remove, .remove = r}; }

namespace {

// The enumerator's number is the index, so each table below must list its words in the order of
// its enum: Data::Content is 2 and gives kData[2], "Content". A value past the table's end reads
// as "Other" instead of reading out of bounds.
template <class E, std::size_t N>
std::string_view word(E e, const std::array<std::string_view, N>& words) {
  auto i = static_cast<std::size_t>(e);
  return i < N ? words[i] : std::string_view("Other");
}

constexpr std::array<std::string_view, 5> kAccess{"Any", "Read", "Open", "Close", "Other"};
constexpr std::array<std::string_view, 5> kAccessMode{"Any", "Execute", "Read", "Write", "Other"};
// Serves both Create and Remove, whose enumerators must therefore keep the same order.
constexpr std::array<std::string_view, 4> kCreateRemove{"Any", "File", "Folder", "Other"};
constexpr std::array<std::string_view, 5> kModify{"Any", "Data", "Metadata", "Name", "Other"};
constexpr std::array<std::string_view, 4> kData{"Any", "Size", "Content", "Other"};
constexpr std::array<std::string_view, 7> kMetadata{"Any",       "AccessTime", "WriteTime", "Permissions",
                                                    "Ownership", "Extended",   "Other"};
constexpr std::array<std::string_view, 5> kRename{"Any", "To", "From", "Both", "Other"};

std::string nest(std::string_view outer, std::string inner) {
  std::string s(outer);
  s += '(';
  s += inner;
  s += ')';
  return s;
}

}  // namespace

std::string kind_text(const EventKind& k) {
  using C = EventKind::Category;
  // The text is built from the inside out: for Modify, Data, Content, `sub` is first "Data", then
  // "Data(Content)", and the result is "Modify(Data(Content))".
  switch (k.category) {
    case C::Any:
      return "Any";
    case C::Other:
      return "Other";
    case C::Access: {
      std::string sub(word(k.access, kAccess));
      if (k.access == EventKind::Access::Open || k.access == EventKind::Access::Close)
        sub = nest(sub, std::string(word(k.access_mode, kAccessMode)));
      return nest("Access", sub);
    }
    case C::Create:
      return nest("Create", std::string(word(k.create, kCreateRemove)));
    case C::Modify: {
      std::string sub(word(k.modify, kModify));
      switch (k.modify) {
        case EventKind::Modify::Data:
          sub = nest(sub, std::string(word(k.data, kData)));
          break;
        case EventKind::Modify::Metadata:
          sub = nest(sub, std::string(word(k.metadata, kMetadata)));
          break;
        case EventKind::Modify::Name:
          sub = nest(sub, std::string(word(k.rename, kRename)));
          break;
        // Any and Other carry no detail, so they stay a single word, as in "Modify(Any)".
        default:
          break;
      }
      return nest("Modify", sub);
    }
    case C::Remove:
      return nest("Remove", std::string(word(k.remove, kCreateRemove)));
  }
  // Reached only by a category value outside the enumerators, since each of them returns above.
  return "Other";
}

// ---------------------------------------------------------------------------------------
// Payload and handler.

json::Value file_changes_payload(const std::vector<FileChange>& changes) {
  json::Value payload = json::Value::object();
  payload.add("changes", json::encode(changes));
  return payload;
}

void emit_project_file_changed(const EmitFn& emit, const std::vector<FileChange>& changes) {
  // Calling an empty std::function would throw, so without an emitter the changes are dropped.
  if (!emit) return;
  emit(kProjectFileChanged, file_changes_payload(changes));
}

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The part of `path` below `root`, or the whole path when it does not lie below it.
std::string_view below_root(std::string_view root, std::string_view path) {
  if (root.empty() || !path.starts_with(root)) return path;
  std::string_view rest = path.substr(root.size());
  // A root that ends in a separator has already consumed it: "/a/" and "/a/b" leave "b", while
  // "/a" and "/a/b" leave "/b". Both count as below the root.
  if (rest.empty() || is_separator(rest.front()) || is_separator(root.back())) return rest;
  return path;  // "/a/bc" is not below "/a/b"
}

}  // namespace

bool passes_hidden_folder_rule(std::string_view root, std::string_view path) {
  // Cutting the root off first lets a watched path that itself lies under a ".tamsel" folder still
  // report its changes. With root "/p", "/p/.tamsel/codex/x.md" passes and "/p/.tamsel/index" does
  // not.
  std::string_view rest = below_root(root, path);
  bool after_hidden = false;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && is_separator(rest[i])) ++i;
    std::size_t start = i;
    while (i < rest.size() && !is_separator(rest[i])) ++i;
    std::string_view component = rest.substr(start, i - start);
    // These name no entry of their own, so ".tamsel/./codex" is judged like ".tamsel/codex".
    if (component.empty() || component == "." || component == "..") continue;
    if (after_hidden) return component == "codex";
    if (component == ".tamsel") after_hidden = true;
  }
  // False here means the path ended at ".tamsel" itself, with no component after it to allow it.
  return !after_hidden;
}

void handle_debounced_events(const EmitFn& emit, const std::string& root, const NotifyBatch& batch) {
  std::vector<FileChange> changes;
  if (batch.is_error()) {
    for (const auto& e : batch.errors) changes.push_back({"error: " + e, {}});
  } else {
    for (const auto& event : batch.events) {
      FileChange change{kind_text(event.kind), {}};
      bool keep = true;
      for (const auto& p : event.paths) {
        std::string text = fs::path_text(std::filesystem::path(p));
        if (!passes_hidden_folder_rule(root, text)) {
          keep = false;
          break;
        }
        change.paths.push_back(std::move(text));
      }
      // An event without paths never enters the loop above, so it is kept with an empty list.
      if (keep) changes.push_back(std::move(change));
    }
  }
  if (changes.empty()) return;
  emit_project_file_changed(emit, changes);
}

// ---------------------------------------------------------------------------------------
// The slot.

bool WatcherState::is_watching() const {
  std::lock_guard lock(mutex_);
  return active_ != nullptr;
}

AppResult<void> watch_project(const EmitFn& emit, WatcherState& state, const std::string& path) {
  // Must come before stat: c_str() would end at an embedded NUL, and another path than the given
  // one would be checked.
  if (auto t = fs::check_no_nul(path); !t) return fail(t.error());
  // stat follows symbolic links, so a link to a folder is held to the project check below as well.
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0)
    return fail(AppError::invalid_argument("cannot watch missing path: " + path));
  // A folder is watched only when it is a project: a mistyped path must not set a watch
  // on every folder below some system folder.
  if (S_ISDIR(st.st_mode)) {
    if (auto p = require_project_folder(path); !p) return fail(p.error());
  }

  // The factory is set only by the constructor, so it is read without the mutex.
  if (!state.factory_) return fail(AppError::notify("no change notifier is available"));
  // The handler owns copies of what it needs: it runs on the notifier's thread and may
  // outlive this call and the slot's hold on the watcher.
  NotifyHandler handler = [emit, root = path](const NotifyBatch& batch) {
    handle_debounced_events(emit, root, batch);
  };
  auto created = state.factory_(NotifierSettings{}, std::move(handler));
  if (!created) {
    const AppError& e = created.error();
    // Callers get failures of the factory and of watch() as Notify errors: another kind is
    // rewrapped with its text kept.
    return fail(e.kind() == AppError::Kind::Notify ? e : AppError::notify(e.text()));
  }
  std::unique_ptr<Notifier> watcher = std::move(*created);
  // Watching begins while the notifier is still a local: on failure it is destroyed here and the
  // slot's watcher carries on.
  if (auto w = watcher->watch(path); !w) {
    const AppError& e = w.error();
    return fail(e.kind() == AppError::Kind::Notify ? e : AppError::notify(e.text()));
  }

  // Locked only for the swap, so is_watching() does not wait for the watch to be set up. Of two
  // calls running at once, the later to get here keeps the slot.
  std::lock_guard lock(state.mutex_);
  // Replacing destroys the previous watcher; that only signals its threads, so doing it
  // under the lock is cheap.
  state.active_ = std::move(watcher);
  return {};
}

AppResult<void> stop_watching(WatcherState& state) {
  std::lock_guard lock(state.mutex_);
  // Resetting an empty slot does nothing, so stopping twice succeeds too.
  state.active_.reset();
  return {};
}

}  // namespace tamsel::project
