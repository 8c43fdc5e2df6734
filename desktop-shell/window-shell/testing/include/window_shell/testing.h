#pragma once

// An in-process backend for unit tests: no display, windows are records, every operation is
// logged, and any operation can be made to fail. Plus a harness that runs an App on it.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include <window_shell/backend.h>
#include <window_shell/window_shell.h>

namespace window_shell::testing {

// A web view that records what was asked of it. Reached on the main thread only, like a real one.
class TestWebView final : public WebView {
public:
    void set_builtin_error_page_enabled(bool enabled) override { m_builtin_error_page = enabled; }
    void add_navigation_completed_handler(std::function<void(WebView&, const NavigationCompleted&)> handler) override;
    void navigate_to_string(std::string html) override { m_html.push_back(std::move(html)); }

    // Unset until the shell's user turned the built-in error page on or off.
    std::optional<bool> builtin_error_page_enabled() const { return m_builtin_error_page; }
    std::size_t navigation_handler_count() const { return m_handlers.size(); }
    // Every HTML text shown with navigate_to_string, oldest first.
    const std::vector<std::string>& shown_html() const { return m_html; }

    void fire_navigation_completed(const NavigationCompleted& navigation);

private:
    std::optional<bool> m_builtin_error_page;
    std::vector<std::function<void(WebView&, const NavigationCompleted&)>> m_handlers;
    std::vector<std::string> m_html;
};

struct WindowRecord {
    WindowSpec spec;
    std::string url; // the current address: the spec's, later navigations', or set_url's
    bool visible = true;
    bool focused = false;
    bool maximized = false;
    bool fullscreen = false;
    bool decorated = true;
    std::optional<LogicalSize> inner_size;
    bool centred = false;
    bool closed = false;
    std::size_t browsing_data_clears = 0;
    std::vector<std::string> scripts; // evaluated in the top frame, oldest first
};

// The address a window shows for a page of the application's own assets.
std::string local_page_url(std::string_view path);

class TestBackend final : public Backend {
public:
    TestBackend();
    ~TestBackend() override;

    // Makes every later call of `operation` fail with `text` until cleared. Operation names:
    // "start", "create_window", "show", "focus", "close", "maximize", "unmaximize",
    // "fullscreen_on", "fullscreen_off", "decorations_on", "decorations_off", "center",
    // "set_inner_size", "url", "navigate", "clear_browsing_data", "webview", "evaluate_script".
    void fail(std::string operation, std::string text);
    void clear_failure(std::string_view operation);

    // What was done, oldest first, one line per successful operation: "create main",
    // "maximize main", "set_inner_size main 800x600", "navigate main <url>",
    // "clear_browsing_data main", "evaluate_script main", "reload main <url>". Safe from any thread.
    std::vector<std::string> log() const;
    void clear_log();
    std::optional<WindowRecord> window(std::string_view label) const;
    std::vector<std::string> labels() const; // windows not closed, in creation order

    // Test actions, carried out on the main thread (posted and awaited from another thread).
    void set_url(std::string_view label, std::string url);
    void fire_window_event(std::string_view label, const WindowEvent& event);
    void fire_navigation_completed(std::string_view label, const NavigationCompleted& navigation);
    // Ends the window's web process: like a real backend, the window then loads its spec's
    // restart address, or else its current address again, logged as "reload <label> <url>".
    void end_web_process(std::string_view label);
    // Runs `inspect` on the main thread with the window's web view (no-op for an unknown label).
    void with_webview(std::string_view label, const std::function<void(TestWebView&)>& inspect);

    // Hands a page's message to the shell on the main thread, as a real backend does; returns at once.
    void send_bridge_message(BridgeMessage message);

    // Tasks posted and not yet run.
    std::size_t queued() const;

    // Ends run() with `code` from any thread; unlike App::exit it never ends the process.
    void stop(int code);
    bool running() const;

