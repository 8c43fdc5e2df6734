#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include <window_shell/runtime.h>

// The blocking jobs that change the shared record for the page's sign-in commands. They wait on
// the device lock, the credential store and the network, so they run on the runtime's blocking
// pool, never on the command bridge.
namespace zorva {

// Success with a boolean, or failure with a sign-in word ("bad-token", "bad-ticket", "busy",
// "refused", "unavailable", "bad-reply", "no-vault", "worker" or a sign-out failure's own text).
using SigninJobOutput = std::expected<bool, std::string>;

inline constexpr std::string_view worker_word = "worker";

// Creates the shared record from the access value of the page's signed-in session: a ticket for
// it, a client session for the ticket, and the session's user and refresh token stored.
[[nodiscard]] SigninJobOutput run_mint_job(std::filesystem::path dir, std::string access);

// Creates the shared record from a ticket the platform issued.
[[nodiscard]] SigninJobOutput run_adopt_job(std::filesystem::path dir, std::string ticket);

// Signs out everywhere; true when a record was present and removed.
[[nodiscard]] SigninJobOutput run_forget_job(std::filesystem::path dir);

// The output of an ended job, or "worker" when it did not run to its end (it threw, or the pool
// let it go unrun).
[[nodiscard]] SigninJobOutput signin_job_output(std::future<SigninJobOutput> job);

// Receives a job's output on the blocking pool's thread, once the job has ended.
using SigninJobDone = std::move_only_function<void(SigninJobOutput)>;

// Hands `job` to the blocking pool; `done` follows it there. No runtime worker waits meanwhile.
void spawn_signin_job(window_shell::Runtime& runtime, std::move_only_function<SigninJobOutput()> job, SigninJobDone done);

// The forget job on the blocking pool, followed by `done`; when the shared sign-in is off, `done`
// receives false at once, on the calling thread, and no line is written.
void run_shared_record_job(window_shell::Runtime& runtime, SigninJobDone done);

}
