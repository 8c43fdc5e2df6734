#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The chunk decoding rule written out plainly, one byte a step, as the yardstick the fast decoder
// is compared with.
namespace zorva::reference {

inline std::optional<std::string> decode_chunk_base64(std::string_view data)
{
    std::string output;
    output.reserve(data.size() / 4 * 3 + 3);
    std::uint32_t accumulator = 0;
    unsigned pending = 0;
    for (unsigned char c : data) {
        std::uint32_t value = 0;
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ')
            continue;
        if (c == '=')
            break;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+')
            value = 62;
        else if (c == '/')
            value = 63;
        else
            return std::nullopt;
        accumulator = (accumulator * 64 + value) % 65536;
        if (pending < 2) {
            pending += 6;
        } else {
            pending -= 2;
            output.push_back(static_cast<char>((accumulator >> pending) & 0xFF));
        }
    }
    return output;
}

}
