#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <window_shell/command.h>
#include <window_shell/context.h>
#include <window_shell/result.h>
#include <window_shell/runtime.h>
#include <window_shell/window.h>

namespace window_shell {

class Backend;

// A handle on the running application, cheap to copy, usable from any thread.
class App {
public:
    const AppContext& context() const;
    Runtime& runtime() const;

    // Any thread. A label already in use is refused.
    [[nodiscard]] Result<Window> create_window(WindowSpec spec) const;
    std::optional<Window> get_window(std::string_view label) const;
    std::vector<Window> windows() const;

    // Sends the event to every page of every window.
    [[nodiscard]] Result<> emit(std::string_view event, const Json& payload) const;
    // The same with the payload already written as JSON text, for payloads whose member order
    // matters to the page (a Json object keeps its keys sorted). The text must be valid JSON.
    [[nodiscard]] Result<> emit_json_text(std::string_view event, std::string payload_json) const;

    // Ends the event loop with `code`; safe from any thread. When the loop is already gone the
    // process ends at once with that code.
    void exit(int code) const;

    bool on_main_thread() const;
    // Runs `task` on the main thread; fails when the loop is gone.
    [[nodiscard]] Result<> post(std::move_only_function<void()> task) const;

    // State registered once for the life of the application, found by its type.
    template <class T>
    void manage(std::shared_ptr<T> state) const {
        manage_any(typeid(T), std::move(state));
    }
    template <class T>
    std::shared_ptr<T> try_state() const {
        return std::static_pointer_cast<T>(state_any(typeid(T)));
    }

    // Runs the event loop on the calling (main) thread: runs the setup step once the loop is ready
    // and answers the loop's exit code. A failed setup step ends the process with its message.
    int run() const;

private:
    friend class Builder;
    friend class detail::AppCore;
    friend class CommandCall;
    explicit App(std::shared_ptr<detail::AppCore> core) : m_core(std::move(core)) {}
    void manage_any(std::type_index type, std::shared_ptr<void> state) const;
    std::shared_ptr<void> state_any(std::type_index type) const;

    std::shared_ptr<detail::AppCore> m_core;
};

using SetupStep = std::move_only_function<Result<>(App&)>;

class Builder {
public:
    explicit Builder(AppContext context);
    ~Builder();
    Builder(Builder&&) noexcept;

    Builder& backend(std::unique_ptr<Backend> backend);
    Builder& command_handler(CommandHandler handler);
    Builder& setup(SetupStep step);
    // The runtime's worker threads, for tests that need a small pool; by default one per core,
    // at least 2 and at most 8.
    Builder& worker_threads(std::size_t count);

    // Fails with a text when the application cannot be built (no backend, a backend that
    // cannot start).
    [[nodiscard]] Result<App> build();

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

} // namespace window_shell
