/*
 * Owns the main loop, the web context and the shell's windows, which are kept by label. Control
 * runs both ways: callers reach a window through its label, and a ShellWindow reports back through
 * the privately inherited ShellWindowOwner side with its events, deferred work, bridge calls and
 * its own end.
 */
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include <window_shell/backend.h>

#include "glib_ptr.h"
#include "main_door_queue.h"
#include "shell_window.h"

namespace window_shell::gtk {

// The real platform under the shell: the GLib main loop, GTK windows and WebKitGTK web views.
class GtkBackend final : public Backend, private ShellWindowOwner {
public:
    GtkBackend() = default;
    ~GtkBackend() override;
    // Windows hold a reference to their owner, so the backend must stay at one address.
    GtkBackend(const GtkBackend&) = delete;
    GtkBackend& operator=(const GtkBackend&) = delete;

    [[nodiscard]] Result<> start(BackendHost& host, const AppContext& context) override;
    int run() override;
    bool post(std::move_only_function<void()> task) override;
    bool is_main_thread() const override;
    void quit(int code) override;

    [[nodiscard]] Result<> create_window(const WindowSpec& spec) override;
    [[nodiscard]] Result<> window_op(std::string_view label, WindowOp op) override;
    [[nodiscard]] Result<> set_inner_size(std::string_view label, LogicalSize size) override;
    [[nodiscard]] Result<std::string> url(std::string_view label) override;
    [[nodiscard]] Result<> navigate(std::string_view label, std::string_view url) override;
    [[nodiscard]] Result<> clear_browsing_data(std::string_view label) override;
    [[nodiscard]] Result<WebView*> webview(std::string_view label) override;
    [[nodiscard]] Result<> evaluate_script(std::string_view label, std::string script) override;

private:
    [[nodiscard]] Result<ShellWindow*> find(std::string_view label) const;
    [[nodiscard]] Result<> create_web_context(const AppContext& context);

    void run_later(std::move_only_function<void()> task) override;
    void window_event(std::string_view label, const WindowEvent& event) override;
    // Reached from inside the window's own destroy signal. Dropping the window here deletes the
    // caller, so the label passed in is a copy that outlives it.
    void window_destroyed(std::string_view label) override;
    void bridge_call(std::string_view label, WebKitUserMessage* message) override;

    std::shared_ptr<MainDoorQueue> m_door;
    BackendHost* m_host = nullptr;
    const AppContext* m_context = nullptr;
    GPtr<WebKitWebContext> m_web_context;
    MainLoopPtr m_loop;
    // The transparent std::less<> lets a string_view be looked up without building a string.
    // Erasing an entry destroys its ShellWindow, which disconnects its handlers first and so
    // reports nothing back.
    std::map<std::string, std::unique_ptr<ShellWindow>, std::less<>> m_windows;
    int m_exit_code = 0;
    bool m_quit_requested = false;
    bool m_shutting_down = false;
};

} // namespace window_shell::gtk
