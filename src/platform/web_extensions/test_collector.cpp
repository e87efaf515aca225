// Built into test builds only, and at work in the page's process only when the environment
// asks for it (TAMSEL_TEST_COLLECTOR): gives the page `window.__tamselTestCollect()`, which runs the script
// engine's collector over the whole heap at once, and `window.__tamselTestHeap()`, the heap's
// figures as JSON text. The benchmarks that read how much memory the page keeps call the
// first before they read, so that garbage not yet collected does not count as memory held.
#include <JavaScriptCore/JavaScript.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdlib>

// Exported by JavaScriptCore beside JSGarbageCollect, which only hints that a collection would
// be welcome; this one collects before it returns.
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef context);
// The heap's sizes and its objects counted by type, as an object.
extern "C" JSObjectRef JSGetMemoryUsageStatistics(JSContextRef context);

namespace {

JSGlobalContextRef page_context(WebKitWebPage* page) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return webkit_frame_get_javascript_global_context(webkit_web_page_get_main_frame(page));
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void collect(WebKitWebPage* page) {
  if (JSGlobalContextRef global = page_context(page)) JSSynchronousGarbageCollectForDebugging(global);
}

// The heap's figures as JSON text (heapSize, heapCapacity, extraMemorySize, objectCount,
// objectTypeCounts, ...).
char* heap_figures(WebKitWebPage* page) {
  JSGlobalContextRef global = page_context(page);
  if (!global) return g_strdup("null");
  JSStringRef json = JSValueCreateJSONString(global, JSGetMemoryUsageStatistics(global), 0, nullptr);
  if (!json) return g_strdup("null");
  size_t size = JSStringGetMaximumUTF8CStringSize(json);
  char* out = static_cast<char*>(g_malloc(size));
  JSStringGetUTF8CString(json, out, size);
  JSStringRelease(json);
  return out;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* function = jsc_value_new_function(context, "__tamselTestCollect", G_CALLBACK(collect), page,
                                              nullptr, G_TYPE_NONE, 0);
  jsc_context_set_value(context, "__tamselTestCollect", function);
  g_object_unref(function);
  function = jsc_value_new_function(context, "__tamselTestHeap", G_CALLBACK(heap_figures), page, nullptr,
                                    G_TYPE_STRING, 0);
  jsc_context_set_value(context, "__tamselTestHeap", function);
  g_object_unref(function);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  const char* wanted = std::getenv("TAMSEL_TEST_COLLECTOR");
  if (!wanted || !*wanted) return;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
