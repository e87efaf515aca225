// The rows of model access: the local model runtime.
#include "app/commands/rows.h"
#include "local_ai/local_ai.h"

namespace tamsel::app::rows {
namespace {
// The local runtime's view of the application: the shell's events and the XDG folders.
const local_ai::LocalAiHost& local_ai_host(Call& c) { return c.app().services.local_ai; }
}  // namespace

void local_ai_status(Call& c) { c.reply_result(local_ai::local_ai_status(local_ai_host(c), c.state().local_ai)); }

void local_ai_model_status(Call& c) {
  c.run(c.arg<std::string>("model"),
        [&](std::string& m) {
          c.reply_result(local_ai::local_ai_model_status(local_ai_host(c), c.state().local_ai, m));
        });
}

void enable_local_gemma(Call& c) {
  c.run(c.arg<std::optional<std::string>>("model"), [&](std::optional<std::string>& m) {
    c.reply_result(local_ai::enable_local_gemma(local_ai_host(c), c.state().local_ai, m));
  });
}

void disable_local_gemma(Call& c) { c.reply_result(local_ai::disable_local_gemma(local_ai_host(c), c.state().local_ai)); }

void delete_local_gemma_model(Call& c) {
  c.run(c.arg<std::string>("model"),
        [&](std::string& m) {
          c.reply_result(local_ai::delete_local_gemma_model(local_ai_host(c), c.state().local_ai, m));
        });
}

}  // namespace tamsel::app::rows
