#pragma once

#include <span>
#include <string>
#include <string_view>

#include "panel_address.h"
#include "process_end.h"

// Window mode: everything the program does when no command-line mode was asked for.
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

// Runs window mode on the command line's texts (the program path first) until the event loop
// ends, then ends the process. Never returns.
[[noreturn]] void run_window_mode(std::span<const std::string> arguments);

}
