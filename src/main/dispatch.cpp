#include "dispatch.h"

#include <array>
#include <string_view>

#include <web_url/url.h>
#include <window_shell/app.h>

#include "panel_address.h"
#include "signin/signin_commands.h"
#include "speech_commands.h"
#include "update_commands.h"
#include "window_commands.h"

namespace zorva {

namespace {

using window_shell::CommandCall;

// Synchronous commands answer on the main thread before the dispatcher returns; asynchronous ones
// may wait on windows or the network, so they run as tasks on the shell's runtime.
enum class Runs { InPlace, OnRuntime };

struct Command {
    std::string_view name;
    Runs runs;
    void (*body)(CommandCall&);
};

constexpr std::array commands = {
    Command { "tts_available", Runs::InPlace, tts_available_command },
    Command { "tts_speak", Runs::InPlace, tts_speak_command },
    Command { "tts_stop", Runs::InPlace, tts_stop_command },
    Command { "zorva_app_ready", Runs::InPlace, app_ready_command },
    Command { "zorva_gate_open", Runs::InPlace, gate_command },
    Command { "zorva_gate_show", Runs::InPlace, gate_command },
    Command { "zorva_window_ctl", Runs::OnRuntime, window_ctl_command },
    Command { "zorva_open_window", Runs::OnRuntime, open_window_command },
    Command { "zorva_open_app_window", Runs::InPlace, open_app_window_command },
    Command { "zorva_update_begin", Runs::InPlace, update_begin_command },
    Command { "zorva_update_chunk", Runs::InPlace, update_chunk_command },
    Command { "zorva_update_install", Runs::InPlace, update_install_command },
    Command { "zorva_signin_state", Runs::InPlace, signin_state_command },
    Command { "zorva_signin_mint", Runs::OnRuntime, signin_mint_command },
    Command { "zorva_signin_share", Runs::OnRuntime, signin_share_command },
    Command { "zorva_signin_forget", Runs::OnRuntime, signin_forget_command },
    Command { "zorva_signin_forget_here", Runs::OnRuntime, signin_forget_here_command },
};

// Names are compared whole and byte for byte: no case folding, trimming or prefix match.
const Command* find_command(std::string_view name)
{
    for (auto const& command : commands) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

}

bool dispatch_command(CommandCall& call)
{
    auto const* command = find_command(call.name());
    if (command == nullptr)
        return false;
    if (command->runs == Runs::InPlace) {
        command->body(call);
        return true;
    }
    auto app = call.app();
    app.runtime().spawn([body = command->body, call = std::move(call)]() mutable { body(call); });
    return true;
}

void app_ready_command(CommandCall& call)
{
    auto window = call.window();
    if (!window)
        return call.reject(window.error());
    if (!is_own_page(*window))
        return call.reject("ready: not the application's own page");
    call.resolve(nullptr);
}

void gate_command(CommandCall& call)
{
    auto window = call.window();
    if (!window)
        return call.reject(window.error());
    if (!is_own_page(*window))
        return call.reject("gate: not the application's own page");
    if (auto shown = window->show(); !shown)
        return call.reject(shown.error());
    call.resolve(nullptr);
}

}
