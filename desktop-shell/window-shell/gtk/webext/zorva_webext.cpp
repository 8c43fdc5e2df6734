// The shell's part inside WebKit's web process: it gives every document a native transport for
// the command bridge and tells the UI process which document called, by the origin the engine
// gave that document.
//
// The engine's script-message channel does not say which frame sent a message, and page script
// could claim any origin it liked. Here each document gets its own native function, made when its
// window object is set up; the function carries the document's origin as read then. A frame's
// address is no substitute: while a navigation is under way it already names the next page, yet
// the old document still runs script.

#include <memory>
#include <string>
#include <string_view>

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>
#include <window_shell/request_limit.h>

#include "../src/bridge_wire.h"
#include "../src/glib_ptr.h"
#include "../src/sealed_request.h"

namespace {

using namespace window_shell::gtk;

constexpr char frame_gone[] = "The calling frame is gone";
constexpr char document_replaced[] = "The calling document has been replaced";
constexpr char no_answer[] = "The shell did not answer the call";
constexpr char bad_arguments[] = "post(request, callback) needs the request's text or its bytes and a function";

// The document a transport function belongs to: its frame, weakly, so a page keeping the function
// alive does not keep its frame or page alive with it, and the origin it had from the start.
struct FrameBinding {
    FrameBinding(WebKitWebPage* page, WebKitFrame* frame, std::string origin)
        : m_origin(std::move(origin))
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
    std::string const m_origin;
};

// One call waiting for its answer: the frame it came from, the document it came from and the
// page's callback. The document is held so it can be told apart from a later one in that frame.
struct PendingCall {
    PendingCall(WebKitFrame* frame, JSCContext* document, JSCValue* callback)
        : m_document(adopt(JSC_CONTEXT(g_object_ref(document))))
        , m_callback(adopt(JSC_VALUE(g_object_ref(callback))))
    {
        g_weak_ref_init(&m_frame, frame);
    }
    ~PendingCall() { g_weak_ref_clear(&m_frame); }
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;

    GWeakRef m_frame;
    GPtr<JSCContext> m_document;
    GPtr<JSCValue> m_callback;
};

// The script context of the document the frame shows now.
JSCContext* current_document(WebKitFrame* frame)
{
    return webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
}

void answer(PendingCall& call, gboolean resolved, const char* text)
{
    g_autoptr(JSCValue) result
        = jsc_value_function_call(call.m_callback.get(), G_TYPE_BOOLEAN, resolved, G_TYPE_STRING, text, G_TYPE_NONE);
    // A throwing callback is the page's own fault; it must not stay pending on the context.
    jsc_context_clear_exception(call.m_document.get());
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
    if (document != call->m_document.get())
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

// The request as post() got it: the UTF-8 bytes the shell's page script sends in a Uint8Array, or
// the request text itself, made UTF-8 here. A request past the bridge's limit is told apart by its
// length before anything of it is copied.
class RequestBytes {
public:
    enum class State { Valid, Invalid, TooLarge };

    explicit RequestBytes(JSCValue* request)
    {
        if (jsc_value_is_typed_array(request) && jsc_value_typed_array_get_type(request) == JSC_TYPED_ARRAY_UINT8) {
            // The caller holds the array for the whole call, and the bytes are copied before it returns.
            gsize length = 0;
            gconstpointer data = jsc_value_typed_array_get_data(request, &length);
            m_bytes = view(data, length);
            m_state = length > window_shell::max_request_bytes ? State::TooLarge : State::Valid;
        } else if (jsc_value_is_string(request)) {
            read_text(request);
        }
    }

    State state() const { return m_state; }
    std::string_view bytes() const { return m_bytes; }

private:
    static std::string_view view(gconstpointer data, gsize length)
    {
        return data ? std::string_view(static_cast<const char*>(data), length) : std::string_view();
    }

    // A text has at least as many UTF-8 bytes as UTF-16 units, so one too long in units is refused
    // uncopied; the copy of any other is at most three times the limit.
    void read_text(JSCValue* request)
    {
        g_autoptr(JSCValue) units = jsc_value_object_get_property(request, "length");
        if (!units || !jsc_value_is_number(units))
            return;
        if (jsc_value_to_double(units) > static_cast<double>(window_shell::max_request_bytes)) {
            m_state = State::TooLarge;
            return;
        }
        m_text.reset(jsc_value_to_string_as_bytes(request));
        if (!m_text)
            return;
        gsize length = 0;
        gconstpointer data = g_bytes_get_data(m_text.get(), &length);
        if (length > window_shell::max_request_bytes) {
            m_text.reset();
            m_state = State::TooLarge;
            return;
        }
        m_bytes = view(data, length);
        m_state = State::Valid;
    }

    BytesPtr m_text;
    std::string_view m_bytes;
    State m_state = State::Invalid;
};

// A large request goes in a sealed memory file beside the message rather than through the
// channel, which would copy it several times on its way.
WebKitUserMessage* call_message(const std::string& origin, gboolean is_main_frame, std::string_view request)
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
    GVariant* parameters = g_variant_new("(sb@ay)", origin.c_str(), is_main_frame, bytes);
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
    if (bytes.state() != RequestBytes::State::Valid) {
        jsc_context_throw(caller, bytes.state() == RequestBytes::State::TooLarge ? window_shell::oversized_request_text
                                                                                 : bad_arguments);
        return;
    }
    WebKitUserMessage* message = call_message(binding->m_origin, webkit_frame_is_main_frame(frame), bytes.bytes());
    webkit_web_page_send_message_to_view(page, message, nullptr, reply_received,
                                         new PendingCall(frame, document, callback));
}

// The document's origin as `self.origin` gives it ("null" for an opaque one), read through the
// extension's own script world. The page's own window object is no safe place to read it: a frame
// leaving its first empty document for a page of the same origin keeps that window object, and
// script of the frame's parent can have changed `origin` on it, or on its prototypes, before the
// page arrived. Our world has window objects and prototypes of its own that no page script
// reaches. Empty when unreadable.
std::string origin_of(WebKitFrame* frame, WebKitScriptWorld* own_world)
{
    g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, own_world);
    g_autoptr(JSCValue) window = jsc_context_get_global_object(context);
    g_autoptr(JSCValue) origin = jsc_value_object_get_property(window, "origin");
    jsc_context_clear_exception(context);
    if (!origin || !jsc_value_is_string(origin))
        return {};
    g_autofree char* text = jsc_value_to_string(origin);
    return text ? text : "";
}

void window_object_cleared_cb(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer own_world)
{
    g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
    g_autoptr(JSCValue) window = jsc_context_get_global_object(context);
    g_autoptr(JSCValue) post = jsc_value_new_function(
        context, "post", G_CALLBACK(post_cb),
        new FrameBinding(page, frame, origin_of(frame, WEBKIT_SCRIPT_WORLD(own_world))),
        [](gpointer data) { delete static_cast<FrameBinding*>(data); }, G_TYPE_NONE, 2, JSC_TYPE_VALUE,
        JSC_TYPE_VALUE);
    g_autoptr(JSCValue) transport = jsc_value_new_object(context, nullptr, nullptr);
    jsc_value_object_define_property_data(transport, "post", JSC_VALUE_PROPERTY_CONFIGURABLE, post);
    // Configurable, because a window object kept for the next document of the same origin is
    // cleared again and gets the property anew.
    jsc_value_object_define_property_data(window, wire::transport_global, JSC_VALUE_PROPERTY_CONFIGURABLE,
                                          transport);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*)
{
    // The world lives as long as the web process; no script but ours ever runs in it.
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(window_object_cleared_cb), webkit_script_world_new());
}
