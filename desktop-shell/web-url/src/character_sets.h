/*
 * Sorts bytes into sets and writes percent escapes for the URL code. make_set fills the 256-entry
 * tables at compile time, and append_encoded walks a text against one of them, passing the bytes
 * it finds there to append_percent_encoded. The ASCII helpers beside them do not depend on the
 * locale.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace web_url::detail {

// Each percent-encode set is a 256-entry table, so encoding a byte is one lookup.
using ByteSet = std::array<bool, 256>;

// With include_controls, bytes below 0x20 and above 0x7E join the set, so a non-ASCII UTF-8
// character is escaped byte by byte.
constexpr ByteSet make_set(std::string_view extra, bool include_controls)
{
    ByteSet set {};
    for (unsigned c = 0; c < 256; ++c)
        set[c] = include_controls && (c < 0x20 || c > 0x7E);
    for (char c : extra)
        set[static_cast<unsigned char>(c)] = true;
    return set;
}

inline constexpr ByteSet c0_control_set = make_set("", true);
inline constexpr ByteSet fragment_set = make_set(" \"<>`", true);
inline constexpr ByteSet query_set = make_set(" \"#<>", true);
inline constexpr ByteSet special_query_set = make_set(" \"#<>'", true);
inline constexpr ByteSet path_set = make_set(" \"#<>?^`{}", true);
inline constexpr ByteSet userinfo_set = make_set(" \"#<>?^`{}/:;=@[\\]|", true);
// Unlike the encode sets above, this one holds "%", so an escape already in the text is escaped
// again: "%20" becomes "%2520".
inline constexpr ByteSet component_set = make_set(" \"#<>?^`{}/:;=@[\\]|$%&+,", true);

// The length is given because the text begins with a NUL, where a view made from the bare literal
// would end.
inline constexpr ByteSet forbidden_host_set = make_set(std::string_view("\0\t\n\r #/:<>?@[\\]^|", 18), false);
inline constexpr ByteSet forbidden_domain_set = [] {
    ByteSet set = make_set(std::string_view("\0\t\n\r #/:<>?@[\\]^|%\x7f", 20), false);
    for (unsigned c = 0; c < 0x20; ++c)
        set[c] = true;
    return set;
}();

constexpr bool is_ascii_alpha(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_hex_digit(char c) { return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
constexpr bool is_ascii_alphanumeric(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
constexpr char to_ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }
// Call it for hex digits only: 'F' gives 'f' - 'a' + 10 = 15.
constexpr int hex_value(char c) { return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

inline void append_percent_encoded(std::string& out, unsigned char byte)
{
    constexpr char hex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(hex[byte >> 4]);
    out.push_back(hex[byte & 0xF]);
}

inline void append_encoded(std::string& out, std::string_view text, const ByteSet& set)
{
    // Start of the bytes not yet copied; "a b" with userinfo_set is appended as "a", "%20", "b".
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (!set[byte])
            continue;
        out.append(text.substr(run, i - run));
        append_percent_encoded(out, byte);
        run = i + 1;
    }
    out.append(text.substr(run));
}

// Decodes %XX escapes; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

}
