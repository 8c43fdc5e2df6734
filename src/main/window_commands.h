#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <window_shell/command.h>
#include <window_shell/window.h>

// The page commands that change the calling window, open further windows and start further
// instances of the program.
namespace zorva {

// Asynchronous bodies: they run on the runtime's workers and answer the call themselves.
void window_ctl_command(window_shell::CommandCall& call);
void open_window_command(window_shell::CommandCall& call);
// Synchronous body; runs on the main thread.
void open_app_window_command(window_shell::CommandCall& call);
// The same body starting `program` (tests name a stand-in for the running program).
void open_app_window_command(window_shell::CommandCall& call,
                             const std::expected<std::filesystem::path, std::string>& program);

// The size "size" gives the calling window: defaults 1280 x 800, clamped to 320..7680 x 240..4320.
window_shell::LogicalSize window_ctl_size(std::optional<double> width, std::optional<double> height);
// The size of a window opened for the page: defaults 1280 x 800, clamped to 480..7680 x 360..4320.
window_shell::LogicalSize open_window_size(std::optional<double> width, std::optional<double> height);

// Keeps A-Z, a-z, 0-9, "_" and "-", at most 48 of them; "zorva-game" when nothing is left.
std::string window_label_from(const std::optional<std::string>& requested);

// The requested title (an empty one stays empty), or the product word in Persian.
std::string window_title_or_default(std::optional<std::string> title);

// The command's answer when a window cannot be built.
std::string window_build_error_text(const std::string& failure);

}
