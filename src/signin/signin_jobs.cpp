#include "signin_jobs.h"

#include <optional>
#include <utility>

#include <shared_signin/record.h>
#include <shared_signin/signout.h>
#include <shared_signin/store.h>
#include <text/unicode.h>

#include "signin_services.h"
#include "signin_switch.h"

namespace zorva {

namespace {

using shared_signin::SigninContext;
using shared_signin::SigninError;
using shared_signin::SsoCallError;

// A failed call to the sign-in service keeps its own word: the page tells a refusal from an
// outage by it.
SigninError from_call_error(SsoCallError error)
{
    if (error == SsoCallError::Refused)
        return SigninError::refused();
    return SigninError::other(std::string(shared_signin::sso_call_error_word(error)));
}

// Which of the two record-creating jobs runs: their steps differ only in the ticket request and
// their words.
enum class RecordSource { AccessValue, Ticket };

std::expected<void, std::string> store_session(SigninContext& context, const shared_signin::ClientSession& session)
{
    // The session's access value is not kept; only the user and the refresh token are shared.
    auto record = shared_signin::shared_record_new(session.user_id, session.refresh_token);
    if (!record)
        return std::unexpected(std::string(SigninError::no_vault().word()));
    auto stored = shared_signin::vault_store_secret(*context.vault, context.names, shared_signin::shared_record_to_json(*record));
    if (!stored)
        return std::unexpected(std::string(SigninError::no_vault().word()));
    return {};
}

// Builds its own context and takes the page's text by value, so both, and the device lock, are
// gone when it returns and the caller writes the line.
SigninJobOutput create_record(std::filesystem::path dir, std::string text, RecordSource source)
{
    // 1. The settings of this one run.
    auto context = signin_context(std::move(dir));

    // 2. A blank text is the page's mistake; it never reaches the lock or the network.
    if (unicode::trim_white_space(text).empty())
        return std::unexpected(std::string(source == RecordSource::AccessValue ? "bad-token" : "bad-ticket"));

    // 3. The lock serialises every record change of this and the maker's other applications.
    auto lock = shared_signin::acquire_device_lock(context.dir, context.lock_wait);
    if (!lock)
        return std::unexpected(std::string(SigninError::busy().word()));

    // 4. The page's text goes to the service exactly as given, untrimmed.
    std::string ticket_storage;
    std::string_view ticket = text;
    if (source == RecordSource::AccessValue) {
        auto issued = shared_signin::request_sso_ticket(context.client, text);
        if (!issued)
            return std::unexpected(std::string(from_call_error(issued.error()).word()));
        ticket_storage = std::move(*issued);
        ticket = ticket_storage;
    }

    // 5. The client session for the ticket.
    auto session = shared_signin::exchange_client_session(context.client, ticket);
    if (!session)
        return std::unexpected(std::string(from_call_error(session.error()).word()));

    // 6, 7. The new record replaces the stored one whole.
    if (auto stored = store_session(context, *session); !stored)
        return std::unexpected(stored.error());
    return true;
}

SigninJobOutput run_record_job(std::filesystem::path dir, std::string text, RecordSource source)
{
    auto output = create_record(std::move(dir), std::move(text), source);
    std::string line = source == RecordSource::AccessValue ? "mint: " : "adopt: ";
    line += output ? std::string_view("shared record written") : std::string_view(output.error());
    signin_log(line);
    return output;
}

std::expected<bool, SigninError> forget_record(std::filesystem::path dir)
{
    auto context = signin_context(std::move(dir));
    return shared_signin::forget_shared_record(context);
}

}

SigninJobOutput run_mint_job(std::filesystem::path dir, std::string access)
{
    return run_record_job(std::move(dir), std::move(access), RecordSource::AccessValue);
}

SigninJobOutput run_adopt_job(std::filesystem::path dir, std::string ticket)
{
    return run_record_job(std::move(dir), std::move(ticket), RecordSource::Ticket);
}

SigninJobOutput run_forget_job(std::filesystem::path dir)
{
    // The context is dropped inside forget_record, before the line.
    auto removed = forget_record(std::move(dir));
    if (!removed) {
        std::string word(removed.error().word());
        signin_log("forget: " + word);
        return std::unexpected(std::move(word));
    }
    signin_log(*removed ? "forget: record removed" : "forget: no record");
    return *removed;
}

SigninJobOutput signin_job_output(std::future<SigninJobOutput> job)
{
    // A job that threw, or one the pool destroyed without running, leaves its exception in the
    // future: it gave no result.
    try {
        return job.get();
    } catch (...) {
        return std::unexpected(std::string(worker_word));
    }
}

void spawn_signin_job(window_shell::Runtime& runtime, std::move_only_function<SigninJobOutput()> job, SigninJobDone done)
{
    runtime.spawn_blocking_then(std::move(job), [done = std::move(done)](std::future<SigninJobOutput> ended) mutable {
        done(signin_job_output(std::move(ended)));
    });
}

void run_shared_record_job(window_shell::Runtime& runtime, SigninJobDone done)
{
    if (!shared_signin_enabled())
        return done(false);
    auto dir = shared_signin::signin_dir();
    spawn_signin_job(runtime, [dir = std::move(dir)]() mutable { return run_forget_job(std::move(dir)); }, std::move(done));
}

}
