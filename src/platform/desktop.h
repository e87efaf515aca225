// The Linux desktop shell: one GTK window holding the WebKitGTK view of the page, the
// tamsel:// asset scheme, the bridge between page and back end, and the shell operations
// the page may call. Every GTK and WebKit call happens on the main thread.
//
// Shell operations, called from the page as window.__TAMSEL__.invoke(name, args):
//   "plugin:opener|open_url"           {url}            mailto:, tel:, http(s): URLs only
//   "plugin:opener|open_path"          {path}           an export file in <P>/.tamsel/exports
//   "plugin:opener|reveal_item_in_dir" {paths: [path]}  same scope; shown in the file manager
//   "plugin:window|set_title"          {title}
//   "plugin:window|set_theme"          {theme}          "light", "dark" or null (the system's)
//   "plugin:app|version"               {}               -> "1.0.0"
//   "plugin:dialog|open"               {options: {title?, directory?, multiple?, defaultPath?,
//                                       filters?: [{name, extensions: [..]}]}}
//                                                       -> path, list of paths, or null
//   "plugin:dialog|message"            {message, title?, kind?: info|warning|error,
//                                       buttons?: label | {ok, cancel} | {yes, no, cancel}
//                                       | "OkCancel"}  -> the label of the pressed button
//   "plugin:process|restart"           {}               re-executes the program
// Events arrive through window.__TAMSEL__.listen(event, handler): the handler gets the
// payload; listen resolves to a function that stops listening.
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
