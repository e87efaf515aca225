// The key functions against the real Secret Service. SecretService.* run inside
// run_with_keyring.sh (private bus, unlocked gnome-keyring); Unreachable.* run with a
// session bus address that leads nowhere.
#include "keyring/secret_service.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tamsel::keyring {
namespace {

using settings::ConfigDir;

std::string display(const AppResult<json::Value>& r) {
  return r ? json::write(*r, json::kCompact) : r.error().display();
}

// Runs secret-tool, the desktop's own client, with `input` on its standard input.
std::string secret_tool(const std::string& args, const std::string& input = "") {
  std::string cmd = "printf '%s' '" + input + "' | timeout 20 secret-tool " + args + " 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

std::string lookup(const std::string& account) {
  return secret_tool("lookup service com.tamsel.tamsel account " + account);
}

class TempConfig {
 public:
  TempConfig() {
    std::string t = (std::filesystem::temp_directory_path() / "tamsel-keyring-cfg-XXXXXX").string();
    dir_ = ::mkdtemp(t.data());
  }
  ~TempConfig() { std::filesystem::remove_all(dir_); }
  ConfigDir config() const {
    return [d = dir_]() -> AppResult<std::filesystem::path> { return d; };
  }
  std::filesystem::path file() const { return dir_ / "settings.json"; }
  void put(const std::string& text) const { std::ofstream(file(), std::ios::binary) << text; }
  std::string get() const {
    std::ifstream f(file(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

 private:
  std::filesystem::path dir_;
};

TEST(SecretService, StoreReadListDelete) {
  auto& store = secret_service();
  EXPECT_EQ(display(set_api_key(store, "groq", " k ")), "null");
  EXPECT_EQ(lookup("groq"), "k");
  EXPECT_EQ(settings::get_provider_api_key(store, "groq"), "k");
  EXPECT_EQ(display(set_api_key(store, "groq", "k2")), "null");  // replaced, not added
  EXPECT_EQ(lookup("groq"), "k2");
  EXPECT_EQ(display(set_api_key(store, "anthropic", "sk-ant-1")), "null");
  EXPECT_EQ(display(list_keyed_providers(store)), R"(["anthropic","groq"])");
  EXPECT_EQ(display(set_api_key(store, "gemma_local", "x")),
            "invalid argument: unknown provider: gemma_local");

  EXPECT_EQ(display(delete_api_key(store, "groq")), "null");
  EXPECT_EQ(lookup("groq"), "");
  EXPECT_EQ(display(delete_api_key(store, "groq")), "null");  // a missing key: still null
  EXPECT_EQ(display(set_api_key(store, "anthropic", "  ")), "null");
  EXPECT_EQ(lookup("anthropic"), "");
  EXPECT_EQ(display(list_keyed_providers(store)), "[]");
}

TEST(SecretService, ItemsWrittenByOtherTools) {
  auto& store = secret_service();
  secret_tool("store --label=other service com.tamsel.tamsel account xai", "  xai-key \t");
  secret_tool("store --label=other service com.tamsel.tamsel account cohere", "   ");
  EXPECT_EQ(settings::get_provider_api_key(store, "xai"), "xai-key");
  EXPECT_EQ(settings::get_provider_api_key(store, "cohere"), std::nullopt);
  EXPECT_EQ(display(list_keyed_providers(store)), R"(["xai"])");
  // A key of another service with the same account is not ours.
  secret_tool("store --label=other service org.example.other account openai", "foreign");
  EXPECT_EQ(settings::get_provider_api_key(store, "openai"), std::nullopt);
  EXPECT_EQ(display(delete_api_key(store, "xai")), "null");
  EXPECT_EQ(display(delete_api_key(store, "cohere")), "null");
  EXPECT_EQ(secret_tool("lookup service org.example.other account openai"), "foreign");
}

TEST(SecretService, TooLongKeyIsRefused) {
  auto& store = secret_service();
  EXPECT_EQ(display(set_api_key(store, "gemini", std::string(1281, 'g'))),
            "other: keychain: Attribute 'password' is longer than platform limit of 2560 chars");
  EXPECT_EQ(lookup("gemini"), "");
}

TEST(SecretService, MigrationMovesKeysIntoTheKeyring) {
  TempConfig cfg;
  cfg.put(R"({"theme": "midnight", "ai": {"api_keys": {"openai": " sk-open ", "cohere": " "}}})");
  std::ostringstream errors;
  settings::migrate_api_keys(cfg.config(), secret_service(), errors);
  EXPECT_EQ(errors.str(), "");
  EXPECT_EQ(lookup("openai"), "sk-open");
  EXPECT_EQ(lookup("cohere"), "");
  EXPECT_EQ(cfg.get().find("api_keys"), std::string::npos);
  EXPECT_NE(cfg.get().find("\"theme\": \"midnight\""), std::string::npos);
  EXPECT_EQ(display(delete_api_key(secret_service(), "openai")), "null");
}

TEST(SecretService, ReadsFromWorkerThreads) {
  auto& store = secret_service();
  ASSERT_EQ(display(set_api_key(store, "cohere", "co-1")), "null");
  std::vector<std::thread> workers;
  std::vector<int> found(4, 0);
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i)
        if (settings::get_provider_api_key(store, "cohere") == "co-1") ++found[t];
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(found, std::vector<int>(4, 10));
  EXPECT_EQ(display(delete_api_key(store, "cohere")), "null");
}

TEST(Unreachable, EveryCallFailsAsCannotAccess) {
  auto& store = secret_service();
  const std::string prefix = "other: keychain: Couldn't access platform secure storage: ";
  EXPECT_EQ(display(set_api_key(store, "groq", "k")).rfind(prefix, 0), 0u)
      << display(set_api_key(store, "groq", "k"));
  EXPECT_EQ(display(delete_api_key(store, "groq")).rfind(prefix, 0), 0u);
  EXPECT_EQ(settings::get_provider_api_key(store, "groq"), std::nullopt);
  EXPECT_EQ(display(list_keyed_providers(store)), "[]");
}

TEST(Unreachable, MigrationKeepsKeysInTheFile) {
  TempConfig cfg;
  cfg.put(R"({"ai": {"api_keys": {"groq": "gsk"}}})");
  std::ostringstream errors;
  settings::migrate_api_keys(cfg.config(), secret_service(), errors);
  const std::string line = errors.str();
  EXPECT_EQ(line.rfind("[tamsel] api key migration failed: other: keychain: Couldn't access "
                       "platform secure storage: ", 0),
            0u)
      << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  auto after = json::from_text<settings::AppSettings>(cfg.get());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->ai.api_keys, (settings::ApiKeys{{settings::ProviderId::Groq, "gsk"}}));
}

}  // namespace
}  // namespace tamsel::keyring
