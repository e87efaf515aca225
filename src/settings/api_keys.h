// The author's API keys for the cloud model services, one credential per provider in the
// system's credential store, never in a file of the program (a key that could not be
// stored waits in settings.json until a start-up migration stores it).
#pragma once

#include <array>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "core/json.h"
#include "settings/app_settings.h"

namespace tamsel::settings {

// The service name of every credential; the account name is the provider id.
inline constexpr std::string_view kKeyService = "com.tamsel.tamsel";

// A failure of the credential store, with its display text.
struct KeyStoreError {
  enum class Kind {
    NotFound,     // "No matching entry found in secure storage"
    NoAccess,     // "Couldn't access platform secure storage: ..."
    Platform,     // "Platform secure storage failure: ..."
    BadEncoding,  // "Password cannot be UTF-8 encoded"
    TooLong,      // "Attribute '...' is longer than platform limit of ... chars"
  };
  Kind kind;
  std::string text;

  static KeyStoreError not_found() { return {Kind::NotFound, "No matching entry found in secure storage"}; }
  static KeyStoreError no_access(std::string_view why) {
    return {Kind::NoAccess, "Couldn't access platform secure storage: " + std::string(why)};
  }
  static KeyStoreError platform(std::string_view why) {
    return {Kind::Platform, "Platform secure storage failure: " + std::string(why)};
  }
  static KeyStoreError bad_encoding() { return {Kind::BadEncoding, "Password cannot be UTF-8 encoded"}; }
  static KeyStoreError too_long(std::string_view field, std::size_t limit) {
    return {Kind::TooLong, "Attribute '" + std::string(field) + "' is longer than platform limit of " +
                               std::to_string(limit) + " chars"};
  }
};

// The credential store, addressed by account name under kKeyService. Implementations
// must accept calls from any thread.
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // The stored secret (UTF-8), or NotFound.
  virtual std::expected<std::string, KeyStoreError> read(std::string_view account) = 0;
  // Creates or replaces the credential.
  virtual std::expected<void, KeyStoreError> write(std::string_view account,
                                                   std::string_view secret) = 0;
  // Removes the credential; NotFound when there was none.
  virtual std::expected<void, KeyStoreError> remove(std::string_view account) = 0;
};

// The six cloud providers that can hold a key, in their fixed order.
inline constexpr std::array<std::string_view, 6> kKeyedProviders = {
    "anthropic", "openai", "gemini", "xai", "cohere", "groq"};

// Longest secret the store accepts: 2,560 bytes as UTF-16 (1,280 code units).
inline constexpr std::size_t kMaxSecretUtf16Units = 1280;

// The provider's key, trimmed; none when it is missing, unreadable or blank. Never fails.
std::optional<std::string> get_provider_api_key(KeyStore& store, std::string_view provider);
bool has_provider_api_key(KeyStore& store, std::string_view provider);
// Failures are Other "keychain: <store text>".
AppResult<void> store_provider_api_key(KeyStore& store, std::string_view provider,
                                       std::string_view key);
// A missing credential counts as deleted.
AppResult<void> delete_provider_api_key(KeyStore& store, std::string_view provider);

// Commands. Unknown providers (gemma_local included) are InvalidArgument
// "unknown provider: <id>".
AppResult<json::Value> set_api_key(KeyStore& store, std::string_view provider,
                                   std::string_view key);
AppResult<json::Value> delete_api_key(KeyStore& store, std::string_view provider);
// The providers that have a key, in the fixed order; never fails.
AppResult<json::Value> list_keyed_providers(KeyStore& store);

// Start-up: moves the keys found in settings.json into the store. Keys that could not be
// stored stay in the file; failures are reported on `errors` as one line each
// ("[tamsel] api key migration failed: ..."). Start-up goes on in every case.
void migrate_api_keys(const ConfigDir& config_dir, KeyStore& store, std::ostream& errors);

}  // namespace tamsel::settings
