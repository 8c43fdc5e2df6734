#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <window_shell/result.h>

namespace window_shell {

namespace detail {
class AppCore;
}

struct LogicalSize {
    double width = 0;
    double height = 0;
    bool operator==(const LogicalSize&) const = default;
};

// An address outside the program, already known to parse as an absolute URL.
struct ExternalUrl {
    std::string href;
};

// A page served from the application's own assets, named relative to their root ("index.html").
struct LocalPage {
    std::string path;
};

using WindowAddress = std::variant<ExternalUrl, LocalPage>;

struct WindowSpec {
    std::string label;
    WindowAddress address = LocalPage{"index.html"};
    std::string title;
    std::optional<LogicalSize> inner_size;
    std::optional<LogicalSize> min_inner_size;
    bool focused = true;
    // Run at document start in the top frame of every page the window loads.
    std::string init_script;
    // Loaded when the window's web process has ended (crashed or was killed); without one the
    // window loads the page it showed again.
    std::optional<WindowAddress> restart_address;
};

struct WindowEvent {
    enum class Kind { FocusChanged, Moved, Resized, CloseRequested, Destroyed };
    Kind kind = Kind::FocusChanged;
    bool focused = false; // FocusChanged: gained (true) or lost (false)
};

struct NavigationCompleted {
    bool is_success = false;
    // The web engine's error mapped to the status numbers the application knows
    // (0 unknown, 1 certificate name, 2 expired, 4 revoked, 5 invalid certificate, 7 timeout,
    // 9 aborted, 10 reset, 11 disconnected, 12 cannot connect, 13 host not resolved, 14 cancelled,
    // 16 unexpected).
    std::int32_t web_error_status = 0;
};

// The native web view of a window, reached only on the main thread.
class WebView {
public:
    virtual ~WebView() = default;
    virtual void set_builtin_error_page_enabled(bool enabled) = 0;
    // Called for every completed top-level navigation, for the life of the web view.
    virtual void add_navigation_completed_handler(
        std::function<void(WebView&, const NavigationCompleted&)> handler) = 0;
    // Shows an HTML text in place of a page.
    virtual void navigate_to_string(std::string html) = 0;
};

// A handle on one window, cheap to copy, usable from any thread: each operation is carried out on
// the main thread and its result handed back. Operations on a window that is gone fail.
class Window {
public:
    const std::string& label() const { return m_label; }

    [[nodiscard]] Result<std::string> url() const;
    [[nodiscard]] Result<> show() const;
    [[nodiscard]] Result<> set_focus() const;
    [[nodiscard]] Result<> close() const;
    [[nodiscard]] Result<> maximize() const;
    [[nodiscard]] Result<> unmaximize() const;
    [[nodiscard]] Result<> set_fullscreen(bool on) const;
    [[nodiscard]] Result<> set_decorations(bool on) const;
    [[nodiscard]] Result<> set_inner_size(LogicalSize size) const;
    [[nodiscard]] Result<> center() const;
    [[nodiscard]] Result<> navigate(std::string_view url) const;
    // Returns once the data are gone (cookies, storage, caches of the window's web context).
    [[nodiscard]] Result<> clear_all_browsing_data() const;

    // The handler runs on the main thread for each event of this window.
    [[nodiscard]] Result<> on_window_event(std::function<void(const WindowEvent&)> handler) const;
    // Hands `step` to the main thread, to run there with the window's web view; fails when it
    // cannot be handed over (window gone, loop ended). On the main thread it runs at once.
    [[nodiscard]] Result<> with_webview(std::function<void(WebView&)> step) const;

private:
    friend class detail::AppCore;
    Window(std::shared_ptr<detail::AppCore> core, std::string label)
        : m_core(std::move(core)), m_label(std::move(label)) {}

    std::shared_ptr<detail::AppCore> m_core;
    std::string m_label;
};

} // namespace window_shell
