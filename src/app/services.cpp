#include "app/app.h"
#include "keyring/secret_service.h"
#include "settings/api_keys.h"

namespace tamsel::app {

Services app_services(Shell& shell, AppState& state) {
  Services s;
  Shell* target = &shell;
  s.emit = [target](std::string_view event, json::Value payload) { target->emit(event, std::move(payload)); };
  s.api_key = [](std::string_view provider) {
    return settings::get_provider_api_key(keyring::secret_service(), provider);
  };
  s.local_ai = local_ai::make_host(s.emit);
  LocalAiState* local = &state.local_ai;
  s.ensure_local_runtime = [runtime = s.local_ai, local](std::string_view model) {
    return local_ai::ensure_local_runtime(runtime, *local, model);
  };
  s.restart_local_runtime = [runtime = s.local_ai, local] { local_ai::restart_local_runtime(runtime, *local); };
  return s;
}

}  // namespace tamsel::app
