// An in-memory credential store for unit tests. `unreachable` makes every call fail as a
// store that cannot be reached; `fail_writes` makes only storing fail. The keys read from
// it or stored in it are masked while it lives, and forgotten with it.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/key_mask.h"
#include "settings/api_keys.h"

namespace tamsel::testing {

class FakeKeyStore final : public settings::KeyStore {
 public:
  using Error = settings::KeyStoreError;

  std::expected<std::string, Error> read(std::string_view account) override {
    std::lock_guard lock(mu_);
    if (unreachable) return std::unexpected(*unreachable);
    auto it = secrets.find(std::string(account));
    if (it == secrets.end()) return std::unexpected(Error::not_found());
    return it->second;
  }
  std::expected<void, Error> write(std::string_view account, std::string_view secret) override {
    std::lock_guard lock(mu_);
    if (unreachable) return std::unexpected(*unreachable);
    if (fail_writes) return std::unexpected(*fail_writes);
    secrets[std::string(account)] = std::string(secret);
    ++writes;
    return {};
  }
  std::expected<void, Error> remove(std::string_view account) override {
    std::lock_guard lock(mu_);
    if (unreachable) return std::unexpected(*unreachable);
    if (secrets.erase(std::string(account)) == 0) return std::unexpected(Error::not_found());
    return {};
  }

  std::map<std::string, std::string> secrets;
  std::optional<Error> unreachable;
  std::optional<Error> fail_writes;
  int writes = 0;

 private:
  keys::KeyScope masked_;
  std::mutex mu_;
};

}  // namespace tamsel::testing
