// The application settings: the author's program-wide preferences in settings.json of the
// application configuration folder, read and written whole.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "core/json.h"

namespace tamsel::settings {

// The model services, in their fixed order. GemmaLocal is the local runtime.
enum class ProviderId { Anthropic, OpenAi, Gemini, Xai, Cohere, Groq, GemmaLocal };
inline constexpr std::array<std::string_view, 7> kProviderNames = {
    "anthropic", "openai", "gemini", "xai", "cohere", "groq", "gemma_local"};
std::string_view provider_name(ProviderId id);
std::optional<ProviderId> provider_from_name(std::string_view name);

enum class ExtractMode { Unified, Separate };
inline constexpr std::array<std::string_view, 2> kExtractModeNames = {"unified", "separate"};

struct ModelRef {
  ProviderId provider = ProviderId::GemmaLocal;
  std::string model;
  bool operator==(const ModelRef&) const = default;
};

// Keys found in a settings file or a command argument; never written back from a record.
using ApiKeys = std::map<ProviderId, std::string>;

struct AiSettings {
  ApiKeys api_keys;
  ModelRef default_model{ProviderId::GemmaLocal, "gemma4-auto-local"};
  std::map<std::string, ModelRef> action_models;
  ExtractMode extract_mode = ExtractMode::Unified;
  bool prompt_caching = true;
  bool operator==(const AiSettings&) const = default;
};

struct AppSettings {
  std::string theme = "veyra";
  AiSettings ai;
  uint32_t font_size = 18;
  std::string interface_scale = "comfortable";
  bool glass_effects = true;
  uint32_t auto_save_ms = 800;
  bool smart_quotes = true;
  bool typewriter_scroll = true;
  std::string editor_font_family = "literata";
  bool paragraph_indent = false;
  std::string paragraph_spacing = "small";
  std::string line_height = "normal";
  std::string text_align = "left";
  bool show_ai_panel = true;
  bool show_revision_panel = true;
  bool show_history_panel = true;
  bool show_codex_panel = true;
  bool show_status_word_count = true;
  bool show_status_final_chapter_count = true;
  bool show_status_word_goal = true;
  bool show_status_glossary_button = true;
  bool show_status_shortcuts_button = true;
  // Free-form values shaped by the page; objects inside are held sorted by key.
  std::vector<json::Value> custom_beat_frameworks;
  std::string pdf_page_size = "us-letter";
  bool operator==(const AppSettings&) const = default;
};

AppSettings default_app_settings();
AiSettings default_ai_settings();

// Retired model ids: replaces a retired id of its provider by its successor.
bool upgrade_model_id(ModelRef& ref);
// Upgrades the default model and every action model; true when anything changed.
bool normalize_model_ids(AppSettings& settings);

// The application configuration folder, resolved on each use so tests can point it at a
// temporary folder. resolve_app_config_dir is the program's own resolver.
using ConfigDir = std::function<AppResult<std::filesystem::path>()>;
AppResult<std::filesystem::path> resolve_app_config_dir();

// settings.json in the configuration folder; creates the folder with its parents.
AppResult<std::filesystem::path> app_settings_path(const ConfigDir& config_dir);

// Reads the file: defaults when it is missing or blank; a file that does not decode is
// moved to settings.N.bak (the first free N; fs::note_damaged_copy says where) and the
// defaults are returned; retired model ids are upgraded and
// the file saved at once. The record carries ai.api_keys as found in the file.
AppResult<AppSettings> load_app_settings(const ConfigDir& config_dir);

// Writes the whole record (mode 0600) without its api_keys. Keys still waiting in the file
// for a start-up migration to store them are carried over unchanged.
AppResult<void> save_app_settings(const ConfigDir& config_dir, const AppSettings& settings);
// The same, with `kept` as the keys the file holds afterwards (used by the migration).
AppResult<void> save_app_settings_keeping(const ConfigDir& config_dir,
                                          const AppSettings& settings, const ApiKeys& kept);

// The reply form: every key of the file but api_keys.
json::Value app_settings_reply(const AppSettings& settings);

// Commands.
AppResult<json::Value> read_app_settings(const ConfigDir& config_dir);
AppResult<json::Value> write_app_settings(const ConfigDir& config_dir, AppSettings settings);

}  // namespace tamsel::settings

