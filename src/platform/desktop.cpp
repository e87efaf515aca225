#include "platform/desktop.h"

#include <gtk/gtk.h>
#include <glib-unix.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/bridge.h"
#include "app/close.h"
#include "app/opener_scope.h"
#include "platform/app_config.h"
#include "platform/asset_table.h"
#include "platform/bridge_script.h"
#include "platform/page_processes.h"
#include "platform/shell_operations.h"
#include "platform/spelling.h"
#include "sys/launcher.h"

namespace tamsel::platform {

namespace {
constexpr std::string_view kOrigin = "tamsel://localhost";

bool own_origin(std::string_view uri) {
  return uri.size() > kOrigin.size() && uri.substr(0, kOrigin.size()) == kOrigin &&
         uri[kOrigin.size()] == '/';
}

// An event for the page's listeners, or the late answer of a call (answer != 0).
struct Event {
  std::string name;
  std::string payload;  // JSON text
  uint64_t answer = 0;
};
}  // namespace

struct DesktopShell::Impl {
  int argc = 0;
  char** argv = nullptr;
  std::vector<std::string> args;  // the command line, for a restart
  // The program's canonical path, taken at start-up: once an update has renamed a new
  // program over it, /proc/self/exe still leads to the old image.
  std::filesystem::path program;
  bool automation = false;
  app::App* app = nullptr;
  // The shell this state belongs to, for the engine's callbacks that emit events.
  DesktopShell* self = nullptr;
  AppConfig config;
  std::string token = random_token();

  WebKitWebContext* context = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  PageProcessEnvironment page_env;
  int exit_code = 0;
  bool loop_running = false;

  UpdateOperations updates;

  std::mutex events_mutex;
  std::deque<Event> events;
  bool drain_scheduled = false;
  // The number of the last message (the main thread's), which a late answer goes by.
  uint64_t last_late_answer = 0;

