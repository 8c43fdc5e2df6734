#pragma once

#include <expected>
#include <string>
#include <string_view>

// The program's own libraries, loaded while it runs from the folder the program itself is in,
// wherever it was put: the build folder, or the package's private library folder.
namespace os {

// Loads `file` from the program's own folder (never through the library search path) and
// answers the address of its function `entry`. `what` names the library in the failure texts.
// The library stays loaded for the life of the process: its statics may outlive any caller.
// Safe while other threads load libraries or GLib modules of their own.
[[nodiscard]] std::expected<void*, std::string> load_entry_beside_program(
    std::string_view file, const char* entry, std::string_view what);

} // namespace os
