#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <window_shell/context.h>
#include <window_shell/result.h>
#include <window_shell/window.h>

namespace window_shell {

// The scheme of pages served from the application's own assets: local_scheme + "://localhost/" + key.
inline constexpr std::string_view local_scheme = "zorva-app";
// The origin the engine gives those pages; a page of the scheme on any other host is not ours.
inline constexpr std::string_view local_origin = "zorva-app://localhost";

// One message from page script, as the backend received it. `document_origin` is the origin of the
// document that made the call, as the engine gave it when that document's script world was set
// up (the text `self.origin` gives: local_origin for the application's own pages, "null" for an
// opaque origin); the backend establishes it, never the page's words, and it stays the document's
// own while the frame navigates elsewhere.
struct BridgeMessage {
    std::string window_label;
    std::string webview_label;
    std::string document_origin;
    // The page's request as sent by the global page script: {"cmd": ..., "args": ..., "raw": bool}.
    std::string payload;
    // Settles the page's promise; called once, on any thread (the backend moves it to the main thread).
    std::move_only_function<void(const Reply&)> respond;
};

// What a backend reports to the shell. All calls come on the main thread.
class BackendHost {
public:
    virtual ~BackendHost() = default;
    virtual void backend_ready() = 0;
    virtual void bridge_message(BridgeMessage message) = 0;
    virtual void window_event(std::string_view label, const WindowEvent& event) = 0;
};

enum class WindowOp { Show, Focus, Close, Maximize, Unmaximize, FullscreenOn, FullscreenOff, DecorationsOn, DecorationsOff, Center };

// A platform under the shell: the event loop and native windows. Every method but post() runs on
// the main thread; the shell makes sure of it.
class Backend {
public:
    virtual ~Backend() = default;

    [[nodiscard]] virtual Result<> start(BackendHost& host, const AppContext& context) = 0;
    virtual int run() = 0;                                      // until quit(); answers the code
    virtual bool post(std::move_only_function<void()> task) = 0; // any thread; false once the loop is gone
    virtual bool is_main_thread() const = 0;
    virtual void quit(int code) = 0;

    [[nodiscard]] virtual Result<> create_window(const WindowSpec& spec) = 0;
    [[nodiscard]] virtual Result<> window_op(std::string_view label, WindowOp op) = 0;
    [[nodiscard]] virtual Result<> set_inner_size(std::string_view label, LogicalSize size) = 0;
    [[nodiscard]] virtual Result<std::string> url(std::string_view label) = 0;
    [[nodiscard]] virtual Result<> navigate(std::string_view label, std::string_view url) = 0;
    // Returns once the data are cleared (a backend may run its loop nested while it waits).
    [[nodiscard]] virtual Result<> clear_browsing_data(std::string_view label) = 0;
    [[nodiscard]] virtual Result<WebView*> webview(std::string_view label) = 0;
    // Evaluates `script` in the top frame of the window's current page; fire and forget.
    [[nodiscard]] virtual Result<> evaluate_script(std::string_view label, std::string script) = 0;
};

} // namespace window_shell
