#include "pattern_parser.h"

#include "pattern_tokenizer.h"

#include <optional>

namespace web_url::detail {

namespace {

using Result = std::expected<std::vector<Part>, std::string>;

std::string escape_regexp_char(char c)
{
    std::string_view special = ".+*?^${}()[]|/\\";
    if (special.find(c) != std::string_view::npos)
        return std::string("\\") + c;
    return std::string(1, c);
}

class PatternParser {
public:
    PatternParser(std::vector<Token> tokens, const PatternOptions& options, const EncodingCallback& encode)
        : m_tokens(std::move(tokens))
        , m_options(options)
        , m_encode(encode)
    {
        m_segment_wildcard = "[^" + (options.delimiter ? escape_regexp_char(options.delimiter) : std::string()) + "]+?";
    }

    Result run()
    {
        while (m_index < m_tokens.size()) {
            if (!step())
                return std::unexpected<std::string>(m_error);
        }
        return std::move(m_parts);
    }

private:
    const Token* try_consume(TokenType type)
    {
        if (m_index >= m_tokens.size() || m_tokens[m_index].type != type)
            return nullptr;
        return &m_tokens[m_index++];
    }

    const Token* try_consume_regexp_or_wildcard(const Token* name)
    {
        auto token = try_consume(TokenType::Regexp);
        if (!name && !token)
            token = try_consume(TokenType::Asterisk);
        return token;
    }

    const Token* try_consume_modifier()
    {
        if (auto token = try_consume(TokenType::OtherModifier))
            return token;
        return try_consume(TokenType::Asterisk);
    }

    std::string consume_text()
    {
        std::string text;
        while (true) {
            auto token = try_consume(TokenType::Char);
            if (!token)
                token = try_consume(TokenType::EscapedChar);
            if (!token)
                return text;
            text.append(token->value);
        }
    }

    bool fail(std::string message)
    {
        m_error = std::move(message);
        return false;
    }

    bool step()
    {
        // 1. A name or a wildcard, perhaps with one character before it. That character is the
        //    part's prefix only when it is the component's prefix character (the "/" of a path);
        //    any other text before the part stays fixed text.
        auto char_token = try_consume(TokenType::Char);
        auto name_token = try_consume(TokenType::Name);
        auto wildcard_token = try_consume_regexp_or_wildcard(name_token);
        if (name_token || wildcard_token) {
            std::string prefix = char_token ? std::string(char_token->value) : std::string();
            if (!prefix.empty() && (prefix.size() != 1 || prefix[0] != m_options.prefix || m_options.prefix == '\0')) {
                m_pending_fixed.append(prefix);
                prefix.clear();
            }
            if (!flush_pending_fixed())
                return false;
            auto modifier = try_consume_modifier();
            return add_part(prefix, name_token, wildcard_token, "", modifier);
        }
        // 2. Any other character is fixed text, gathered until the next part.
        auto fixed_token = char_token ? char_token : try_consume(TokenType::EscapedChar);
        if (fixed_token) {
            m_pending_fixed.append(fixed_token->value);
            return true;
        }
        // 3. A group in braces: fixed prefix, an optional name or wildcard, fixed suffix, then a
        //    modifier.
        if (try_consume(TokenType::Open)) {
            auto prefix = consume_text();
            name_token = try_consume(TokenType::Name);
            wildcard_token = try_consume_regexp_or_wildcard(name_token);
            auto suffix = consume_text();
            if (!try_consume(TokenType::Close))
                return fail(unexpected_token("'}'"));
            auto modifier = try_consume_modifier();
            return add_part(prefix, name_token, wildcard_token, suffix, modifier);
        }
        // 4. Nothing else may follow but the end of the pattern.
        if (!flush_pending_fixed())
            return false;
        if (!try_consume(TokenType::End))
            return fail(unexpected_token("end of pattern"));
        return true;
    }

