#pragma once

#include <string>
#include <string_view>

namespace tamsel::platform {

// The script injected at document start into the program's own page: window.__TAMSEL__
// with invoke(name, args) and listen(event, handler). `token` is the per-launch secret the
// back end expects with every message.
std::string bridge_script(std::string_view token);

}  // namespace tamsel::platform
