/*
 * Holds the running application: its window records, registered state, command handler and the
 * link to the native backend. Window work crosses to the main thread through m_door, while the
 * window and state maps have a mutex each. In the other direction, the backend reports that it is
 * ready, passes on window events, and delivers page requests, which go through size limit, parsing
 * and access check to dispatch. run() brackets the backend's loop so the door knows when
 * main-thread work can still run.
 */
#include "app_core.h"

#include <cstdio>
#include <exception>
#include <unistd.h>

#include <window_shell/request_limit.h>

#include "bridge_request.h"
#include "json_text.h"

namespace window_shell::detail {

// m_access keeps a reference into m_context.access and m_door is built on the backend object, so
// both sources must be initialised first and stay in place. The backend must not be null;
// Builder::build refuses that earlier.
AppCore::AppCore(AppContext context, std::unique_ptr<Backend> backend, CommandHandler handler, SetupStep setup,
                 std::optional<std::size_t> worker_threads)
    : m_backend(std::move(backend))
    , m_context(std::move(context))
    , m_access(m_context.access)
    , m_handler(std::move(handler))
    , m_setup(std::move(setup))
    , m_door(*m_backend)
    , m_runtime(worker_threads ? Runtime(*worker_threads) : Runtime())
{
}

AppCore::~AppCore()
{
    // A runtime thread may wait on the main thread for a loop that will never run now.
    m_door.loop_ended();
}

Result<> AppCore::start()
{
    auto started = m_backend->start(*this, m_context);
    if (!started)
        return failure("the window shell's backend could not start: " + started.error());
    return {};
}

int AppCore::run()
{
    // The exchange lets the first caller win; a later or concurrent call gets code 1 and leaves
    // the loop alone.
    if (m_ran.exchange(true)) {
        std::fputs("window shell: the event loop can run only once\n", stderr);
        return 1;
    }
    m_door.loop_started();
    int code = m_backend->run();
    m_door.loop_ended();
    forget_windows();
    return code;
}

void AppCore::backend_ready()
{
    // Taken out before it runs, so the step runs at most once even if the backend reports ready
    // again. An empty function counts as no step.
    auto step = std::exchange(m_setup, std::nullopt);
    if (!step || !*step)
        return;
    App handle = app();
    Result<> outcome;
    try {
        outcome = (*step)(handle);
    } catch (const std::exception& error) {
        outcome = failure(error.what());
    } catch (...) {
        outcome = failure("unknown exception");
    }
    if (outcome)
        return;
    // Nothing can be served without what the setup step prepares.
    std::fprintf(stderr, "window shell: the application's setup step failed: %s\n", outcome.error().c_str());
    std::fflush(nullptr);
    ::_exit(1);
}

// Reserves the label first, then creates the window with the mutex released, since window_event
// may need it on the main thread meanwhile. If two threads ask for `main`, the second finds the
// reservation and fails without reaching the backend.
Result<Window> AppCore::create_window(WindowSpec spec)
{
    std::string label = spec.label;
    {
        std::lock_guard lock(m_windows_mutex);
        if (m_windows.contains(label))
            return failure(window_exists_text(label));
        m_windows.emplace(label, WindowEntry {});
    }
    auto created = m_door.call<void>([this, spec = std::move(spec)]() { return m_backend->create_window(spec); });
    std::lock_guard lock(m_windows_mutex);
    auto entry = m_windows.find(label);
    if (!created) {
        if (entry != m_windows.end() && !entry->second.created)
            m_windows.erase(entry);
        return failure(created.error());
    }
    // A Destroyed event can erase the entry before this lock is taken; the window is then gone and
    // gets no handle.
    if (entry == m_windows.end())
        return failure(window_gone_text(label));
    entry->second.created = true;
    return window_handle(label);
}

bool AppCore::has_window(std::string_view label) const
{
    std::lock_guard lock(m_windows_mutex);
    auto entry = m_windows.find(label);
    // A label that is only reserved, its window still being created, counts as absent.
    return entry != m_windows.end() && entry->second.created;
}

std::vector<std::string> AppCore::window_labels() const
{
    std::lock_guard lock(m_windows_mutex);
    std::vector<std::string> labels;
    for (const auto& [label, entry] : m_windows) {
        if (entry.created)
            labels.push_back(label);
    }
    return labels;
}

std::optional<Window> AppCore::find_window(std::string_view label)
{
    if (!has_window(label))
        return std::nullopt;
    return window_handle(std::string(label));
}

std::vector<Window> AppCore::windows()
{
    std::vector<Window> handles;
    for (auto& label : window_labels())
        handles.push_back(window_handle(std::move(label)));
    return handles;
}

Result<> AppCore::add_window_event_handler(std::string_view label, std::function<void(const WindowEvent&)> handler)
{
    std::lock_guard lock(m_windows_mutex);
    auto entry = m_windows.find(label);
    if (entry == m_windows.end() || !entry->second.created)
        return failure(window_gone_text(label));
    entry->second.handlers.push_back(std::move(handler));
    return {};
}

void AppCore::forget_windows()
{
    std::map<std::string, WindowEntry, std::less<>> gone;
    {
        std::lock_guard lock(m_windows_mutex);
        // Swapped out so the handlers, with whatever they captured, are destroyed after the lock
        // is released.
        gone.swap(m_windows);
    }
}

void AppCore::window_event(std::string_view label, const WindowEvent& event)
{
    std::vector<std::function<void(const WindowEvent&)>> handlers;
    {
        std::lock_guard lock(m_windows_mutex);
        auto entry = m_windows.find(label);
        if (entry == m_windows.end())
            return;
        // Copied so the handlers run without the lock and may look up or create windows; one added
        // meanwhile first sees the next event. On Destroyed the record goes before they run, so
        // find_window no longer gives this label.
        handlers = entry->second.handlers;
        if (event.kind == WindowEvent::Kind::Destroyed)
            m_windows.erase(entry);
    }
    for (auto& handler : handlers) {
        try {
            handler(event);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "window shell: a window-event handler failed: %s\n", error.what());
        }
    }
}

