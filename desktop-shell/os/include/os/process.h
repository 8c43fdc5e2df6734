#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

// Child processes. Arguments go straight to the program (execvp), never through a shell.
namespace os {

enum class Stdio { Inherit, Null, Capture };

struct ProcessSpec {
    std::string program; // looked up on PATH when it has no "/"
    std::vector<std::string> arguments;
    Stdio input = Stdio::Inherit;  // Capture is not meaningful for input and counts as Null
    Stdio output = Stdio::Inherit;
    Stdio error = Stdio::Inherit;
};

struct Finished {
    int exit_code = -1; // -1 when the child ended by a signal
    std::string output; // captured standard output (Capture only)
    std::string error;  // captured standard error (Capture only)
};

// Starts the program and waits for it. Fails with a display text when it cannot be started.
[[nodiscard]] std::expected<Finished, std::string> run_and_wait(const ProcessSpec& spec);

// Starts the program and does not wait; the child is reaped without blocking the caller, so no
// zombie remains. Fails with a display text (e.g. "No such file or directory (os error 2)") when
// the program cannot be started.
[[nodiscard]] std::expected<void, std::string> spawn_detached(const ProcessSpec& spec);

// The path of the running program.
[[nodiscard]] std::expected<std::filesystem::path, std::string> current_executable();

} // namespace os
