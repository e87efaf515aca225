// The Linux desktop shell: one GTK window holding the WebKitGTK view of the page, the
// tamsel:// asset scheme, the bridge between page and back end, and the shell operations
// the page may call. Every GTK and WebKit call happens on the main thread.
//
// The shell operations the page calls as window.__TAMSEL__.invoke(name, args) are rows of
// the command table (src/app/shell_operations.cpp); this shell carries them out on GTK
// (shell_dialogs.cpp, shell_opener.cpp, shell_updater_ops.cpp).
//
// Events arrive through window.__TAMSEL__.listen(event, handler): the handler gets the
// payload; listen resolves to a function that stops listening.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app/run.h"

typedef struct _GtkWindow GtkWindow;

namespace tamsel::platform {

class DesktopShell final : public app::Platform, public app::Shell, public app::ShellOperations {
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
  app::ShellOperations* operations() override { return this; }

  // ShellOperations
  void open_url(const std::string& url, app::Responder responder) override;
  void open_path(const std::filesystem::path& path, app::Responder responder) override;
  void reveal(const std::filesystem::path& path, app::Responder responder) override;
  void set_title(const std::string& title) override;
  void set_theme(bool dark) override;
  std::string version() const override;
  void open_dialog(const app::OpenDialogOptions& options, app::Responder responder) override;
  void message_dialog(const app::MessageDialog& dialog, app::Responder responder) override;
  [[noreturn]] void restart() override;
  void check_update(app::Responder responder) override;
  void install_update(const std::string& id, app::Responder responder) override;

  struct Impl;

 private:
  // The window the dialogs are modal over; none before it opens.
  GtkWindow* parent_window() const;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tamsel::platform