  // --- main thread helpers --------------------------------------------------------------
  static gboolean run_fn(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
  }
  static void free_fn(gpointer data) { delete static_cast<std::function<void()>*>(data); }
  static void post(std::function<void()> fn) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_fn, new std::function<void()>(std::move(fn)), free_fn);
  }
  static bool on_main() { return g_main_context_is_owner(g_main_context_default()); }

  void quit(int code) {
    exit_code = code;
    if (loop_running) {
      loop_running = false;
      gtk_main_quit();
    }
  }

  // The loop's own exit request (its last window has gone).
  void last_window_gone() {
    if (app::handle_run_event(*app, app::RunEvent::ExitRequested)) return;
    quit(0);
  }

  void exit_requested(int code) {
    app::handle_run_event(*app, app::RunEvent::ExitRequested, code);
    quit(code);
  }

  // A close request of the window, from the window manager or a termination signal.
  void close_requested() {
    if (!window) {
      last_window_gone();
      return;
    }
    if (!app::handle_window_close_request(*app, config.window.label)) gtk_widget_destroy(window);
  }

  // --- events -----------------------------------------------------------------------------
  void push_event(Event e) {
    std::lock_guard lock(events_mutex);
    events.push_back(std::move(e));
    if (!drain_scheduled) {
      drain_scheduled = true;
      post([this] { drain_events(); });
    }
  }

  // Whether events are queued that the page has not been handed yet.
  bool events_waiting() {
    std::lock_guard lock(events_mutex);
    return !events.empty();
  }

  void drain_events() {
    std::deque<Event> batch;
    {
      std::lock_guard lock(events_mutex);
      batch.swap(events);
      drain_scheduled = false;
    }
    if (!view || batch.empty()) return;
    // Events go in runs, each one script; an answer between them goes on its own, in order
    // (the engine runs what it is handed in turn).
    std::string js;
    auto flush = [&] {
      if (js.empty()) return;
      js += "]);";
      webkit_web_view_evaluate_javascript(view, js.c_str(), static_cast<gssize>(js.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
      js.clear();
    };
    for (Event& e : batch) {
      if (e.answer && deliver_answer(e)) continue;
      if (js.empty())
        js = "window.__TAMSEL_DELIVER__&&window.__TAMSEL_DELIVER__([";
      else
        js += ',';
      js += '[';
      if (e.answer) {
        js += std::to_string(e.answer);
        js += ',';
        js += json::quote(e.payload);
      } else {
        js += json::quote(e.name);
        js += ',';
        js += e.payload;
      }
      js += ']';
      if (e.answer) flush();
    }
    flush();
  }

  // An answer goes to the page as a string argument, which the engine takes over as it
  // stands: a script holding the text would have it quoted here and parsed there, twice the
  // work for a long chapter. False for a text that is not valid UTF-8, which an argument
  // cannot carry (the caller writes it into a script instead). The text is looked at once:
  // the argument takes the checked bytes themselves, as trusted, without a copy or a second
  // check (g_utf8_validate refuses a NUL within the length, which no string may hold).
  bool deliver_answer(Event& e) {
    if (!g_utf8_validate(e.payload.data(), static_cast<gssize>(e.payload.size()), nullptr)) return false;
    auto* bytes = new std::string(std::move(e.payload));
    GVariant* text = g_variant_new_from_data(G_VARIANT_TYPE_STRING, bytes->c_str(), bytes->size() + 1, TRUE,
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "number", g_variant_new_double(static_cast<double>(e.answer)));
    g_variant_builder_add(&args, "{sv}", "text", text);
    static constexpr char kBody[] =
        "window.__TAMSEL_DELIVER__&&window.__TAMSEL_DELIVER__([[number,text]]);";
    webkit_web_view_call_async_javascript_function(view, kBody, -1, g_variant_builder_end(&args), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
    return true;
  }

  // --- the asset scheme ---------------------------------------------------------------------
  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    if (!own_origin(uri)) {
      GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown origin");
      webkit_uri_scheme_request_finish_error(request, e);
      g_error_free(e);
      return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = AssetTable::get(path ? path : "");
    int status = 200;
    const char* reason = "OK";
    std::string type;
    std::string bytes;
    if (asset) {
      type = asset->content_type;
      bytes = std::move(asset->bytes);
    } else {
      status = 404;
      reason = "Not Found";
      type = "text/plain";
      bytes = "not found";
    }
    gsize size = bytes.size();
    GBytes* data_bytes = g_bytes_new(bytes.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data_bytes);
    g_bytes_unref(data_bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, status, reason);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy",
                                impl->config.content_security_policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  // --- the bridge --------------------------------------------------------------------------
  // Every message is answered before its handler returns, in the script context the message
  // came in: the engine lets that context go once no message has come for a while, and a
  // context held past its message and let go later can take the engine down with it. An
  // answer ready by then, with no event waiting to go to the page, goes back as the
  // message's reply; any other is numbered, the reply says "#<number>", and the answer
  // follows through the page's event queue: it takes its place there when it is given, on
  // whichever thread, so the page has it after the events sent before it (a damaged file's
  // notice emitted just before the answer, too) and before those sent after it.
  struct Answering {
    std::mutex m;
    bool in_message = true;
    std::optional<std::string> ready;
    uint64_t number = 0;
  };

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    auto answering = std::make_shared<Answering>();
    answering->number = ++impl->last_late_answer;
    // Answers exactly once (the Responder guarantees it), on any thread.
    auto deliver = [impl, answering](std::string text) {
      {
        std::lock_guard lock(answering->m);
        if (answering->in_message && !impl->events_waiting()) {
          answering->ready = std::move(text);
          return;
        }
      }
      impl->push_event(Event{{}, std::move(text), answering->number});
      // On the main thread at once: the events queued before the answer go with it.
      if (on_main()) impl->drain_events();
    };
    auto send = [deliver](bool ok, json::Value v) {
      json::Value r = json::Value::object();
      r.add("ok", ok);
      r.add(ok ? "value" : "error", std::move(v));
      deliver(json::write(r));
    };
    // The envelope send() gives a value, written around the answer by the same writer.
    auto answer_text = [](const app::Responder::WriteFn& write_value) {
      return json::gather(json::kCompact, [&](json::TextWriter& w) {
        w.begin_object();
        w.key("ok");
        w.boolean(true);
        w.key("value");
        write_value(w);
        w.end_object();
      });
    };
    app::Responder responder(
        [send](bool ok, json::Value v) { send(ok, std::move(v)); },
        [deliver, answer_text](const app::Responder::WriteFn& write_value) { deliver(answer_text(write_value)); });
    const char* uri = impl->view ? webkit_web_view_get_uri(impl->view) : nullptr;
    if (!jsc_value_is_string(value) || !uri || !own_origin(uri)) {
      responder.reject(json::Value("invoke refused: the caller is not the program's own page"));
    } else {
      char* text = jsc_value_to_string(value);
      std::string message(text ? text : "");
      g_free(text);
      app::handle_bridge_message(*impl->app, message, impl->token, impl->config.window.label,
                                 std::move(responder));
    }
    std::string now;
    {
      std::lock_guard lock(answering->m);
      answering->in_message = false;
      if (answering->ready) {
        now = std::move(*answering->ready);
        answering->ready.reset();
      } else {
        now = "#" + std::to_string(answering->number);
      }
    }
    // From the text's bytes: the engine takes an ASCII text over in one pass, where the
    // NUL-terminated form converts it character by character (in under half the time).
    GBytes* bytes = g_bytes_new_static(now.data(), now.size());
    JSCValue* s = jsc_value_new_string_from_bytes(jsc_value_get_context(value), bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, s);
    g_object_unref(s);
    return TRUE;
  }

  // --- navigation -------------------------------------------------------------------------
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own_origin(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // A followed web link leaves the program: it goes to the system's browser instead.
    bool link = webkit_navigation_action_get_navigation_type(action) ==
                    WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    bool web = uri.rfind("http://", 0) == 0 || uri.rfind("https://", 0) == 0;
    if (link && web && webkit_navigation_action_is_user_gesture(action) &&
        app::check_open_url(uri))
      g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
  }

  // Right click: the web view's own menu in text (spelling suggestions first, then cutting,
  // copying and pasting), with only the entries that edit the text; nothing elsewhere. The
  // page itself lets the menu through only in text fields.
  static bool kept_in_text_menu(WebKitContextMenuItem* item) {
    if (webkit_context_menu_item_is_separator(item)) return true;
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
      case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
      case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
      case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
      case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
      case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
      case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
      case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
        return true;
      default:
        return false;
    }
  }

  // The engine's own Ignore Spelling and Learn Spelling act on its checker (Learn writes the
  // word into the author's word list); the page is told, so that the editor's underlines,
  // which come from the program's checker, take the selected word as right too.
  static void on_spelling_accepted(GSimpleAction*, GVariant*, gpointer data) {
    static_cast<Impl*>(data)->self->emit("spelling-accepted", json::Value::object());
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult* hit, gpointer data) {
    if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;
    std::vector<WebKitContextMenuItem*> dropped;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
      if (!kept_in_text_menu(item)) dropped.push_back(item);
      WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
      GAction* gaction = webkit_context_menu_item_get_gaction(item);
      if (gaction && (action == WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING ||
                      action == WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING))
        g_signal_connect(gaction, "activate", G_CALLBACK(on_spelling_accepted), data);
    }
    for (WebKitContextMenuItem* item : dropped) webkit_context_menu_remove(menu, item);
    // No separator at either end or next to another.
    dropped.clear();
    bool after_entry = false;
    WebKitContextMenuItem* pending = nullptr;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
      if (!webkit_context_menu_item_is_separator(item)) {
        after_entry = true;
        pending = nullptr;
      } else if (!after_entry || pending) {
        dropped.push_back(item);
      } else {
        pending = item;
      }
    }
    if (pending) dropped.push_back(pending);
    for (WebKitContextMenuItem* item : dropped) webkit_context_menu_remove(menu, item);
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
  }

  // The page's confirm, alert and prompt boxes are the shell's own message boxes, titled with
  // the program's name like every other box it shows. The page waits for the answer.
  void script_dialog(WebKitScriptDialog* dialog) {
    WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    const char* message = webkit_script_dialog_get_message(dialog);
    GtkWidget* box = gtk_message_dialog_new(
        window ? GTK_WINDOW(window) : nullptr,
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
        GTK_BUTTONS_NONE, "%s", message ? message : "");
    gtk_window_set_title(GTK_WINDOW(box), config.product_name.c_str());
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT)
      gtk_dialog_add_button(GTK_DIALOG(box), "Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(box), "Ok", GTK_RESPONSE_OK);
    GtkWidget* entry = nullptr;
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
      entry = gtk_entry_new();
      const char* initial = webkit_script_dialog_prompt_get_default_text(dialog);
      gtk_entry_set_text(GTK_ENTRY(entry), initial ? initial : "");
      gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
      gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
      GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box));
      gtk_box_pack_start(GTK_BOX(area), entry, FALSE, FALSE, 0);
      gtk_widget_show(entry);
    }
    // Held until answered; a box closed with its window answers as cancelled.
    struct Job {
      WebKitScriptDialog* dialog;
      GtkWidget* entry;
      ~Job() {
        webkit_script_dialog_close(dialog);
        webkit_script_dialog_unref(dialog);
      }
    };
    webkit_script_dialog_ref(dialog);
    g_object_set_data_full(G_OBJECT(box), "tamsel-job", new Job{dialog, entry},
                           [](gpointer p) { delete static_cast<Job*>(p); });
    g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer) {
                       auto* job = static_cast<Job*>(g_object_get_data(G_OBJECT(d), "tamsel-job"));
                       bool ok = response == GTK_RESPONSE_OK;
                       switch (webkit_script_dialog_get_dialog_type(job->dialog)) {
                         case WEBKIT_SCRIPT_DIALOG_CONFIRM:
                         case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
                           webkit_script_dialog_confirm_set_confirmed(job->dialog, ok);
                           break;
                         case WEBKIT_SCRIPT_DIALOG_PROMPT:
                           if (ok)
                             webkit_script_dialog_prompt_set_text(
                                 job->dialog, gtk_entry_get_text(GTK_ENTRY(job->entry)));
                           break;
                         default:
                           break;
                       }
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     nullptr);
    gtk_widget_show(box);
  }

  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    static_cast<Impl*>(data)->script_dialog(dialog);
    return TRUE;
  }

  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->open_main_window();
    return impl->view;
  }
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, impl->config.short_name.c_str());
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), impl);
  }

  // Once the page has committed, the engine's processes are running with the environment
  // they were meant to have; it is taken out again for everything started later.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<Impl*>(data)->page_env.restore();
  }

  // --- the window ---------------------------------------------------------------------------
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    return app::handle_window_close_request(*impl->app, impl->config.window.label) ? TRUE : FALSE;
  }
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->window = nullptr;
    impl->view = nullptr;
    impl->last_window_gone();
  }

  std::string start_uri() const {
    std::string path = "/" + config.window.page;
#ifdef TAMSEL_TEST_BUILD
    // End-to-end tests may start on a page of their own that the test build embeds.
    if (const char* p = std::getenv("TAMSEL_TEST_START_PATH"); p && *p == '/') path = p;
#endif
    return std::string(kOrigin) + path;
  }

  // No compositing where the machine draws GL in software (see software_renderer).
  static bool draw_without_compositing() {
#ifdef TAMSEL_TEST_BUILD
    // Benchmarks measure both ways on one machine.
    if (const char* p = std::getenv("TAMSEL_TEST_ACCELERATION"); p && *p)
      return std::string_view(p) == "never";
#endif
    return software_renderer("/dev/dri", std::getenv("LIBGL_ALWAYS_SOFTWARE"), std::getenv("GALLIUM_DRIVER"));
  }

  void open_main_window() {
    if (window) return;
    const WindowConfig& w = config.window;
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), w.title.c_str());
    gtk_window_set_role(GTK_WINDOW(window), w.label.c_str());
    // Within the work area of the screen it opens on: a screen smaller than the window's
    // size gets the window filling its work area (maximised, where a window manager can),
    // never one that reaches under its panels or past its edge.
    GdkRectangle area{};
    if (GdkDisplay* display = gdk_display_get_default()) {
      GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
      if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
      if (monitor) gdk_monitor_get_workarea(monitor, &area);
    }
    const WindowSize size = first_window_size(w, area.width, area.height);
    gtk_window_set_default_size(GTK_WINDOW(window), size.width, size.height);
    if (size.fills_area) gtk_window_maximize(GTK_WINDOW(window));
    GdkGeometry hints{};
    hints.min_width = w.min_width;
    hints.min_height = w.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    // The installed icon of the theme, at every size the desktop asks for; without one (a
    // copy run from its build folder) the drawn one.
    if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), config.identifier.c_str())) {
      gtk_window_set_icon_name(GTK_WINDOW(window), config.identifier.c_str());
    } else {
      GdkPixbuf* icon = gdk_pixbuf_new_from_data(config.icon.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 32, 32, 32 * 4, nullptr, nullptr);
      gtk_window_set_icon(GTK_WINDOW(window), icon);
      g_object_unref(icon);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const char* allow[] = {"tamsel://localhost/*", nullptr};
    std::string source = bridge_script(token);
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, "script-message-with-reply-received::tamsel",
                     G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "tamsel",
                                                                           nullptr);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
