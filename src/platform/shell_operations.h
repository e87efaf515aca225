// The shell operations on GTK, GIO and D-Bus, which DesktopShell offers to their rows in the
// command table: the file and message dialogs, the system's opener and file manager, and the
// updater's check and install. Main thread, except where a worker is said.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "app/shell.h"
#include "core/task_group.h"
#include "platform/app_config.h"
#include "platform/updater.h"

typedef struct _GtkWindow GtkWindow;

namespace tamsel::platform {

// A random 128-bit token in hex: the bridge's per-launch secret, the id of a found update.
std::string random_token();

// --- dialogs (shell_dialogs.cpp) --------------------------------------------------------
// The file chooser; answers the path, the list of paths (multiple), or null when cancelled.
void show_open_dialog(GtkWindow* parent, const app::OpenDialogOptions& options, app::Responder responder);
// The message box; answers the label of the pressed button.
void show_message_dialog(GtkWindow* parent, const app::MessageDialog& dialog, app::Responder responder);

// --- opener (shell_opener.cpp) ----------------------------------------------------------
// Hands `uri` to the system's default application; "failed to open: ..." otherwise.
void launch_uri(const std::string& uri, app::Responder& responder);
// Opens a file with the system's default application for it.
void open_file(const std::filesystem::path& path, app::Responder responder);
// Shows the file in the file manager (org.freedesktop.FileManager1.ShowItems), or opens
// its folder where no file manager answers.
void reveal_in_file_manager(const std::filesystem::path& path, app::Responder responder);

// --- updates (shell_updater_ops.cpp) ----------------------------------------------------
// The updater's feed of this build. Test builds: TAMSEL_TEST_UPDATE_HOST and
// TAMSEL_TEST_UPDATE_PUBKEY replace the origin and the key, and loopback http is allowed.
updater::FeedConfig shell_feed_config(const AppConfig& config);

// The updates found by a check, by id, until they are installed. The network and install
// work runs on a thread the operations keep; the responder answers on the main thread.
class UpdateOperations {
 public:
  using Emit = std::function<void(std::string_view event, json::Value payload)>;
  void check(const AppConfig& config, const std::filesystem::path& program, app::Responder responder);
  // "update-download-progress" events go through `emit`.
  void install(const AppConfig& config, const std::filesystem::path& program, const std::string& id,
               Emit emit, app::Responder responder);
  // Waits for the checks and installs still running, at most `bound` (they cannot be told
  // to stop); returns how many were still running after it.
  std::size_t stop_and_join(std::chrono::milliseconds bound) { return tasks_.stop_and_join(bound); }

 private:
  std::mutex mutex_;
  std::map<std::string, updater::Manifest> updates_;
  // Declared last: destroyed first, so no task outlives the updates it writes.
  core::TaskGroup tasks_;
};

}  // namespace tamsel::platform
