// The shell's own commands, reached by the "plugin:" keys the access check admitted.

#include <array>
#include <utility>

#include "app_core.h"

#ifndef ZORVA_WINDOW_SHELL_VERSION
// Used only when the build does not define the version itself.
#    define ZORVA_WINDOW_SHELL_VERSION "0.0.0"
#endif

namespace window_shell::detail {

namespace {

// Answers the call with the argument error when `read` failed; true when it did.
template <class T>
bool rejected(CommandCall& call, const Result<T>& read)
{
    if (read)
        return false;
    call.reject(read.error());
    return true;
}

// An unsigned integer argument the page must give.
Result<std::uint64_t> required_u64(const CommandCall& call, std::string_view key)
{
    auto value = call.optional_u64(key);
    if (!value)
        return failure(value.error());
    // optional_u64 gives an empty value for both an absent key and JSON null, so either is refused
    // here as missing.
    if (!*value)
        return failure(call.argument_error(key, "missing required key"));
    return **value;
}

// The page keeps its handlers; the shell only admits the registration and hands its id back.
void listen(AppCore&, CommandCall& call)
{
    auto event = call.text("event");
    if (rejected(call, event))
        return;
    auto handler = required_u64(call, "handler");
    if (rejected(call, handler))
        return;
    // The id goes back unchanged, so handler 7 resolves with 7; nothing is stored on this side.
    call.resolve(*handler);
}

void unlisten(AppCore&, CommandCall& call)
{
    auto event = call.text("event");
    if (rejected(call, event))
        return;
    auto id = required_u64(call, "eventId");
    if (rejected(call, id))
        return;
    // With no registration kept here there is nothing to remove; the two arguments are only
    // checked for presence and type.
    call.resolve(nullptr);
}

void emit_to(AppCore& core, CommandCall& call, std::vector<std::string> labels)
{
    auto event = call.text("event");
    if (rejected(call, event))
        return;
    auto payload = call.value("payload");
    if (rejected(call, payload))
        return;
    // A missing payload is sent as JSON null. emit_to_windows is for the main thread only, so the
    // emit commands have to run there.
    auto emitted = core.emit_to_windows(labels, *event, *payload ? **payload : Json(nullptr));
    if (!emitted) {
        call.reject(emitted.error());
        return;
    }
    call.resolve(nullptr);
}

void emit(AppCore& core, CommandCall& call)
{
    emit_to(core, call, core.window_labels());
}

void emit_to_target(AppCore& core, CommandCall& call)
{
    auto target = call.text("target");
    if (rejected(call, target))
        return;
    std::vector<std::string> labels;
    // An unknown target is not an error at this point: the list stays empty, and emit_to still
    // checks the event and payload and makes the call.
    if (core.has_window(*target))
        labels.push_back(*target);
    emit_to(core, call, std::move(labels));
}

void app_version(AppCore& core, CommandCall& call) { call.resolve(core.context().package.version.text()); }
void app_name(AppCore& core, CommandCall& call) { call.resolve(core.context().package.name); }
void app_identifier(AppCore& core, CommandCall& call) { call.resolve(core.context().config.identity.identifier); }
void shell_version(AppCore&, CommandCall& call) { call.resolve(ZORVA_WINDOW_SHELL_VERSION); }

void all_windows(AppCore& core, CommandCall& call)
{
    call.resolve(Json(core.window_labels()));
}

// One web view per window, labelled like its window.
void all_webviews(AppCore& core, CommandCall& call)
{
    // Starts as an array so that with no windows the page gets [] and not null.
    Json webviews = Json::array();
    // A window labelled main gives {"label": "main", "windowLabel": "main"}: each inner pair
    // starts with a string, so the initializer list becomes an object.
    for (const auto& label : core.window_labels())
        webviews.push_back({ { "label", label }, { "windowLabel", label } });
    call.resolve(std::move(webviews));
}

using CoreCommand = void (*)(AppCore&, CommandCall&);

// The size has to match the list: an extra entry fails to compile, while a missing one leaves an
// empty key with a null function pointer at the end.
constexpr std::array<std::pair<std::string_view, CoreCommand>, 10> core_commands { {
    { "plugin:event|listen", listen },
    { "plugin:event|unlisten", unlisten },
    { "plugin:event|emit", emit },
    { "plugin:event|emit_to", emit_to_target },
    { "plugin:app|version", app_version },
    { "plugin:app|name", app_name },
    { "plugin:app|identifier", app_identifier },
    { "plugin:app|shell_version", shell_version },
    { "plugin:window|get_all_windows", all_windows },
    { "plugin:webview|get_all_webviews", all_webviews },
} };

} // namespace

// Compares the call's name with each key exactly. True means a command took the call, even if it
// rejected it for bad arguments; false leaves the call unanswered for the caller to deal with.
bool AppCore::run_core_command(CommandCall& call)
{
    for (const auto& [key, command] : core_commands) {
        if (call.name() == key) {
            command(*this, call);
            return true;
        }
    }
    return false;
}

} // namespace window_shell::detail
