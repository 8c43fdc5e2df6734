#include <string>
#include <type_traits>
#include <vector>

#include "window_main.h"
#include "window_mode_library.h"

// The one symbol the window-mode library shows the program (see exports.map).
extern "C" [[noreturn]] __attribute__((visibility("default"))) void zorva_window_mode_main(
    const char* const* arguments, std::size_t count)
{
    std::vector<std::string> texts(arguments, arguments + count);
    zorva::run_window_mode(texts);
}

// The entry point keeps the type the program calls it by.
static_assert(std::is_same_v<decltype(&zorva_window_mode_main), zorva::WindowModeMain>);
