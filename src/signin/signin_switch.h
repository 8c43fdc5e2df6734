#pragma once

#include <string_view>

// The switch that turns the whole shared sign-in off, and the sign-in's progress lines.
namespace zorva {

// False only when ZORVA_SHARED_SIGNIN is set, is valid UTF-8 and, trimmed of Unicode white
// space, is exactly "0". Read afresh at every call, so a change inside the process counts at once.
[[nodiscard]] bool shared_signin_enabled();

// Writes "[zorva-signin] " + text + "\n" to the standard error stream in one write, so lines of
// several threads never interleave. Callers never pass a token, a ticket or a hand-over address.
void signin_log(std::string_view text);

}
