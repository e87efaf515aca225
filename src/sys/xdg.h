// The application's per-user folders, after the XDG base directory rules, with the
// application identifier "com.tamsel.tamsel".
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.h"

namespace tamsel::sys {

inline constexpr std::string_view kAppIdentifier = "com.tamsel.tamsel";

// Where the folders are looked up: the environment variables. Replaceable in tests.
struct XdgEnvironment {
  std::function<std::optional<std::string>(const char* name)> variable;
  static XdgEnvironment system();
};

// $XDG_CONFIG_HOME/com.tamsel.tamsel, or $HOME/.config/com.tamsel.tamsel. Only absolute
// values count (the XDG rules say relative ones are ignored). Fails with Other
// "could not resolve app config dir: ..." when neither resolves.
AppResult<std::filesystem::path> app_config_dir(const XdgEnvironment& env = XdgEnvironment::system());
// $XDG_DATA_HOME/com.tamsel.tamsel, or $HOME/.local/share/com.tamsel.tamsel ("could not
// resolve app data dir: ...").
AppResult<std::filesystem::path> app_data_dir(const XdgEnvironment& env = XdgEnvironment::system());
// The same folder as app_data_dir on Linux ("could not resolve app local data dir: ...").
AppResult<std::filesystem::path> app_local_data_dir(const XdgEnvironment& env = XdgEnvironment::system());

}  // namespace tamsel::sys