    // Backend
    Result<> start(BackendHost& host, const AppContext& context) override;
    int run() override;
    bool post(std::move_only_function<void()> task) override;
    bool is_main_thread() const override;
    void quit(int code) override;
    Result<> create_window(const WindowSpec& spec) override;
    Result<> window_op(std::string_view label, WindowOp op) override;
    Result<> set_inner_size(std::string_view label, LogicalSize size) override;
    Result<std::string> url(std::string_view label) override;
    Result<> navigate(std::string_view label, std::string_view url) override;
    Result<> clear_browsing_data(std::string_view label) override;
    Result<WebView*> webview(std::string_view label) override;
    Result<> evaluate_script(std::string_view label, std::string script) override;

private:
    struct Entry {
        WindowRecord record;
        std::unique_ptr<TestWebView> webview;
    };

    std::optional<std::string> injected_failure(std::string_view operation) const;
    Result<Entry*> open_entry(std::string_view operation, std::string_view label);
    void record(std::string line);
    void on_main(std::move_only_function<void()> action);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::move_only_function<void()>> m_tasks;
    std::optional<int> m_quit_code;
    bool m_running = false;
    bool m_gone = false;
    std::thread::id m_main_thread;

    BackendHost* m_host = nullptr;
    std::map<std::string, std::string, std::less<>> m_failures;
    std::vector<std::string> m_log;
    std::map<std::string, Entry, std::less<>> m_windows;
    std::vector<std::string> m_order;
};

// Builds an access table for tests: every key in `keys` admitted from local pages and from remote
// pages matching `remote_pattern` (a URL pattern constructor string; "" for none), in windows
// matching one of `windows`.
[[nodiscard]] Result<ResolvedAccess> allow(const std::vector<std::string>& keys,
                                           const std::vector<std::string>& windows = { "main" },
                                           std::string_view remote_pattern = "https://*.zorva.example");

// Every member has a default, so designated initializers may name only what a test needs.
struct HarnessOptions {
    AppContext context {};
    CommandHandler handler {};
    SetupStep setup {};
    // Runs before the loop starts, e.g. to inject failures.
    std::function<void(TestBackend&)> prepare {};
    // The runtime's worker threads; unset for the shell's own default.
    std::optional<std::size_t> worker_threads {};
};

// Marks raw bytes as a call's arguments.
struct RawArgs {};

// An App on the testing backend, its loop running on a background thread that acts as the main
// thread. The constructor returns once the setup step has run.
class Harness {
public:
    explicit Harness(HarnessOptions options);
    explicit Harness(AppContext context, CommandHandler handler = {}, SetupStep setup = {});
    ~Harness(); // stops the loop if it still runs, and joins it
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // False when the App could not be built; build_error() says why.
    bool built() const { return m_app.has_value(); }
    const std::string& build_error() const { return m_build_error; }

    App& app() { return *m_app; }
    TestBackend& backend() { return *m_backend; }

    // Calls a command as a page would, through the bridge and its access check, and waits for
    // the reply (at most `timeout`; a missing reply answers an error saying so). The calling
    // document is named by its origin, as a real backend names it (local_origin for a local page).
    Reply invoke(std::string_view window_label, std::string_view document_origin, std::string_view cmd,
                 const Json& args = Json::object());
    Reply invoke(std::string_view window_label, std::string_view document_origin, std::string_view cmd, RawArgs);
    // Sends a request text exactly as given, for malformed requests.
    Reply invoke_payload(std::string_view window_label, std::string_view document_origin, std::string payload);

    // Runs `action` on the main thread and hands its result back.
    template <class F>
    auto on_main(F action) -> std::invoke_result_t<F&>
    {
        using R = std::invoke_result_t<F&>;
        // Shared, so a loop that drops the task breaks the promise instead of leaving us waiting.
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(action));
        auto result = task->get_future();
        m_backend->post([task] { (*task)(); });
        return result.get();
    }

    // Waits for the loop to end (e.g. after App::exit) and answers its exit code.
    int wait_for_exit();

    std::chrono::milliseconds timeout { 30000 };

private:
    Reply send(std::string_view window_label, std::string_view document_origin, std::string payload);

    TestBackend* m_backend = nullptr;
    std::optional<App> m_app;
    std::string m_build_error;
    std::thread m_loop;
    std::optional<int> m_exit_code;
};

} // namespace window_shell::testing
