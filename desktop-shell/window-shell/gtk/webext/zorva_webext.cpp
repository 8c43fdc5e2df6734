// The shell's part inside WebKit's web process: it gives every frame a native transport for the
// command bridge and tells the UI process which frame called, read from the engine itself.
//
// The engine's script-message channel does not say which frame sent a message, and page script
// could claim any address it liked. Here each frame gets its own native function, bound to that
// frame when its window object is made; a call reads the frame's current address natively, so a
// frame of another origin can never speak with the rights of the page around it.

#include <memory>
#include <string_view>

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include "../src/bridge_wire.h"
#include "../src/sealed_request.h"

namespace {

using namespace window_shell::gtk;

constexpr char frame_gone[] = "The calling frame is gone";
constexpr char document_replaced[] = "The calling document has been replaced";
constexpr char no_answer[] = "The shell did not answer the call";
constexpr char bad_arguments[] = "post(request, callback) needs the request's text or its bytes and a function";

// The frame a transport function belongs to. Weak, so a page keeping the function alive does not
// keep its frame or page alive with it.
struct FrameBinding {
    FrameBinding(WebKitWebPage* page, WebKitFrame* frame)
    {
        g_weak_ref_init(&m_page, page);
        g_weak_ref_init(&m_frame, frame);
    }
    ~FrameBinding()
    {
        g_weak_ref_clear(&m_page);
        g_weak_ref_clear(&m_frame);
    }
    FrameBinding(const FrameBinding&) = delete;
    FrameBinding& operator=(const FrameBinding&) = delete;

    GWeakRef m_page;
    GWeakRef m_frame;
};

// One call waiting for its answer: the frame it came from, the document it came from and the
// page's callback. The document is held so it can be told apart from a later one in that frame.
struct PendingCall {
    PendingCall(WebKitFrame* frame, JSCContext* document, JSCValue* callback)
        : m_document(JSC_CONTEXT(g_object_ref(document)))
        , m_callback(JSC_VALUE(g_object_ref(callback)))
    {
        g_weak_ref_init(&m_frame, frame);
    }
    ~PendingCall()
    {
        g_weak_ref_clear(&m_frame);
        g_object_unref(m_callback);
        g_object_unref(m_document);
    }
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;

    GWeakRef m_frame;
    JSCContext* m_document;
    JSCValue* m_callback;
};

// The script context of the document the frame shows now.
JSCContext* current_document(WebKitFrame* frame)
{
    return webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
}

void answer(PendingCall& call, gboolean resolved, const char* text)
{
    g_autoptr(JSCValue) result
        = jsc_value_function_call(call.m_callback, G_TYPE_BOOLEAN, resolved, G_TYPE_STRING, text, G_TYPE_NONE);
    // A throwing callback is the page's own fault; it must not stay pending on the context.
    jsc_context_clear_exception(call.m_document);
}

void reply_received(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(WebKitUserMessage) reply
        = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);

    // The answer belongs to the document that asked; a frame that is gone or shows another document
    // by now gets nothing.
    g_autoptr(WebKitFrame) frame = static_cast<WebKitFrame*>(g_weak_ref_get(&call->m_frame));
    if (!frame)
        return;
    g_autoptr(JSCContext) document = current_document(frame);
    if (document != call->m_document)
        return;

    GVariant* parameters = reply ? webkit_user_message_get_parameters(reply) : nullptr;
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(wire::reply_parameters))) {
        answer(*call, FALSE, no_answer);
        return;
    }
    gboolean resolved = FALSE;
    char const* text = nullptr;
    g_variant_get(parameters, "(b&s)", &resolved, &text);
    answer(*call, resolved, text);
}

struct BytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};

// The request as post() got it: the UTF-8 bytes the shell's page script sends in a Uint8Array, or
// the request text itself, made UTF-8 here.
class RequestBytes {
public:
    explicit RequestBytes(JSCValue* request)
    {
        if (jsc_value_is_typed_array(request) && jsc_value_typed_array_get_type(request) == JSC_TYPED_ARRAY_UINT8) {
            // The caller holds the array for the whole call, and the bytes are copied before it returns.
            gsize length = 0;
            gconstpointer data = jsc_value_typed_array_get_data(request, &length);
            m_bytes = view(data, length);
            m_valid = true;
        } else if (jsc_value_is_string(request)) {
            m_text.reset(jsc_value_to_string_as_bytes(request));
            gsize length = 0;
            gconstpointer data = m_text ? g_bytes_get_data(m_text.get(), &length) : nullptr;
            m_bytes = view(data, length);
            m_valid = m_text != nullptr;
        }
    }

