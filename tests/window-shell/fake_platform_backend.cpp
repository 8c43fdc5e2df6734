// Stands in for the GTK backend library, so the loader is tested on a real dlopen without a display.

#include <window_shell/backend.h>

namespace {

// Gives fixed, recognisable answers: the loader test knows this library by run() returning 42 and
// by the error "fake backend".
class FakeBackend final : public window_shell::Backend {
public:
    using Result = window_shell::Result<>;

    Result start(window_shell::BackendHost&, const window_shell::AppContext&) override { return {}; }
    int run() override { return 42; }
    bool post(std::move_only_function<void()>) override { return false; }
    bool is_main_thread() const override { return true; }
    void quit(int) override {}
    Result create_window(const window_shell::WindowSpec&) override { return refused(); }
    Result window_op(std::string_view, window_shell::WindowOp) override { return refused(); }
    Result set_inner_size(std::string_view, window_shell::LogicalSize) override { return refused(); }
    window_shell::Result<std::string> url(std::string_view) override { return refused(); }
    Result navigate(std::string_view, std::string_view) override { return refused(); }
    Result clear_browsing_data(std::string_view) override { return refused(); }
    window_shell::Result<window_shell::WebView*> webview(std::string_view) override { return refused(); }
    Result evaluate_script(std::string_view, std::string) override { return refused(); }

private:
    // Returns the bare error type, which converts to a Result of any value type, so one helper
    // serves the plain, string and pointer results above.
    static std::unexpected<std::string> refused() { return window_shell::failure("fake backend"); }
};

} // namespace

// C linkage keeps the symbol name unmangled for a lookup by name, and default visibility exports
// it even if the build hides symbols. The object is handed over as a raw pointer for the caller to
// own.
extern "C" __attribute__((visibility("default"))) window_shell::Backend* zorva_window_shell_create_gtk_backend()
{
    return new FakeBackend;
}
