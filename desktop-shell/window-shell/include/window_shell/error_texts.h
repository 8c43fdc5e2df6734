#pragma once

#include <string>
#include <string_view>

// The window errors a page can meet, spelled once for the shell's core and for every backend.
namespace window_shell {

// Labels are unique: a second window with a label in use is refused.
inline std::string window_exists_text(std::string_view label)
{
    return "a window labelled `" + std::string(label) + "` already exists";
}

// The backend holds no open window of that label.
inline std::string no_window_text(std::string_view label)
{
    return "no window labelled `" + std::string(label) + "`";
}

// The shell's own record of the window is gone: it was closed.
inline std::string window_gone_text(std::string_view label)
{
    return "the window `" + std::string(label) + "` is gone";
}

// The main loop has ended, so nothing more can run on the main thread.
inline constexpr std::string_view loop_ended_text = "the event loop has ended";

} // namespace window_shell
