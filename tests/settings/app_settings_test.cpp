/*
 * Checks the path of the settings record between settings.json, the AppSettings struct and the
 * reply given to the page. A load takes defaults for a missing or blank file, sets a damaged one
 * aside under a numbered name, and replaces retired model ids, saving the result at once. A save
 * writes the page's record but takes api_keys from the file already on disk, and replies leave
 * that field out. Errors are kept for text that is not UTF-8, a folder that cannot be found or
 * made, and a save that fails. The tests use real files in a temporary folder.
 */
#include "support/file_size_limit.h"
#include "settings/app_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/damaged_copies.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace tamsel::settings {

// Failures show the record as its file form.
void PrintTo(const AppSettings& s, std::ostream* os) {
  // gtest finds PrintTo through the namespace of its argument, so the function must stay in this
  // namespace and outside the unnamed one below. Without it a failed comparison would not show the
  // records as JSON.
  AppSettings copy = s;
  *os << json::write(json::encode(copy), json::kCompact);
}

namespace {

using testing::get;
using testing::mode_of;
using testing::put;
using testing::TempDir;

// Compared as text, so the order of the fields counts as much as their values. There is no
// api_keys under "ai", since replies leave it out.
const char* const kDefaultsReply =
    R"({"theme":"veyra","ai":{"default_model":{"provider":"gemma_local","model":"gemma4-auto-local"},)"
    R"("action_models":{},"extract_mode":"unified","prompt_caching":true},"font_size":18,)"
    R"("interface_scale":"comfortable","glass_effects":true,"auto_save_ms":800,"smart_quotes":true,)"
    R"("typewriter_scroll":true,"editor_font_family":"literata","paragraph_indent":false,)"
    R"("paragraph_spacing":"small","line_height":"normal","text_align":"left","show_ai_panel":true,)"
    R"("show_revision_panel":true,"show_history_panel":true,"show_codex_panel":true,)"
    R"("show_status_word_count":true,"show_status_final_chapter_count":true,)"
    R"("show_status_word_goal":true,"show_status_glossary_button":true,)"
    R"("show_status_shortcuts_button":true,"custom_beat_frameworks":[],"pdf_page_size":"us-letter"})";

// The same record as the file holds it: two spaces per level, empty objects and lists on one line,
// and no line break at the end. A new field or a changed default has to be entered in both
// constants.
const char* const kDefaultsFile = R"({
  "theme": "veyra",
  "ai": {
    "default_model": {
      "provider": "gemma_local",
      "model": "gemma4-auto-local"
    },
    "action_models": {},
    "extract_mode": "unified",
    "prompt_caching": true
  },
  "font_size": 18,
  "interface_scale": "comfortable",
  "glass_effects": true,
  "auto_save_ms": 800,
  "smart_quotes": true,
  "typewriter_scroll": true,
  "editor_font_family": "literata",
  "paragraph_indent": false,
  "paragraph_spacing": "small",
  "line_height": "normal",
  "text_align": "left",
  "show_ai_panel": true,
  "show_revision_panel": true,
  "show_history_panel": true,
  "show_codex_panel": true,
  "show_status_word_count": true,
  "show_status_final_chapter_count": true,
  "show_status_word_goal": true,
  "show_status_glossary_button": true,
  "show_status_shortcuts_button": true,
  "custom_beat_frameworks": [],
  "pdf_page_size": "us-letter"
})";

// Points the code at a folder two levels below the temporary one. Neither level exists at the
// start, so a test can see whether a load creates them.
class AppSettingsTest : public ::testing::Test {
 protected:
  std::filesystem::path dir() const { return tmp_.path() / "config" / "com.tamsel.tamsel"; }
  std::filesystem::path file() const { return dir() / "settings.json"; }
  // The name the first damaged file gets; later ones count up from there.
  std::filesystem::path bak() const { return dir() / "settings.1.bak"; }
  // The lambda holds its own copy of the path, so the ConfigDir does not refer back to the
  // fixture.
  ConfigDir config() const {
    return [d = dir()]() -> AppResult<std::filesystem::path> { return d; };
  }
  static std::string compact(const json::Value& v) { return json::write(v, json::kCompact); }