#ifdef TAMSEL_TEST_BUILD
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
    if (draw_without_compositing())
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "user-content-manager", content, "settings", settings,
                                        "is-controlled-by-automation", automation ? TRUE : FALSE,
                                        nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), this);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    webkit_web_view_load_uri(view, start_uri().c_str());
    gtk_widget_show_all(window);
  }

  static gboolean on_signal(gpointer data) {
    static_cast<Impl*>(data)->close_requested();
    return G_SOURCE_CONTINUE;
  }

  // --- process control --------------------------------------------------------------------
  [[noreturn]] void restart() {
    app::handle_run_event(*app, app::RunEvent::ExitRequested, 0);
    std::vector<char*> argv_copy;
    for (auto& a : args) argv_copy.push_back(a.data());
    argv_copy.push_back(nullptr);
    std::error_code ec;
    if (!program.empty() && std::filesystem::is_regular_file(program, ec))
      execv(program.c_str(), argv_copy.data());
    execv("/proc/self/exe", argv_copy.data());
    std::fprintf(stderr, "[tamsel] restart failed: %s\n", g_strerror(errno));
    std::exit(1);
  }
};

DesktopShell::DesktopShell(int argc, char** argv) : impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  impl_->argc = argc;
  impl_->argv = argv;
  std::error_code ec;
  // Its launcher, when it has one: that is what runs again and what an update replaces.
  impl_->program = sys::launcher_of(std::filesystem::canonical("/proc/self/exe", ec));
  for (int i = 0; i < argc; ++i) {
    impl_->args.emplace_back(argv[i]);
    if (std::string_view(argv[i]) == "--automation") impl_->automation = true;
  }
}

