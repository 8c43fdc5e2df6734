#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// UTF-8 helpers of the application's sign-in side. The switch and the page's texts are trimmed
// by Unicode rules, as the maker's other applications read the same values.
namespace zorva::signin_text {

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// One well-formed UTF-8 sequence at the start of `text` (no overlong forms, no surrogates,
// nothing above U+10FFFF); none when the bytes there are not one.
[[nodiscard]] std::optional<Decoded> decode_one(std::string_view text);

[[nodiscard]] bool is_valid_utf8(std::string_view text);

// The code points with the Unicode White_Space property.
[[nodiscard]] constexpr bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

// Removes white space at both ends. A byte that starts no well-formed sequence is never white
// space, so the trim stops there.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

}