  TempDir tmp_;
};

TEST_F(AppSettingsTest, EveryDefaultInReplyOrder) {
  EXPECT_EQ(compact(app_settings_reply(default_app_settings())), kDefaultsReply);
  EXPECT_EQ(default_ai_settings(), default_app_settings().ai);
  // Missing keys take the same defaults, and "{}" leaves the file as it was.
  put(file(), "{}");
  // The text has no retired model id, so the load has no reason to save, and the file keeps its
  // two characters instead of being filled with defaults.
  auto loaded = load_app_settings(config());
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(*loaded, default_app_settings());
  EXPECT_EQ(get(file()), "{}");
}

TEST_F(AppSettingsTest, NoFileGivesDefaultsAndWritesNothing) {
  auto reply = read_app_settings(config());
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(compact(*reply), kDefaultsReply);
  EXPECT_TRUE(std::filesystem::is_directory(dir()));  // the folder itself is created
  EXPECT_TRUE(std::filesystem::is_empty(dir()));
}

TEST_F(AppSettingsTest, BlankFileGivesDefaultsAndStaysUntouched) {
  // The last text is U+3000 and a line break. JSON does not count U+3000 as white space, so the
  // blank check has to come before parsing, or this file would be set aside as damaged.
  for (std::string blank : {"", "   \n\t\r\n ", "\xE3\x80\x80\n"}) {
    put(file(), blank);
    auto loaded = load_app_settings(config());
    ASSERT_TRUE(loaded) << loaded.error().display();
    EXPECT_EQ(*loaded, default_app_settings());
    EXPECT_EQ(get(file()), blank);
    EXPECT_FALSE(std::filesystem::exists(bak()));
  }
}

TEST_F(AppSettingsTest, UnreadableFileIsSetAsidePrivately) {
  // One flaw anywhere discards the whole record, so even the valid "midnight" in the first text
  // gives way to the default theme. The numbers show the edges of a u32: 4294967296 is one too
  // many, and 18.0 is refused although it is whole. The long array has 25 items for the record's
  // 24 fields. Repeated field names are refused here, unlike repeated keys inside the maps, where
  // the last one wins.
  const std::string cases[] = {
      R"({"theme": "midnight"} x)",                          // text after the record
      R"({"glass_effects": "yes"})",                         // text where a flag is due
      R"({"theme": null})",                                  // null is no missing key
      R"({"font_size": -1})",
      R"({"font_size": 18.5})",
      R"({"font_size": 18.0})",
      R"({"font_size": 4294967296})",
      R"({"ai": {"default_model": {"provider": "mistral", "model": "m"}}})",
      R"({"ai": {"default_model": {"provider": "openai"}}})",  // ModelRef without model
      R"({"ai": {"default_model": ["openai"]}})",              // ModelRef array needs both
      R"({"ai": {"default_model": {"provider": {"openai": 1}, "model": "m"}}})",
      R"({"ai": {"default_model": {"provider": {"openai": null, "xai": null}, "model": "m"}}})",
      R"({"ai": {"default_model": {"provider": "openai", "model": "a", "model": "b"}}})",
      R"({"ai": {"extract_mode": "both"}})",
      R"({"ai": {"prompt_caching": false, "prompt_caching": true}})",
      R"({"ai": {"action_models": {"chat": null}}})",
      R"({"ai": {"api_keys": {"mistral": "k"}}})",
      R"({"ai": {"api_keys": {"openai": null}}})",
      R"({"ai": null})",
      R"({"theme": "a", "theme": "b"})",                      // repeated top-level key
      R"({"custom_beat_frameworks": "none"})",
      R"({"custom_beat_frameworks": null})",
      R"(["veyra", {}, 18, "comfortable", true, 800, true, true, "literata", false, "small",
          "normal", "left", true, true, true, true, true, true, true, true, true, [],
          "us-letter", "surplus"])",
      "\xEF\xBB\xBF{}",                                        // byte-order mark
      "{",
      "42",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    // Clears the copy of the previous round, so the next one is number 1 again and bak() names the
    // right file.
    std::filesystem::remove(bak());
    put(file(), text);
    // Starts with a file others may read, so the 0600 expected below shows that setting it aside
    // also narrows its permissions.
    std::filesystem::permissions(file(), std::filesystem::perms(0644));
    auto loaded = load_app_settings(config());
    ASSERT_TRUE(loaded) << loaded.error().display();
    EXPECT_EQ(*loaded, default_app_settings());
    EXPECT_FALSE(std::filesystem::exists(file()));
    // The copy must hold the damaged text byte for byte, so that the user can still recover
    // settings from it.
    EXPECT_EQ(get(bak()), text);
    EXPECT_EQ(mode_of(bak()), 0600u);
    // The next load finds no file and touches nothing.
    auto again = load_app_settings(config());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, default_app_settings());
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(get(bak()), text);
  }
}

