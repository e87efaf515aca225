// The chat thread store: whole threads listed, read, written and deleted as JSON files in
// <project>/.tamsel/chats. The back end never looks inside a message.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "assistant/assistant.h"
#include "core/fs.h"
#include "core/time_text.h"
#include "project/project.h"

namespace tamsel::assistant {

namespace stdfs = std::filesystem;

namespace {
std::string now_text() { return timetext::rfc3339_text(timetext::now()); }
}  // namespace

void normalize_outputs(ChatThread& thread) {
  for (ChatMessage& m : thread.messages)
    for (ToolCall& t : m.tool_calls)
      if (t.output) {
        if (t.output->is_null())
          t.output.reset();
        else
          json::normalize_maps(*t.output);
      }
}

AppResult<void> validate_chat_thread_id(std::string_view id) {
  if (id.empty()) return fail(AppError::invalid_argument("chat thread id cannot be empty"));
  for (char ch : id)
    if (ch == '.' || ch == '/' || ch == '\\' || ch == ':' || ch == '\0')
      return fail(AppError::invalid_argument("invalid chat thread id (forbidden char): " +
                                             std::string(id)));
  return {};
}

stdfs::path chats_dir(const stdfs::path& project) { return project / ".tamsel" / "chats"; }

stdfs::path chat_thread_path(const stdfs::path& project, std::string_view id) {
  return chats_dir(project) / (std::string(id) + ".json");
}

std::string chat_thread_file_text(const ChatThread& thread) {
  return json::write(json::encode(thread), json::kPrettyOrdered);
}

json::Result<ChatThread> parse_chat_thread(std::string_view text) {
  auto t = json::from_text<ChatThread>(text);
  if (!t) return t;
  normalize_outputs(*t);
  return t;
}

AppResult<std::vector<ChatThreadSummary>> list_chat_threads(const std::string& project_path) {
  if (auto r = project::require_project_folder(project_path); !r) return fail(r.error());
  auto checked = project::data_folder(project_path, {"chats"}, false);
  if (!checked) return fail(checked.error());
  const stdfs::path dir = std::move(*checked);
  std::error_code ec;
  if (!stdfs::exists(dir, ec)) return std::vector<ChatThreadSummary>{};
  stdfs::directory_iterator it(dir, ec);
  if (ec) return fail(AppError::io_code(ec));
  // The listing in name order, so the order of equal times is the same everywhere.
  std::vector<stdfs::path> entries;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(AppError::io_code(ec));
    entries.push_back(it->path());
  }
  if (ec) return fail(AppError::io_code(ec));
  std::sort(entries.begin(), entries.end(),
            [](const stdfs::path& a, const stdfs::path& b) { return a.native() < b.native(); });
  std::vector<ChatThreadSummary> out;
  for (const stdfs::path& p : entries) {
    // Thread files only: a link, a folder or a FIFO of that name is passed over.
    std::error_code fe;
    if (!stdfs::is_regular_file(stdfs::symlink_status(p, fe)) || p.extension() != ".json") continue;
    auto text = fs::read_text(p, fs::Links::Refuse);
    if (!text) continue;
    auto thread = json::from_text<ChatThread>(*text);
    if (!thread) continue;
    out.push_back({thread->id, thread->title, thread->created, thread->updated,
                   thread->messages.size()});
  }
  std::stable_sort(out.begin(), out.end(), [](const ChatThreadSummary& a, const ChatThreadSummary& b) {
    return a.updated > b.updated;
  });
  return out;
}

AppResult<ChatThread> read_chat_thread(const std::string& project_path, const std::string& id) {
  if (auto r = validate_chat_thread_id(id); !r) return fail(r.error());
  if (auto r = project::require_project_folder(project_path); !r) return fail(r.error());
  if (auto d = project::data_folder(project_path, {"chats"}, false); !d) return fail(d.error());
  const stdfs::path path = chat_thread_path(project_path, id);
  if (auto l = project::check_not_link(path); !l) return fail(l.error());
  std::error_code ec;
  if (!stdfs::exists(path, ec))
    return fail(AppError::invalid_argument("chat thread not found: " + id));
  auto text = fs::read_text(path, fs::Links::Refuse);
  if (!text) return fail(text.error());
  auto thread = parse_chat_thread(*text);
  if (!thread) return fail(AppError::json(thread.error()));
  return std::move(*thread);
}

AppResult<ChatThread> write_chat_thread(const std::string& project_path, ChatThread thread) {
  if (thread.created.empty()) thread.created = now_text();
  thread.updated = now_text();
  if (auto r = validate_chat_thread_id(thread.id); !r) return fail(r.error());
  if (auto r = project::require_project_folder(project_path); !r) return fail(r.error());
  normalize_outputs(thread);
  // The hidden folder and the chats folder are made here; a link in place of either is
  // refused before anything is written.
  auto dir = project::data_folder(project_path, {"chats"}, true);
  if (!dir) return fail(dir.error());
  // What a write killed midway left behind goes before the next one.
  fs::remove_stale_temp_files(*dir);
  const stdfs::path target = chat_thread_path(project_path, thread.id);
  if (auto w = fs::write_atomic(target, chat_thread_file_text(thread), {.create_parents = false}); !w)
    return fail(w.error());
  return thread;
}

AppResult<void> delete_chat_thread(const std::string& project_path, const std::string& id) {
  if (auto r = validate_chat_thread_id(id); !r) return fail(r.error());
  if (auto r = project::require_project_folder(project_path); !r) return fail(r.error());
  if (auto d = project::data_folder(project_path, {"chats"}, false); !d) return fail(d.error());
  const stdfs::path path = chat_thread_path(project_path, id);
  // Only a thread file is removed: a link of that name is refused and stays.
  if (auto l = project::check_not_link(path); !l) return fail(l.error());
  if (auto r = fs::remove_regular_file(path); !r) return fail(r.error());
  return {};
}

// --- Cancel set ----------------------------------------------------------------------

void cancel_chat(ChatCancel& cancel, const std::string& id) {
  std::lock_guard lock(cancel.mutex);
  cancel.ids.insert(id);
}

bool is_chat_cancelled(ChatCancel& cancel, const std::string& id) {
  std::lock_guard lock(cancel.mutex);
  return cancel.ids.contains(id);
}

void forget_chat(ChatCancel& cancel, const std::string& id) {
  std::lock_guard lock(cancel.mutex);
  cancel.ids.erase(id);
}

std::string new_chat_id() {
  static std::atomic<uint64_t> counter{0};
  const uint64_t n = counter.fetch_add(1);
  return "chat-" + std::to_string(timetext::unix_micros(timetext::now())) + "-" +
         std::to_string(n);
}

}  // namespace tamsel::assistant
