/*
 * Runs an application's windows on GTK and WebKit, with one web context behind them all and a
 * table that owns the windows by label. start() has to succeed before run() turns the main loop.
 * Window operations look their window up on the main thread, and other threads hand work over
 * through post(). A page's call enters at bridge_call(), goes to the host as text, and is answered
 * through a callback that may be used from any thread. Once destruction begins, window events no
 * longer reach the host.
 */
#include "gtk_backend.h"

#include <dlfcn.h>

#include <optional>
#include <utility>

#include <gio/gunixfdlist.h>
#include <window_shell/error_texts.h>
#include <window_shell/request_limit.h>

#include "bridge_wire.h"
#include "local_scheme.h"
#include "sealed_request.h"

namespace window_shell::gtk {

namespace {

constexpr char web_extension_folder[] = "webext";
constexpr char web_extension_file[] = "libzorva_webext.so";
constexpr char unreadable_request[] = "The shell could not read the call's request";

// The web-process extension is installed next to this library, wherever the program was put.
std::optional<std::string> web_extension_directory()
{
    Dl_info info {};
    // The address of a function inside this library leads dladdr() to the file the library was
    // loaded from.
    if (!dladdr(reinterpret_cast<void*>(&web_extension_directory), &info) || !info.dli_fname)
        return std::nullopt;
    // The loader may record a relative name, which is made absolute against the current directory.
    // A library at /opt/app/lib/shell.so then gives /opt/app/lib/webext.
    g_autofree char* library = g_canonicalize_filename(info.dli_fname, nullptr);
    g_autofree char* folder = g_path_get_dirname(library);
    g_autofree char* directory = g_build_filename(folder, web_extension_folder, nullptr);
    g_autofree char* extension = g_build_filename(directory, web_extension_file, nullptr);
    // WebKit is given only the folder, so the file is looked for here, where its absence can still
    // fail the start.
    if (!g_file_test(extension, G_FILE_TEST_IS_REGULAR))
        return std::nullopt;
    return std::string(directory);
}

// Sign-in cookies and site storage persist across runs, as in a browser, under the user's data
// and cache folders named by the application identifier. Without an identifier there is no place
// of our own, so nothing is kept.
Result<GPtr<WebKitWebsiteDataManager>> website_data_manager_for(const std::string& identifier)
{
    if (identifier.empty())
        return adopt(webkit_website_data_manager_new_ephemeral());
    // The identifier must be a single path component: "a/b" or ".." would put the data in some
    // other folder than one of its own directly under the user's.
    if (identifier == "." || identifier == ".." || identifier.find('/') != std::string::npos)
        return failure("The application identifier \"" + identifier + "\" cannot name a folder");
    g_autofree char* data = g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr);
    g_autofree char* cache = g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr);
    // The base directories can be set only while the object is constructed, so they are passed as
    // properties here.
    auto manager = adopt(WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
        WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data, "base-cache-directory", cache, nullptr)));
    // WebKit keeps cookies in memory unless it is given a file for them, even when the manager has
    // a data directory.
    g_autofree char* cookies = g_build_filename(data, "cookies.sqlite", nullptr);
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                                 cookies, WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return manager;
}

// Only a test build's context names a certificate; in a release build this does nothing.
Result<> trust_test_certificate(WebKitWebContext* context, const std::optional<TrustedTestCertificate>& trusted)
{
    if (!trusted)
        return {};
    std::string const path = trusted->file.string();
    g_autoptr(GError) error = nullptr;
    g_autoptr(GTlsCertificate) certificate = g_tls_certificate_new_from_file(path.c_str(), &error);
    if (!certificate)
        return failure("Cannot load the test certificate " + path + ": " + error->message);
    // The exception holds for the listed hosts alone; certificates of other hosts are still
    // checked as usual.
    for (const std::string& host : trusted->hosts)
        webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
    return {};
}

void set_default_icon(const Icon& icon)
{
    // Pixels are tightly packed RGBA, four bytes each: a 32 by 32 icon has rows of 128 bytes and
    // 4096 bytes in all. An icon with a zero side or another byte count is skipped without an
    // error, because GTK would otherwise read past the buffer or refuse it.
    auto const row = static_cast<std::size_t>(icon.width) * 4;
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != row * icon.height)
        return;
    // The bytes are copied, so the pixbuf does not depend on the icon staying alive.
    g_autoptr(GBytes) pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8,
                                                            static_cast<int>(icon.width),
                                                            static_cast<int>(icon.height), static_cast<int>(row));
    gtk_window_set_default_icon(pixbuf);
}

