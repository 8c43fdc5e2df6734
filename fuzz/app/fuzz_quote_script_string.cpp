// Quotes arbitrary bytes for the page prelude and reads the literal back the way a script engine
// would. The literal must be one double-quoted string token with no raw line break, carriage
// return, U+2028 or U+2029 and no unescaped quote, no "\0" before a digit (an octal escape that
// strict code refuses), and it must stand for the input with each maximal ill-formed UTF-8
// subsequence replaced by U+FFFD (that replacement itself is held to the table of well-formed
// sequences in the text module's tests).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <text/unicode.h>

#include "page_scripts.h"

namespace {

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
    if (at >= body.size() || digits == 0 || !unicode::is_scalar_value(code_point))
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
            unicode::append_utf8(value, *code_point);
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
    if (!value || *value != unicode::replace_ill_formed(text))
        __builtin_trap();
    return 0;
}
