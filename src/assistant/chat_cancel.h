// The cancel set of the chat streams: the ids whose streams the page asked to stop. Each
// stream looks its own id up at every network piece and takes it out as it ends.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace tamsel::assistant {

struct ChatCancel {
  std::mutex mutex;
  std::set<std::string> ids;
};

// Records a stop request for `id` (whether or not such a stream runs).
void cancel_chat(ChatCancel& cancel, const std::string& id);
bool is_chat_cancelled(ChatCancel& cancel, const std::string& id);
// Takes `id` out of the set; every stream calls it once as it ends.
void forget_chat(ChatCancel& cancel, const std::string& id);

// Removes the stream's id from the cancel set when it goes out of scope, on every way out.
class ChatCancelGuard {
 public:
  ChatCancelGuard(ChatCancel& cancel, std::string id) : cancel_(cancel), id_(std::move(id)) {}
  ChatCancelGuard(const ChatCancelGuard&) = delete;
  ChatCancelGuard& operator=(const ChatCancelGuard&) = delete;
  ~ChatCancelGuard() { forget_chat(cancel_, id_); }

 private:
  ChatCancel& cancel_;
  std::string id_;
};

}  // namespace tamsel::assistant
