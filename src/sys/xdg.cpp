/*
 * Builds the config and data folders by trying the specific XDG variable first, then HOME plus a
 * fixed subfolder, and appending the application identifier to whichever was found. The paths are
 * only computed: nothing here creates a folder or checks that one exists.
 */
#include "sys/xdg.h"

#include <cstdlib>

namespace tamsel::sys {

namespace fsys = std::filesystem;

XdgEnvironment XdgEnvironment::system() {
  XdgEnvironment env;
  env.variable = [](const char* name) -> std::optional<std::string> {
    // getenv returns a pointer into the environment's own storage, so the value is copied. A
    // variable set to nothing gives an empty string, not nullopt.
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
  return env;
}

namespace {

// Only absolute folders count; the XDG rules say relative values are to be ignored.
std::optional<fsys::path> absolute_var(const XdgEnvironment& env, const char* name) {
  // Calling an empty std::function throws, so an unset lookup counts as a missing variable.
  if (!env.variable) return std::nullopt;
  auto v = env.variable(name);
  if (!v || v->empty() || v->front() != '/') return std::nullopt;
  return fsys::path(*v);
}

AppResult<fsys::path> base_dir(const XdgEnvironment& env, const char* var, const char* below_home,
                               std::string_view what) {
  fsys::path base;
  if (auto v = absolute_var(env, var)) {
    base = *v;
  } else if (auto h = absolute_var(env, "HOME")) {
    base = *h / below_home;
  } else {
    return fail(AppError::other("could not resolve app " + std::string(what) + " dir: neither " + var +
                                " nor HOME is an absolute path"));
  }
  return base / kAppIdentifier;
}

}  // namespace

AppResult<fsys::path> app_config_dir(const XdgEnvironment& env) {
  return base_dir(env, "XDG_CONFIG_HOME", ".config", "config");
}
AppResult<fsys::path> app_data_dir(const XdgEnvironment& env) {
  return base_dir(env, "XDG_DATA_HOME", ".local/share", "data");
}
AppResult<fsys::path> app_local_data_dir(const XdgEnvironment& env) {
  return base_dir(env, "XDG_DATA_HOME", ".local/share", "local data");
}

}  // namespace tamsel::sys
