#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace web_url::detail {

enum class TokenType { Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar };

struct Token {
    TokenType type;
    std::size_t index; // Where the token's text starts in the input.
    std::string_view value;
};

// Strict tokenizing refuses malformed input; lenient tokenizing (used for
// constructor strings) turns it into invalid-char tokens instead.
enum class TokenizePolicy { Strict, Lenient };

[[nodiscard]] std::expected<std::vector<Token>, std::string> tokenize(std::string_view input, TokenizePolicy policy);

}
