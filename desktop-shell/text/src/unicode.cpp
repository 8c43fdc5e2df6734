#include <text/unicode.h>

#include <cstdint>

namespace unicode {

namespace {

// What a lead byte opens: the length of the sequence and the range its second byte must fall in.
// The ranges of the second byte are what rules out overlong forms, surrogates and values past
// U+10FFFF; every later byte is a plain continuation byte. Length 0: the byte opens nothing.
struct LeadForm {
    std::size_t length;
    std::uint8_t lowest_second;
    std::uint8_t highest_second;
};

constexpr LeadForm form_of(std::uint8_t lead)
{
    if (lead < 0x80)
        return { 1, 0, 0 };
    if (lead < 0xC2)
        return { 0, 0, 0 }; // A continuation byte, or a lead of nothing but overlong forms.
    if (lead <= 0xDF)
        return { 2, 0x80, 0xBF };
    if (lead == 0xE0)
        return { 3, 0xA0, 0xBF }; // Below lie the overlong forms.
    if (lead == 0xED)
        return { 3, 0x80, 0x9F }; // Above lie the surrogates.
    if (lead <= 0xEF)
        return { 3, 0x80, 0xBF };
    if (lead == 0xF0)
        return { 4, 0x90, 0xBF }; // Below lie the overlong forms.
    if (lead <= 0xF3)
        return { 4, 0x80, 0xBF };
    if (lead == 0xF4)
        return { 4, 0x80, 0x8F }; // Above lies the end of Unicode.
    return { 0, 0, 0 };
}

constexpr std::uint8_t byte_at(std::string_view text, std::size_t index)
{
    return static_cast<std::uint8_t>(text[index]);
}

} // namespace

Decoded decode_next(std::string_view text)
{
    std::uint8_t lead = byte_at(text, 0);
    LeadForm form = form_of(lead);
    if (form.length == 1)
        return { lead, 1, true };
    if (form.length == 0)
        return { replacement_character, 1, false };

    char32_t code_point = lead & (0x7F >> form.length);
    for (std::size_t index = 1; index < form.length; ++index) {
        std::uint8_t lowest = index == 1 ? form.lowest_second : 0x80;
        std::uint8_t highest = index == 1 ? form.highest_second : 0xBF;
        if (index >= text.size() || byte_at(text, index) < lowest || byte_at(text, index) > highest)
            return { replacement_character, index, false };
        code_point = (code_point << 6) | (byte_at(text, index) & 0x3F);
    }
    return { code_point, form.length, true };
}

std::optional<Decoded> decode_one(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    Decoded decoded = decode_next(text);
    if (!decoded.well_formed)
        return std::nullopt;
    return decoded;
}

bool is_valid_utf8(std::string_view text)
{
    while (!text.empty()) {
        Decoded decoded = decode_next(text);
        if (!decoded.well_formed)
            return false;
        text.remove_prefix(decoded.length);
    }
    return true;
}

std::string replace_ill_formed(std::string_view text)
{
    std::string replaced;
    replaced.reserve(text.size());
    while (!text.empty()) {
        Decoded decoded = decode_next(text);
        if (decoded.well_formed)
            replaced.append(text.substr(0, decoded.length));
        else
            append_utf8(replaced, replacement_character);
        text.remove_prefix(decoded.length);
    }
    return replaced;
}

void append_utf8(std::string& text, char32_t code_point)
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

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text)
{
    while (auto decoded = decode_one(text)) {
        if (!is_white_space(decoded->code_point))
            break;
        text.remove_prefix(decoded->length);
    }
    while (!text.empty()) {
        // A sequence is at most four bytes long; find where the last one starts.
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && (byte_at(text, start) & 0xC0) == 0x80)
            --start;
        auto decoded = decode_one(text.substr(start));
        if (!decoded || start + decoded->length != text.size() || !is_white_space(decoded->code_point))
            break;
        text.remove_suffix(decoded->length);
    }
    return text;
}

} // namespace unicode
