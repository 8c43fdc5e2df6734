/*
 * Declares the core object that owns the backend, the door to the main thread, the windows, the
 * shared states and the runtime, together with the record that travels with one command call.
 * Window work enters through with_window, which uses the door to run on the main thread and waits
 * there for the result. App and window handles are made from a shared pointer to the core, so the
 * core must itself be held by one. Windows and states each have their own mutex.
 */
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <window_shell/access.h>
#include <window_shell/app.h>
#include <window_shell/backend.h>
#include <window_shell/command.h>
#include <window_shell/context.h>
#include <window_shell/error_texts.h>
#include <window_shell/runtime.h>
#include <window_shell/window.h>

#include "main_door_calls.h"

namespace window_shell::detail {

// Everything one command call carries, from the bridge to whoever answers it.
struct CallState {
    enum class ArgsKind { Object, Raw, NotObject };

    // A shared reference, so the core outlives any call still waiting for its answer.
    std::shared_ptr<AppCore> core;
    std::string name;
    // Null when the kind is Raw and some other JSON value when it is NotObject, so readers check
    // args_kind before looking up a key.
    Json args = Json::object();
    ArgsKind args_kind = ArgsKind::Object;
    std::string window_label;
    std::string webview_label;
    std::move_only_function<void(const Reply&)> respond;
    // Set before respond runs; later replies are dropped, and a call destroyed while this is still
    // false is rejected.
    bool answered = false;
};

// The application behind every App, Window and CommandCall handle.
class AppCore final : public BackendHost, public std::enable_shared_from_this<AppCore> {
public:
    AppCore(AppContext context, std::unique_ptr<Backend> backend, CommandHandler handler, SetupStep setup,
            std::optional<std::size_t> worker_threads = std::nullopt);
    ~AppCore() override;

    [[nodiscard]] Result<> start();
    int run();

    const AppContext& context() const { return m_context; }
    Runtime& runtime() { return m_runtime; }
    Backend& backend() { return *m_backend; }
    MainDoorCalls& door() { return m_door; }
    // shared_from_this throws std::bad_weak_ptr unless a shared_ptr already owns the core, so this
    // cannot be used from the constructor.
    App app() { return App(shared_from_this()); }

    [[nodiscard]] Result<Window> create_window(WindowSpec spec);
    std::optional<Window> find_window(std::string_view label);
    std::vector<Window> windows();
    std::vector<std::string> window_labels() const;
    bool has_window(std::string_view label) const;
    [[nodiscard]] Result<> add_window_event_handler(std::string_view label,
                                                    std::function<void(const WindowEvent&)> handler);

    // Main thread only.
    [[nodiscard]] Result<> emit_to_windows(const std::vector<std::string>& labels, std::string_view event,
                                           const Json& payload);
    [[nodiscard]] Result<> emit(std::string_view event, const Json& payload);
    [[nodiscard]] Result<> emit_json_text(std::string_view event, std::string payload_json);
    [[nodiscard]] Result<> emit_text_to_windows(const std::vector<std::string>& labels, std::string_view event,
                                                std::string_view payload_json);

    void exit(int code);

    void manage(std::type_index type, std::shared_ptr<void> state);
    std::shared_ptr<void> state(std::type_index type) const;

    // Runs `operation` for an existing window on the main thread and hands its result back.
    template <class T>
    Result<T> with_window(std::string_view label, std::move_only_function<Result<T>(Backend&, std::string_view)> operation)
    {
        // The task owns its label and operation: when the loop ends, the waiting caller is
        // released and may return while the task still exists.
        return m_door.call<T>([this, label = std::string(label), operation = std::move(operation)]() mutable -> Result<T> {
            // Checked when the task runs, since the window can close while the task is queued.
            if (!has_window(label))
                return failure(window_gone_text(label));
            return operation(*m_backend, label);
        });
    }


    // BackendHost
    void backend_ready() override;
    void bridge_message(BridgeMessage message) override;
    void window_event(std::string_view label, const WindowEvent& event) override;

private:
    struct WindowEntry {
        bool created = false;
        std::vector<std::function<void(const WindowEvent&)>> handlers;
    };

    void dispatch(CommandCall& call);
    bool run_core_command(CommandCall& call);
    Window window_handle(std::string label) { return Window(shared_from_this(), std::move(label)); }
    void forget_windows();

    // Destroyed last: the runtime's threads may still reach the backend through the door.
    std::unique_ptr<Backend> m_backend;
    AppContext m_context;
    AccessCheck m_access;
    CommandHandler m_handler;
    std::optional<SetupStep> m_setup;
    MainDoorCalls m_door;
    std::atomic<bool> m_ran = false;

    mutable std::mutex m_windows_mutex;
    std::map<std::string, WindowEntry, std::less<>> m_windows;

    mutable std::mutex m_state_mutex;
    // A shared_ptr<void> keeps the deleter of the type it was made from, so unrelated types can
    // share this map, one entry per type.
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;

    // Declared last and so destroyed first, while the door, the windows and the states are still
    // there.
    Runtime m_runtime;
};

} // namespace window_shell::detail
