// The Linux desktop shell: one GTK window holding the WebKitGTK view of the page, the
// tamsel:// asset scheme, the bridge between page and back end, and the shell operations
// the page may call. Every GTK and WebKit call happens on the main thread.
//
// Shell operations, called from the page as window.__TAMSEL__.invoke(name, args):
//   "shell:open_url"           {url}            mailto:, tel:, http(s): URLs only
//   "shell:open_path"          {path}           an export file in <P>/.tamsel/exports only
//   "shell:reveal_item_in_dir" {paths: [path]}  same scope; shows it in the file manager
//   "shell:set_title"          {title}
//   "shell:set_theme"          {theme}          "light", "dark" or null (the system's)
//   "shell:app_version"        {}               -> "1.0.0"
//   "shell:open_dialog"        {title?, directory?, multiple?, defaultPath?,
//                               filters?: [{name, extensions: [..]}]}
//                                               -> path, list of paths, or null
//   "shell:message_dialog"     {message, title?, kind?: info|warning|error,
//                               buttons?: ok|ok_cancel|yes_no} -> true for OK/Yes
//   "shell:restart"            {}               re-executes the program
// Events arrive through window.__TAMSEL__.listen(event, handler): the handler gets
// {event, payload}; listen resolves to a function that stops listening.
#pragma once

#include <memory>

#include "app/run.h"

namespace tamsel::platform {

class DesktopShell final : public app::Platform, public app::Shell {
 public:
  DesktopShell(int argc, char** argv);
  ~DesktopShell() override;

  // Platform
  app::Shell& shell() override { return *this; }
  void build_context() override;
  AppResult<void> build(app::App& app) override;
  int run_loop(app::App& app) override;

  // Shell
  void emit(std::string_view event, json::Value payload) override;
  void run_on_main(std::function<void()> fn) override;
  void destroy_window(std::string_view label) override;
  void exit_with(int code) override;
  bool has_operation(std::string_view name) const override;
  void run_operation(std::string_view name, const json::Value& args, std::string_view window,
                     app::Responder responder) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tamsel::platform
