#pragma once

#include <window_shell/command.h>

namespace zorva {

// The application's command handler. Answers whether the name is one of the application's
// commands; such a call is answered now (synchronous commands) or later by a task on the runtime
// or the blocking job it hands the call to (asynchronous ones). Any other call is left untouched
// for the shell to answer.
bool dispatch_command(window_shell::CommandCall& call);

// Tells the page whether it is the application's own page.
void app_ready_command(window_shell::CommandCall& call);
// Shows the calling window when it is the application's own page (zorva_gate_open, zorva_gate_show).
void gate_command(window_shell::CommandCall& call);

}
