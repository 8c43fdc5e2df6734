#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "installer_name.h"

namespace {

bool is_allowed(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// Whether `name` can be had from `text` by dropping characters, keeping the order.
bool is_subsequence(std::string_view name, std::string_view text)
{
    std::size_t at = 0;
    for (char c : text) {
        if (at < name.size() && name[at] == c)
            ++at;
    }
    return at == name.size();
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view filename(reinterpret_cast<const char*>(data), size);
    auto name = zorva::clean_installer_name(filename);

    // Only the safe alphabet, no dot at either end, nothing that names a folder.
    for (char c : name) {
        if (!is_allowed(c))
            __builtin_trap();
    }
    if (!name.empty() && (name.front() == '.' || name.back() == '.'))
        __builtin_trap();
    if (name == "." || name == "..")
        __builtin_trap();
    // Taken from the last part of the path only, in order, and already as clean as it gets.
    auto separator = filename.find_last_of("/\\");
    auto last_part = separator == std::string_view::npos ? filename : filename.substr(separator + 1);
    if (!is_subsequence(name, last_part))
        __builtin_trap();
    if (zorva::clean_installer_name(name) != name)
        __builtin_trap();
    // An accepted name has 1 to 128 bytes.
    if (zorva::has_installer_name_length(name) != (!name.empty() && name.size() <= 128))
        __builtin_trap();
    (void)zorva::has_installer_kind(name);
    return 0;
}
