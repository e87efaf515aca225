// The Linux desktop shell: one GTK window holding the WebKitGTK view of the page, the
// tamsel:// asset scheme, the bridge between page and back end, and the shell operations
// the page may call. Every GTK and WebKit call happens on the main thread.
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