// Each damaged file keeps a copy of its own, and where it is kept is noted for the page.
TEST_F(AppSettingsTest, TwoDamagesLeaveTwoNumberedCopies) {
  (void)fs::take_damaged_copies();
  put(file(), "{ first");
  ASSERT_TRUE(load_app_settings(config()));
  // The first load has moved the file away, so this creates a new one, and the second copy must
  // not overwrite the first.
  put(file(), "{ second");
  ASSERT_TRUE(load_app_settings(config()));
  EXPECT_EQ(get(dir() / "settings.1.bak"), "{ first");
  EXPECT_EQ(get(dir() / "settings.2.bak"), "{ second");
  EXPECT_EQ(mode_of(dir() / "settings.2.bak"), 0600u);
  auto noted = fs::take_damaged_copies();
  // Taking the notes empties the list. The call at the top dropped those of earlier tests in the
  // same process, so exactly two remain, oldest first.
  ASSERT_EQ(noted.size(), 2u);
  EXPECT_EQ(noted[0].file, file());
  EXPECT_EQ(noted[1].copy, dir() / "settings.2.bak");
}

TEST_F(AppSettingsTest, ReadingRulesAccept) {
  // Each case names only the difference its text makes to the defaults.
  struct Case {
    const char* text;
    std::function<void(AppSettings&)> expect;  // applied to the defaults
  };
  // Covers the looser side of reading: 4294967295 is the largest u32, unknown names are skipped at
  // each level, and "Theme" with a capital is such an unknown name. An empty string is a value and
  // replaces the default.
  const Case cases[] = {
      {R"({"font_size": 0})", [](AppSettings& s) { s.font_size = 0; }},
      {R"({"auto_save_ms": 4294967295})", [](AppSettings& s) { s.auto_save_ms = 4294967295u; }},
      {R"({"theme": ""})", [](AppSettings& s) { s.theme = ""; }},
      {R"({"ai": {"prompt_caching": false}})", [](AppSettings& s) { s.ai.prompt_caching = false; }},
      {R"({"Theme": "x", "extra": [1, {"a": null}], "ai": {"other": 1,
           "default_model": {"provider": "xai", "model": "g", "note": null}}})",
       [](AppSettings& s) { s.ai.default_model = {ProviderId::Xai, "g"}; }},
      {R"({"ai": {"action_models": {"chat": {"provider": "groq", "model": "a"},
                                     "chat": {"provider": "cohere", "model": "b"}}}})",
       [](AppSettings& s) { s.ai.action_models["chat"] = {ProviderId::Cohere, "b"}; }},
      {R"({"ai": {"api_keys": {"groq": "a", "groq": "b", "gemma_local": ""}}})",
       [](AppSettings& s) {
         // The second groq entry replaces the first, and an empty key is kept as an entry, not
         // treated as missing.
         s.ai.api_keys = {{ProviderId::Groq, "b"}, {ProviderId::GemmaLocal, ""}};
       }},
      {R"({"ai": {"extract_mode": {"separate": null},
                  "default_model": {"provider": {"cohere": null}, "model": "c"}}})",
       [](AppSettings& s) {
         // A choice may be written as an object with one name and null, so {"separate": null}
         // means the same as "separate".
         s.ai.extract_mode = ExtractMode::Separate;
         s.ai.default_model = {ProviderId::Cohere, "c"};
       }},
      // Arrays by position; missing positions at the end keep their defaults.
      {R"(["parchment"])", [](AppSettings& s) { s.theme = "parchment"; }},
      {R"({"ai": [{"openai": "k"}, ["anthropic", "claude-x"]]})",
       [](AppSettings& s) {
         // Position 0 of the "ai" array is api_keys and position 1 default_model, so the order of
         // the fields in the record is part of the file format, even for a field that replies
         // leave out.
         s.ai.api_keys = {{ProviderId::OpenAi, "k"}};
         s.ai.default_model = {ProviderId::Anthropic, "claude-x"};
       }},
      {R"([])", [](AppSettings&) {}},
      {R"({"custom_beat_frameworks": [null, 1, -2, 2.5, "s", true, [], {"b": 1, "a": 2, "b": 3}]})",
       [](AppSettings& s) {
         // The input is {"b": 1, "a": 2, "b": 3}: the later b wins and the keys come out sorted,
         // hence a with 2 and then b with 3. The other elements check that integers, negative
         // numbers and fractions keep their kinds.
         json::Value o = json::Value::object();
         o.add("a", uint64_t{2});
         o.add("b", uint64_t{3});
         s.custom_beat_frameworks = {json::Value(), json::Value(uint64_t{1}), json::Value(-2),
                                     json::Value(2.5), json::Value("s"), json::Value(true),
                                     json::Value::array(), o};
       }},
      {" \n{\"smart_quotes\": false}\n\t ", [](AppSettings& s) { s.smart_quotes = false; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    put(file(), c.text);
    auto loaded = load_app_settings(config());
    ASSERT_TRUE(loaded) << loaded.error().display();
    // Comparing the whole record also catches a text that changes a field it does not mention.
    AppSettings expected = default_app_settings();
    c.expect(expected);
    EXPECT_EQ(*loaded, expected);
    EXPECT_EQ(get(file()), c.text);  // nothing to upgrade: the file stays as it was
    EXPECT_FALSE(std::filesystem::exists(bak()));
  }
}

