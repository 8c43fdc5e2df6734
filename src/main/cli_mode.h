#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include <shared_signin/signout.h>

// The two command-line modes: they act on the shared sign-in record, print one line and end
// the program, without a window, an application context or an event loop.
namespace zorva {

inline constexpr std::string_view signout_flag = "--zorva-signout";
inline constexpr std::string_view signin_state_flag = "--zorva-signin-state";

enum class CommandLineMode {
    None,        // window mode
    Signout,     // --zorva-signout alone
    SigninState, // --zorva-signin-state, with or without --zorva-signout
};

// Looks through every argument (the program path included) for a whole-argument match.
[[nodiscard]] CommandLineMode command_line_mode(std::span<const std::string> arguments);

// Runs the mode the arguments select and answers its exit code (0; 1 when its line could not
// be written; 2 for a failed sign-out), or none when no flag is present and window mode should
// go on. Writes its one line to `out` or `err`; it does not end the process itself. The program
// hands it C's streams: the C++ ones would cost the mode their start-up.
[[nodiscard]] std::optional<int> run_command_line_mode(std::span<const std::string> arguments, std::FILE* out, std::FILE* err);

// The same on C++ streams, with the settings made by `make_context` instead of the build's, for
// tests.
[[nodiscard]] std::optional<int> run_command_line_mode(std::span<const std::string> arguments, std::ostream& out,
    std::ostream& err, const std::function<shared_signin::SigninContext()>& make_context);

} // namespace zorva
