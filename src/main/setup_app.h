#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <window_shell/app.h>
#include <window_shell/window.h>

namespace zorva {

// Whether an address begins with "http" in lower case, the test the main window's first address
// and the offline page's retry address must pass.
bool starts_with_http(std::string_view address);

// Where the main window opens its first address: the address itself when it begins with "http",
// the application's local page otherwise. No value for an "http" address that does not parse.
std::optional<window_shell::WindowAddress> main_window_address(std::string_view first_address);

// The application's one-shot setup step: the update state, the main window and its offline page.
[[nodiscard]] window_shell::Result<> setup_app(window_shell::App& app, const std::string& title,
                                               const std::string& start_url);

// The setup step as the shell takes it, holding the title and the start address.
window_shell::SetupStep make_setup_step(std::string title, std::string start_url);

}
