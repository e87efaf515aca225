// The credential store of the desktop: the freedesktop Secret Service (gnome-keyring,
// KWallet) through libsecret. Each key is one item with the attributes service =
// "com.tamsel.tamsel" and account = the provider id. There is no fallback: when no
// Secret Service can be reached, keys cannot be stored.
#pragma once

#include "settings/api_keys.h"

namespace tamsel::keyring {

class SecretServiceStore final : public settings::KeyStore {
 public:
  std::expected<std::string, settings::KeyStoreError> read(std::string_view account) override;
  std::expected<void, settings::KeyStoreError> write(std::string_view account,
                                                     std::string_view secret) override;
  std::expected<void, settings::KeyStoreError> remove(std::string_view account) override;
};

// The program's store; safe to use from any thread.
settings::KeyStore& secret_service();

}  // namespace tamsel::keyring
