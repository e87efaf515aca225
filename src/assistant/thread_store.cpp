#include <sys/stat.h>
// The chat thread store: whole threads listed, read, written and deleted as JSON files in
// <project>/.tamsel/chats. The back end never looks inside a message.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "assistant/assistant.h"
#include "core/damaged_copies.h"
#include "core/folder.h"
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

AppResult<std::vector<ChatThreadSummary>> list_chat_threads(const fs::Folder& book) {
  auto dir = project::data_folder(book, "chats", fs::Create::No);
  if (!dir) return fail(dir.error());
  if (!*dir) return std::vector<ChatThreadSummary>{};
  auto listed = (*dir)->list();
  if (!listed) return fail(listed.error());
  // The listing in name order, so the order of equal times is the same everywhere.
  std::vector<std::string> names;
  for (auto& e : *listed) {
    // Thread files only: a link, a folder or a FIFO of that name is passed over.
    if (e.type != fs::FolderEntry::Type::Regular || stdfs::path(e.name).extension() != ".json") continue;
    names.push_back(std::move(e.name));
  }
  std::sort(names.begin(), names.end());
  std::vector<ChatThreadSummary> out;
  for (const auto& name : names) {
    auto text = (*dir)->read_text(name, fs::caps::kChatThread);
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

AppResult<ChatThread> read_chat_thread(const fs::Folder& book, const std::string& id) {
  if (auto r = validate_chat_thread_id(id); !r) return fail(r.error());
  auto dir = project::data_folder(book, "chats", fs::Create::No);
  if (!dir) return fail(dir.error());
  if (!*dir) return fail(AppError::invalid_argument("chat thread not found: " + id));
  auto text = project::read_data_file(**dir, id + ".json", fs::caps::kChatThread);
  if (!text) return fail(text.error());
  if (!*text) return fail(AppError::invalid_argument("chat thread not found: " + id));
  auto thread = parse_chat_thread(**text);
  if (!thread) return fail(AppError::json(thread.error()));
  return std::move(*thread);
}

AppResult<ChatThread> write_chat_thread(const fs::Folder& book, ChatThread thread) {
  if (thread.created.empty()) thread.created = now_text();
  thread.updated = now_text();
  if (auto r = validate_chat_thread_id(thread.id); !r) return fail(r.error());
  normalize_outputs(thread);
  // The hidden folder and the chats folder are made and opened beneath the book; a link
  // in place of either is refused before anything is written.
  auto dir = project::data_folder(book, "chats", fs::Create::Yes);
  if (!dir) return fail(dir.error());
  // What a write killed midway left behind goes before the next one.
  (*dir)->remove_stale_temp_files();
  const std::string name = thread.id + ".json";
  // A thread file that does not read (bad JSON, or too large to read) is kept as a
  // numbered copy before this write replaces it, and the writer is told where; without
  // that copy nothing is written.
  if (auto st = (*dir)->stat(name); st && *st && S_ISREG((**st).st_mode)) {
    auto old = (*dir)->read_text(name, fs::caps::kChatThread);
    if (!old || !parse_chat_thread(*old)) {
      if (auto kept = fs::keep_damaged_copy(**dir, name); !kept) return fail(kept.error());
    }
  }
  const std::string text = chat_thread_file_text(thread);
  // A thread the next read would refuse is never written.
  if (auto fits = fs::fits_read_cap((*dir)->full(name), text.size(), fs::caps::kChatThread); !fits)
    return fail(fits.error());
  if (auto w = (*dir)->write_atomic(name, text, {.create_parents = false}); !w)
    return fail(w.error());
  return thread;
}

AppResult<void> delete_chat_thread(const fs::Folder& book, const std::string& id) {
  if (auto r = validate_chat_thread_id(id); !r) return fail(r.error());
  auto dir = project::data_folder(book, "chats", fs::Create::No);
  if (!dir) return fail(dir.error());
  if (!*dir) return {};
  const std::string name = id + ".json";
  // Only a thread file is removed: a link of that name is refused and stays.
  auto st = (*dir)->stat(name);
  if (!st) return fail(st.error());
  if (*st && S_ISLNK((**st).st_mode))
    return fail((*dir)->escape_error(name));
  if (auto r = (*dir)->remove_file(name); !r) return fail(r.error());
  return {};
}

std::string new_chat_id() {
  static std::atomic<uint64_t> counter{0};
  const uint64_t n = counter.fetch_add(1);
  return "chat-" + std::to_string(timetext::unix_micros(timetext::now())) + "-" +
         std::to_string(n);
}

}  // namespace tamsel::assistant
