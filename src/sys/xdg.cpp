#include "sys/xdg.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tamsel::sys {

namespace fsys = std::filesystem;

XdgEnvironment XdgEnvironment::system() {
  XdgEnvironment env;
  env.variable = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
  env.account_home = []() -> std::optional<std::string> {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr)
      return std::nullopt;
    return std::string(found->pw_dir);
  };
  return env;
}

namespace {

// Only absolute folders count; the XDG rules say relative values are to be ignored.
std::optional<fsys::path> absolute_var(const XdgEnvironment& env, const char* name) {
  if (!env.variable) return std::nullopt;
  auto v = env.variable(name);
  if (!v || v->empty() || v->front() != '/') return std::nullopt;
  return fsys::path(*v);
}

std::optional<fsys::path> home(const XdgEnvironment& env) {
  if (auto h = absolute_var(env, "HOME")) return h;
  if (env.account_home) {
    auto h = env.account_home();
    if (h && !h->empty() && h->front() == '/') return fsys::path(*h);
  }
  return std::nullopt;
}

AppResult<fsys::path> base_dir(const XdgEnvironment& env, const char* var, const char* below_home,
                               std::string_view what) {
  fsys::path base;
  if (auto v = absolute_var(env, var)) {
    base = *v;
  } else if (auto h = home(env)) {
    base = *h / below_home;
  } else {
    return fail(AppError::other("could not resolve app " + std::string(what) + " dir: neither " + var +
                                " nor the home folder is set"));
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
