// Feeds arbitrary bytes to the label filter of zorva_open_window. The label must hold only
// A-Z a-z 0-9 _ -, 1 to 48 of them, be "zorva-game" when nothing is kept, and otherwise be the
// kept characters in their order.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "window_commands.h"

namespace {

bool is_label_character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string expected_label(std::string_view requested)
{
    std::string kept;
    for (char c : requested) {
        if (is_label_character(c))
            kept += c;
    }
    if (kept.empty())
        return "zorva-game";
    return kept.substr(0, 48);
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string requested(reinterpret_cast<const char*>(data), size);
    auto label = zorva::window_label_from(requested);

    if (label.empty() || label.size() > 48)
        __builtin_trap();
    for (char c : label) {
        if (!is_label_character(c))
            __builtin_trap();
    }
    if (label != expected_label(requested))
        __builtin_trap();
    // A missing label is treated like one with nothing to keep.
    if (size == 0 && zorva::window_label_from(std::nullopt) != label)
        __builtin_trap();
    return 0;
}
