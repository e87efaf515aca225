/*
 * Checks how provider API keys are stored in the platform's key store and moved there out of
 * settings.json. The ApiKeys tests call set, delete, read and list on a FakeKeyStore, whose map
 * and failure switches stand in for the real keychain, and compare results and errors as text. The
 * MigrationTest fixture writes a settings file into a temporary folder and runs migrate_api_keys
 * on it: a key that reaches the store leaves the file, and one that does not waits there for a
 * later start. Page saves made in between must keep the waiting keys.
 */
#include "settings/api_keys.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/key_mask.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "support/fake_key_store.h"

namespace tamsel::settings {
namespace {

using testing::FakeKeyStore;
using testing::get;
using testing::mode_of;
using testing::put;
using testing::TempDir;

// Turns success and failure alike into one string, so a single comparison covers both: a
// successful set or delete gives "null", a failed one the error's text.
std::string display(const AppResult<json::Value>& r) {
  return r ? json::write(*r, json::kCompact) : r.error().display();
}

TEST(ApiKeys, SetTrimsAndBlankDeletes) {
  FakeKeyStore store;
  EXPECT_EQ(display(set_api_key(store, "groq", " \t gsk-1\n ")), "null");
  EXPECT_EQ(store.secrets.at("groq"), "gsk-1");
  EXPECT_EQ(display(set_api_key(store, "openai", "\xE3\x80\x80sk-2\xC2\xA0")), "null");  // Unicode spaces
  EXPECT_EQ(store.secrets.at("openai"), "sk-2");
  // Nothing is left after trimming, so this call removes the "gsk-1" stored above instead of
  // storing an empty key.
  EXPECT_EQ(display(set_api_key(store, "groq", "  \n")), "null");
  EXPECT_FALSE(store.secrets.contains("groq"));
  EXPECT_EQ(display(set_api_key(store, "xai", "")), "null");  // nothing to delete
  EXPECT_EQ(display(delete_api_key(store, "openai")), "null");
  EXPECT_EQ(display(delete_api_key(store, "openai")), "null");  // already gone
  EXPECT_TRUE(store.secrets.empty());
}

TEST(ApiKeys, UnknownProvidersAreRefusedAndChangeNothing) {
  FakeKeyStore store;
  store.secrets["groq"] = "k";
  // Ids must match exactly, so a capital or a trailing space is enough for a refusal. gemma_local
  // is a provider the settings file accepts, yet it takes no key through these calls.
  for (std::string id : {"gemma_local", "Groq", "", "mistral", "groq "}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(display(set_api_key(store, id, "k2")), "invalid argument: unknown provider: " + id);
    EXPECT_EQ(display(delete_api_key(store, id)), "invalid argument: unknown provider: " + id);
  }
  EXPECT_EQ(store.secrets, (std::map<std::string, std::string>{{"groq", "k"}}));
}

TEST(ApiKeys, ControlCharactersAreRefused) {
  FakeKeyStore store;
  // The control characters sit where trimming does not reach them. The explicit length 4 keeps the
  // NUL inside its string, and the last literal is split because "b" would otherwise be read as
  // part of the hex escape.
  const std::string keys[] = {"sk\r\nX-Evil: 1", "sk\nx", std::string("sk\0x", 4), "a\tb",
                              "a\x7f", "a\xC2\x85" "b"};
  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    EXPECT_EQ(display(set_api_key(store, "anthropic", key)),
              "invalid argument: api key contains a control character");
  }
  EXPECT_TRUE(store.secrets.empty());
}

TEST(ApiKeys, SecretLengthLimit) {
  FakeKeyStore store;
  const std::string limit_text =
      "other: keychain: Attribute 'password' is longer than platform limit of 2560 chars";
  // 1280 UTF-16 units of two bytes each make exactly the 2560 named in the error, so 1280 letters
  // pass and 1281 do not.
  EXPECT_EQ(display(set_api_key(store, "gemini", std::string(1280, 'k'))), "null");
  EXPECT_EQ(display(set_api_key(store, "gemini", std::string(1281, 'k'))), limit_text);
  // A character outside the BMP counts as two UTF-16 units.
  std::string astral;
  for (int i = 0; i < 641; ++i) astral += "\xF0\x9F\x94\x91";
  // 641 characters make 1282 units, two over the limit, although counting characters would let
  // them through.
  EXPECT_EQ(display(set_api_key(store, "gemini", astral)), limit_text);
  // The two refused keys must leave the earlier one in place.
  EXPECT_EQ(store.secrets.at("gemini"), std::string(1280, 'k'));
}

TEST(ApiKeys, ReadingKeys) {
  FakeKeyStore store;
  // Filling the map directly bypasses the trimming in set_api_key, as a value put there by other
  // means would. The blank entries must then read as no key and stay out of the provider list.
  store.secrets = {{"groq", "gsk"}, {"anthropic", " sk-ant \n"}, {"xai", " \t "}, {"cohere", ""}};
  EXPECT_EQ(get_provider_api_key(store, "groq"), "gsk");
  EXPECT_EQ(get_provider_api_key(store, "anthropic"), "sk-ant");  // trimmed on reading too
  EXPECT_EQ(get_provider_api_key(store, "xai"), std::nullopt);
  EXPECT_EQ(get_provider_api_key(store, "cohere"), std::nullopt);
  EXPECT_EQ(get_provider_api_key(store, "openai"), std::nullopt);
  EXPECT_TRUE(has_provider_api_key(store, "groq"));
  EXPECT_FALSE(has_provider_api_key(store, "xai"));
  EXPECT_EQ(display(list_keyed_providers(store)), R"(["anthropic","groq"])");
}

// Every key the program reads from the store, or stores there, is masked from then on in
// the texts taken from services' replies.
TEST(ApiKeys, KeysReadOrStoredAreMaskedInReplyTexts) {
  FakeKeyStore store;
  store.secrets = {{"openai", " sk-read-4fd1e2 \n"}};
  const std::string reply = "echo: sk-read-4fd1e2 gsk-stored-93c0aa";
  // Has to run before the read and the set below: neither key is known yet, so the text comes back
  // unchanged. mask_keys gets just the text, which means the known keys are remembered outside the
  // store object.
  EXPECT_EQ(keys::mask_keys(reply), reply);
  ASSERT_TRUE(get_provider_api_key(store, "openai"));
  EXPECT_EQ(display(set_api_key(store, "groq", " gsk-stored-93c0aa ")), "null");
  // The reply holds the trimmed forms, so the mask must know the keys without the blanks they were
  // stored or passed with.
  EXPECT_EQ(keys::mask_keys(reply), "echo: [key] [key]");
}

TEST(ApiKeys, StoreFailures) {
  FakeKeyStore store;
  store.secrets["groq"] = "k";
  store.unreachable = KeyStoreError::no_access("no session bus");
  const std::string text = "other: keychain: Couldn't access platform secure storage: no session bus";
  EXPECT_EQ(display(set_api_key(store, "groq", "k2")), text);
  // A blank key means a delete, which needs the store as well and so reports the same error.
  EXPECT_EQ(display(set_api_key(store, "groq", " ")), text);
  EXPECT_EQ(display(delete_api_key(store, "groq")), text);
  // Reads have no error to return: an unreachable store looks like one without keys, and the list
  // comes back empty.
  EXPECT_EQ(get_provider_api_key(store, "groq"), std::nullopt);
  EXPECT_EQ(display(list_keyed_providers(store)), "[]");
  store.unreachable.reset();
  // Here the store can be reached but refuses the write, which gives a different error text and
  // must not lose the old key.
  store.fail_writes = KeyStoreError::platform("boom");
  EXPECT_EQ(display(set_api_key(store, "groq", "k2")),
            "other: keychain: Platform secure storage failure: boom");
  EXPECT_EQ(store.secrets.at("groq"), "k");
}

// Each test gets a new fixture object, and with it an empty folder and an empty store.
class MigrationTest : public ::testing::Test {
 protected:
  std::filesystem::path dir() const { return tmp_.path() / "cfg"; }
  std::filesystem::path file() const { return dir() / "settings.json"; }
  ConfigDir config() const {
    return [d = dir()]() -> AppResult<std::filesystem::path> { return d; };
  }
  // Returns what the migration reported; an empty string means it had nothing to complain about.
  std::string migrate(FakeKeyStore& store) {
    std::ostringstream errors;
    migrate_api_keys(config(), store, errors);
    return errors.str();
  }
  TempDir tmp_;
  FakeKeyStore store_;
};

TEST_F(MigrationTest, NoFileOrNoKeysWritesNothing) {
  EXPECT_EQ(migrate(store_), "");
  EXPECT_FALSE(std::filesystem::exists(file()));
  // An empty api_keys object counts as no keys. A rewrite would drop it and spread the record over
  // several lines, so the byte comparison below would show one.
  const std::string text = R"({"theme": "midnight", "ai": {"api_keys": {}}})";
  put(file(), text);
  EXPECT_EQ(migrate(store_), "");
  EXPECT_EQ(get(file()), text);
  EXPECT_EQ(store_.writes, 0);
}

TEST_F(MigrationTest, KeysMoveIntoTheStoreAndLeaveTheFile) {
  // Covers three outcomes: groq is trimmed and stored, openai is blank and so is dropped from the
  // file without being stored, and gemma_local is moved even though set_api_key refuses that
  // provider.
  put(file(), R"({"theme": "midnight", "ai": {"api_keys": {"groq": " gsk \n", "openai": "  ",
      "gemma_local": "local", "anthropic": "sk-ant"}, "prompt_caching": false}})");
  EXPECT_EQ(migrate(store_), "");
  EXPECT_EQ(store_.secrets, (std::map<std::string, std::string>{
                                {"anthropic", "sk-ant"}, {"gemma_local", "local"}, {"groq", "gsk"}}));
  const std::string text = get(file());
  EXPECT_EQ(text.find("api_keys"), std::string::npos);
  EXPECT_EQ(mode_of(file()), 0600u);
  auto after = json::from_text<AppSettings>(text);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->theme, "midnight");
  EXPECT_FALSE(after->ai.prompt_caching);
  // A second start finds nothing to do.
  int writes = store_.writes;
  EXPECT_EQ(migrate(store_), "");
  EXPECT_EQ(store_.writes, writes);
  EXPECT_EQ(get(file()), text);
}

