#include "settings/app_settings.h"

#include <sys/stat.h>

#include <system_error>

#include "core/folder.h"
#include "core/fs.h"
#include "core/damaged_copies.h"
#include "core/set_aside.h"
#include "settings/text.h"

namespace tamsel::settings {

std::string_view provider_name(ProviderId id) { return json::enum_name(id); }

std::optional<ProviderId> provider_from_name(std::string_view name) {
  return json::enum_from_name<ProviderId>(name);
}

AppSettings default_app_settings() { return AppSettings{}; }
AiSettings default_ai_settings() { return AiSettings{}; }

namespace {

struct Retired {
  ProviderId provider;
  std::string_view retired;
  std::string_view successor;
};

// No successor is itself retired, so one pass suffices.
constexpr Retired kRetired[] = {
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
};

constexpr mode_t kPrivateMode = 0600;

// A file that does not decode is kept as settings.N.bak (the first free N, so that no
// earlier damaged copy is replaced), private like the file itself since it may hold keys,
// and the page is told where. Failures are ignored: the defaults are used either way.
void set_aside(const std::filesystem::path& path) {
  if (auto copy = fs::set_aside(path, fs::AsideCopies::Every, kPrivateMode)) fs::note_damaged_copy(path, *copy);
}

// The keys the current file holds: those a start-up migration could not store yet.
ApiKeys pending_keys(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return {};
  auto text = fs::read_text(path, fs::Links::Follow, fs::caps::kSettings);
  if (!text || is_blank(*text)) return {};
  auto decoded = json::from_text<AppSettings>(*text);
  if (!decoded) return {};
  return std::move(decoded->ai.api_keys);
}

}  // namespace

bool upgrade_model_id(ModelRef& ref) {
  for (const auto& r : kRetired) {
    if (r.provider == ref.provider && r.retired == ref.model) {
      ref.model = std::string(r.successor);
      return true;
    }
  }
  return false;
}

bool normalize_model_ids(AppSettings& settings) {
  bool changed = upgrade_model_id(settings.ai.default_model);
  for (auto& [action, ref] : settings.ai.action_models) changed = upgrade_model_id(ref) || changed;
  return changed;
}

AppResult<std::filesystem::path> app_settings_path(const ConfigDir& config_dir) {
  auto dir = config_dir();
  if (!dir) return fail(dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return fail(AppError::io_code(ec));
  return *dir / "settings.json";
}

AppResult<AppSettings> load_app_settings(const ConfigDir& config_dir) {
  auto path = app_settings_path(config_dir);
  if (!path) return fail(path.error());
  std::error_code ec;
  auto st = std::filesystem::status(*path, ec);
  if (ec || !std::filesystem::exists(st)) return default_app_settings();
  auto text = fs::read_text(*path, fs::Links::Follow, fs::caps::kSettings);
  if (!text) return fail(text.error());
  if (is_blank(*text)) return default_app_settings();
  auto decoded = json::from_text<AppSettings>(*text);
  if (!decoded) {
    set_aside(*path);
    return default_app_settings();
  }
  if (normalize_model_ids(*decoded)) {
    // The file's keys have not been stored yet: they stay in the rewritten file.
    if (auto saved = save_app_settings_keeping(config_dir, *decoded, decoded->ai.api_keys);
        !saved)
      return fail(saved.error());
  }
  return std::move(*decoded);
}

AppResult<void> save_app_settings_keeping(const ConfigDir& config_dir,
                                          const AppSettings& settings, const ApiKeys& kept) {
  auto path = app_settings_path(config_dir);
  if (!path) return fail(path.error());
  auto lock = fs::lock_folder(path->parent_path());
  if (!lock) return fail(lock.error());
  AppSettings record = settings;
  record.ai.api_keys = kept;
  std::string text = json::write(json::encode(record), json::kPrettyOrdered);
  fs::WriteOptions options;
  options.mode = kPrivateMode;
  // A file the next load would refuse is never written.
  if (auto fits = fs::fits_read_cap(*path, text.size(), fs::caps::kSettings); !fits) return fits;
  return fs::write_atomic(*path, text, options);
}

AppResult<void> save_app_settings(const ConfigDir& config_dir, const AppSettings& settings) {
  auto path = app_settings_path(config_dir);
  if (!path) return fail(path.error());
  // The keys are read and written back under one hold of the folder lock, so that
  // another running copy cannot drop them in between.
  auto lock = fs::lock_folder(path->parent_path());
  if (!lock) return fail(lock.error());
  return save_app_settings_keeping(config_dir, settings, pending_keys(*path));
}

json::Value app_settings_reply(const AppSettings& settings) {
  AppSettings record = settings;
  record.ai.api_keys.clear();
  return json::encode(record);
}

AppResult<json::Value> read_app_settings(const ConfigDir& config_dir) {
  auto settings = load_app_settings(config_dir);
  if (!settings) return fail(settings.error());
  return app_settings_reply(*settings);
}

AppResult<json::Value> write_app_settings(const ConfigDir& config_dir, AppSettings settings) {
  // Keys sent by the page are never stored or replied.
  settings.ai.api_keys.clear();
  normalize_model_ids(settings);
  if (auto saved = save_app_settings(config_dir, settings); !saved) return fail(saved.error());
  return app_settings_reply(settings);
}

}  // namespace tamsel::settings

namespace tamsel::json {

Result<settings::ApiKeys> Codec<settings::ApiKeys>::decode(Decoder& d) {
  auto s = d.enter("a map", true, false);
  if (!s) return err(std::move(s.error()));
  settings::ApiKeys out;
  Result<void> inner;
  while (true) {
    auto k = d.next_key();
    if (!k) {
      inner = err(std::move(k.error()));
      break;
    }
    if (!*k) break;
    auto id = find_variant(**k, enum_names<settings::ProviderId>());
    if (!id) {
      inner = err(d.fix(std::move(id.error())));
      break;
    }
    auto key = d.read_string("a string");
    if (!key) {
      inner = err(std::move(key.error()));
      break;
    }
    out.insert_or_assign(static_cast<settings::ProviderId>(*id), std::move(*key));  // a repeated key: the last value wins
  }
  if (auto l = d.leave(std::move(inner)); !l) return err(std::move(l.error()));
  return out;
}

Value Codec<settings::ApiKeys>::encode(const settings::ApiKeys& keys) {
  Value::Object o;
  for (const auto& [id, key] : keys) o.emplace_back(std::string(settings::provider_name(id)), key);
  return Value(std::move(o));
}

}  // namespace tamsel::json
