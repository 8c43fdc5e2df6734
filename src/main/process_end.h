#pragma once

#include <string_view>

// How the program ends: its streams flushed, no clean-up of its own.
namespace zorva {

// Flushes the standard streams and ends the process with `code` at once.
[[noreturn]] void end_process(int code);

// Reports an error the program cannot go on from and ends the process at once, without clean-up.
[[noreturn]] void die_unrecoverable(std::string_view message);

}
