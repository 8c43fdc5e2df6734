#pragma once

#include <span>
#include <string>
#include <string_view>

#include "panel_address.h"
#include "process_end.h"

// The program's entry in window mode and the address it starts on.
namespace zorva {

// The address the application starts on: the first argument after the program path when it is an
// https address on the panel's host (used exactly as given), else a copy of panel_url().
std::string choose_start_url(std::span<const std::string> arguments);

// The main window's title in the user's UI language.
std::string app_title();

// Sets the variable to "1"; a failure ends the process, naming the variable.
void set_env_flag_on(const char* name);

// Turns off the web engine's DMA-BUF renderer and compositing mode unless the user chose
// otherwise: a variable already present, even empty, keeps its value.
void apply_environment_defaults();

// Runs the program: a command-line mode, or window mode until the event loop ends. Never returns.
[[noreturn]] void shell_main(int argc, char** argv);

}