// The page's answer as the extension hands it to the calling frame.
GVariant* reply_parameters(const Reply& reply)
{
    // Both branches return a floating variant, so the caller has to sink it, as bridge_call()
    // does.
    if (!reply)
        return g_variant_new(wire::reply_parameters, FALSE, reply.error().c_str());
    // A value holding text that is not UTF-8 is still answered, with the bad bytes replaced.
    auto const text = reply->dump(-1, ' ', false, Json::error_handler_t::replace);
    return g_variant_new(wire::reply_parameters, TRUE, text.c_str());
}

// The request's text: the bytes in the message, or for a large request, its one sealed file. One
// past the bridge's limit is refused before it is read.
Result<std::string> request_text(WebKitUserMessage* message, GVariant* inline_request)
{
    // The pointer read here borrows from the variant, so the text is copied out before returning.
    gsize length = 0;
    auto const* bytes = static_cast<const char*>(g_variant_get_fixed_array(inline_request, &length, sizeof(char)));
    GUnixFDList* files = webkit_user_message_get_fd_list(message);
    int const count = files ? g_unix_fd_list_get_length(files) : 0;
    if (count == 0) {
        if (length > max_request_bytes)
            return failure(oversized_request_text);
        return bytes ? std::string(bytes, length) : std::string();
    }
    // A request comes in one form only: a second file, or inline bytes beside a file, makes it
    // unreadable.
    if (count != 1 || length != 0)
        return failure(unreadable_request);
    // Peeking leaves the descriptor owned by the list, so it must not be closed here.
    auto text = read_sealed_request_file(g_unix_fd_list_peek_fds(files, nullptr)[0], max_request_bytes);
    if (!text)
        return failure(text.error() == SealedReadError::TooLarge ? oversized_request_text : unreadable_request);
    return std::move(*text);
}

} // namespace

GtkBackend::~GtkBackend()
{
    // Set first, because tearing down the windows below can raise events, and window_event() and
    // window_destroyed() check this flag before calling the host.
    m_shutting_down = true;
    if (m_door)
        m_door->close();
    // GTK and WebKit objects may only be touched on the main thread. Dropped elsewhere (the last
    // handle on the application went away on a worker thread), they are left to the process's end.
    if (m_door && !m_door->is_main_thread()) {
        for (auto& [label, window] : m_windows)
            static_cast<void>(window.release());
        static_cast<void>(m_web_context.release());
        return;
    }
    // The windows go before the web context they were created with. If start() never ran there is
    // no door, and both are empty.
    m_windows.clear();
    m_web_context.reset();
}

// Keeps the addresses of the host and the context, not copies, so both must outlive the calls that
// use them. After a failure the door already exists, so the destructor can still tell which thread
// it is on.
Result<> GtkBackend::start(BackendHost& host, const AppContext& context)
{
    m_door = MainDoorQueue::create();
    if (!gtk_init_check(nullptr, nullptr))
        return failure("Cannot open the display for the application's windows");
    m_host = &host;
    m_context = &context;
    if (auto made = create_web_context(context); !made)
        return made;
    set_default_icon(context.default_window_icon);
    m_loop.reset(g_main_loop_new(nullptr, FALSE));
    return {};
}

// Puts together the context that every window shares. The extension folder has to be set before
// anything is loaded in the context, or it has no effect, so this runs before any window is made.
Result<> GtkBackend::create_web_context(const AppContext& context)
{
    auto manager = website_data_manager_for(context.config.identity.identifier);
    if (!manager)
        return std::unexpected(manager.error());
    m_web_context = adopt(webkit_web_context_new_with_website_data_manager(manager->get()));
    auto extensions = web_extension_directory();
    if (!extensions)
        return failure("The web-process extension is missing next to the window-shell library");
    webkit_web_context_set_web_extensions_directory(m_web_context.get(), extensions->c_str());
    register_local_scheme(m_web_context.get(), context.assets);
    return trust_test_certificate(m_web_context.get(), context.test_certificate);
}

