// Loaded by the web view's own process. A large byte reply of the invoke bridge (a model's shard)
// reaches this process as a user message carrying a file descriptor that holds the bytes: they
// are read into one ArrayBuffer of the page and handed to the bridge script under the reply's
// token, instead of crossing as a response body in blocks of a few KiB. The bridge then resolves
// the invoke with that buffer, so the page sees the command's bytes as before.
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstdint>

#include "shell/platform/reply_delivery.h"

namespace {

using namespace brisel::shell::platform;

// The page's script context of its current document, kept on the page.
constexpr const char* kContextKey = "brisel-page-context";

void answer(WebKitUserMessage* message, bool delivered) {
    webkit_user_message_send_reply(message,
                                   webkit_user_message_new(kDeliveryMessage, g_variant_new_boolean(delivered)));
}

bool read_all(int fd, unsigned char* out, std::uint64_t size) {
    std::uint64_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, out + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Reads the bytes into a new ArrayBuffer and passes it to the page's deliver function.
bool deliver(WebKitWebPage* page, const char* token, int fd, std::uint64_t size) {
    auto* ctx = static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), kContextKey));
    if (!ctx) return false;
    bool ok = false;
    JSCValue* fn = jsc_context_get_value(ctx, kDeliverFunction);
    if (fn && jsc_value_is_function(fn)) {
        JSCValue* array = jsc_value_new_typed_array(ctx, JSC_TYPED_ARRAY_UINT8, static_cast<gsize>(size));
        gsize length = 0;
        auto* data = array ? static_cast<unsigned char*>(jsc_value_typed_array_get_data(array, &length)) : nullptr;
        if (data && length == size && read_all(fd, data, size)) {
            JSCValue* buffer = jsc_value_typed_array_get_buffer(array);
            JSCValue* result = jsc_value_function_call(fn, G_TYPE_STRING, token, JSC_TYPE_VALUE, buffer, G_TYPE_NONE);
            ok = jsc_context_get_exception(ctx) == nullptr && result && jsc_value_to_boolean(result);
            jsc_context_clear_exception(ctx);
            if (result) g_object_unref(result);
            g_object_unref(buffer);
        }
        if (array) g_object_unref(array);
    }
    if (fn) g_object_unref(fn);
    return ok;
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), kDeliveryMessage) != 0) return FALSE;
    GVariant* params = webkit_user_message_get_parameters(message);
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(st)")) || !fds ||
        g_unix_fd_list_get_length(fds) != 1) {
        answer(message, false);
        return TRUE;
    }
    const char* token = nullptr;
    guint64 size = 0;
    g_variant_get(params, "(&st)", &token, &size);
    const int fd = g_unix_fd_list_get(fds, 0, nullptr);
    const bool ok = fd >= 0 && deliver(page, token, fd, size);
    if (fd >= 0) close(fd);
    answer(message, ok);
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    g_object_set_data_full(G_OBJECT(page), kContextKey, webkit_frame_get_js_context_for_script_world(frame, world),
                           g_object_unref);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}
