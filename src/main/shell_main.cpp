#include "shell_main.h"

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include <os/library.h>
#include <text/unicode.h>

#include "cli_mode.h"
#include "process_end.h"
#include "window_mode_library.h"

namespace zorva {

namespace {

// The command line as texts, the program path first. Everything after this point compares and
// forwards arguments as text, so one that is not UTF-8 cannot go on.
std::vector<std::string> collect_arguments(int argc, char** argv)
{
    std::vector<std::string> arguments;
    for (int index = 0; index < argc; ++index) {
        std::string argument = argv[index];
        if (!unicode::is_valid_utf8(argument))
            die_unrecoverable("command-line argument " + std::to_string(index) + " is not valid Unicode");
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

// The command-line modes print one line and end the process; no window or context is made.
void run_command_line_modes(std::span<const std::string> arguments)
{
    if (auto code = run_command_line_mode(arguments, stdout, stderr))
        end_process(*code);
}

// Window mode is loaded from its library beside the program only now, so that the command-line
// modes never load it.
[[noreturn]] void run_window_mode_from_library(std::span<const std::string> arguments)
{
    auto entry = os::load_entry_beside_program(window_mode_library, window_mode_entry, "window part");
    if (!entry)
        die_unrecoverable("error while running zorva desktop shell: " + entry.error());
    std::vector<const char*> texts;
    texts.reserve(arguments.size());
    for (const std::string& argument : arguments)
        texts.push_back(argument.c_str());
    reinterpret_cast<WindowModeMain>(*entry)(texts.data(), texts.size());
    die_unrecoverable("error while running zorva desktop shell: the window part returned");
}

}

void shell_main(int argc, char** argv)
{
    auto arguments = collect_arguments(argc, argv);
    run_command_line_modes(arguments);
    run_window_mode_from_library(arguments);
}

}
