// The system's opener (g_app_info_launch_default_for_uri) and the file manager's
// org.freedesktop.FileManager1.ShowItems, for URLs and files the rows have checked.
#include <gio/gio.h>

#include <cstdio>

#include "platform/shell_operations.h"

namespace tamsel::platform {

// g_random_int gives 32 bits a call, so four calls make the 128. The %08x pads each part with
// zeros (0x1f becomes 0000001f), which keeps the token at 32 digits whatever the numbers are.
std::string random_token() {
  std::string token;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", g_random_int());
    token += part;
  }
  return token;
}

// Takes the responder by reference, so a caller that keeps it in a heap object still owns it
// afterwards. It is answered once on either path.
void launch_uri(const std::string& uri, app::Responder& responder) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    responder.resolve(json::Value());
    return;
  }
  responder.reject(json::Value(std::string("failed to open: ") + (error ? error->message : uri.c_str())));
  if (error) g_error_free(error);
}

void open_file(const std::filesystem::path& path, app::Responder responder) {
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri ? uri : "";
  g_free(uri);
  launch_uri(text, responder);
}

void reveal_in_file_manager(const std::filesystem::path& path, app::Responder responder) {
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string file_uri = uri ? uri : "";
  g_free(uri);
  char* folder = g_filename_to_uri(path.parent_path().c_str(), nullptr, nullptr);
  std::string folder_uri = folder ? folder : "";
  g_free(folder);
  struct Job {
    app::Responder responder;
    std::string folder_uri;
  };
  // The D-Bus answer comes after this function has returned, so what the callback needs lives on
  // the heap. The job is deleted where it is answered: in the branch without a bus, or in the
  // callback.
  auto* job = new Job{std::move(responder), folder_uri};
  const char* uris[] = {file_uri.c_str(), nullptr};
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    launch_uri(job->folder_uri, job->responder);
    delete job;
    return;
  }
  // With NO_AUTO_START a file manager that is not running is not launched; the call fails and the
  // folder is opened instead, as it is when 5000 ms pass without an answer. The ^as format copies
  // the strings, so uris may go out of scope.
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* j = static_cast<Job*>(data);
        GError* error = nullptr;
        GVariant* ret = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (ret) {
          g_variant_unref(ret);
          j->responder.resolve(json::Value());
        } else {
          g_error_free(error);
          launch_uri(j->folder_uri, j->responder);
        }
        delete j;
      },
      job);
  g_object_unref(bus);
}

}  // namespace tamsel::platform
