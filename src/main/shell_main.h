#pragma once

// The program's entry: the command-line modes, or window mode from its own library.
namespace zorva {

// Runs the program: a command-line mode, or window mode until the event loop ends. Never returns.
[[noreturn]] void shell_main(int argc, char** argv);

}