    bool valid() const { return m_valid; }
    std::string_view bytes() const { return m_bytes; }

private:
    static std::string_view view(gconstpointer data, gsize length)
    {
        return data ? std::string_view(static_cast<const char*>(data), length) : std::string_view();
    }

    std::unique_ptr<GBytes, BytesUnref> m_text;
    std::string_view m_bytes;
    bool m_valid = false;
};

// A large request goes in a sealed memory file beside the message rather than through the
// channel, which would copy it several times on its way.
WebKitUserMessage* call_message(const char* uri, gboolean is_main_frame, std::string_view request)
{
    g_autoptr(GUnixFDList) files = nullptr;
    if (request.size() > wire::inline_request_limit) {
        int fd = sealed_request_file(request);
        if (fd >= 0) {
            files = g_unix_fd_list_new_from_array(&fd, 1);
            request = {};
        }
    }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, request.empty() ? "" : request.data(),
                                                request.size(), sizeof(char));
    GVariant* parameters = g_variant_new("(sb@ay)", uri, is_main_frame, bytes);
    if (!files)
        return webkit_user_message_new(wire::call_message, parameters);
    return webkit_user_message_new_with_fd_list(wire::call_message, parameters, files);
}

// window.__zorvaTransport.post(request, callback): callback(resolved, text) runs once with the
// answer. The request is its UTF-8 bytes in a Uint8Array, or its text.
void post_cb(JSCValue* request, JSCValue* callback, FrameBinding* binding)
{
    JSCContext* caller = jsc_context_get_current();
    g_autoptr(WebKitWebPage) page = static_cast<WebKitWebPage*>(g_weak_ref_get(&binding->m_page));
    g_autoptr(WebKitFrame) frame = static_cast<WebKitFrame*>(g_weak_ref_get(&binding->m_frame));
    if (!page || !frame) {
        jsc_context_throw(caller, frame_gone);
        return;
    }
    // A function kept from a document the frame no longer shows must not speak for the document
    // there now: that one may have another origin.
    g_autoptr(JSCContext) document = current_document(frame);
    if (document != caller) {
        jsc_context_throw(caller, document_replaced);
        return;
    }
    if (!request || !callback || !jsc_value_is_function(callback)) {
        jsc_context_throw(caller, bad_arguments);
        return;
    }
    RequestBytes bytes(request);
    if (!bytes.valid()) {
        jsc_context_throw(caller, bad_arguments);
        return;
    }
    char const* uri = webkit_frame_get_uri(frame);
    WebKitUserMessage* message = call_message(uri ? uri : "", webkit_frame_is_main_frame(frame), bytes.bytes());
    webkit_web_page_send_message_to_view(page, message, nullptr, reply_received,
                                         new PendingCall(frame, document, callback));
}

void window_object_cleared_cb(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer)
{
    g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
    g_autoptr(JSCValue) post = jsc_value_new_function(
        context, "post", G_CALLBACK(post_cb), new FrameBinding(page, frame),
        [](gpointer data) { delete static_cast<FrameBinding*>(data); }, G_TYPE_NONE, 2, JSC_TYPE_VALUE,
        JSC_TYPE_VALUE);
    g_autoptr(JSCValue) transport = jsc_value_new_object(context, nullptr, nullptr);
    jsc_value_object_define_property_data(transport, "post", JSC_VALUE_PROPERTY_CONFIGURABLE, post);
    // Configurable, because a window object kept for the next document of the same origin is
    // cleared again and gets the property anew.
    g_autoptr(JSCValue) window = jsc_context_get_global_object(context);
    jsc_value_object_define_property_data(window, wire::transport_global, JSC_VALUE_PROPERTY_CONFIGURABLE,
                                          transport);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*)
{
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(window_object_cleared_cb), nullptr);
}