DesktopShell::~DesktopShell() = default;

void DesktopShell::build_context() { impl_->config = generated_app_context(); }

AppResult<void> DesktopShell::build(app::App& app) {
  impl_->app = &app;
  if (!gtk_init_check(&impl_->argc, &impl_->argv))
    return fail(AppError::other("cannot open the display"));
  g_set_prgname(impl_->config.short_name.c_str());
  g_set_application_name(impl_->config.product_name.c_str());

  impl_->page_env.apply();
  impl_->context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(impl_->context, "tamsel", Impl::serve, impl_.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "tamsel");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tamsel");
  start_spell_checking(impl_->context);
  // The page's process loads the modules in web-extensions/ beside the program.
  {
    if (auto program = running_program(); !program.empty())
      webkit_web_context_set_web_extensions_directory(impl_->context,
                                                      (program.parent_path() / "web-extensions").c_str());
  }
  if (impl_->automation) {
    webkit_web_context_set_automation_allowed(impl_->context, TRUE);
    g_signal_connect(impl_->context, "automation-started", G_CALLBACK(Impl::on_automation_started),
                     impl_.get());
  }
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, Impl::on_signal, impl_.get());
  return {};
}

int DesktopShell::run_loop(app::App& app) {
  Impl* impl = impl_.get();
  impl->post([impl, &app] {
    impl->open_main_window();
    if (app.setup_hook) app.setup_hook(app);
    app::handle_run_event(app, app::RunEvent::Ready);
  });
  impl->loop_running = true;
  gtk_main();
  app::handle_run_event(app, app::RunEvent::Exit);
  // An update check or download still under way (they cannot be told to stop) is given a
  // short while; a thread left then is owned here until the process ends.
  impl->updates.stop_and_join(std::chrono::milliseconds(2000));
  return impl->exit_code;
}