TEST_F(AppSettingsTest, FileThatIsNotUtf8FailsWithIoAndStays) {
  // The byte FF cannot occur in UTF-8. This counts as a failed read, not as a damaged record: the
  // caller gets an error instead of defaults, and the file is not moved.
  put(file(), "{\"theme\": \"\xFF\"}");
  auto loaded = load_app_settings(config());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), AppError::Kind::Io);
  EXPECT_EQ(get(file()), "{\"theme\": \"\xFF\"}");
  EXPECT_FALSE(std::filesystem::exists(bak()));
}

TEST_F(AppSettingsTest, UpgradeModelIdTable) {
  struct Case {
    ProviderId provider;
    const char* model;
    const char* after;  // null: unchanged
  };
  // An id is replaced only for its own provider and on an exact match, so other capitals, a
  // trailing space or a foreign provider leave it alone. No replacement in the table is itself a
  // retired id, so one pass is enough and a second load finds nothing to change.
  const Case cases[] = {
      {ProviderId::Anthropic, "claude-opus-4-8", "claude-opus-5"},
      {ProviderId::Anthropic, "claude-sonnet-4-6", "claude-sonnet-5"},
      {ProviderId::OpenAi, "gpt-5.4", "gpt-5.6-sol"},
      {ProviderId::OpenAi, "gpt-5.5", "gpt-5.6-sol"},
      {ProviderId::OpenAi, "gpt-5.4-mini", "gpt-5.6-terra"},
      {ProviderId::OpenAi, "gpt-5.4-nano", "gpt-5.6-luna"},
      {ProviderId::Gemini, "gemini-2.5-pro", "gemini-3.1-pro-preview"},
      {ProviderId::Gemini, "gemini-2.5-flash", "gemini-3.6-flash"},
      {ProviderId::Gemini, "gemini-3.7-flash", "gemini-3.6-flash"},
      {ProviderId::Gemini, "gemini-3-flash-preview", "gemini-3.6-flash"},
      {ProviderId::Gemini, "gemini-2.5-flash-lite", "gemini-3.5-flash-lite"},
      {ProviderId::Gemini, "gemini-3.1-flash-lite", "gemini-3.5-flash-lite"},
      {ProviderId::Groq, "gpt-5.4", nullptr},
      {ProviderId::Gemini, "gpt-5.5", nullptr},
      {ProviderId::OpenAi, "GPT-5.5", nullptr},
      {ProviderId::OpenAi, "gpt-5.5 ", nullptr},
      {ProviderId::OpenAi, "gpt-5.6-sol", nullptr},
      {ProviderId::GemmaLocal, "gemini-2.5-pro", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    ModelRef ref{c.provider, c.model};
    // The result tells whether the id was changed, and the provider must stay as it was in either
    // case.
    EXPECT_EQ(upgrade_model_id(ref), c.after != nullptr);
    EXPECT_EQ(ref.model, c.after ? c.after : c.model);
    EXPECT_EQ(ref.provider, c.provider);
  }
}

TEST_F(AppSettingsTest, RetiredIdsUpgradedAtLoadAndSaved) {
  // The chat entry pairs openai with a Gemini id. The same id is upgraded under gemini one line
  // above, so this shows that the action models are also checked together with their provider.
  put(file(), R"({"theme": "midnight", "ai": {"api_keys": {"openai": "sk-1"},
    "default_model": {"provider": "openai", "model": "gpt-5.5"},
    "action_models": {"thread_extraction": {"provider": "gemini", "model": "gemini-3-flash-preview"},
                      "chat": {"provider": "openai", "model": "gemini-3-flash-preview"}}}})");
  // Wide permissions at the start prove that the 0600 below comes from the rewrite.
  std::filesystem::permissions(file(), std::filesystem::perms(0644));
  auto loaded = load_app_settings(config());
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(loaded->ai.default_model.model, "gpt-5.6-sol");
  EXPECT_EQ(loaded->ai.action_models.at("thread_extraction").model, "gemini-3.6-flash");
  EXPECT_EQ(loaded->ai.action_models.at("chat").model, "gemini-3-flash-preview");
  EXPECT_EQ(loaded->ai.api_keys, (ApiKeys{{ProviderId::OpenAi, "sk-1"}}));
  EXPECT_EQ(loaded->theme, "midnight");

  // The file is rewritten at once, privately; the key not yet in the store stays in it.
  EXPECT_EQ(mode_of(file()), 0600u);
  auto again = json::from_text<AppSettings>(get(file()));
  ASSERT_TRUE(again);
  // The load must return what it saved; otherwise the running program and its next start would
  // disagree.
  EXPECT_EQ(*again, *loaded);

  // Reads the file again through the call that serves the page: the upgraded id is there, and the
  // key that is still in the file is not shown.
  auto reply = read_app_settings(config());
  ASSERT_TRUE(reply);
  EXPECT_EQ(compact(*reply->find("ai")->find("default_model")), R"({"provider":"openai","model":"gpt-5.6-sol"})");
  EXPECT_EQ(reply->find("ai")->find("api_keys"), nullptr);
}

