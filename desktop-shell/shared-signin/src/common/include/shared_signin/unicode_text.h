#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Small UTF-8 helpers of the sign-in package and of the applications that use it. The other
// desktop applications of the maker trim and validate these texts by Unicode rules, so a plain
// ASCII trim would read some files and addresses differently from them.
namespace shared_signin::unicode {

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// Decodes one well-formed UTF-8 sequence at the start of `text` (no overlong forms, no
// surrogates, nothing above U+10FFFF); none when the bytes there are not one.
[[nodiscard]] constexpr std::optional<Decoded> decode_one(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    std::uint8_t lead = byte(0);
    if (lead < 0x80)
        return Decoded { lead, 1 };

    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() < length)
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return std::nullopt;
        value = (value << 6) | (byte(i) & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return Decoded { value, length };
}

[[nodiscard]] constexpr bool is_valid_utf8(std::string_view text)
{
    while (!text.empty()) {
        auto decoded = decode_one(text);
        if (!decoded)
            return false;
        text.remove_prefix(decoded->length);
    }
    return true;
}

// Appends the UTF-8 form of a code point (which must not be a surrogate or above U+10FFFF).
constexpr void append_utf8(std::string& text, char32_t code_point)
{
    if (code_point < 0x80) {
        text += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        text += static_cast<char>(0xC0 | (code_point >> 6));
        text += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        text += static_cast<char>(0xE0 | (code_point >> 12));
        text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (code_point >> 18));
        text += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// The code points with the Unicode White_Space property.
[[nodiscard]] constexpr bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F
        || c == 0x205F || c == 0x3000;
}

// Removes white space at both ends. Bytes that do not form a well-formed sequence are never
// white space, so the trim stops at them.
[[nodiscard]] constexpr std::string_view trim_white_space(std::string_view text)
{
    while (auto decoded = decode_one(text)) {
        if (!is_white_space(decoded->code_point))
            break;
        text.remove_prefix(decoded->length);
    }
    while (!text.empty()) {
        // A sequence is at most four bytes long; find where the last one starts.
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80)
            --start;
        auto decoded = decode_one(text.substr(start));
        if (!decoded || start + decoded->length != text.size() || !is_white_space(decoded->code_point))
            break;
        text.remove_suffix(decoded->length);
    }
    return text;
}

} // namespace shared_signin::unicode