int GtkBackend::run()
{
    // The host is told once the loop turns, so its setup step runs inside the loop.
    m_door->post([this] { m_host->backend_ready(); });
    // Quitting a loop that has not begun has no effect on a later run, so a quit() that came
    // earlier is seen only through this flag. Without the check the loop would start and stay
    // running.
    if (!m_quit_requested)
        g_main_loop_run(m_loop.get());
    // The destructor closes the door again, so close() has to accept a second call.
    m_door->close();
    return m_exit_code;
}

// False before start(), when there is no door yet; afterwards the door decides.
bool GtkBackend::post(std::move_only_function<void()> task)
{
    return m_door && m_door->post(std::move(task));
}

bool GtkBackend::is_main_thread() const
{
    return m_door && m_door->is_main_thread();
}

// Before start() there is no loop, so only the request and the code are kept, and run() returns
// that code without turning the loop. Of several calls, the last code wins.
void GtkBackend::quit(int code)
{
    m_exit_code = code;
    m_quit_requested = true;
    if (m_loop)
        g_main_loop_quit(m_loop.get());
}

// The table keeps ownership of the window. The pointer is good only until window_destroyed()
// removes that label, so it should not be held across a turn of the main loop.
Result<ShellWindow*> GtkBackend::find(std::string_view label) const
{
    // Every window operation comes through here, and GTK may only be touched on the main thread.
    g_assert(is_main_thread());
    auto found = m_windows.find(label);
    if (found == m_windows.end())
        return failure(no_window_text(label));
    return found->second.get();
}

Result<> GtkBackend::create_window(const WindowSpec& spec)
{
    g_assert(is_main_thread());
    if (m_windows.contains(spec.label))
        return failure(window_exists_text(spec.label));
    ShellWindow::Scripts scripts { m_context->global_scripts, spec.init_script };
    auto window = ShellWindow::create(*this, m_web_context.get(), spec, scripts);
    // The label is registered only after the window is built, so find() fails for it while
    // ShellWindow::create() is running.
    m_windows.emplace(spec.label, std::move(window));
    return {};
}

Result<> GtkBackend::window_op(std::string_view label, WindowOp op)
{
    auto window = find(label);
    if (!window)
        return std::unexpected(window.error());
    (*window)->apply(op);
    return {};
}

Result<> GtkBackend::set_inner_size(std::string_view label, LogicalSize size)
{
    auto window = find(label);
    if (!window)
        return std::unexpected(window.error());
    (*window)->set_inner_size(size);
    return {};
}

Result<std::string> GtkBackend::url(std::string_view label)
{
    auto window = find(label);
    if (!window)
        return std::unexpected(window.error());
    // WebKit gives null while the view has no address, and a std::string must not be built from
    // null.
    char const* uri = webkit_web_view_get_uri((*window)->view());
    return std::string(uri ? uri : "");
}

Result<> GtkBackend::navigate(std::string_view label, std::string_view url)
{
    auto window = find(label);
    if (!window)
        return std::unexpected(window.error());
    // The copy supplies the terminating zero that a string view need not have. Success means only
    // that loading was asked for; a page that fails to load is not reported here.
    webkit_web_view_load_uri((*window)->view(), std::string(url).c_str());
    return {};
}

// The label only has to name an existing window: the data belongs to the shared context, so it is
// cleared for all windows.
Result<> GtkBackend::clear_browsing_data(std::string_view label)
{
    auto window = find(label);
    if (!window)
        return std::unexpected(window.error());
    // This can live on the stack although the callback gets its address, because the function does
    // not return before the callback has set done.
    struct Clearing {
        MainLoopPtr loop { g_main_loop_new(nullptr, FALSE) };
        bool done = false;
        std::string error;
    } clearing;
    auto* manager = webkit_web_context_get_website_data_manager(m_web_context.get());
    // A time span of 0 clears data of any age. The wait below turns the default main context, so
    // other events, even the closing of this window, can be handled before it ends; the window
    // pointer is therefore not used again.
    webkit_website_data_manager_clear(
        manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto& clearing = *static_cast<Clearing*>(data);
            g_autoptr(GError) error = nullptr;
            if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error))
                clearing.error = error->message;
            // Recorded before the loop is told to quit, so a callback that comes before the loop
            // runs is not waited for again.
            clearing.done = true;
            g_main_loop_quit(clearing.loop.get());
        },
        &clearing);
    // The caller expects the data gone on return, so the loop turns here until the engine is done.
    if (!clearing.done)
        g_main_loop_run(clearing.loop.get());
    if (!clearing.error.empty())
        return failure("Cannot clear the browsing data: " + clearing.error);
    return {};
}