TEST_F(AppSettingsTest, SaveFailureAfterUpgradeFailsTheLoad) {
  put(file(), R"({"ai": {"default_model": {"provider": "anthropic", "model": "claude-sonnet-4-6"}}})");
  // Set after put, which has to write the file first, and in force until the test ends, so it
  // covers both loads below.
  testing::FileSizeLimit limit(1);  // the save cannot write
  auto loaded = load_app_settings(config());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), AppError::Kind::Io);
  // The second read fails in the same way, which means that the file still holds the retired id:
  // the failed save did not replace it with a partial one.
  auto reply = read_app_settings(config());
  ASSERT_FALSE(reply);
  // Searching backwards from position 0 makes this a test for the prefix; the system's own wording
  // after it is not fixed here.
  EXPECT_EQ(reply.error().display().rfind("io: ", 0), 0u);
}

TEST_F(AppSettingsTest, FileLayoutWithEveryFieldSet) {
  // The fields come in the reverse of the file's order and each differs from its default, so a
  // field that is left out or written in the order of the input shows up in the text below.
  auto record = json::from_text<AppSettings>(R"({"pdf_page_size": "a4",
    "custom_beat_frameworks": [{"b": ["x", null, true, 2.5, {}], "a": 1}, "plain", []],
    "show_status_shortcuts_button": false, "show_status_glossary_button": false,
    "show_status_word_goal": false, "show_status_final_chapter_count": false,
    "show_status_word_count": false, "show_codex_panel": false, "show_history_panel": false,
    "show_revision_panel": false, "show_ai_panel": false, "text_align": "justify",
    "line_height": "loose", "paragraph_spacing": "large", "paragraph_indent": true,
    "editor_font_family": "fraunces", "typewriter_scroll": false, "smart_quotes": false,
    "auto_save_ms": 1500, "glass_effects": false, "interface_scale": "large", "font_size": 20,
    "ai": {"prompt_caching": false, "extract_mode": "separate",
           "action_models": {"thread_extraction": {"model": "gemini-3.6-flash", "provider": "gemini"},
                             "codex_extract": {"model": "gpt-5.4-mini", "provider": "openai"}},
           "default_model": {"model": "claude-opus-5", "provider": "anthropic"},
           "api_keys": {"anthropic": "saved"}},
    "theme": "midnight"})");
  ASSERT_TRUE(record) << record.error().to_string();
  auto reply = write_app_settings(config(), *record);
  ASSERT_TRUE(reply) << reply.error().display();
  // Three things differ from the input besides the order: gpt-5.4-mini has become gpt-5.6-terra,
  // so saves upgrade ids as loads do; the action models are sorted by name; and the page's
  // anthropic key is gone.
  const char* const expected = R"({
  "theme": "midnight",
  "ai": {
    "default_model": {
      "provider": "anthropic",
      "model": "claude-opus-5"
    },
    "action_models": {
      "codex_extract": {
        "provider": "openai",
        "model": "gpt-5.6-terra"
      },
      "thread_extraction": {
        "provider": "gemini",
        "model": "gemini-3.6-flash"
      }
    },
    "extract_mode": "separate",
    "prompt_caching": false
  },
  "font_size": 20,
  "interface_scale": "large",
  "glass_effects": false,
  "auto_save_ms": 1500,
  "smart_quotes": false,
  "typewriter_scroll": false,
  "editor_font_family": "fraunces",
  "paragraph_indent": true,
  "paragraph_spacing": "large",
  "line_height": "loose",
  "text_align": "justify",
  "show_ai_panel": false,
  "show_revision_panel": false,
  "show_history_panel": false,
  "show_codex_panel": false,
  "show_status_word_count": false,
  "show_status_final_chapter_count": false,
  "show_status_word_goal": false,
  "show_status_glossary_button": false,
  "show_status_shortcuts_button": false,
  "custom_beat_frameworks": [
    {
      "a": 1,
      "b": [
        "x",
        null,
        true,
        2.5,
        {}
      ]
    },
    "plain",
    []
  ],
  "pdf_page_size": "a4"
})";
  EXPECT_EQ(get(file()), expected);
  EXPECT_EQ(mode_of(file()), 0600u);
  // A finished save must not leave its temporary file beside the real one.
  EXPECT_FALSE(std::filesystem::exists(dir() / "settings.json.tmp"));
  // The reply is the same record, compact, without api_keys.
  auto parsed = json::parse(expected);
  ASSERT_TRUE(parsed);
  // Both sides are written compactly, so spacing drops out while the order of the fields still has
  // to agree.
  EXPECT_EQ(compact(*reply), compact(*parsed));
}

