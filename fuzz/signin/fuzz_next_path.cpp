// Reduces arbitrary bytes to the path the page returns to after the session hand-over. The path
// must begin with exactly one "/" (so it can never name another host) and must be taken from the
// address, never made up.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <shared_signin/url.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view address(reinterpret_cast<const char*>(data), size);
    auto path = shared_signin::next_path_from_url(address);
    if (path.empty() || path.front() != '/')
        __builtin_trap();
    // A browser reads a backslash as "/" and drops tabs and line breaks: none of them may let the path
    // name another host, so the second character is never a slash of either kind.
    if (path.size() >= 2 && (path[1] == '/' || path[1] == '\\'))
        __builtin_trap();
    if (path.find_first_of("\t\n\r") != std::string::npos)
        __builtin_trap();
    std::string cleaned(address);
    std::erase_if(cleaned, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
    if (cleaned.find(std::string_view(path).substr(1)) == std::string::npos)
        __builtin_trap();
    return 0;
}
