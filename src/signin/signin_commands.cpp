#include "signin_commands.h"

#include <optional>
#include <utility>

#include <shared_signin/store.h>
#include <shared_signin/vault.h>
#include <web_url/url.h>
#include <window_shell/app.h>

#include "panel_address.h"
#include "signin_jobs.h"
#include "signin_services.h"
#include "signin_switch.h"
#include "signout_watch.h"

namespace zorva {

namespace {

using window_shell::CommandCall;
using RecordJob = SigninJobOutput (*)(std::filesystem::path, std::string);

constexpr std::string_view not_own_page_word = "no";

// The calling window when it shows the application's own page; otherwise the call is answered.
std::optional<window_shell::Window> own_page_window(CommandCall& call)
{
    auto window = call.window();
    if (!window) {
        call.reject(window.error());
        return std::nullopt;
    }
    if (!is_own_page(*window)) {
        call.reject(std::string(not_own_page_word));
        return std::nullopt;
    }
    return std::move(*window);
}

void answer(CommandCall& call, const SigninJobOutput& output)
{
    if (!output)
        return call.reject(output.error());
    call.resolve(*output);
}

// Mint and share: the same steps with another argument and job.
void run_record_command(CommandCall& call, std::string_view key, RecordJob job)
{
    // The argument is read before anything else, the own-page check included.
    auto text = call.text(key);
    if (!text)
        return call.reject(text.error());
    // The page's own check comes before the switch, so a foreign page learns nothing of it.
    if (!own_page_window(call))
        return;
    if (!shared_signin_enabled())
        return call.resolve(false);

    auto dir = shared_signin::signin_dir();
    auto app = call.app();
    spawn_signin_job(
        app.runtime(), [job, dir = std::move(dir), text = std::move(*text)]() mutable { return job(std::move(dir), std::move(text)); },
        [call = std::move(call)](SigninJobOutput output) mutable { answer(call, output); });
}

// What forget_here does to this application once the shared record is gone.
void clear_own_session(const window_shell::Window& window)
{
    // The marker the job has just written is this application's own sign-out, not one made elsewhere.
    note_signout_stamp(shared_signin::read_signed_out_at(shared_signin::signin_dir()));
    signin_log("forget: this app clears its cookies now");
    // Clearing and navigating are best effort: the sign-out itself has already happened.
    (void)window.clear_all_browsing_data();
    if (auto const& panel = panel_address())
        (void)window.navigate(panel->href());
}

}

void signin_state_command(CommandCall& call)
{
    if (!own_page_window(call))
        return;
    bool signed_in = false;
    if (shared_signin_enabled()) {
        // A store that fails counts as signed out; the page then offers its own sign-in.
        auto record = shared_signin::read_shared_record(*signin_vault(), signin_entry_names());
        signed_in = record && record->has_value();
    }
    call.resolve(window_shell::Json { { "signed_in", signed_in } });
}

void signin_mint_command(CommandCall& call)
{
    run_record_command(call, "access", run_mint_job);
}

void signin_share_command(CommandCall& call)
{
    run_record_command(call, "ticket", run_adopt_job);
}

void signin_forget_command(CommandCall& call)
{
    auto app = call.app();
    run_shared_record_job(app.runtime(), [call = std::move(call)](SigninJobOutput output) mutable { answer(call, output); });
}

void signin_forget_here_command(CommandCall& call)
{
    auto window = own_page_window(call);
    if (!window)
        return;
    auto app = call.app();
    run_shared_record_job(app.runtime(), [call = std::move(call), window = std::move(*window)](SigninJobOutput output) mutable {
        // After a failed sign-out the page keeps its session.
        if (!output)
            return call.reject(output.error());
        clear_own_session(window);
        call.resolve(*output);
    });
}

}
