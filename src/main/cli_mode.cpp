#include "cli_mode.h"

#include <algorithm>
#include <cstdio>

#include "signin/signin_settings.h"

namespace zorva {

namespace {

constexpr int exit_success = 0;
constexpr int exit_line_not_written = 1;
constexpr int exit_signout_failed = 2;

// The one line a mode writes, the stream it goes to, and the exit code once it is written.
struct ModeLine {
    bool to_error_stream;
    std::string text;
    int exit_code;
};

// A line that could not be written (a full disk, a closed stream) must not pass for success. A
// failed sign-out ends with its own code whether or not its line was written.
int exit_code_after_writing(const ModeLine& line, bool written)
{
    return written || line.exit_code == exit_signout_failed ? line.exit_code : exit_line_not_written;
}

bool has_argument(std::span<const std::string> arguments, std::string_view flag)
{
    return std::any_of(arguments.begin(), arguments.end(), [&](const std::string& argument) { return argument == flag; });
}

// Reading takes no lock. A store that fails counts as signed out: the mode has no other way to
// answer, and the line must stay one of the two.
ModeLine report_signin_state(shared_signin::SigninContext& context)
{
    auto record = shared_signin::read_shared_record(*context.vault, context.names);
    bool signed_in = record && record->has_value();
    return { false, std::string("shared sign-in: ") + (signed_in ? "signed in" : "signed out") + "\n", exit_success };
}

// The device lock is released inside forget_shared_record, before the line is written.
ModeLine sign_out_everywhere(shared_signin::SigninContext& context)
{
    auto removed = shared_signin::forget_shared_record(context);
    if (!removed)
        return { true, "shared sign-in: sign-out failed (" + std::string(removed.error().word()) + ")\n", exit_signout_failed };
    return { false, std::string("shared sign-in: signed out (") + (*removed ? "record removed" : "no record") + ")\n", exit_success };
}

std::optional<ModeLine> run_mode(
    std::span<const std::string> arguments, const std::function<shared_signin::SigninContext()>& make_context)
{
    CommandLineMode mode = command_line_mode(arguments);
    if (mode == CommandLineMode::None)
        return std::nullopt;

    // Both modes build the same settings; the shared sign-in switch is deliberately not read.
    shared_signin::SigninContext context = make_context();
    if (mode == CommandLineMode::SigninState)
        return report_signin_state(context);
    return sign_out_everywhere(context);
}

} // namespace

CommandLineMode command_line_mode(std::span<const std::string> arguments)
{
    // The state flag wins: with both flags only the state is reported and nothing is removed.
    if (has_argument(arguments, signin_state_flag))
        return CommandLineMode::SigninState;
    if (has_argument(arguments, signout_flag))
        return CommandLineMode::Signout;
    return CommandLineMode::None;
}

std::optional<int> run_command_line_mode(std::span<const std::string> arguments, std::ostream& out, std::ostream& err,
    const std::function<shared_signin::SigninContext()>& make_context)
{
    auto line = run_mode(arguments, make_context);
    if (!line)
        return std::nullopt;
    std::ostream& stream = line->to_error_stream ? err : out;
    stream << line->text << std::flush;
    return exit_code_after_writing(*line, static_cast<bool>(stream));
}

std::optional<int> run_command_line_mode(std::span<const std::string> arguments, std::FILE* out, std::FILE* err)
{
    auto line = run_mode(arguments, [] { return shared_signin::default_signin_context(build_signin_settings()); });
    if (!line)
        return std::nullopt;
    std::FILE* stream = line->to_error_stream ? err : out;
    bool written = std::fputs(line->text.c_str(), stream) >= 0 && std::fflush(stream) == 0;
    return exit_code_after_writing(*line, written);
}

} // namespace zorva
