// The file chooser and the message box of the page's dialogs (GtkFileChooserNative,
// GtkMessageDialog), modal over the window.
#include <gtk/gtk.h>

#include "platform/shell_operations.h"

namespace tamsel::platform {

// Returns as soon as the chooser is on screen; the answer reaches the page later, from the
// response handler. That is an array of paths when `multiple` is set, a single path string
// otherwise, and a default-constructed value when the user dismisses the chooser.
void show_open_dialog(GtkWindow* parent, const app::OpenDialogOptions& options, app::Responder responder) {
  bool directory = options.directory.value_or(false);
  bool multiple = options.multiple.value_or(false);
  std::string title = options.title.value_or(directory ? "Choose a folder" : "Open");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), parent,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
  if (options.default_path)
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), options.default_path->c_str());
  // Extensions come without the dot: "png" becomes the pattern "*.png". The chooser takes over the
  // new filter's floating reference, so nothing is freed here.
  for (const app::DialogFilter& f : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& e : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + e).c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
  }
  // A signal handler passed as a plain function pointer cannot capture, and `options` may be gone
  // by the time the user answers, so what the handler needs travels with the dialog object.
  struct Job {
    app::Responder responder;
    bool multiple;
  };
  // The dialog owns the job: the destroy function deletes it when the dialog is finalized or the
  // key is overwritten.
  g_object_set_data_full(G_OBJECT(dialog), "tamsel-job", new Job{std::move(responder), multiple},
                         [](gpointer p) { delete static_cast<Job*>(p); });
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer) {
                     auto* job = static_cast<Job*>(g_object_get_data(G_OBJECT(d), "tamsel-job"));
                     json::Value result;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       // Both the list and each string in it belong to the caller, hence g_free
                       // per entry and then g_slist_free.
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       json::Value list = json::Value::array();
                       for (GSList* it = files; it; it = it->next) {
                         list.push_back(json::Value(static_cast<const char*>(it->data)));
                         g_free(it->data);
                       }
                       g_slist_free(files);
                       // One chosen file still gives a one-element array in multiple mode; in
                       // single mode it gives the bare string.
                       if (job->multiple)
                         result = std::move(list);
                       else if (!list.as_array().empty())
                         result = list.as_array().front();
                     }
                     // Resolve comes before the unref, which gives up the reference from
                     // gtk_file_chooser_native_new; the job can go with it.
                     job->responder.resolve(std::move(result));
                     g_object_unref(d);
                   }),
                   nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

namespace {

int response_of(app::ButtonRole role) {
  switch (role) {
    case app::ButtonRole::Ok: return GTK_RESPONSE_OK;
    case app::ButtonRole::Cancel: return GTK_RESPONSE_CANCEL;
    case app::ButtonRole::Yes: return GTK_RESPONSE_YES;
    case app::ButtonRole::No: return GTK_RESPONSE_NO;
  }
  // Reached only by a value outside the four enumerators.
  return GTK_RESPONSE_OK;
}

}  // namespace

// Closing the box counts as its cancel (or, with a single button, as that button).
void show_message_dialog(GtkWindow* parent, const app::MessageDialog& request, app::Responder responder) {
  // Any kind other than "error" or "warning" gets the information look.
  GtkMessageType type = request.kind == "error"     ? GTK_MESSAGE_ERROR
                        : request.kind == "warning" ? GTK_MESSAGE_WARNING
                                                    : GTK_MESSAGE_INFO;
  // The response signal carries only a number, so each id is kept beside the label that the page
  // gets back.
  std::vector<std::pair<int, std::string>> buttons;
  for (const auto& [role, label] : request.buttons) buttons.emplace_back(response_of(role), label);
  // The message goes through "%s" so that a percent sign in it is shown as text and not read as a
  // format.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      GTK_BUTTONS_NONE, "%s", request.message.c_str());
  if (request.title) gtk_window_set_title(GTK_WINDOW(dialog), request.title->c_str());
  for (const auto& [id, label] : buttons) gtk_dialog_add_button(GTK_DIALOG(dialog), label.c_str(), id);
  struct Job {
    app::Responder responder;
    std::vector<std::pair<int, std::string>> buttons;
  };
  g_object_set_data_full(G_OBJECT(dialog), "tamsel-job", new Job{std::move(responder), buttons},
                         [](gpointer p) { delete static_cast<Job*>(p); });
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer) {
                     auto* job = static_cast<Job*>(g_object_get_data(G_OBJECT(d), "tamsel-job"));
                     // With Yes, No and Cancel, closing the box matches Cancel's entry and
                     // resolves to its label; with only Yes and No nothing matches, and the result
                     // is an empty string.
                     std::string label = job->buttons.size() == 1 ? job->buttons[0].second : "";
                     for (const auto& [id, text] : job->buttons)
                       if (id == response || (response == GTK_RESPONSE_DELETE_EVENT && id == GTK_RESPONSE_CANCEL))
                         label = text;
                     job->responder.resolve(json::Value(label));
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   nullptr);
  gtk_widget_show(dialog);
}

}  // namespace tamsel::platform
