#include <cstdlib>
#include <string>

#include "settings/app_settings.h"
#include "sys/xdg.h"

namespace tamsel::settings {

// $XDG_CONFIG_HOME/com.tamsel.tamsel, else $HOME/.config/com.tamsel.tamsel. Relative
// values are ignored, as the XDG base directory rules say.
AppResult<std::filesystem::path> resolve_app_config_dir() { return sys::app_config_dir(); }

}  // namespace tamsel::settings