TEST_F(MigrationTest, UnstoredKeysWaitInTheFileUntilALaterStart) {
  // gpt-5.5 is a retired model id, so loading rewrites the file even though no key can be moved.
  // The keys must come through that rewrite with their blanks intact.
  put(file(), R"({"ai": {"api_keys": {"groq": " gsk ", "cohere": "co"},
      "default_model": {"provider": "openai", "model": "gpt-5.5"}}})");
  store_.unreachable = KeyStoreError::no_access("The name org.freedesktop.secrets was not provided");
  // Two keys are waiting, but the unreachable store is reported in one line.
  EXPECT_EQ(migrate(store_),
            "[tamsel] api key migration failed: other: keychain: Couldn't access platform secure "
            "storage: The name org.freedesktop.secrets was not provided\n");
  // Reads the keys still in the file. If the file does not decode, it returns a map that equals
  // none of the expected ones, so the comparison fails visibly.
  auto pending = [&] {
    auto r = json::from_text<AppSettings>(get(file()));
    return r ? r->ai.api_keys : ApiKeys{{ProviderId::Xai, "unreadable"}};
  };
  const ApiKeys waiting{{ProviderId::Groq, " gsk "}, {ProviderId::Cohere, "co"}};
  EXPECT_EQ(pending(), waiting);
  EXPECT_EQ(mode_of(file()), 0600u);

  // The page saves its settings: the waiting keys stay, the page's are dropped.
  auto page = json::from_text<AppSettings>(
      R"({"theme": "parchment", "ai": {"api_keys": {"anthropic": "saved"}}})");
  ASSERT_TRUE(page);
  auto reply = write_app_settings(config(), *page);
  ASSERT_TRUE(reply);
  EXPECT_EQ(json::write(*reply, json::kCompact).find("api_keys"), std::string::npos);
  EXPECT_EQ(pending(), waiting);
  auto read = read_app_settings(config());
  ASSERT_TRUE(read);
  EXPECT_EQ(json::write(*read, json::kCompact).find("api_keys"), std::string::npos);

  // The next start with a working store moves them.
  store_.unreachable.reset();
  EXPECT_EQ(migrate(store_), "");
  EXPECT_EQ(store_.secrets, (std::map<std::string, std::string>{{"cohere", "co"}, {"groq", "gsk"}}));
  EXPECT_EQ(pending(), ApiKeys{});
  auto after = json::from_text<AppSettings>(get(file()));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->theme, "parchment");
}