TEST_F(AppSettingsTest, WriteDefaultsLayoutAndReply) {
  auto record = json::from_value<AppSettings>(json::Value::object());
  ASSERT_TRUE(record);
  // The save replaces the old file and does not merge with it: "old" and the unknown field must
  // both vanish, and the wide permissions set next must be narrowed.
  put(file(), "{\"theme\": \"old\", \"unknown\": 1}");
  std::filesystem::permissions(file(), std::filesystem::perms(0644));
  auto reply = write_app_settings(config(), *record);
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(get(file()), kDefaultsFile);
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(compact(*reply), kDefaultsReply);
}

TEST_F(AppSettingsTest, KeysFromThePageAreNeverWrittenOrReplied) {
  // There is no settings file yet, so no waiting keys can be carried over. Whatever the page sends
  // under api_keys must then leave no trace, and both the file and the reply equal the plain
  // defaults.
  auto arg = json::parse(R"({"ai": {"api_keys": {"anthropic": "saved", "groq": "sk-live"}}})");
  ASSERT_TRUE(arg);
  auto record = json::from_value<AppSettings>(*arg);
  ASSERT_TRUE(record);
  auto reply = write_app_settings(config(), *record);
  ASSERT_TRUE(reply);
  EXPECT_EQ(compact(*reply), kDefaultsReply);
  EXPECT_EQ(get(file()), kDefaultsFile);
}

