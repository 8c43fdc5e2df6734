#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// UTF-8 decoding, validity and Unicode white space, for every module and application of the maker
// that reads outside text. The primitives are the same everywhere; what a caller does with an
// ill-formed sequence (replace it, refuse the text, count it as one character) is its own rule.
namespace unicode {

inline constexpr char32_t replacement_character = 0xFFFD;

// One UTF-8 sequence read from the front of a text.
struct Decoded {
    char32_t code_point; // U+FFFD when the sequence is ill-formed
    std::size_t length;  // the bytes it takes, at least one
    bool well_formed;
};

// Decodes the sequence at the front of non-empty `text`. Overlong forms, surrogates, values past
// U+10FFFF and truncated sequences are ill-formed; each such sequence takes only its maximal
// ill-formed part (the lead byte and the continuation bytes that could still have completed it),
// the way web browsers decode, so a character right after it is never swallowed.
[[nodiscard]] Decoded decode_next(std::string_view text);

// The well-formed sequence at the front of `text`; none when the text is empty or starts with an
// ill-formed one.
[[nodiscard]] std::optional<Decoded> decode_one(std::string_view text);

[[nodiscard]] bool is_valid_utf8(std::string_view text);

// The text with each maximal ill-formed part replaced by U+FFFD.
[[nodiscard]] std::string replace_ill_formed(std::string_view text);

// A Unicode scalar value: at most U+10FFFF and no surrogate, so it has a UTF-8 form.
[[nodiscard]] constexpr bool is_scalar_value(char32_t c)
{
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& text, char32_t code_point);

// UTF-16 surrogates, as escapes in JSON text name them: a high one must be followed by a low one.
[[nodiscard]] constexpr bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
[[nodiscard]] constexpr bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
// The scalar value a high and a low surrogate stand for together.
[[nodiscard]] constexpr char32_t from_surrogate_pair(char32_t high, char32_t low)
{
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// Whether the code point has the Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t c);

// The text without the white space at both ends. An ill-formed sequence is never white space, so
// the trim stops at one.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

} // namespace unicode
