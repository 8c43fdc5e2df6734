#include "cli_mode.h"

#include <algorithm>

#include "signin/signin_settings.h"

namespace zorva {

namespace {

constexpr int exit_success = 0;
constexpr int exit_line_not_written = 1;
constexpr int exit_signout_failed = 2;

// A line that could not be written (a full disk, a closed stream) must not pass for success. A
// failed sign-out ends with its own code whether or not its line was written.
int success_if_written(const std::ostream& stream)
{
    return stream ? exit_success : exit_line_not_written;
}

bool has_argument(std::span<const std::string> arguments, std::string_view flag)
{
    return std::any_of(arguments.begin(), arguments.end(), [&](const std::string& argument) { return argument == flag; });
}

// Reading takes no lock. A store that fails counts as signed out: the mode has no other way to
// answer, and the line must stay one of the two.
int report_signin_state(shared_signin::SigninContext& context, std::ostream& out)
{
    auto record = shared_signin::read_shared_record(*context.vault, context.names);
    bool signed_in = record && record->has_value();
    out << "shared sign-in: " << (signed_in ? "signed in" : "signed out") << '\n' << std::flush;
    return success_if_written(out);
}

// The device lock is released inside forget_shared_record, before the line is written.
int sign_out_everywhere(shared_signin::SigninContext& context, std::ostream& out, std::ostream& err)
{
    auto removed = shared_signin::forget_shared_record(context);
    if (!removed) {
        err << "shared sign-in: sign-out failed (" << removed.error().word() << ")\n" << std::flush;
        return exit_signout_failed;
    }
    out << "shared sign-in: signed out (" << (*removed ? "record removed" : "no record") << ")\n" << std::flush;
    return success_if_written(out);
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
    CommandLineMode mode = command_line_mode(arguments);
    if (mode == CommandLineMode::None)
        return std::nullopt;

    // Both modes build the same settings; the shared sign-in switch is deliberately not read.
    shared_signin::SigninContext context = make_context();
    if (mode == CommandLineMode::SigninState)
        return report_signin_state(context, out);
    return sign_out_everywhere(context, out, err);
}

std::optional<int> run_command_line_mode(std::span<const std::string> arguments, std::ostream& out, std::ostream& err)
{
    return run_command_line_mode(arguments, out, err, [] { return shared_signin::default_signin_context(build_signin_settings()); });
}

} // namespace zorva