TEST_F(AppSettingsTest, PendingKeysInTheFileAreCarriedOverBySaves) {
  // A key a start-up migration could not store waits in the file.
  put(file(), R"({"theme": "midnight", "ai": {"api_keys": {"groq": " gsk-1 "}}})");
  auto page = json::from_text<AppSettings>(
      R"({"theme": "parchment", "ai": {"api_keys": {"anthropic": "saved", "groq": "saved"}}})");
  ASSERT_TRUE(page);
  auto reply = write_app_settings(config(), *page);
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->find("ai")->find("api_keys"), nullptr);
  auto file_record = json::from_text<AppSettings>(get(file()));
  ASSERT_TRUE(file_record);
  EXPECT_EQ(file_record->theme, "parchment");
  EXPECT_EQ(file_record->ai.api_keys, (ApiKeys{{ProviderId::Groq, " gsk-1 "}}));
  // When there are waiting keys, they are written as the first field of "ai", ahead of
  // default_model, which matches their position in the array form.
  EXPECT_NE(get(file()).find("\"ai\": {\n    \"api_keys\": {\n      \"groq\": \" gsk-1 \"\n    },\n"
                             "    \"default_model\""),
            std::string::npos);
  // read_app_settings never replies them either.
  auto read = read_app_settings(config());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->find("ai")->find("api_keys"), nullptr);
  EXPECT_EQ(compact(*read), compact(*reply));
}