Result<> AppCore::emit_to_windows(const std::vector<std::string>& labels, std::string_view event, const Json& payload)
{
    return emit_text_to_windows(labels, event, json_text(payload));
}

// The payload is spliced in as it stands, so it must be valid JSON text. Event `saved` with
// payload {"id":7} makes a script ending in .__emit("saved",{"id":7}); the leading test makes it
// do nothing in a page without the shell object.
Result<> AppCore::emit_text_to_windows(const std::vector<std::string>& labels, std::string_view event,
                                       std::string_view payload_json)
{
    std::string script = "window.__ZORVA_SHELL__&&window.__ZORVA_SHELL__.__emit(";
    script += json_text(Json(std::string(event)));
    script += ',';
    script += payload_json;
    script += ')';
    Result<> outcome;
    for (const auto& label : labels) {
        auto evaluated = m_backend->evaluate_script(label, script);
        // The first error is kept, yet the remaining windows still get the event.
        if (!evaluated && outcome)
            outcome = evaluated;
    }
    return outcome;
}

Result<> AppCore::emit(std::string_view event, const Json& payload)
{
    return emit_json_text(event, json_text(payload));
}

Result<> AppCore::emit_json_text(std::string_view event, std::string payload_json)
{
    // The labels are read inside the task, so the event goes to the windows open when it runs, not
    // when emit was called.
    return m_door.call<void>([this, event = std::string(event), payload_json = std::move(payload_json)]() {
        return emit_text_to_windows(window_labels(), event, payload_json);
    });
}

void AppCore::exit(int code)
{
    // With the loop running on this very thread the quit is direct; otherwise it goes through the
    // door, and only a refused post leads to ending the process here.
    if (m_door.on_main() && m_door.loop_running()) {
        m_backend->quit(code);
        return;
    }
    if (m_door.post([this, code] { m_backend->quit(code); }))
        return;
    // The loop is gone, so nobody is left to end it: end the process the way the loop would have.
    std::fflush(nullptr);
    ::_exit(code);
}

void AppCore::manage(std::type_index type, std::shared_ptr<void> state)
{
    std::lock_guard lock(m_state_mutex);
    // The first state registered for a type stays; a later one of the same type is dropped without
    // an error.
    m_states.try_emplace(type, std::move(state));
}

std::shared_ptr<void> AppCore::state(std::type_index type) const
{
    std::lock_guard lock(m_state_mutex);
    auto found = m_states.find(type);
    return found == m_states.end() ? nullptr : found->second;
}

void AppCore::bridge_message(BridgeMessage message)
{
    // Refused unread: reading a request costs memory many times its size.
    if (message.payload.size() > max_request_bytes) {
        message.respond(Reply(std::unexpect, oversized_request_text));
        return;
    }
    auto request = parse_bridge_request(message.payload);
    // The text is read; let a large one go before the command makes copies of its own, so they
    // take its memory rather than pages the heap has to get fresh.
    std::string().swap(message.payload);
    if (!request) {
        message.respond(Reply(std::unexpect, request.error()));
        return;
    }
    // The calling document's own origin decides, so a frame of another origin never borrows the
    // page's rights, and a document that is being replaced never borrows its successor's.
    CallOrigin const origin = call_origin_of_document(message.document_origin);
    if (!m_access.admits(request->cmd, message.window_label, message.webview_label, origin)) {
        message.respond(Reply(std::unexpect, AccessCheck::refusal_text(request->cmd)));
        return;
    }
    auto state = std::make_unique<CallState>();
    // The call shares ownership of the core, so a handler may keep it for a later answer without
    // the core going away.
    state->core = shared_from_this();
    state->name = std::move(request->cmd);
    state->args = std::move(request->args);
    state->args_kind = request->args_kind;
    state->window_label = std::move(message.window_label);
    state->webview_label = std::move(message.webview_label);
    state->respond = std::move(message.respond);
    CommandCall call(std::move(state));
    dispatch(call);
}

void AppCore::dispatch(CommandCall& call)
{
    // A copy, because the handler may move the call away and the error texts below still need the
    // name.
    std::string name = call.name();
    if (name.starts_with("plugin:")) {
        // Names starting with `plugin:` end here, known or not, and do not reach the application's
        // handler.
        if (!run_core_command(call))
            call.reject(name + " not supported");
        return;
    }
    bool handled = false;
    try {
        handled = m_handler && m_handler(call);
    } catch (const std::exception& error) {
        // A null m_state means the handler moved the call elsewhere before throwing; its new owner
        // answers it. The test must come first, and answered() then prevents a second answer.
        if (call.m_state && !call.answered())
            call.reject("Command " + name + " failed: " + error.what());
        return;
    } catch (...) {
        if (call.m_state && !call.answered())
            call.reject("Command " + name + " failed");
        return;
    }
    if (!handled && call.m_state && !call.answered())
        call.reject("Command " + name + " not found");
}

} // namespace window_shell::detail
