/*
 * Starts a program through GLib's GSubprocess, hands it the whole input and returns its streams
 * and exit state as one value. run_node only builds the argument list and goes through run_child.
 */
#include "child_process.h"

#include <gio/gio.h>

namespace pagetext_test {

ChildOutput run_child(std::vector<std::string> const& argv, std::string_view input)
{
    // Holds pointers into argv's strings and must end with a null pointer.
    std::vector<char const*> raw_argv;
    for (auto const& argument : argv)
        raw_argv.push_back(argument.c_str());
    raw_argv.push_back(nullptr);

    ChildOutput output;
    g_autoptr(GError) error = nullptr;
    auto flags = static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE
                                               | G_SUBPROCESS_FLAGS_STDERR_PIPE);
    g_autoptr(GSubprocess) child = g_subprocess_newv(raw_argv.data(), flags, &error);
    if (!child) {
        // A failed start keeps the defaults, not exited and status -1, and carries GLib's message
        // in place of the error stream.
        output.standard_error = error->message;
        return output;
    }
    g_autoptr(GBytes) stdin_bytes = g_bytes_new(input.data(), input.size());
    g_autoptr(GBytes) stdout_bytes = nullptr;
    g_autoptr(GBytes) stderr_bytes = nullptr;
    // Writes the input and drains both outputs together, so a full pipe cannot stall the child.
    if (!g_subprocess_communicate(child, stdin_bytes, nullptr, &stdout_bytes, &stderr_bytes, &error)) {
        output.standard_error = error->message;
        return output;
    }
    auto to_string = [](GBytes* bytes) {
        gsize size = 0;
        auto const* data = static_cast<char const*>(g_bytes_get_data(bytes, &size));
        // The data pointer is null for empty bytes. The explicit size keeps embedded NULs.
        return std::string(data ? data : "", size);
    };
    output.standard_output = to_string(stdout_bytes);
    output.standard_error = to_string(stderr_bytes);
    // GLib allows the exit status to be read only after a normal exit.
    output.exited_normally = g_subprocess_get_if_exited(child);
    if (output.exited_normally)
        output.exit_status = g_subprocess_get_exit_status(child);
    return output;
}

ChildOutput run_node(std::string_view program, std::string_view input)
{
    return run_child({ ZORVA_NODE, "-e", std::string(program) }, input);
}

} // namespace pagetext_test
