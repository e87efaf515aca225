// The rows of the application shell, the settings and the provider keys.
#include "app/commands/rows.h"
#include "keyring/secret_service.h"
#include "settings/api_keys.h"
#include "settings/project_settings.h"

namespace tamsel::app::rows {

// confirm_close: sets the flag and closes the calling window at once.
void confirm_close(Call& c) {
  // Stored before the window is destroyed, so whatever the destruction sets off already finds the
  // close confirmed.
  c.app().close_confirmed->store(true);
  c.app().shell.destroy_window(c.window());
  // Still needed with the window gone: a Call that ends unanswered is rejected as having given no
  // reply.
  c.reply(json::Value());
}

// The read is an argument, so it has finished before the damage is noted, and a file it has just
// kept aside can be reported ahead of the answer.
void read_app_settings(Call& c) { reply_noting_damage(c, settings::read_app_settings(config_dir())); }

void write_app_settings(Call& c) {
  c.run(c.arg<settings::AppSettings>("settings"), [&](auto& v) {
    c.reply_result(settings::write_app_settings(config_dir(), std::move(v)));
  });
}

void read_settings(Call& c) {
  c.run(c.book("projectPath"), [&](BookRef& b) { reply_noting_damage(c, settings::read_settings(b->folder())); });
}

void write_settings(Call& c) {
  // Both arguments are decoded before the book is reached: malformed settings answer their
  // decoding error even when the path leads to no book.
  c.run(c.book("projectPath"), c.arg<settings::ProjectSettings>("settings"),
        [&](BookRef& b, auto& v) { c.reply_result(settings::write_settings(b->folder(), v)); });
}

void set_api_key(Call& c) {
  c.run(c.arg<std::string>("provider"), c.arg<std::string>("key"),
        [&](std::string& p, std::string& k) {
          c.reply_result(settings::set_api_key(keyring::secret_service(), p, k));
        });
}

void delete_api_key(Call& c) {
  c.run(c.arg<std::string>("provider"), [&](std::string& p) {
    c.reply_result(settings::delete_api_key(keyring::secret_service(), p));
  });
}

void list_keyed_providers(Call& c) { c.reply_result(settings::list_keyed_providers(keyring::secret_service())); }

}  // namespace tamsel::app::rows
