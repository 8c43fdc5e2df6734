#include "pattern_tokenizer.h"

#include "character_sets.h"

#include <text/unicode.h>

namespace web_url::detail {

namespace {

// Non-ASCII characters that cannot be part of an identifier: Latin-1
// punctuation, general punctuation, the symbol and arrow blocks, CJK
// punctuation, specials and emoji. The rest of the non-ASCII range is taken as
// identifier text, which is wider than identifiers proper but keeps the
// Unicode tables out.
bool is_non_identifier(std::uint32_t c, bool first)
{
    if (!first && (c == 0x200C || c == 0x200D || c == 0x203F || c == 0x2040))
        return false;
    if (c >= 0xA0 && c <= 0xBF)
        return c != 0xAA && c != 0xB5 && c != 0xBA;
    return c == 0xD7 || c == 0xF7 || (c >= 0x2000 && c <= 0x206F) || (c >= 0x2190 && c <= 0x2BFF) || (c >= 0x3000 && c <= 0x3003)
        || (c >= 0xD800 && c <= 0xDFFF) || (c >= 0xFFF0 && c <= 0xFFFF) || (c >= 0x1F000 && c <= 0x1FBFF);
}

bool is_name_code_point(std::string_view text, std::size_t at, bool first)
{
    char c = text[at];
    // Outside ASCII the character is decoded; an ill-formed sequence reads as U+FFFD, as it would
    // in a page, and is no identifier character.
    if (static_cast<unsigned char>(c) >= 0x80)
        return !is_non_identifier(unicode::decode_next(text.substr(at)).code_point, first);
    if (is_ascii_alpha(c) || c == '$' || c == '_')
        return true;
    return !first && is_ascii_digit(c);
}

class Tokenizer {
public:
    Tokenizer(std::string_view input, TokenizePolicy policy)
        : m_input(input)
        , m_policy(policy)
    {
    }

    std::expected<std::vector<Token>, std::string> run()
    {
        while (m_index < m_input.size()) {
            if (!step())
                return std::unexpected<std::string>(m_error);
        }
        add(TokenType::End, m_index, m_index, 0);
        return std::move(m_tokens);
    }

private:
    // The index after the character at `at`; an ill-formed sequence counts as one character.
    std::size_t next_index(std::size_t at) const
    {
        return at + unicode::decode_next(m_input.substr(at)).length;
    }

    void add(TokenType type, std::size_t next, std::size_t value_start, std::size_t value_length)
    {
        m_tokens.push_back({ type, m_index, m_input.substr(value_start, value_length) });
        m_index = next;
    }

    void add_default(TokenType type)
    {
        auto next = next_index(m_index);
        add(type, next, m_index, next - m_index);
    }

    bool error(std::size_t next, std::size_t value_start, std::string_view message)
    {
        if (m_policy == TokenizePolicy::Strict) {
            m_error = std::string(message) + " at position " + std::to_string(value_start);
            return false;
        }
        add(TokenType::InvalidChar, next, value_start, next - value_start);
        return true;
    }

    bool step()
    {
        char c = m_input[m_index];
        switch (c) {
        case '*':
            // A lone "*" is a wildcard.
            add_default(TokenType::Asterisk);
            return true;
        case '+':
        case '?':
            // "+" and "?" modify the part before them.
            add_default(TokenType::OtherModifier);
            return true;
        case '{':
            // Braces open and close a group of prefix, part and suffix.
            add_default(TokenType::Open);
            return true;
        case '}':
            add_default(TokenType::Close);
            return true;
        case '\\':
            // A backslash makes the next character plain text.
            return escaped_char();
        case ':':
            // A ":" starts a named group.
            return name();
        case '(':
            // A "(" starts a regular expression group.
            return regexp();
        default:
            // Anything else is a plain character.
            add_default(TokenType::Char);
            return true;
        }
    }

    bool escaped_char()
    {
        // A backslash at the end escapes nothing.
        if (m_index + 1 == m_input.size())
            return error(m_index + 1, m_index, "trailing backslash");
        auto escaped = m_index + 1;
        auto next = next_index(escaped);
        add(TokenType::EscapedChar, next, escaped, next - escaped);
        return true;
    }

    bool name()
    {
        auto start = m_index + 1;
        auto position = start;
        // A name is one or more identifier characters, the first of them not a digit.
        while (position < m_input.size() && is_name_code_point(m_input, position, position == start))
            position = next_index(position);
        if (position <= start)
            return error(start, m_index, "missing group name");
        add(TokenType::Name, position, start, position - start);
        return true;
    }

    bool regexp()
    {
        int depth = 1;
        auto start = m_index + 1;
        auto position = start;
        while (position < m_input.size()) {
            auto c = static_cast<unsigned char>(m_input[position]);
            // 1. Only ASCII may stand in the group.
            if (c >= 0x80)
                return error(start, m_index, "non-ASCII character in regular expression group");
            // 2. A group may not start with "?", which would make it a special group rather than a
            //    plain one.
            if (position == start && c == '?')
                return error(start, m_index, "regular expression group starts with '?'");
            // 3. A backslash escapes the next character, which must be ASCII too.
            if (c == '\\') {
                if (position + 1 == m_input.size())
                    return error(start, m_index, "trailing backslash in regular expression group");
                if (static_cast<unsigned char>(m_input[position + 1]) >= 0x80)
                    return error(start, m_index, "non-ASCII character in regular expression group");
                position += 2;
                continue;
            }
            // 4. Parentheses nest; a nested one must open a group that captures nothing, since the
            //    groups that capture are the pattern's own.
            if (c == ')') {
                if (--depth == 0) {
                    ++position;
                    break;
                }
            } else if (c == '(') {
                ++depth;
                if (position + 1 == m_input.size())
                    return error(start, m_index, "unterminated regular expression group");
                if (m_input[position + 1] != '?')
                    return error(start, m_index, "capturing group inside regular expression group");
            }
            ++position;
        }
        // 5. The group must be closed and not empty.
        if (depth != 0)
            return error(start, m_index, "unterminated regular expression group");
        auto length = position - start - 1;
        if (length == 0)
            return error(start, m_index, "empty regular expression group");
        add(TokenType::Regexp, position, start, length);
        return true;
    }

    std::string_view m_input;
    TokenizePolicy m_policy;
    std::size_t m_index { 0 };
    std::vector<Token> m_tokens;
    std::string m_error;
};

}

std::expected<std::vector<Token>, std::string> tokenize(std::string_view input, TokenizePolicy policy)
{
    return Tokenizer(input, policy).run();
}

}
