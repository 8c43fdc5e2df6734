#include "shell_window.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <variant>

#include "bridge_wire.h"

namespace window_shell::gtk {

namespace {

constexpr int default_width = 800;
constexpr int default_height = 600;
// A page that ends its web process every time would otherwise be loaded again as fast as the
// engine can start processes; restarts come at most this often.
constexpr auto restart_pause = std::chrono::seconds(10);

int to_pixels(double logical) { return static_cast<int>(std::lround(std::max(logical, 1.0))); }

std::string address_of(const WindowAddress& address)
{
    if (auto const* external = std::get_if<ExternalUrl>(&address))
        return external->href;
    std::string_view path = std::get<LocalPage>(address).path;
    while (path.starts_with('/'))
        path.remove_prefix(1);
    // A page name is a path only: "?" and "#" in it name the asset, not a query or a fragment.
    g_autofree char* escaped = g_uri_escape_string(std::string(path).c_str(), "/", TRUE);
    return std::string(local_scheme) + "://localhost/" + escaped;
}

GPtr<WebKitUserContentManager> content_manager_for(const ShellWindow::Scripts& scripts)
{
    auto manager = adopt(webkit_user_content_manager_new());
    auto add = [&](std::string_view source, WebKitUserContentInjectedFrames frames) {
        std::string const text(source);
        g_autoptr(WebKitUserScript) script = webkit_user_script_new(
            text.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager.get(), script);
    };
    for (auto source : scripts.global)
        add(source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
    if (!scripts.init.empty())
        add(scripts.init, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
    return manager;
}

} // namespace

std::unique_ptr<ShellWindow> ShellWindow::create(ShellWindowOwner& owner, WebKitWebContext* context,
                                                 const WindowSpec& spec, const Scripts& scripts)
{
    auto manager = content_manager_for(scripts);
    // The view is made with its context and content manager at once: nothing is set up afterwards
    // that the first load would have to wait for.
    auto view = retain(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                    "user-content-manager", manager.get(), nullptr)));
    auto window = retain(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
    std::unique_ptr<ShellWindow> self(new ShellWindow(owner, spec, std::move(window), std::move(view)));
    self->connect_signals();

    // The first load starts before anything is shown, so the web process starts as early as it can.
    webkit_web_view_load_uri(self->view(), address_of(spec.address).c_str());

    GtkWindow* gtk_window = self->window();
    gtk_window_set_title(gtk_window, spec.title.c_str());
    if (spec.inner_size)
        gtk_window_set_default_size(gtk_window, to_pixels(spec.inner_size->width), to_pixels(spec.inner_size->height));
    else
        gtk_window_set_default_size(gtk_window, default_width, default_height);
    // The minimum is set on the web view, which fills the window: it is exactly the inner size.
    if (spec.min_inner_size)
        gtk_widget_set_size_request(GTK_WIDGET(self->view()), to_pixels(spec.min_inner_size->width),
                                    to_pixels(spec.min_inner_size->height));
    gtk_container_add(GTK_CONTAINER(gtk_window), GTK_WIDGET(self->view()));
    gtk_window_set_focus_on_map(gtk_window, spec.focused);
    gtk_widget_show_all(GTK_WIDGET(gtk_window));
    if (spec.focused)
        gtk_window_present(gtk_window);
    return self;
}

ShellWindow::ShellWindow(ShellWindowOwner& owner, const WindowSpec& spec, GPtr<GtkWindow> window, GPtr<WebKitWebView> view)
    : m_owner(owner)
    , m_label(spec.label)
    , m_window(std::move(window))
    , m_view(std::move(view))
    , m_restart_address(spec.restart_address)
{
}

ShellWindow::~ShellWindow()
{
    *m_alive = false;
    if (m_restart_source != 0)
        g_source_remove(m_restart_source);
    // Handlers go first, so tearing the window down reports nothing to an owner that is dropping it.
    m_connections.clear();
    if (!m_destroyed)
        gtk_widget_destroy(GTK_WIDGET(m_window.get()));
}

void ShellWindow::connect_signals()
{
    auto connect = [this](gpointer instance, const char* signal, GCallback handler) {
        m_connections.emplace_back(instance, signal, handler, this);
    };
    connect(m_view.get(), "load-changed", G_CALLBACK(load_changed_cb));
    connect(m_view.get(), "load-failed", G_CALLBACK(load_failed_cb));
    connect(m_view.get(), "load-failed-with-tls-errors", G_CALLBACK(load_failed_with_tls_errors_cb));
    connect(m_view.get(), "user-message-received", G_CALLBACK(user_message_received_cb));
    connect(m_view.get(), "web-process-terminated", G_CALLBACK(web_process_terminated_cb));
    connect(m_window.get(), "delete-event", G_CALLBACK(delete_event_cb));
    connect(m_window.get(), "destroy", G_CALLBACK(destroy_cb));
    connect(m_window.get(), "notify::is-active", G_CALLBACK(is_active_cb));
    connect(m_window.get(), "configure-event", G_CALLBACK(configure_event_cb));
}

void ShellWindow::apply(WindowOp op)
{
    GtkWindow* window = m_window.get();
    switch (op) {
    case WindowOp::Show:
        gtk_widget_show(GTK_WIDGET(window));
        break;
    case WindowOp::Focus:
        gtk_window_present(window);
        break;
    case WindowOp::Close:
        // Destroying reports the window gone, and the owner drops this object in that report.
        gtk_widget_destroy(GTK_WIDGET(window));
        break;
    case WindowOp::Maximize:
        gtk_window_maximize(window);
        break;
    case WindowOp::Unmaximize:
        gtk_window_unmaximize(window);
        break;
    case WindowOp::FullscreenOn:
        gtk_window_fullscreen(window);
        break;
    case WindowOp::FullscreenOff:
        gtk_window_unfullscreen(window);
        break;
    case WindowOp::DecorationsOn:
        gtk_window_set_decorated(window, TRUE);
        break;
    case WindowOp::DecorationsOff:
        gtk_window_set_decorated(window, FALSE);
        break;
    case WindowOp::Center:
        move_to_center();
        break;
    }
}

void ShellWindow::set_inner_size(LogicalSize size)
{
    int width = to_pixels(size.width);
    int height = to_pixels(size.height);
    gtk_window_resize(m_window.get(), width, height);
    // The window never gets smaller than its web view's minimum.
    int minimum_width = 0;
    int minimum_height = 0;
    gtk_widget_get_size_request(GTK_WIDGET(m_view.get()), &minimum_width, &minimum_height);
    m_requested_size = { std::max(width, minimum_width), std::max(height, minimum_height) };
}

// The size the window will have once the window system has carried out a pending resize: it takes
// effect later, so the size GTK reports right after the request is still the old one.
std::pair<int, int> ShellWindow::settled_size() const
{
    if (m_requested_size)
        return *m_requested_size;
    int width = 0;
    int height = 0;
    gtk_window_get_size(m_window.get(), &width, &height);
    return { width, height };
}

void ShellWindow::move_to_center()
{
    GtkWidget* widget = GTK_WIDGET(m_window.get());
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkWindow* surface = gtk_widget_get_window(widget);
    GdkMonitor* monitor = surface ? gdk_display_get_monitor_at_window(display, surface)
                                  : gdk_display_get_primary_monitor(display);
    if (!monitor)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor)
        return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    auto [width, height] = settled_size();
    gtk_window_move(m_window.get(), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

void ShellWindow::set_builtin_error_page_enabled(bool enabled)
{
    g_assert(m_owner.is_main_thread());
    m_builtin_error_page = enabled;
}

void ShellWindow::add_navigation_completed_handler(std::function<void(WebView&, const NavigationCompleted&)> handler)
{
    g_assert(m_owner.is_main_thread());
    m_navigation_handlers.push_back(std::move(handler));
}

void ShellWindow::navigate_to_string(std::string html)
{
    g_assert(m_owner.is_main_thread());
    // Shown as a document of its own at about:blank: its load completes like any other page's, and
    // it holds no address whose rights it could be taken for.
    webkit_web_view_load_html(m_view.get(), html.c_str(), nullptr);
}

void ShellWindow::report_navigation(const NavigationCompleted& completed)
{
    // Handlers run after the engine's signal has returned: one that starts a new load from inside
    // the engine's own report of the last one could see that new load called off.
    m_owner.run_later([this, alive = m_alive, completed] {
        if (!*alive)
            return;
        // A handler may add handlers or start a new load; those see only later navigations.
        auto const count = m_navigation_handlers.size();
        for (std::size_t index = 0; index < count && *alive; ++index) {
            auto handler = m_navigation_handlers[index];
            handler(*this, completed);
        }
    });
}

void ShellWindow::load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, ShellWindow* self)
{
    if (event == WEBKIT_LOAD_STARTED) {
        self->m_load_failure.reset();
        self->m_certificate_failure.reset();
        // The engine's error page starts right after the failure, under the failed address.
        auto const error_page_for = std::exchange(self->m_engine_error_page_for, std::nullopt);
        char const* uri = webkit_web_view_get_uri(view);
        self->m_showing_engine_error_page = error_page_for && uri && *error_page_for == uri;
        return;
    }
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    bool const engine_error_page = std::exchange(self->m_showing_engine_error_page, false);
    if (auto failure = std::exchange(self->m_load_failure, std::nullopt)) {
        self->report_navigation({ false, static_cast<std::int32_t>(*failure) });
        return;
    }
    if (!engine_error_page)
        self->report_navigation({ true, 0 });
}

gboolean ShellWindow::load_failed_cb(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                                     ShellWindow* self)
{
    auto status = web_error_status(error->domain, error->code);
    if (auto certificate = std::exchange(self->m_certificate_failure, std::nullopt);
        certificate && error->domain == G_TLS_ERROR)
        status = *certificate;
    self->m_load_failure = status;
    if (!self->m_builtin_error_page)
        return TRUE;
    // The engine shows no page of its own for a load that was merely called off.
    if (status != WebErrorStatus::OperationCanceled && uri)
        self->m_engine_error_page_for = uri;
    return FALSE;
}

gboolean ShellWindow::load_failed_with_tls_errors_cb(WebKitWebView*, const char*, GTlsCertificate*,
                                                     GTlsCertificateFlags errors, ShellWindow* self)
{
    // Not claimed: the engine goes on to report the load as failed, and that report names the cause.
    self->m_certificate_failure = web_error_status(errors);
    return FALSE;
}

gboolean ShellWindow::user_message_received_cb(WebKitWebView*, WebKitUserMessage* message, ShellWindow* self)
{
    if (std::strcmp(webkit_user_message_get_name(message), wire::call_message) != 0)
        return FALSE;
    self->m_owner.bridge_call(self->m_label, message);
    return TRUE;
}

void ShellWindow::web_process_terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason, ShellWindow* self)
{
    // Without its web process the view only shows a frozen picture of the last page. One restart
    // at a time; the next waits out the pause after the last.
    if (self->m_destroyed || self->m_restart_source != 0)
        return;
    auto delay = std::chrono::milliseconds(0);
    auto const now = std::chrono::steady_clock::now();
    if (self->m_last_restart && now - *self->m_last_restart < restart_pause)
        delay = std::chrono::ceil<std::chrono::milliseconds>(restart_pause - (now - *self->m_last_restart));
    // Started from the loop, not from inside the engine's report of the end.
    self->m_restart_source = g_timeout_add(
        static_cast<guint>(delay.count()),
        [](gpointer data) -> gboolean {
            auto* window = static_cast<ShellWindow*>(data);
            window->m_restart_source = 0;
            window->restart_page();
            return G_SOURCE_REMOVE;
        },
        self);
}

void ShellWindow::restart_page()
{
    m_last_restart = std::chrono::steady_clock::now();
    if (m_restart_address)
        webkit_web_view_load_uri(m_view.get(), address_of(*m_restart_address).c_str());
    else
        webkit_web_view_reload(m_view.get());
}

gboolean ShellWindow::delete_event_cb(GtkWidget*, GdkEvent*, ShellWindow* self)
{
    self->m_owner.window_event(self->m_label, { WindowEvent::Kind::CloseRequested, false });
    return FALSE;
}

void ShellWindow::destroy_cb(GtkWidget*, ShellWindow* self)
{
    self->m_destroyed = true;
    // The owner deletes this object inside the call, so nothing of it may be touched afterwards.
    std::string const label = self->m_label;
    self->m_owner.window_destroyed(label);
}

void ShellWindow::is_active_cb(GtkWindow* window, GParamSpec*, ShellWindow* self)
{
    bool const focused = gtk_window_is_active(window);
    if (focused == self->m_focused)
        return;
    self->m_focused = focused;
    self->m_owner.window_event(self->m_label, { WindowEvent::Kind::FocusChanged, focused });
}

gboolean ShellWindow::configure_event_cb(GtkWidget*, GdkEventConfigure* event, ShellWindow* self)
{
    GdkRectangle const now { event->x, event->y, event->width, event->height };
    auto const before = std::exchange(self->m_geometry, now);
    // Once the window system shows the size last asked for, it is the window's own again.
    if (self->m_requested_size && self->m_requested_size->first == now.width && self->m_requested_size->second == now.height)
        self->m_requested_size.reset();
    if (!before || before->x != now.x || before->y != now.y)
        self->m_owner.window_event(self->m_label, { WindowEvent::Kind::Moved, false });
    if (!before || before->width != now.width || before->height != now.height)
        self->m_owner.window_event(self->m_label, { WindowEvent::Kind::Resized, false });
    return FALSE;
}

} // namespace window_shell::gtk
