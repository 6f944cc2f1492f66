// Loaded by WebKit into the web process of every window: terminal output from the native side
// reaches the page as bytes. Without it, output travels as base64 text inside a script call,
// which the page's one thread pays for in a megabyte string and its decoding per megabyte of
// output; a message's bytes become a Uint8Array here with one copy.
//
// The extension tells the window it is there once per page load ("nuvrel-output-bytes"); the
// window then sends each delivery as the message "nuvrel-output" with (session id, bytes,
// replay), runs it through the page's window.__nuvrelOutputBytes and replies once it ran.
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr const char* kOwnOrigin = "nuvrel://localhost/";
constexpr const char* kContextKey = "nuvrel-page-context";

// The page's main-frame script context, kept from the moment its window object exists.
JSCContext* page_context(WebKitWebPage* page) {
    return static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), kContextKey));
}

bool own_page(WebKitWebPage* page) {
    const char* uri = webkit_web_page_get_uri(page);
    return uri && std::strncmp(uri, kOwnOrigin, std::strlen(kOwnOrigin)) == 0;
}

void run_delivery(JSCContext* context, const char* session_id, GVariant* data, bool replay) {
    gsize size = 0;
    const void* bytes = g_variant_get_fixed_array(data, &size, 1);
    // The engine allocates the array: memory it did not allocate cannot back one here.
    JSCValue* array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
    gsize room = 0;
    if (void* into = jsc_value_typed_array_get_data(array, &room); into && size > 0)
        std::memcpy(into, bytes, std::min(room, size));
    JSCValue* deliver = jsc_context_get_value(context, "__nuvrelOutputBytes");
    if (jsc_value_is_function(deliver)) {
        JSCValue* result =
            jsc_value_function_call(deliver, G_TYPE_STRING, session_id, JSC_TYPE_VALUE, array,
                                    G_TYPE_BOOLEAN, replay ? TRUE : FALSE, G_TYPE_NONE);
        if (result) g_object_unref(result);
    }
    jsc_context_clear_exception(context);
    g_object_unref(deliver);
    g_object_unref(array);
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (std::strcmp(webkit_user_message_get_name(message), "nuvrel-output") != 0) return FALSE;
    GVariant* params = webkit_user_message_get_parameters(message);
    JSCContext* context = page_context(page);
    if (context && own_page(page) && params &&
        g_variant_is_of_type(params, G_VARIANT_TYPE("(sayb)"))) {
        const char* session_id = nullptr;
        GVariant* data = nullptr;
        gboolean replay = FALSE;
        g_variant_get(params, "(&s@ayb)", &session_id, &data, &replay);
        run_delivery(context, session_id, data, replay != FALSE);
        g_variant_unref(data);
    }
    // Answered even when the page could not take it: the window counts what is running.
    webkit_user_message_send_reply(message, webkit_user_message_new("nuvrel-output-ran", nullptr));
    return TRUE;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    g_object_set_data_full(G_OBJECT(page), kContextKey,
                           webkit_frame_get_js_context_for_script_world(frame, world),
                           g_object_unref);
    if (!own_page(page)) return;
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new("nuvrel-output-bytes", nullptr), nullptr, nullptr, nullptr);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}
