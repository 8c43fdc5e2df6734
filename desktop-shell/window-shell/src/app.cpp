/*
 * Gives the application a thin handle, App, whose methods pass straight to one shared AppCore, and
 * a Builder that gathers what that core needs. The setters only store values, so their order does
 * not matter; build() then takes them all at once, creates the core and starts it. A core whose
 * start fails is not handed out. The application enters the event loop afterwards through run().
 */
#include "app_core.h"

namespace window_shell {

const AppContext& App::context() const { return m_core->context(); }
Runtime& App::runtime() const { return m_core->runtime(); }

Result<Window> App::create_window(WindowSpec spec) const { return m_core->create_window(std::move(spec)); }
std::optional<Window> App::get_window(std::string_view label) const { return m_core->find_window(label); }
std::vector<Window> App::windows() const { return m_core->windows(); }

Result<> App::emit(std::string_view event, const Json& payload) const { return m_core->emit(event, payload); }
Result<> App::emit_json_text(std::string_view event, std::string payload_json) const
{
    return m_core->emit_json_text(event, std::move(payload_json));
}
void App::exit(int code) const { m_core->exit(code); }

bool App::on_main_thread() const { return m_core->door().on_main(); }
Result<> App::post(std::move_only_function<void()> task) const { return m_core->door().post(std::move(task)); }

void App::manage_any(std::type_index type, std::shared_ptr<void> state) const { m_core->manage(type, std::move(state)); }
std::shared_ptr<void> App::state_any(std::type_index type) const { return m_core->state(type); }

int App::run() const { return m_core->run(); }

struct Builder::Parts {
    AppContext context;
    std::unique_ptr<Backend> backend;
    CommandHandler handler;
    SetupStep setup;
    std::optional<std::size_t> worker_threads;
};

Builder::Builder(AppContext context) : m_parts(std::make_unique<Parts>())
{
    m_parts->context = std::move(context);
}

Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

Builder& Builder::backend(std::unique_ptr<Backend> backend)
{
    // Once build() has taken the parts, or the builder was moved from, m_parts is null; the setter
    // then ignores its argument and still returns the builder for chaining.
    if (m_parts)
        m_parts->backend = std::move(backend);
    return *this;
}

Builder& Builder::command_handler(CommandHandler handler)
{
    if (m_parts)
        m_parts->handler = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupStep step)
{
    if (m_parts)
        m_parts->setup = std::move(step);
    return *this;
}

Builder& Builder::worker_threads(std::size_t count)
{
    if (m_parts)
        m_parts->worker_threads = count;
    return *this;
}

Result<App> Builder::build()
{
    if (!m_parts)
        return failure("the application was already built from this builder");
    // Taking the parts empties the builder even when a later step fails, so a second build() meets
    // the error above.
    auto parts = std::move(m_parts);
    if (!parts->backend)
        return failure("the application has no window-shell backend");
    // The core calls shared_from_this() for command calls, so a shared_ptr must own it before
    // start() lets the backend reach it.
    auto core = std::make_shared<detail::AppCore>(std::move(parts->context), std::move(parts->backend),
                                                  std::move(parts->handler), std::move(parts->setup),
                                                  parts->worker_threads);
    auto started = core->start();
    if (!started)
        return failure(started.error());
    return App(std::move(core));
}

} // namespace window_shell