namespace tamsel::json {

template <>
struct Enum<settings::ProviderId> {
  static constexpr std::string_view name = "ProviderId";
  static constexpr const auto& names = settings::kProviderNames;
  static constexpr EnumForm form = EnumForm::UnitMap;
};

template <>
struct Enum<settings::ExtractMode> {
  static constexpr std::string_view name = "ExtractMode";
  static constexpr const auto& names = settings::kExtractModeNames;
  static constexpr EnumForm form = EnumForm::UnitMap;
};

// api_keys: keys must be provider ids; a repeated key ends with its last value.
template <>
struct Codec<settings::ApiKeys> {
  static Result<settings::ApiKeys> decode(Decoder& d);
  static Value encode(const settings::ApiKeys& keys);
};

template <>
struct Record<settings::ModelRef> {
  static constexpr std::string_view name = "ModelRef";
  static constexpr auto fields = std::tuple{required("provider", &settings::ModelRef::provider),
                                            required("model", &settings::ModelRef::model)};
};

template <>
struct Record<settings::AiSettings> {
  using S = settings::AiSettings;
  static constexpr std::string_view name = "AiSettings";
  static constexpr bool seq_defaults = true;
  static constexpr auto fields =
      std::tuple{field("api_keys", &S::api_keys, Omit::IfEmpty),
                 field("default_model", &S::default_model),
                 field("action_models", &S::action_models),
                 field("extract_mode", &S::extract_mode),
                 field("prompt_caching", &S::prompt_caching)};
};

template <>
struct Record<settings::AppSettings> {
  using S = settings::AppSettings;
  static constexpr std::string_view name = "AppSettings";
  static constexpr bool seq_defaults = true;
  static constexpr auto fields = std::tuple{
      field("theme", &S::theme),
      field("ai", &S::ai),
      field("font_size", &S::font_size),
      field("interface_scale", &S::interface_scale),
      field("glass_effects", &S::glass_effects),
      field("auto_save_ms", &S::auto_save_ms),
      field("smart_quotes", &S::smart_quotes),
      field("typewriter_scroll", &S::typewriter_scroll),
      field("editor_font_family", &S::editor_font_family),
      field("paragraph_indent", &S::paragraph_indent),
      field("paragraph_spacing", &S::paragraph_spacing),
      field("line_height", &S::line_height),
      field("text_align", &S::text_align),
      field("show_ai_panel", &S::show_ai_panel),
      field("show_revision_panel", &S::show_revision_panel),
      field("show_history_panel", &S::show_history_panel),
      field("show_codex_panel", &S::show_codex_panel),
      field("show_status_word_count", &S::show_status_word_count),
      field("show_status_final_chapter_count", &S::show_status_final_chapter_count),
      field("show_status_word_goal", &S::show_status_word_goal),
      field("show_status_glossary_button", &S::show_status_glossary_button),
      field("show_status_shortcuts_button", &S::show_status_shortcuts_button),
      field("custom_beat_frameworks", &S::custom_beat_frameworks),
      field("pdf_page_size", &S::pdf_page_size)};
};
// Objects inside custom_beat_frameworks are held and written sorted by key.
template <>
struct Codec<settings::AppSettings> {
  static Result<settings::AppSettings> decode(Decoder& d) {
    auto r = RecordCodec<settings::AppSettings>::decode(d);
    if (r)
      for (auto& v : r->custom_beat_frameworks) normalize_maps(v);
    return r;
  }
  static Value encode(const settings::AppSettings& s) {
    Value v = RecordCodec<settings::AppSettings>::encode(s);
    if (Value* frameworks = v.find("custom_beat_frameworks")) normalize_maps(*frameworks);
    return v;
  }
};

}  // namespace tamsel::json
