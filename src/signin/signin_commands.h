#pragma once

#include <window_shell/command.h>

// The page commands through which the platform's own page reads and changes the shared sign-in.
// The state command runs in place on the main thread; the other four run as runtime tasks that
// hand their blocking job, and the call with it, to the runtime's blocking pool, where the job's
// end answers the call. No worker waits for a job.
namespace zorva {

// Answers {"signed_in": bool}; no lock, no web call.
void signin_state_command(window_shell::CommandCall& call);
// Creates the shared record from the page's access value (`access`).
void signin_mint_command(window_shell::CommandCall& call);
// Creates the shared record from a platform ticket (`ticket`).
void signin_share_command(window_shell::CommandCall& call);
// Signs out everywhere; its permission set alone decides who may call it.
void signin_forget_command(window_shell::CommandCall& call);
// Signs out everywhere, then clears this application's own web session and shows the panel.
void signin_forget_here_command(window_shell::CommandCall& call);

}
