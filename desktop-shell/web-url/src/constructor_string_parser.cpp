/*
 * Cuts the text of a whole-URL pattern into the optional components of a UrlPatternInit.
 * parse_constructor_string tokenizes the text and hands the tokens to a state machine: run() feeds
 * it one token at a time, step() looks for the separator that ends the current component, and
 * change_state() stores the finished piece and moves on. Where the meaning of a stretch shows only
 * later, as with a scheme or credentials, the machine scans ahead, then rewinds and reads the same
 * tokens in the proper state. The pieces stay pattern text; the scheme alone is compiled here, to
 * learn whether it is special.
 */
#include "canonicalize.h"
#include "pattern_parser.h"
#include "pattern_tokenizer.h"

#include <web_url/url_pattern.h>

namespace web_url {

namespace {

using detail::Token;
using detail::TokenType;

// Init and Authority are scanning states that store nothing: each ends in a rewind once a later
// token shows what the text was.
enum class State { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

// Walks the tokens of a whole-URL pattern and cuts the text into components at
// the URL's own separators, skipping separators inside "{...}" groups.
class ConstructorStringParser {
public:
    ConstructorStringParser(std::string_view input, std::vector<Token> tokens)
        : m_input(input)
        , m_tokens(std::move(tokens))
    {
    }

    std::expected<UrlPatternInit, std::string> run()
    {
        while (m_index < m_tokens.size()) {
            // One token per round by default; change_state() and rewind() set this to 0 because
            // they have already placed m_index, and the token there must be read in the new state.
            m_increment = 1;
            if (m_tokens[m_index].type == TokenType::End) {
                // At the end, a text that never left the first state has no scheme: it is a path,
                // or a query or fragment by its first character.
                if (m_state == State::Init) {
                    // The prefix checks look at m_index, so it has to be back on the first token
                    // before they run.
                    rewind();
                    if (is_hash_prefix())
                        change_state(State::Hash, 1);
                    else if (is_search_prefix())
                        change_state(State::Search, 1);
                    else
                        change_state(State::Pathname, 0);
                    m_index += m_increment;
                    continue;
                }
                // An authority that never met an "@" was all host.
                if (m_state == State::Authority) {
                    rewind_and_set_state(State::Hostname);
                    m_index += m_increment;
                    continue;
                }
                change_state(State::Done, 0);
                break;
            }
            // Separators inside a group in braces belong to the group.
            if (m_tokens[m_index].type == TokenType::Open) {
                ++m_group_depth;
                m_index += m_increment;
                continue;
            }
            if (m_group_depth > 0) {
                if (m_tokens[m_index].type == TokenType::Close)
                    --m_group_depth;
                else {
                    m_index += m_increment;
                    continue;
                }
            }
            if (!step())
                return std::unexpected<std::string>(m_error);
            m_index += m_increment;
        }
        // A pattern that names a host and no port matches the default port only.
        if (m_result.hostname && !m_result.port)
            m_result.port = "";
        return m_result;
    }

private:
    bool step()
    {
        switch (m_state) {
        case State::Init:
            // The first ":" ends the scheme; the text is read again as one.
            if (is_char(m_index, ':'))
                rewind_and_set_state(State::Protocol);
            break;
        case State::Protocol:
            if (is_char(m_index, ':'))
                return protocol_ends();
            break;
        // A ":" is passed over here, since it may precede a password or a port; only the rescan in
        // Username or Hostname can tell.
        case State::Authority:
            // An "@" means credentials come first; "/", "?" or "#" means the authority was all
            // host.
            if (is_char(m_index, '@'))
                rewind_and_set_state(State::Username);
            else if (is_char(m_index, '/') || is_search_prefix() || is_hash_prefix())
                rewind_and_set_state(State::Hostname);
            break;
        case State::Username:
            // ":" starts the password, "@" the host.
            if (is_char(m_index, ':'))
                change_state(State::Password, 1);
            else if (is_char(m_index, '@'))
                change_state(State::Hostname, 1);
            break;
        // A further ":" is part of the password.
        case State::Password:
            if (is_char(m_index, '@'))
                change_state(State::Hostname, 1);
            break;
        case State::Hostname:
            // The ":" inside the brackets of an IPv6 address is part of it; another starts the
            // port. "/" starts the path, "?" the query, "#" the fragment.
            if (is_char(m_index, '['))
                ++m_ipv6_depth;
            else if (is_char(m_index, ']'))
                --m_ipv6_depth;
            else if (is_char(m_index, ':') && m_ipv6_depth == 0)
                change_state(State::Port, 1);
            else if (is_char(m_index, '/'))
                change_state(State::Pathname, 0);
            else if (is_search_prefix())
                change_state(State::Search, 1);
            else if (is_hash_prefix())
                change_state(State::Hash, 1);
            break;
        case State::Port:
            // The path keeps its "/" (skip 0), whereas "?" and "#" are dropped from the component
            // they start (skip 1).
            if (is_char(m_index, '/'))
                change_state(State::Pathname, 0);
            else if (is_search_prefix())
                change_state(State::Search, 1);
            else if (is_hash_prefix())
                change_state(State::Hash, 1);
            break;
        case State::Pathname:
            if (is_search_prefix())
                change_state(State::Search, 1);
            else if (is_hash_prefix())
                change_state(State::Hash, 1);
            break;
        // Another "?" is ordinary query text; only "#" ends the query.
        case State::Search:
            if (is_hash_prefix())
                change_state(State::Hash, 1);
            break;
        // The fragment runs to the end of the text, so no separator matters any more.
        case State::Hash:
        case State::Done:
            break;
        }
        return true;
    }

