/*
 * Keeps one key per provider in the credential store and moves keys left in the settings file
 * there at start-up. The set and delete commands check the provider name first, then use the same
 * store and delete helpers, which turn store failures into "keychain: " errors. Reads go through
 * one function that trims the secret and registers it for masking.
 */
#include "settings/api_keys.h"

#include <filesystem>
#include <optional>

#include "core/fs.h"
#include "core/key_mask.h"

#include <algorithm>
#include <ostream>

#include "settings/text.h"

namespace tamsel::settings {
namespace {

AppError keychain(const KeyStoreError& e) { return AppError::other("keychain: " + e.text); }

bool is_keyed_provider(std::string_view provider) {
  return std::find(kKeyedProviders.begin(), kKeyedProviders.end(), provider) !=
         kKeyedProviders.end();
}

AppResult<void> check_keyed_provider(std::string_view provider) {
  if (!is_keyed_provider(provider))
    return fail(AppError::invalid_argument("unknown provider: " + std::string(provider)));
  return {};
}

void report_migration_failure(std::ostream& errors, const AppError& e) {
  errors << "[tamsel] api key migration failed: " << e.display() << '\n';
  errors.flush();
}

}  // namespace

std::optional<std::string> get_provider_api_key(KeyStore& store, std::string_view provider) {
  auto secret = store.read(provider);
  if (!secret) return std::nullopt;
  auto key = trim_white_space(*secret);
  if (key.empty()) return std::nullopt;
  // From here the key goes into requests: a reply that repeats it shows "[key]".
  keys::remember_key(key);
  return std::string(key);
}

// Does a full read, so a blank or unreadable secret counts as no key, and a key that is found is
// also remembered for masking.
bool has_provider_api_key(KeyStore& store, std::string_view provider) {
  return get_provider_api_key(store, provider).has_value();
}

AppResult<void> store_provider_api_key(KeyStore& store, std::string_view provider,
                                       std::string_view key) {
  // The length is counted in UTF-16 units, not in the bytes of `key`, while the error names the
  // limit in bytes: 1,280 units give 2,560.
  if (utf16_length(key) > kMaxSecretUtf16Units)
    return fail(keychain(KeyStoreError::too_long("password", kMaxSecretUtf16Units * 2)));
  // Remembered before the write, so the key is known for masking even when the store refuses it.
  keys::remember_key(key);
  if (auto w = store.write(provider, key); !w) return fail(keychain(w.error()));
  return {};
}

AppResult<void> delete_provider_api_key(KeyStore& store, std::string_view provider) {
  auto r = store.remove(provider);
  if (!r && r.error().kind != KeyStoreError::Kind::NotFound) return fail(keychain(r.error()));
  return {};
}

AppResult<json::Value> set_api_key(KeyStore& store, std::string_view provider,
                                   std::string_view key) {
  if (auto c = check_keyed_provider(provider); !c) return fail(c.error());
  auto trimmed = trim_white_space(key);
  // A blank key is a request to delete, which also succeeds when nothing was stored.
  if (trimmed.empty()) {
    if (auto d = delete_provider_api_key(store, provider); !d) return fail(d.error());
    return json::Value();
  }
  // A key goes into request headers: line breaks and other controls are never stored.
  if (has_control_char(trimmed))
    return fail(AppError::invalid_argument("api key contains a control character"));
  if (auto s = store_provider_api_key(store, provider, trimmed); !s) return fail(s.error());
  return json::Value();
}

AppResult<json::Value> delete_api_key(KeyStore& store, std::string_view provider) {
  if (auto c = check_keyed_provider(provider); !c) return fail(c.error());
  if (auto d = delete_provider_api_key(store, provider); !d) return fail(d.error());
  return json::Value();
}

AppResult<json::Value> list_keyed_providers(KeyStore& store) {
  json::Value out = json::Value::array();
  // A provider whose secret cannot be read is left out like one without a key, so one failing
  // entry does not fail the list.
  for (auto provider : kKeyedProviders)
    if (has_provider_api_key(store, provider)) out.push_back(json::Value(provider));
  return out;
}

void migrate_api_keys(const ConfigDir& config_dir, KeyStore& store, std::ostream& errors) {
  // The whole read-store-rewrite holds the folder lock when the folder exists already.
  std::optional<fs::FolderLock> lock;
  if (auto dir = config_dir()) {
    std::error_code ec;
    if (std::filesystem::is_directory(*dir, ec))
      if (auto l = fs::lock_folder(*dir)) lock.emplace(std::move(*l));
  }
  // Loading may already rewrite the file to upgrade model ids; that rewrite keeps the keys, so
  // they are still here to migrate.
  auto settings = load_app_settings(config_dir);
  if (!settings) {
    report_migration_failure(errors, settings.error());
    return;
  }
  // Without keys in the file there is nothing to move, and the file is not rewritten.
  if (settings->ai.api_keys.empty()) return;
  ApiKeys found = std::move(settings->ai.api_keys);
  settings->ai.api_keys.clear();

  // Keys that could not be stored stay in the file, unchanged, for the next start.
  ApiKeys kept;
  std::optional<AppError> first_failure;
  // One failure does not stop the loop: if the second of three keys fails, the first and third are
  // stored and only the second is kept. Only the first failure is reported.
  for (const auto& [provider, key] : found) {
    auto trimmed = trim_white_space(key);
    if (trimmed.empty()) continue;  // blank keys are dropped
    auto stored = store_provider_api_key(store, provider_name(provider), trimmed);
    if (!stored) {
      kept.emplace(provider, key);
      if (!first_failure) first_failure = stored.error();
    }
  }
  if (first_failure) report_migration_failure(errors, *first_failure);
  // The file is rewritten only after the store writes, so a key leaves it once it is stored or
  // found blank. If this save fails, the old file still holds the keys, and the next start writes
  // them to the store again, replacing the same credentials.
  if (auto saved = save_app_settings_keeping(config_dir, *settings, kept); !saved)
    report_migration_failure(errors, saved.error());
}

}  // namespace tamsel::settings
