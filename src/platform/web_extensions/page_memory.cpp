// Loaded into the page's process by the program: hands the free pages of the process's
// allocator back to the system when the writer pauses (see memory_return.h).
#include <glib.h>
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

#include "platform/web_extensions/memory_return.h"

namespace {

using tamsel::platform::MemoryReturn;

MemoryReturn memory;
guint timer = 0;

gboolean on_timer(gpointer);

void schedule() {
  if (timer) return;
  std::int64_t wait = memory.wait(g_get_monotonic_time());
  if (wait < 0) return;
  // A timer at the low priority: it waits behind the page's own work and drawing.
  timer = g_timeout_add_full(G_PRIORITY_LOW, static_cast<guint>(wait / 1000) + 1, on_timer, nullptr, nullptr);
}

gboolean on_timer(gpointer) {
  timer = 0;
  std::int64_t now = g_get_monotonic_time();
  if (memory.wait(now) == 0 && memory.due(now, mallinfo2().fordblks)) {
    malloc_trim(0);
    memory.returned(g_get_monotonic_time(), mallinfo2().fordblks);
  }
  schedule();
  return G_SOURCE_REMOVE;
}

void on_input() {
  memory.input(g_get_monotonic_time());
  schedule();
}

// The page's input is watched by listeners of the page's own events, added from here without
// a global name the page could see or replace.
constexpr const char* kWatch =
    "(note) => { for (const type of ['keydown', 'pointerdown', 'wheel'])"
    " addEventListener(type, () => note(), { capture: true, passive: true }); }";

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* watch = jsc_context_evaluate(context, kWatch, -1);
  JSCValue* note = jsc_value_new_function(context, nullptr, G_CALLBACK(on_input), nullptr, nullptr, G_TYPE_NONE, 0);
  if (jsc_value_is_function(watch)) {
    JSCValue* result = jsc_value_function_call(watch, JSC_TYPE_VALUE, note, G_TYPE_NONE);
    if (result) g_object_unref(result);
  }
  g_object_unref(note);
  g_object_unref(watch);
  g_object_unref(context);
  memory.input(g_get_monotonic_time());
  schedule();
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