    // After "scheme:" comes an authority when "//" follows or the scheme is special.
    bool protocol_ends()
    {
        // Must be read before change_state() moves m_index, which still stands on the ":" that
        // ends the scheme.
        auto protocol = component_text();
        UrlPatternInit protocol_only;
        protocol_only.protocol = std::string(protocol);
        auto pattern = UrlPattern::create(protocol_only);
        if (!pattern) {
            m_error = pattern.error();
            return false;
        }
        m_protocol_is_special = false;
        // The scheme may itself be a pattern, so it is tried against each special scheme instead
        // of compared as text; "*" matches "http" and counts as special. The other components of
        // this pattern are absent and match anything, so the scheme alone decides.
        for (std::string_view scheme : { "http", "https", "ws", "wss", "ftp", "file" }) {
            UrlPatternInit probe;
            probe.protocol = std::string(scheme);
            m_protocol_is_special = m_protocol_is_special || pattern->test(probe);
        }
        auto next = State::Pathname;
        // Skips the ":" alone, or "://" as three tokens; a special scheme without "//" still goes
        // on to an authority, while another scheme goes straight to its path.
        std::size_t skip = 1;
        if (is_char(m_index + 1, '/') && is_char(m_index + 2, '/')) {
            next = State::Authority;
            skip = 3;
        } else if (m_protocol_is_special) {
            next = State::Authority;
        }
        change_state(next, skip);
        return true;
    }

    // Lets protocol_ends() look two tokens ahead near the end of the text: an index past the end
    // yields the last token. The token list must not be empty.
    const Token& safe_token(std::size_t index) const { return index < m_tokens.size() ? m_tokens[index] : m_tokens.back(); }

    bool is_char(std::size_t index, char value) const
    {
        const auto& token = safe_token(index);
        if (token.value.size() != 1 || token.value[0] != value)
            return false;
        // The type matters as well as the text: a character the tokenizer took as pattern syntax
        // is no URL separator.
        return token.type == TokenType::Char || token.type == TokenType::EscapedChar || token.type == TokenType::InvalidChar;
    }

    bool is_hash_prefix() const { return is_char(m_index, '#'); }

