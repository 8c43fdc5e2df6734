// Reads arbitrary bytes as the output of a registry query and compares the number taken from it
// with a plain reference: the last piece between Unicode white space, an optional "+" and then
// only ASCII digits, with a value that fits 32 bits unsigned; anything else gives no number.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <text/unicode.h>

#include "boot_lang.h"

namespace {

// The length of the white-space character at the front of `text`; 0 when there is none there.
std::size_t white_space_length_at(std::string_view text)
{
    auto decoded = unicode::decode_one(text);
    return decoded && unicode::is_white_space(decoded->code_point) ? decoded->length : 0;
}

// Looks for a white-space character at every byte, where the reader walks the text one decoded
// sequence at a time. No white-space character starts with a byte that can continue a sequence,
// so both find the same separators.
std::string_view last_piece(std::string_view text)
{
    std::string_view last;
    std::size_t start = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        auto blank = white_space_length_at(text.substr(at));
        if (blank == 0) {
            ++at;
            continue;
        }
        if (at > start)
            last = text.substr(start, at - start);
        at += blank;
        start = at;
    }
    if (at > start)
        last = text.substr(start);
    return last;
}

std::optional<std::uint32_t> reference_number(std::string_view output)
{
    auto piece = last_piece(output);
    if (!piece.empty() && piece.front() == '+')
        piece.remove_prefix(1);
    if (piece.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > UINT32_MAX)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Raw fuzz input seldom ends in a row of digits; mapped onto digits, signs and blanks (a few of
// them outside ASCII) the same input mostly does.
std::string mapped_onto_numbers(std::string_view input)
{
    static constexpr std::array<std::string_view, 16> symbols = {
        "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "+", "-", " ", "\r\n", "\xE3\x80\x80", "\xE2\x80",
    };
    std::string text;
    for (unsigned char byte : input)
        text += byte < 160 ? symbols[byte % 10] : symbols[byte % symbols.size()];
    return text;
}

void check(std::string_view output)
{
    if (zorva::registry_number(output) != reference_number(output))
        __builtin_trap();
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    check(input);
    check(mapped_onto_numbers(input));
    return 0;
}
