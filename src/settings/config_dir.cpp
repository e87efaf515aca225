#include <cstdlib>
#include <string>

#include "settings/app_settings.h"

namespace tamsel::settings {

// $XDG_CONFIG_HOME/com.tamsel.tamsel, else $HOME/.config/com.tamsel.tamsel. Relative
// values are ignored, as the XDG base directory rules say.
AppResult<std::filesystem::path> resolve_app_config_dir() {
  auto absolute = [](const char* v) { return v != nullptr && v[0] == '/'; };
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (absolute(xdg)) return std::filesystem::path(xdg) / "com.tamsel.tamsel";
  const char* home = std::getenv("HOME");
  if (absolute(home)) return std::filesystem::path(home) / ".config" / "com.tamsel.tamsel";
  return fail(AppError::other(
      "could not resolve app config dir: neither XDG_CONFIG_HOME nor HOME is an absolute path"));
}

}  // namespace tamsel::settings
