#include "signin_text.h"

namespace zorva::signin_text {

std::optional<Decoded> decode_one(std::string_view text)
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

bool is_valid_utf8(std::string_view text)
{
    while (!text.empty()) {
        auto decoded = decode_one(text);
        if (!decoded)
            return false;
        text.remove_prefix(decoded->length);
    }
    return true;
}

std::string_view trim_white_space(std::string_view text)
{
    // One pass forward: the kept part runs from the first to the end of the last code point
    // that is not white space.
    std::size_t begin = std::string_view::npos;
    std::size_t end = 0;
    for (std::size_t at = 0; at < text.size();) {
        auto decoded = decode_one(text.substr(at));
        std::size_t length = decoded ? decoded->length : 1;
        if (!decoded || !is_white_space(decoded->code_point)) {
            if (begin == std::string_view::npos)
                begin = at;
            end = at + length;
        }
        at += length;
    }
    if (begin == std::string_view::npos)
        return {};
    return text.substr(begin, end - begin);
}

}