    // A '?' right after a group is that group's modifier, not the query's start.
    bool is_search_prefix() const
    {
        if (is_char(m_index, '?'))
            return true;
        if (m_tokens[m_index].value != "?")
            return false;
        if (m_index == 0)
            return true;
        auto previous = safe_token(m_index - 1).type;
        return previous != TokenType::Name && previous != TokenType::Regexp && previous != TokenType::Close
            && previous != TokenType::Asterisk;
    }

    std::string_view component_text() const
    {
        // Token indexes are offsets into the input, so the piece is cut from the original text
        // with its braces and modifiers intact. The token at m_index is the separator and is left
        // out.
        auto start = safe_token(m_component_start).index;
        auto end = m_tokens[m_index].index;
        return m_input.substr(start, end - start);
    }

    std::optional<std::string>* slot(State state)
    {
        switch (state) {
        case State::Protocol:
            return &m_result.protocol;
        case State::Username:
            return &m_result.username;
        case State::Password:
            return &m_result.password;
        case State::Hostname:
            return &m_result.hostname;
        case State::Port:
            return &m_result.port;
        case State::Pathname:
            return &m_result.pathname;
        case State::Search:
            return &m_result.search;
        case State::Hash:
            return &m_result.hash;
        // Init, Authority and Done have no component of their own, so change_state() stores
        // nothing when leaving them.
        default:
            return nullptr;
        }
    }

    static bool is_one_of(State state, std::initializer_list<State> states)
    {
        for (auto s : states) {
            if (s == state)
                return true;
        }
        return false;
    }

    // Leaving a component also fills in the components that the text skipped
    // over, so "https://host?q" leaves an explicit (empty or "/") pathname.
    void change_state(State next, std::size_t skip)
    {
        if (auto target = slot(m_state))
            *target = std::string(component_text());
        if (m_state != State::Init && next != State::Done) {
            using enum State;
            if (is_one_of(m_state, { Protocol, Authority, Username, Password }) && is_one_of(next, { Port, Pathname, Search, Hash }) && !m_result.hostname)
                m_result.hostname = "";
            if (is_one_of(m_state, { Protocol, Authority, Username, Password, Hostname, Port }) && is_one_of(next, { Search, Hash }) && !m_result.pathname)
                m_result.pathname = m_protocol_is_special ? "/" : "";
            if (is_one_of(m_state, { Protocol, Authority, Username, Password, Hostname, Port, Pathname }) && next == Hash && !m_result.search)
                m_result.search = "";
        }
        // The new component starts after the skipped separators, and this start is also where a
        // later rewind() returns to.
        m_state = next;
        m_index += skip;
        m_component_start = m_index;
        m_increment = 0;
    }

    void rewind()
    {
        m_index = m_component_start;
        m_increment = 0;
    }

    void rewind_and_set_state(State state)
    {
        rewind();
        m_state = state;
    }

    // A view, so the caller's text must outlive the parser; the components in m_result are copies.
    std::string_view m_input;
    std::vector<Token> m_tokens;
    UrlPatternInit m_result;
    std::size_t m_component_start { 0 };
    std::size_t m_index { 0 };
    std::size_t m_increment { 1 };
    int m_group_depth { 0 };
    // In "[::1]:8080" this is 1 between the brackets, so those colons stay in the host, and 0
    // again at the last ":", which starts the port.
    int m_ipv6_depth { 0 };
    bool m_protocol_is_special { false };
    State m_state { State::Init };
    std::string m_error;
};

}

std::expected<UrlPatternInit, std::string> parse_constructor_string(std::string_view text)
{
    // A tokenizer error is passed on unchanged; after that, run() can fail only when the scheme
    // does not compile.
    auto tokens = detail::tokenize(text, detail::TokenizePolicy::Lenient);
    if (!tokens)
        return std::unexpected<std::string>(tokens.error());
    return ConstructorStringParser(text, std::move(*tokens)).run();
}

}
