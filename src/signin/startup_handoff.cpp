#include "startup_handoff.h"

#include <expected>
#include <utility>

#include <shared_signin/record.h>
#include <shared_signin/signout.h>
#include <shared_signin/store.h>
#include <shared_signin/url.h>
#include <zorva/build_config.h>

#include "signin_services.h"
#include "signin_switch.h"
#include "signout_watch.h"

namespace zorva {

namespace {

using shared_signin::SigninContext;
using shared_signin::SsoCallError;

// The entry goes after a refusal, as the service will not take its token again; a failed
// deletion changes nothing about the outcome.
StartupSigninOutcome refused(SigninContext& context)
{
    (void)shared_signin::vault_delete_secret(*context.vault, context.names);
    return StartupSigninOutcome::Refused;
}

// The read, refresh, store and ticket steps under the device lock. The guard is a local, so the
// lock is released when this returns: after the last change of the store, before any line.
std::expected<std::string, StartupSigninOutcome> hand_off(SigninContext& context, const std::string& start_url)
{
    // 4. Lock.
    auto lock = shared_signin::acquire_device_lock(context.dir, context.lock_wait);
    if (!lock)
        return std::unexpected(StartupSigninOutcome::Busy);

    // 5. Read.
    auto stored = shared_signin::read_shared_record(*context.vault, context.names);
    if (!stored)
        return std::unexpected(StartupSigninOutcome::NoVault);
    if (!stored->has_value())
        return std::unexpected(StartupSigninOutcome::NoRecord);

    // 6. Refresh: a rotated refresh token and a fresh access value.
    auto tokens = shared_signin::refresh_auth_tokens(context.client, (*stored)->refresh_token);
    if (!tokens) {
        if (tokens.error() == SsoCallError::Refused)
            return std::unexpected(refused(context));
        return std::unexpected(StartupSigninOutcome::Offline);
    }

    // 7, 8. Rotate and store: the old refresh token is spent, so the new one must be kept.
    auto rotated = shared_signin::shared_record_new((*stored)->user_id, tokens->refresh_token);
    if (!rotated)
        return std::unexpected(StartupSigninOutcome::NoVault);
    if (!shared_signin::vault_store_secret(*context.vault, context.names, shared_signin::shared_record_to_json(*rotated)))
        return std::unexpected(StartupSigninOutcome::NoVault);

    // 9. Ticket for the fresh access value; the rotated record stays unless the service refuses.
    auto ticket = shared_signin::request_sso_ticket(context.client, tokens->token);
    if (!ticket) {
        if (ticket.error() == SsoCallError::Refused)
            return std::unexpected(refused(context));
        return std::unexpected(StartupSigninOutcome::Offline);
    }

    // 10. The hand-over address returns the page to the path of the start address.
    return shared_signin::sso_session_url(*ticket, shared_signin::next_path_from_url(start_url), build::platform_origin);
}

}

std::string_view startup_signin_outcome_word(StartupSigninOutcome outcome)
{
    switch (outcome) {
    case StartupSigninOutcome::NoRecord:
        return "no-record";
    case StartupSigninOutcome::Refused:
        return "refused";
    case StartupSigninOutcome::Offline:
        return "offline";
    case StartupSigninOutcome::Busy:
        return "busy";
    case StartupSigninOutcome::NoVault:
        return "no-vault";
    }
    return "no-vault";
}

std::string startup_ticket_handoff(const std::string& start_url)
{
    // 1. Switch: off means no folder, no stamp, no lock, no store, no network.
    if (!shared_signin_enabled()) {
        signin_log("start: off");
        return start_url;
    }

    // 2. Context.
    auto context = signin_context(shared_signin::signin_dir());

    // 3. Stamp: a sign-out made before this start is not one made elsewhere later.
    note_signout_stamp(shared_signin::read_signed_out_at(context.dir));

    // 4 to 11.
    auto address = hand_off(context, start_url);

    // 12. Report; the line never carries the ticket or the address.
    if (!address) {
        signin_log("start: own sign-in (" + std::string(startup_signin_outcome_word(address.error())) + ")");
        return start_url;
    }
    signin_log("start: shared session \u2192 ticket hand-off");
    return std::move(*address);
}

}