TEST_F(AppSettingsTest, ArgumentDecodingErrors) {
  struct Case {
    const char* arg;
    const char* message;
  };
  // The first four flaws would set a file aside as damaged. In an argument they come back as an
  // error with this exact wording, so the caller learns what was wrong and no file is touched.
  const Case cases[] = {
      {R"({"ai": {"api_keys": {"mistral": "k"}}})",
       "unknown variant `mistral`, expected one of `anthropic`, `openai`, `gemini`, `xai`, "
       "`cohere`, `groq`, `gemma_local`"},
      {R"({"ai": {"extract_mode": "both"}})",
       "unknown variant `both`, expected `unified` or `separate`"},
      {R"({"font_size": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"ai": {"default_model": {"provider": "openai"}}})", "missing field `model`"},
      {"null", "invalid type: null, expected struct AppSettings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    auto v = json::parse(c.arg);
    ASSERT_TRUE(v);
    auto r = json::from_value<AppSettings>(*v);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST_F(AppSettingsTest, UnresolvedConfigDirFailsLoadAndSave) {
  // Both directions ask for the folder first, so its error must come through unchanged, without
  // falling back to defaults on a load.
  ConfigDir broken = []() -> AppResult<std::filesystem::path> {
    return fail(AppError::other("could not resolve app config dir: no home"));
  };
  auto r = read_app_settings(broken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "other: could not resolve app config dir: no home");
  auto w = write_app_settings(broken, default_app_settings());
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().display(), "other: could not resolve app config dir: no home");
}

TEST_F(AppSettingsTest, ConfigDirThatCannotBeCreatedIsIo) {
  // A plain file takes the place of the parent folder, so the folder below it cannot be made. The
  // error is of kind Io, unlike the resolver's own failure, which is Other.
  put(tmp_.path() / "config", "a file where the folder should be");
  auto r = read_app_settings(config());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Io);
}

TEST(ResolveAppConfigDir, FollowsXdgThenHome) {
  struct Case {
    const char* xdg;  // null: unset
    const char* home;
    const char* expected;  // null: fails
  };
  // XDG_CONFIG_HOME counts only as an absolute path; unset, empty or relative, it gives way to
  // .config under HOME. An empty HOME is treated like a missing one, and then there is no folder
  // to return.
  const Case cases[] = {
      {"/x/cfg", "/home/a", "/x/cfg/com.tamsel.tamsel"},
      {nullptr, "/home/a", "/home/a/.config/com.tamsel.tamsel"},
      {"", "/home/a", "/home/a/.config/com.tamsel.tamsel"},
      {"relative", "/home/a", "/home/a/.config/com.tamsel.tamsel"},
      {nullptr, nullptr, nullptr},
      {nullptr, "", nullptr},
  };
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  const char* old_home = std::getenv("HOME");
  // The values are copied because setenv and unsetenv may invalidate what getenv returned. After
  // the loop the old pointers are only compared with null.
  std::string saved_xdg = old_xdg ? old_xdg : "", saved_home = old_home ? old_home : "";
  for (const auto& c : cases) {
    if (c.xdg) ::setenv("XDG_CONFIG_HOME", c.xdg, 1); else ::unsetenv("XDG_CONFIG_HOME");
    if (c.home) ::setenv("HOME", c.home, 1); else ::unsetenv("HOME");
    auto r = resolve_app_config_dir();
    if (c.expected) {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->string(), c.expected);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), AppError::Kind::Other);
      // Only the beginning of the text is fixed; the reason that follows is left open.
      EXPECT_EQ(r.error().text().rfind("could not resolve app config dir: ", 0), 0u);
    }
  }
  // The environment belongs to the whole process, so later tests would see the last case's values.
  // A variable that was unset before is unset again, not left as an empty string.
  if (old_xdg) ::setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
  if (old_home) ::setenv("HOME", saved_home.c_str(), 1); else ::unsetenv("HOME");
}

}  // namespace
}  // namespace tamsel::settings

namespace tamsel::settings {
namespace {

TEST(AppSettingsRecord, BeatFrameworkObjectsAreWrittenSortedByKey) {
  AppSettings s;
  json::Value o = json::Value::object();
  o.add("b", "2");
  o.add("a", json::Value::array());
  s.custom_beat_frameworks = {o};
  // Added as b and then a, written as a and then b. The record's own fields keep their fixed
  // order; sorting applies to the free-form objects inside custom_beat_frameworks, and here it is
  // checked on the encoder alone, without a file.
  EXPECT_EQ(json::write(*json::encode(s).find("custom_beat_frameworks"), json::kCompact),
            R"([{"a":[],"b":"2"}])");
}

}  // namespace
}  // namespace tamsel::settings
