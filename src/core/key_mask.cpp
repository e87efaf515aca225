/*
 * Keeps the remembered keys in a list and puts kKeyMark in their place in texts. remember_key and
 * mask_keys take the list from held() and lock its mutex, so both work on the newest KeyScope's
 * set while one lives. A scope's end puts back the set in outer_, so scopes must end in the
 * reverse order of their making.
 */
#include "core/key_mask.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace tamsel::keys {

struct KeyScope::Keys {
  std::mutex mutex;
  std::vector<std::string> longest_first;
};

namespace {

constexpr std::size_t kShortestTail = 4;

using Keys = KeyScope::Keys;

// The set of the newest KeyScope, when one lives.
std::atomic<Keys*> scoped{nullptr};

Keys& held() {
  static Keys keys;
  Keys* scope = scoped.load();
  return scope != nullptr ? *scope : keys;
}

}  // namespace

KeyScope::KeyScope() : keys_(std::make_unique<Keys>()), outer_(scoped.exchange(keys_.get())) {}

KeyScope::~KeyScope() { scoped.store(outer_); }

void remember_key(std::string_view key) {
  if (key.empty()) return;
  Keys& k = held();
  std::lock_guard l(k.mutex);
  auto& list = k.longest_first;
  if (std::find(list.begin(), list.end(), key) != list.end()) return;
  auto at = std::find_if(list.begin(), list.end(), [&](const std::string& s) { return s.size() < key.size(); });
  list.emplace(at, key);
}

std::string mask_key(std::string text, std::string_view key) {
  if (key.empty()) return text;
  // The search goes on behind the inserted mark; otherwise a key such as "key", which stands
  // inside the mark, would be found again without end.
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + kKeyMark.size()))
    text.replace(at, key.size(), kKeyMark);
  return text;
}

std::string mask_keys(std::string text, bool cut_at_end) {
  Keys& k = held();
  std::lock_guard l(k.mutex);
  for (const std::string& key : k.longest_first) text = mask_key(std::move(text), key);
  if (!cut_at_end) return text;
  // Stored keys are never empty, so size - 1 cannot wrap.
  for (const std::string& key : k.longest_first)
    for (std::size_t n = std::min(key.size() - 1, text.size()); n >= kShortestTail; --n)
      if (std::string_view(text).substr(text.size() - n) == std::string_view(key).substr(0, n)) {
        text.replace(text.size() - n, n, kKeyMark);
        return text;
      }
  return text;
}

}  // namespace tamsel::keys