void DesktopShell::emit(std::string_view event, json::Value payload) {
  impl_->push_event({std::string(event), json::write(payload)});
}

void DesktopShell::run_on_main(std::function<void()> fn) { Impl::post(std::move(fn)); }

void DesktopShell::destroy_window(std::string_view label) {
  std::string l(label);
  Impl* impl = impl_.get();
  Impl::post([impl, l] {
    if (impl->window && l == impl->config.window.label) gtk_widget_destroy(impl->window);
  });
}

void DesktopShell::exit_with(int code) {
  Impl* impl = impl_.get();
  Impl::post([impl, code] { impl->exit_requested(code); });
}

// --- shell operations -----------------------------------------------------------------------
GtkWindow* DesktopShell::parent_window() const {
  return impl_->window ? GTK_WINDOW(impl_->window) : nullptr;
}

void DesktopShell::open_url(const std::string& url, app::Responder responder) { launch_uri(url, responder); }

void DesktopShell::open_path(const std::filesystem::path& path, app::Responder responder) {
  open_file(path, std::move(responder));
}

void DesktopShell::reveal(const std::filesystem::path& path, app::Responder responder) {
  reveal_in_file_manager(path, std::move(responder));
}

void DesktopShell::set_title(const std::string& title) {
  if (impl_->window) gtk_window_set_title(GTK_WINDOW(impl_->window), title.c_str());
}

void DesktopShell::set_theme(bool dark) {
  // Set only when it changes: each setting restyles the window (tens of milliseconds on the
  // main thread), and the page asks for its theme twice as it starts.
  gboolean now = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &now, nullptr);
  if (now != (dark ? TRUE : FALSE))
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

std::string DesktopShell::version() const { return impl_->config.version; }

void DesktopShell::open_dialog(const app::OpenDialogOptions& options, app::Responder responder) {
  show_open_dialog(parent_window(), options, std::move(responder));
}

void DesktopShell::message_dialog(const app::MessageDialog& dialog, app::Responder responder) {
  show_message_dialog(parent_window(), dialog, std::move(responder));
}

void DesktopShell::restart() { impl_->restart(); }

void DesktopShell::check_update(app::Responder responder) {
  impl_->updates.check(impl_->config, impl_->program, std::move(responder));
}

void DesktopShell::install_update(const std::string& id, app::Responder responder) {
  DesktopShell* shell = this;
  impl_->updates.install(impl_->config, impl_->program, id,
                         [shell](std::string_view event, json::Value payload) { shell->emit(event, std::move(payload)); },
                         std::move(responder));
}

}  // namespace tamsel::platform
