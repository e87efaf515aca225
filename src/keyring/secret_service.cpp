/*
 * Keeps API keys as items in the desktop's keyring through libsecret's blocking calls. Reading,
 * writing and removing name an item by the same schema and attribute pair, so what one stores the
 * others find. The GError of a call is checked before its return value and sorted into "no access"
 * or "platform"; for reading and removing, a null or false result without an error means that no
 * item matched.
 */
#include "keyring/secret_service.h"

#include <libsecret/secret.h>

#include <memory>
#include <string>

namespace tamsel::keyring {
namespace {

using settings::KeyStoreError;

// Items are matched by their attributes alone, so an item with the same service and
// account written by another tool is found too.
const SecretSchema* key_schema() {
  // Built once, on first use, and kept for the whole program, so the returned pointer stays valid.
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.tamsel.tamsel.ApiKey";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Failures to reach the service (no session bus, nobody owning the Secret Service name,
// a locked collection) are "cannot access"; everything else is a platform failure.
bool is_unreachable(const GError* e) {
  // The domain is tested before the code, since the same code number means something else in
  // another domain.
  if (e->domain == G_IO_ERROR || e->domain == G_SPAWN_ERROR) return true;
  if (e->domain == SECRET_ERROR) return e->code == SECRET_ERROR_IS_LOCKED;
  if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_ACCESS_DENIED:
      case G_DBUS_ERROR_AUTH_FAILED:
      case G_DBUS_ERROR_BAD_ADDRESS:
      case G_DBUS_ERROR_FILE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
      case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return true;
      default:
        return false;
    }
  }
  return false;
}

// Expects a set error: the message and the domain are read through the pointer without a test for
// null.
KeyStoreError store_error(const ErrorPtr& e) {
  std::string message = e->message ? e->message : "unknown error";
  return is_unreachable(e.get()) ? KeyStoreError::no_access(message)
                                 : KeyStoreError::platform(message);
}

}  // namespace

std::expected<std::string, KeyStoreError> SecretServiceStore::read(std::string_view account) {
  // The C call needs a terminated string, which a string_view does not promise.
  const std::string name(account);
  GError* raw = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(
      key_schema(), nullptr, &raw, "service", settings::kKeyService.data(), "account",
      name.c_str(), nullptr);
  ErrorPtr error(raw);
  if (error) return std::unexpected(store_error(error));
  if (value == nullptr) return std::unexpected(KeyStoreError::not_found());
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  // Starts as the failure and is replaced only when the bytes pass, so a single exit releases the
  // value. An item of length 0 gives an empty key; a NUL byte inside the data fails the UTF-8
  // test.
  std::expected<std::string, KeyStoreError> out = std::unexpected(KeyStoreError::bad_encoding());
  if (length == 0 || g_utf8_validate(data, static_cast<gssize>(length), nullptr))
    out = std::string(data, length);
  // The data pointer belongs to the value, so the release has to wait until the bytes are copied
  // into out.
  secret_value_unref(value);
  return out;
}

// Storing under an account that already has an item updates that item. The label is for display
// and takes no part in the lookup.
std::expected<void, KeyStoreError> SecretServiceStore::write(std::string_view account,
                                                             std::string_view secret) {
  const std::string name(account);
  const std::string label = "Tamsel API key (" + name + ")";
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                                        "text/plain");
  GError* raw = nullptr;
  gboolean ok = secret_password_store_binary_sync(
      key_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &raw, "service",
      settings::kKeyService.data(), "account", name.c_str(), nullptr);
  // Released before the checks, so that the error returns do not leak it.
  secret_value_unref(value);
  ErrorPtr error(raw);
  if (error) return std::unexpected(store_error(error));
  if (!ok) return std::unexpected(KeyStoreError::platform("the item was not stored"));
  return {};
}

std::expected<void, KeyStoreError> SecretServiceStore::remove(std::string_view account) {
  const std::string name(account);
  GError* raw = nullptr;
  gboolean removed = secret_password_clear_sync(key_schema(), nullptr, &raw, "service",
                                                settings::kKeyService.data(), "account",
                                                name.c_str(), nullptr);
  ErrorPtr error(raw);
  if (error) return std::unexpected(store_error(error));
  if (!removed) return std::unexpected(KeyStoreError::not_found());
  return {};
}

// The store is created on the first call, and SecretServiceStore adds no fields of its own that
// callers would share.
settings::KeyStore& secret_service() {
  static SecretServiceStore store;
  return store;
}

}  // namespace tamsel::keyring
