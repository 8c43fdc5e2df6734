#pragma once

#include <cstddef>

// The library that holds window mode: its file, beside the program, and its one entry point. The
// program loads it only when no command-line mode was asked for, so that those modes load none of
// the window side (the application context, the window shell, the URL parser and what they use).
namespace zorva {

inline constexpr const char* window_mode_library = "libzorva_window_mode.so";
inline constexpr const char* window_mode_entry = "zorva_window_mode_main";

// The entry point: the command line's texts, the program path first, already checked to be UTF-8.
// Runs window mode and ends the process; never returns.
using WindowModeMain = void (*)(const char* const* arguments, std::size_t count);

}
