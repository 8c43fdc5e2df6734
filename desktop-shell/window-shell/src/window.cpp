/*
 * Turns calls on a window handle into backend operations, through the core it points to. The label
 * names the window, and with_window hands each closure the backend and a label to act on, so no
 * backend pointer is kept here. What the core answers is returned unchanged. Event handlers are
 * registered with the core itself.
 */
#include "app_core.h"

namespace window_shell {

static Result<> run_op(detail::AppCore& core, std::string_view label, WindowOp op)
{
    return core.with_window<void>(label, [op](Backend& backend, std::string_view label) {
        return backend.window_op(label, op);
    });
}

Result<std::string> Window::url() const
{
    return m_core->with_window<std::string>(m_label, [](Backend& backend, std::string_view label) {
        return backend.url(label);
    });
}

Result<> Window::show() const { return run_op(*m_core, m_label, WindowOp::Show); }
Result<> Window::set_focus() const { return run_op(*m_core, m_label, WindowOp::Focus); }
Result<> Window::close() const { return run_op(*m_core, m_label, WindowOp::Close); }
Result<> Window::maximize() const { return run_op(*m_core, m_label, WindowOp::Maximize); }
Result<> Window::unmaximize() const { return run_op(*m_core, m_label, WindowOp::Unmaximize); }
Result<> Window::center() const { return run_op(*m_core, m_label, WindowOp::Center); }

Result<> Window::set_fullscreen(bool on) const
{
    return run_op(*m_core, m_label, on ? WindowOp::FullscreenOn : WindowOp::FullscreenOff);
}

Result<> Window::set_decorations(bool on) const
{
    return run_op(*m_core, m_label, on ? WindowOp::DecorationsOn : WindowOp::DecorationsOff);
}

Result<> Window::set_inner_size(LogicalSize size) const
{
    return m_core->with_window<void>(m_label, [size](Backend& backend, std::string_view label) {
        return backend.set_inner_size(label, size);
    });
}

Result<> Window::navigate(std::string_view url) const
{
    // The address is copied into the closure, so it does not depend on the caller's view staying
    // valid.
    return m_core->with_window<void>(m_label, [url = std::string(url)](Backend& backend, std::string_view label) {
        return backend.navigate(label, url);
    });
}

Result<> Window::clear_all_browsing_data() const
{
    return m_core->with_window<void>(m_label, [](Backend& backend, std::string_view label) {
        return backend.clear_browsing_data(label);
    });
}

Result<> Window::on_window_event(std::function<void(const WindowEvent&)> handler) const
{
    return m_core->add_window_event_handler(m_label, std::move(handler));
}

Result<> Window::with_webview(std::function<void(WebView&)> step) const
{
    // The step runs inside the closure, while the backend is at hand; if the web view cannot be
    // had, the step is not called and that error is returned.
    return m_core->with_window<void>(m_label, [step = std::move(step)](Backend& backend, std::string_view label) -> Result<> {
        auto webview = backend.webview(label);
        if (!webview)
            return failure(webview.error());
        // The first dereference unwraps the result, the second the pointer. An empty step would
        // throw here.
        step(**webview);
        return {};
    });
}

} // namespace window_shell