TEST_F(MigrationTest, OnlyTheFailedKeyStays) {
  // 1300 characters exceed the 1280 limit, while the short key fits. One refusal must not hold
  // back the other key or put it back in the file.
  put(file(), R"({"ai": {"api_keys": {"groq": "gsk", "anthropic": ")" + std::string(1300, 'a') +
                  R"("}}})");
  auto out = migrate(store_);
  EXPECT_EQ(out,
            "[tamsel] api key migration failed: other: keychain: Attribute 'password' is longer "
            "than platform limit of 2560 chars\n");
  EXPECT_EQ(store_.secrets, (std::map<std::string, std::string>{{"groq", "gsk"}}));
  auto r = json::from_text<AppSettings>(get(file()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ai.api_keys, (ApiKeys{{ProviderId::Anthropic, std::string(1300, 'a')}}));
}

TEST_F(MigrationTest, LoadFailureIsReportedAndNothingElseHappens) {
  // With no folder there is no file to look for, so the resolver's error is passed on behind the
  // migration's prefix.
  ConfigDir broken = []() -> AppResult<std::filesystem::path> {
    return fail(AppError::other("could not resolve app config dir: no home"));
  };
  std::ostringstream errors;
  migrate_api_keys(broken, store_, errors);
  EXPECT_EQ(errors.str(),
            "[tamsel] api key migration failed: other: could not resolve app config dir: no home\n");
  // A damaged file is set aside by the load; there are no keys to move.
  put(file(), R"({"ai": {"api_keys": {"groq": 1}}})");
  EXPECT_EQ(migrate(store_), "");
  EXPECT_FALSE(std::filesystem::exists(file()));
  // The copy may still contain keys, so it must be readable by the owner alone.
  EXPECT_EQ(mode_of(dir() / "settings.1.bak"), 0600u);
  EXPECT_EQ(store_.writes, 0);
}

}  // namespace
}  // namespace tamsel::settings
