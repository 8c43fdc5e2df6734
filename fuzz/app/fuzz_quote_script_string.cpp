// Quotes arbitrary bytes for the page prelude and reads the literal back the way a script engine
// would. The literal must be one double-quoted string token with no raw line break, carriage
// return, U+2028 or U+2029 and no unescaped quote, no "\0" before a digit (an octal escape that
// strict code refuses), and it must stand for the input with each maximal ill-formed UTF-8
// subsequence replaced by U+FFFD.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "page_scripts.h"

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

struct ByteRange {
    unsigned char lowest;
    unsigned char highest;
};

struct SequenceForm {
    std::size_t length;
    std::array<ByteRange, 3> continuation;
};

// The well-formed UTF-8 byte sequences, keyed by their first byte (Unicode, table 3-7).
std::optional<SequenceForm> form_of(unsigned char lead)
{
    constexpr ByteRange any { 0x80, 0xBF };
    if (lead <= 0x7F)
        return SequenceForm { 1, {} };
    if (lead >= 0xC2 && lead <= 0xDF)
        return SequenceForm { 2, { any } };
    if (lead == 0xE0)
        return SequenceForm { 3, { ByteRange { 0xA0, 0xBF }, any } };
    if (lead == 0xED)
        return SequenceForm { 3, { ByteRange { 0x80, 0x9F }, any } };
    if (lead >= 0xE1 && lead <= 0xEF)
        return SequenceForm { 3, { any, any } };
    if (lead == 0xF0)
        return SequenceForm { 4, { ByteRange { 0x90, 0xBF }, any, any } };
    if (lead >= 0xF1 && lead <= 0xF3)
        return SequenceForm { 4, { any, any, any } };
    if (lead == 0xF4)
        return SequenceForm { 4, { ByteRange { 0x80, 0x8F }, any, any } };
    return std::nullopt;
}

// The text a decoder that replaces maximal ill-formed subsequences makes of `bytes`.
std::string well_formed(std::string_view bytes)
{
    std::string text;
    std::size_t at = 0;
    while (at < bytes.size()) {
        auto form = form_of(static_cast<unsigned char>(bytes[at]));
        if (!form) {
            text += replacement;
            ++at;
            continue;
        }
        std::size_t matched = 1;
        while (matched < form->length && at + matched < bytes.size()) {
            auto byte = static_cast<unsigned char>(bytes[at + matched]);
            auto range = form->continuation[matched - 1];
            if (byte < range.lowest || byte > range.highest)
                break;
            ++matched;
        }
        if (matched == form->length)
            text += bytes.substr(at, matched);
        else
            text += replacement;
        at += matched;
    }
    return text;
}

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::optional<unsigned> hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return std::nullopt;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads "\u{...}" at `at` (just after the "u"); none when it is not a code point a script engine
// reads as one whole character.
std::optional<char32_t> read_code_point_escape(std::string_view body, std::size_t& at)
{
    if (at >= body.size() || body[at] != '{')
        return std::nullopt;
    ++at;
    char32_t code_point = 0;
    std::size_t digits = 0;
    while (at < body.size() && body[at] != '}') {
        auto digit = hex_value(body[at++]);
        if (!digit || ++digits > 6)
            return std::nullopt;
        code_point = code_point * 16 + *digit;
    }
    if (at >= body.size() || digits == 0 || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF))
        return std::nullopt;
    ++at;
    return code_point;
}

// The value of the literal's body as a strict-mode engine reads it, limited to the escapes the
// writer uses; none when the body is no such string or breaks the rules above.
std::optional<std::string> read_body(std::string_view body)
{
    std::string value;
    std::size_t at = 0;
    while (at < body.size()) {
        char c = body[at++];
        if (c == '"' || c == '\n' || c == '\r')
            return std::nullopt;
        auto rest = body.substr(at - 1);
        if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9"))
            return std::nullopt;
        if (c != '\\') {
            value += c;
            continue;
        }
        if (at >= body.size())
            return std::nullopt; // The backslash would escape the closing quote.
        char escaped = body[at++];
        switch (escaped) {
        case '\\':
        case '"':
            value += escaped;
            break;
        case 't':
            value += '\t';
            break;
        case 'r':
            value += '\r';
            break;
        case 'n':
            value += '\n';
            break;
        case '0':
            if (at < body.size() && is_digit(body[at]))
                return std::nullopt;
            value += '\0';
            break;
        case 'u': {
            auto code_point = read_code_point_escape(body, at);
            if (!code_point)
                return std::nullopt;
            append_utf8(value, *code_point);
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return value;
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto literal = zorva::quote_script_string(text);
    if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"')
        __builtin_trap();
    auto value = read_body(std::string_view(literal).substr(1, literal.size() - 2));
    if (!value || *value != well_formed(text))
        __builtin_trap();
    return 0;
}
