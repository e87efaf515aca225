// The keys the program holds for the model services: the cloud services' keys as read
// from or stored in the credential store, and each local server's launch key. They are
// kept for the life of the process, so that no text taken from a service's reply (an
// error, the chat's error line, a status's last error, a log line) shows or keeps one:
// such texts go through mask_keys before they leave the module that read them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tamsel::keys {

// What a key is replaced by.
inline constexpr std::string_view kKeyMark = "[key]";

// Adds a key to the ones masked; an empty key is ignored. Safe from any thread.
void remember_key(std::string_view key);

// `text` with `key` replaced by "[key]" wherever it stands (an empty key changes nothing).
std::string mask_key(std::string text, std::string_view key);

// `text` with every remembered key replaced by "[key]" (the longest keys first, so that a
// key holding another is replaced whole). With `cut_at_end`, for a text that was cut off
// at its end, the beginning of a key standing at the very end (4 bytes or more of it) is
// replaced too.
std::string mask_keys(std::string text, bool cut_at_end = false);

// While one of these lives, the keys remembered go to a set of its own instead of the
// process's, and go with it: what reads keys for a short while (a test's credential
// store) leaves none behind. Scopes nest; the newest one is used.
class KeyScope {
 public:
  KeyScope();
  ~KeyScope();
  KeyScope(const KeyScope&) = delete;
  KeyScope& operator=(const KeyScope&) = delete;

  struct Keys;

 private:
  std::unique_ptr<Keys> keys_;
  Keys* outer_ = nullptr;
};

}  // namespace tamsel::keys