Result<WebView*> GtkBackend::webview(std::string_view label)
{
    auto window = find(label);
    if (!window)
        return std::unexpected(window.error());
    // The pointer is borrowed from the window table, under the same limits as the one from find().
    return static_cast<WebView*>(*window);
}

Result<> GtkBackend::evaluate_script(std::string_view label, std::string script)
{
    auto window = find(label);
    if (!window)
        return std::unexpected(window.error());
    // No callback is passed, so the script's result or exception is dropped, and success says only
    // that the script was handed over. The null world name runs it in the page's own script world.
    webkit_web_view_evaluate_javascript((*window)->view(), script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return {};
}

// Unlike post(), this does not check for a door, so start() must have run.
void GtkBackend::run_later(std::move_only_function<void()> task)
{
    m_door->post(std::move(task));
}

void GtkBackend::window_event(std::string_view label, const WindowEvent& event)
{
    if (!m_shutting_down)
        m_host->window_event(label, event);
}

void GtkBackend::window_destroyed(std::string_view label)
{
    // A repeated notice for the same label finds nothing and ends here, so the host hears of it
    // once.
    auto found = m_windows.find(label);
    if (found == m_windows.end())
        return;
    // Dropped from the table before the host hears of it, so the host's calls find it gone.
    auto window = std::move(found->second);
    // Erasing the entry does not yet destroy the window: the local owns it until this function
    // returns, after the host's call. Code of the window itself that calls this must not touch its
    // members afterwards.
    m_windows.erase(found);
    if (!m_shutting_down)
        m_host->window_event(label, { WindowEvent::Kind::Destroyed, false });
}

// Turns one message from the web process into a call on the host and keeps what is needed to
// answer it later. A message whose parameters have another type is dropped before they are
// unpacked, since g_variant_get() needs an exact match.
void GtkBackend::bridge_call(std::string_view label, WebKitUserMessage* message)
{
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(wire::call_parameters)))
        return;
    char const* document_origin = nullptr;
    gboolean is_main_frame = FALSE;
    g_autoptr(GVariant) inline_request = nullptr;
    // The origin is borrowed from the message's parameters, while the byte array comes with a
    // reference of its own that is released on return.
    g_variant_get(parameters, "(&sb@ay)", &document_origin, &is_main_frame, &inline_request);

    // The answer is sent on this same message, so it is kept alive until the last copy of the
    // callback is gone.
    auto pending = std::shared_ptr<WebKitUserMessage>(static_cast<WebKitUserMessage*>(g_object_ref(message)), Unref {});
    // Captures the door and the message but not the backend, so a late answer never reads this
    // object.
    auto respond = [door = m_door, pending](const Reply& reply) {
        // The reply is turned into a variant on the calling thread, so it need not outlive the
        // call. Sinking the floating reference makes it ours, and the task owns it until it has
        // been sent.
        auto send = [pending, parameters = VariantPtr(g_variant_ref_sink(reply_parameters(reply)))] {
            webkit_user_message_send_reply(pending.get(),
                                           webkit_user_message_new(wire::reply_message, parameters.get()));
        };
        // WebKit may be used only on the main thread, so an answer from a worker is queued, while
        // one given on the main thread goes out at once.
        if (door->is_main_thread())
            send();
        else
            door->post(std::move(send));
    };
    // An unreadable or oversized request is answered with its error text here, and the host never
    // sees it.
    auto payload = request_text(message, inline_request);
    if (!payload) {
        respond(Reply(std::unexpect, payload.error()));
        return;
    }
    m_host->bridge_message(BridgeMessage { std::string(label), std::string(label), document_origin,
                                           std::move(*payload), std::move(respond) });
}

} // namespace window_shell::gtk