    std::string unexpected_token(std::string_view wanted) const
    {
        auto at = m_index < m_tokens.size() ? m_tokens[m_index].index : 0;
        return "expected " + std::string(wanted) + " at position " + std::to_string(at);
    }

    std::optional<std::string> encode(std::string_view text)
    {
        auto encoded = m_encode(text);
        if (!encoded) {
            m_error = encoded.error();
            return std::nullopt;
        }
        return std::move(*encoded);
    }

    bool flush_pending_fixed()
    {
        if (m_pending_fixed.empty())
            return true;
        auto encoded = encode(m_pending_fixed);
        m_pending_fixed.clear();
        if (!encoded)
            return false;
        Part part;
        part.value = std::move(*encoded);
        m_parts.push_back(std::move(part));
        return true;
    }

    static Modifier modifier_of(const Token* token)
    {
        if (!token)
            return Modifier::None;
        if (token->value == "?")
            return Modifier::Optional;
        if (token->value == "*")
            return Modifier::ZeroOrMore;
        return Modifier::OneOrMore;
    }

    bool add_part(const std::string& prefix, const Token* name_token, const Token* wildcard_token, const std::string& suffix, const Token* modifier_token)
    {
        auto modifier = modifier_of(modifier_token);
        // 1. Text without a group or a modifier is fixed text and joins what is pending.
        if (!name_token && !wildcard_token && modifier == Modifier::None) {
            m_pending_fixed.append(prefix);
            return true;
        }
        if (!flush_pending_fixed())
            return false;
        // 2. Text with a modifier, as in "{www.}?", is a fixed part of its own; an empty group adds
        //    nothing.
        if (!name_token && !wildcard_token) {
            if (prefix.empty())
                return true;
            auto encoded = encode(prefix);
            if (!encoded)
                return false;
            Part part;
            part.value = std::move(*encoded);
            part.modifier = modifier;
            m_parts.push_back(std::move(part));
            return true;
        }
        Part part;
        part.modifier = modifier;
        // 3. A segment wildcard stops at the component's delimiter and a full wildcard does not;
        //    any other expression is refused, since matching runs without a regex engine.
        if (!wildcard_token || wildcard_token->value == m_segment_wildcard) {
            part.type = PartType::SegmentWildcard;
        } else if (wildcard_token->type == TokenType::Asterisk || wildcard_token->value == ".*") {
            part.type = PartType::FullWildcard;
        } else {
            return fail("regular expression groups are not supported: (" + std::string(wildcard_token->value) + ")");
        }
        // 4. Groups without a name are numbered in order, and no two groups may share a name.
        part.name = name_token ? std::string(name_token->value) : std::to_string(m_next_numeric_name++);
        for (const auto& existing : m_parts) {
            if (existing.type != PartType::FixedText && existing.name == part.name)
                return fail("duplicate group name '" + part.name + "'");
        }
        // 5. Prefix and suffix are encoded as the component's fixed text is.
        auto encoded_prefix = encode(prefix);
        if (!encoded_prefix)
            return false;
        auto encoded_suffix = encode(suffix);
        if (!encoded_suffix)
            return false;
        part.prefix = std::move(*encoded_prefix);
        part.suffix = std::move(*encoded_suffix);
        m_parts.push_back(std::move(part));
        return true;
    }

    std::vector<Token> m_tokens;
    const PatternOptions& m_options;
    const EncodingCallback& m_encode;
    std::string m_segment_wildcard;
    std::vector<Part> m_parts;
    std::string m_pending_fixed;
    std::size_t m_index { 0 };
    int m_next_numeric_name { 0 };
    std::string m_error;
};

}

Result parse_pattern_string(std::string_view input, const PatternOptions& options, const EncodingCallback& encode)
{
    auto tokens = tokenize(input, TokenizePolicy::Strict);
    if (!tokens)
        return std::unexpected<std::string>(tokens.error());
    return PatternParser(std::move(*tokens), options, encode).run();
}

std::string escape_pattern_string(std::string_view input)
{
    std::string out;
    for (char c : input) {
        if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos)
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}
