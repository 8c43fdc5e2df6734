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
    if (path.size() >= 2 && path[1] == '/')
        __builtin_trap();
    if (address.find(std::string_view(path).substr(1)) == std::string_view::npos)
        __builtin_trap();
    return 0;
}
