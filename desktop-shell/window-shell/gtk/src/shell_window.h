#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <window_shell/backend.h>

#include "glib_ptr.h"
#include "web_error_status.h"

namespace window_shell::gtk {

// What a window tells the backend that owns it. All calls come on the main thread.
class ShellWindowOwner {
public:
    virtual ~ShellWindowOwner() = default;
    virtual bool is_main_thread() const = 0;
    // Runs `task` later on the main thread, outside whatever engine signal is being handled.
    virtual void run_later(std::move_only_function<void()> task) = 0;
    virtual void window_event(std::string_view label, const WindowEvent& event) = 0;
    // The window is gone; the owner drops it (and so this object) inside this call.
    virtual void window_destroyed(std::string_view label) = 0;
    // A page of the window called the bridge; `message` is the extension's call message.
    virtual void bridge_call(std::string_view label, WebKitUserMessage* message) = 0;
};

// One top-level window holding one web view, and that web view as the shell sees it.
class ShellWindow final : public WebView {
public:
    struct Scripts {
        // Run in every frame at document start, in this order, before the window's own script.
        std::vector<std::string_view> global;
        // Run in the top frame only, at document start.
        std::string_view init;
    };

    static std::unique_ptr<ShellWindow> create(ShellWindowOwner& owner, WebKitWebContext* context,
                                               const WindowSpec& spec, const Scripts& scripts);
    ~ShellWindow() override;
    ShellWindow(const ShellWindow&) = delete;
    ShellWindow& operator=(const ShellWindow&) = delete;

    const std::string& label() const { return m_label; }
    GtkWindow* window() const { return m_window.get(); }
    WebKitWebView* view() const { return m_view.get(); }

    void apply(WindowOp op);
    void set_inner_size(LogicalSize size);

    void set_builtin_error_page_enabled(bool enabled) override;
    void add_navigation_completed_handler(std::function<void(WebView&, const NavigationCompleted&)> handler) override;
    void navigate_to_string(std::string html) override;

private:
    ShellWindow(ShellWindowOwner& owner, const WindowSpec& spec, GPtr<GtkWindow> window, GPtr<WebKitWebView> view);
    void connect_signals();
    void restart_page();
    void move_to_center();
    std::pair<int, int> settled_size() const;
    void report_navigation(const NavigationCompleted& completed);

    static void load_changed_cb(WebKitWebView*, WebKitLoadEvent, ShellWindow*);
    static gboolean load_failed_cb(WebKitWebView*, WebKitLoadEvent, const char* uri, GError*, ShellWindow*);
    static gboolean load_failed_with_tls_errors_cb(WebKitWebView*, const char* uri, GTlsCertificate*,
                                                   GTlsCertificateFlags, ShellWindow*);
    static gboolean user_message_received_cb(WebKitWebView*, WebKitUserMessage*, ShellWindow*);
    static void web_process_terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason, ShellWindow*);
    static gboolean delete_event_cb(GtkWidget*, GdkEvent*, ShellWindow*);
    static void destroy_cb(GtkWidget*, ShellWindow*);
    static void is_active_cb(GtkWindow*, GParamSpec*, ShellWindow*);
    static gboolean configure_event_cb(GtkWidget*, GdkEventConfigure*, ShellWindow*);

    ShellWindowOwner& m_owner;
    // Cleared when this object goes, so work queued for it finds out it is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::string m_label;
    GPtr<GtkWindow> m_window;
    GPtr<WebKitWebView> m_view;
    std::vector<SignalConnection> m_connections;
    bool m_destroyed = false;
    // The inner size last asked for, until the window system reports it (see settled_size).
    std::optional<std::pair<int, int>> m_requested_size;

    bool m_builtin_error_page = true;
    std::vector<std::function<void(WebView&, const NavigationCompleted&)>> m_navigation_handlers;
    // The failure of the load under way, reported once the engine finishes it.
    std::optional<WebErrorStatus> m_load_failure;
    // A certificate refusal, told before the failure it causes.
    std::optional<WebErrorStatus> m_certificate_failure;
    // The address whose failure the engine answers with its own error page, and whether the load
    // under way is that page: showing it is part of the failure, not a navigation of its own.
    std::optional<std::string> m_engine_error_page_for;
    bool m_showing_engine_error_page = false;

    bool m_focused = false;
    std::optional<GdkRectangle> m_geometry;

    // What the window loads once its web process has ended, when it last did, and the pending
    // restart, if one waits.
    std::optional<WindowAddress> m_restart_address;
    std::optional<std::chrono::steady_clock::time_point> m_last_restart;
    guint m_restart_source = 0;
};

} // namespace window_shell::gtk
