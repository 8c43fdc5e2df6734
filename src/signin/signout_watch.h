#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <window_shell/window.h>

// Notices a sign-out made by another of the maker's applications: the shared sign-out marker has
// grown past what this process has seen. The main window's browsing data are then cleared, so the
// platform's web session of this application ends too, and it shows the start address again.
namespace zorva {

// The newest sign-out marker value this process takes as seen; 0 at start.
extern std::atomic<std::int64_t> last_seen_signout_stamp;

// Every writer replaces the value with an exchange; the old value is of no use to any of them.
void note_signout_stamp(std::int64_t stamp);

// Acts on a newer marker (line, clearing, navigation to start_url). Answers whether the main
// window still answers: its address can be read, or the navigation back was accepted.
[[nodiscard]] bool check_signed_out_elsewhere(const window_shell::Window& main, const std::string& start_url);

// Checks every 1.5 s, the first time 1.5 s after it starts, until a check answers false.
void signout_watch_thread_body(window_shell::Window main, std::string start_url);

// Checks each time the main window gains the focus; every other event is ignored.
void main_window_focus_hook(const window_shell::Window& main, const std::string& start_url,
                            const window_shell::WindowEvent& event);

// When the shared sign-in is on, registers the focus hook on the main window and starts the
// watcher thread. A thread that cannot be started ends the process.
void attach_signout_watch(const window_shell::Window& main, const std::string& start_url);

}
