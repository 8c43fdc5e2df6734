#include "character_sets.h"
#include "host.h"

#include <web_url/url.h>

namespace web_url::detail {

enum class SchemeKind : std::uint8_t { NotSpecial, Http, Https, Ws, Wss, Ftp, File };

namespace {

SchemeKind scheme_kind_of(std::string_view lower_scheme)
{
    if (lower_scheme == "http")
        return SchemeKind::Http;
    if (lower_scheme == "https")
        return SchemeKind::Https;
    if (lower_scheme == "ws")
        return SchemeKind::Ws;
    if (lower_scheme == "wss")
        return SchemeKind::Wss;
    if (lower_scheme == "ftp")
        return SchemeKind::Ftp;
    if (lower_scheme == "file")
        return SchemeKind::File;
    return SchemeKind::NotSpecial;
}

int default_port(SchemeKind kind)
{
    switch (kind) {
    case SchemeKind::Http:
    case SchemeKind::Ws:
        return 80;
    case SchemeKind::Https:
    case SchemeKind::Wss:
        return 443;
    case SchemeKind::Ftp:
        return 21;
    default:
        return -1;
    }
}

bool is_windows_drive_letter(std::string_view text)
{
    return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text)
{
    return text.size() == 2 && is_ascii_alpha(text[0]) && text[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view text)
{
    if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2)))
        return false;
    if (text.size() == 2)
        return true;
    char c = text[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_ascii_lower(a[i]) != b[i])
            return false;
    }
    return true;
}

bool is_single_dot_segment(std::string_view segment)
{
    return segment == "." || equals_ignoring_case(segment, "%2e");
}

bool is_double_dot_segment(std::string_view segment)
{
    return segment == ".." || equals_ignoring_case(segment, ".%2e") || equals_ignoring_case(segment, "%2e.")
        || equals_ignoring_case(segment, "%2e%2e");
}

constexpr bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
constexpr bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

}

// Runs the parsing state machine over cleaned input and writes the serialized
// URL as it goes, so a parse costs one pass and, typically, one allocation.
class UrlBuilder {
public:
    UrlBuilder(std::string_view input, const Url* base)
        : m_input(input)
        , m_base(base)
    {
        m_url.m_href.reserve(input.size() + 16);
    }

    std::optional<Url> run()
    {
        if (!parse_scheme_and_rest())
            return std::nullopt;
        finish();
        return std::move(m_url);
    }

private:
    enum class Through { Authority, Path, Query };

    std::string& out() { return m_url.m_href; }
    bool at_end() const { return m_pointer >= m_input.size(); }
    char current() const { return at_end() ? '\0' : m_input[m_pointer]; }
    std::string_view remaining() const { return m_input.substr(std::min(m_pointer, m_input.size())); }
    bool is_special() const { return m_kind != SchemeKind::NotSpecial; }
    bool is_slash(char c) const { return c == '/' || (is_special() && c == '\\'); }
    bool base_is_file() const { return m_base && m_base->m_scheme_kind == static_cast<std::uint8_t>(SchemeKind::File); }
    auto position() const { return static_cast<std::uint32_t>(m_url.m_href.size()); }

    bool parse_scheme_and_rest()
    {
        // 1. A scheme is an ASCII letter, then letters, digits, "+", "-" or ".", ended by ":".
        //    Input without one can only be read against a base.
        if (!m_input.empty() && is_ascii_alpha(m_input[0])) {
            std::size_t i = 1;
            while (i < m_input.size() && (is_ascii_alphanumeric(m_input[i]) || m_input[i] == '+' || m_input[i] == '-' || m_input[i] == '.'))
                ++i;
            if (i < m_input.size() && m_input[i] == ':') {
                write_scheme(m_input.substr(0, i));
                m_pointer = i + 1;
                return after_scheme();
            }
        }
        return no_scheme();
    }

    void write_scheme(std::string_view scheme)
    {
        // The scheme is kept in lower case, so "HTTPS:" and "https:" name the same scheme.
        for (char c : scheme)
            out().push_back(to_ascii_lower(c));
        m_kind = scheme_kind_of(out());
        m_url.m_scheme_kind = static_cast<std::uint8_t>(m_kind);
        m_url.m_scheme_end = position();
        out().push_back(':');
        set_empty_authority();
    }

    // Without a host, every authority component is an empty range after "scheme:".
    void set_empty_authority()
    {
        auto p = position();
        m_url.m_username_start = m_url.m_username_end = p;
        m_url.m_password_start = m_url.m_password_end = p;
        m_url.m_host_start = m_url.m_host_end = m_url.m_port_end = p;
        m_url.m_path_start = p;
    }

    bool after_scheme()
    {
        // 1. A file URL has rules of its own for hosts and drive letters.
        if (m_kind == SchemeKind::File)
            return file_state();
        // 2. A special scheme always has an authority. With a base of the same scheme and no "//",
        //    the rest is relative to that base; otherwise any run of slashes, of either kind, leads
        //    to the host.
        if (is_special()) {
            if (m_base && m_base->m_scheme_kind == m_url.m_scheme_kind && !remaining().starts_with("//"))
                return relative_state();
            skip_slashes();
            return authority_state();
        }
        // 3. Any other scheme has an authority only after "//"; a single "/" starts its path.
        if (current() == '/') {
            ++m_pointer;
            if (current() == '/') {
                ++m_pointer;
                return authority_state();
            }
            return path_state();
        }
        // 4. Anything else is an opaque path, such as the address of a "mailto:" URL.
        return opaque_path_state();
    }

    bool no_scheme()
    {
        // 1. Without a scheme of its own the input means something only relative to a base.
        m_pointer = 0;
        if (!m_base)
            return false;
        // 2. A base with an opaque path can only take a new fragment; everything before it stays.
        if (m_base->m_opaque_path) {
            if (current() != '#')
                return false;
            out() = m_base->m_href.substr(0, m_base->has_fragment() ? m_base->m_fragment_start : m_base->m_href.size());
            copy_offsets_from_base();
            m_url.m_opaque_path = true;
            m_url.m_fragment_start = Url::npos;
            return fragment_state();
        }
        // 3. Otherwise the URL takes the base's scheme and goes on relative to the base.
        write_scheme(m_base->scheme());
        if (m_kind == SchemeKind::File)
            return file_state();
        return relative_state();
    }

    void copy_offsets_from_base()
    {
        const Url& b = *m_base;
        m_kind = static_cast<SchemeKind>(b.m_scheme_kind);
        m_url.m_scheme_kind = b.m_scheme_kind;
        m_url.m_scheme_end = b.m_scheme_end;
        m_url.m_username_start = b.m_username_start;
        m_url.m_username_end = b.m_username_end;
        m_url.m_password_start = b.m_password_start;
        m_url.m_password_end = b.m_password_end;
        m_url.m_host_start = b.m_host_start;
        m_url.m_host_end = b.m_host_end;
        m_url.m_port_end = b.m_port_end;
        m_url.m_port = b.m_port;
        m_url.m_has_host = b.m_has_host;
        m_url.m_path_start = b.m_path_start;
        m_url.m_query_start = b.m_query_start;
    }

    // Copies the base's components up to and including the given one. A base
    // without a host may carry a "/." marker before its path; it is left out
    // here and added back, if still needed, when the URL is finished.
    void copy_base(Through through)
    {
        const Url& b = *m_base;
        std::uint32_t authority_end = b.m_port_end;
        out().assign(b.m_href, 0, authority_end);
        copy_offsets_from_base();
        m_url.m_path_start = authority_end;
        m_url.m_query_start = Url::npos;
        if (through == Through::Authority)
            return;
        std::uint32_t path_end = b.has_query() ? b.m_query_start : b.has_fragment() ? b.m_fragment_start : static_cast<std::uint32_t>(b.m_href.size());
        out().append(b.m_href, b.m_path_start, path_end - b.m_path_start);
        if (through == Through::Path || !b.has_query())
            return;
        m_url.m_query_start = position();
        std::uint32_t query_end = b.has_fragment() ? b.m_fragment_start : static_cast<std::uint32_t>(b.m_href.size());
        out().append(b.m_href, b.m_query_start, query_end - b.m_query_start);
    }

    void drop_query()
    {
        if (m_url.has_query()) {
            out().resize(m_url.m_query_start);
            m_url.m_query_start = Url::npos;
        }
    }

    void skip_slashes()
    {
        while (current() == '/' || current() == '\\')
            ++m_pointer;
    }

    bool relative_state()
    {
        char c = current();
        // 1. A slash leaves the base's path behind; what follows it decides whether the authority
        //    is new as well.
        if (is_slash(c)) {
            ++m_pointer;
            return relative_slash_state();
        }
        // 2. Anything else starts from the base's authority, path and query.
        copy_base(Through::Query);
        // 3. A "?" replaces the base's query; a "#" keeps it and sets a fragment.
        if (c == '?') {
            drop_query();
            return query_state();
        }
        if (c == '#')
            return fragment_state();
        // 4. Other text is a path beside the base's: the base's last segment and its query go.
        if (!at_end()) {
            drop_query();
            shorten_path();
            return path_state();
        }
        // 5. An empty input is the base itself, less its fragment.
        return true;
    }

    bool relative_slash_state()
    {
        char c = current();
        // 1. A second slash starts a new authority; under a special scheme any run of "/" and "\"
        //    does.
        if (is_special() && (c == '/' || c == '\\')) {
            skip_slashes();
            return authority_state();
        }
        if (c == '/') {
            ++m_pointer;
            return authority_state();
        }
        // 2. After a single slash, the path is absolute on the base's authority.
        copy_base(Through::Authority);
        return path_state();
    }

    bool authority_state()
    {
        // 1. The authority runs to the first "/", "?" or "#", or "\" under a special scheme.
        std::size_t end = m_pointer;
        while (end < m_input.size()) {
            char c = m_input[end];
            if (c == '/' || c == '?' || c == '#' || (is_special() && c == '\\'))
                break;
            ++end;
        }
        auto authority = m_input.substr(m_pointer, end - m_pointer);
        m_pointer = end;
        out().append("//");
        m_url.m_has_host = true;
        m_url.m_username_start = position();
        // 2. The last "@" ends the credentials, so an "@" in a password stays part of it.
        //    Credentials without a host make no URL.
        auto at_sign = authority.rfind('@');
        if (at_sign != std::string_view::npos) {
            write_credentials(authority.substr(0, at_sign));
            authority.remove_prefix(at_sign + 1);
            if (authority.empty())
                return false;
        } else {
            m_url.m_username_end = m_url.m_password_start = m_url.m_password_end = position();
        }
        // 3. What is left is the host and its port.
        return host_and_port(authority) && path_start_state();
    }

    // The first ':' separates user name from password; every other ':' and '@'
    // is part of them and gets escaped.
    void write_credentials(std::string_view credentials)
    {
        auto colon = credentials.find(':');
        append_encoded(out(), credentials.substr(0, colon), userinfo_set);
        m_url.m_username_end = position();
        m_url.m_password_start = m_url.m_password_end = position();
        if (colon != std::string_view::npos && colon + 1 < credentials.size()) {
            out().push_back(':');
            m_url.m_password_start = position();
            append_encoded(out(), credentials.substr(colon + 1), userinfo_set);
            m_url.m_password_end = position();
        }
        if (position() > m_url.m_username_start)
            out().push_back('@');
    }

    bool host_and_port(std::string_view host_port)
    {
        // 1. The port starts at the first ":" outside the brackets of an IPv6 address.
        std::size_t colon = std::string_view::npos;
        bool inside_brackets = false;
        for (std::size_t i = 0; i < host_port.size(); ++i) {
            char c = host_port[i];
            if (c == '[')
                inside_brackets = true;
            else if (c == ']')
                inside_brackets = false;
            else if (c == ':' && !inside_brackets) {
                colon = i;
                break;
            }
        }
        auto host = host_port.substr(0, colon);
        // 2. A special scheme needs a host, and a port needs a host to belong to.
        if (host.empty() && (is_special() || colon != std::string_view::npos))
            return false;
        // 3. The host is read by the rules of its kind: a domain or an IP address under a special
        //    scheme, an opaque host otherwise.
        m_url.m_host_start = position();
        if (!host.empty() && !parse_host(host, is_special() ? HostKind::Special : HostKind::Opaque, out()))
            return false;
        m_url.m_host_end = position();
        // 4. The port may be left out.
        if (colon != std::string_view::npos && !write_port(host_port.substr(colon + 1)))
            return false;
        m_url.m_port_end = position();
        return true;
    }

    // A port equal to the scheme's default is dropped, so both spellings compare equal.
    bool write_port(std::string_view digits)
    {
        std::uint32_t value = 0;
        // Only ASCII digits, and no value past the largest port.
        for (char c : digits) {
            if (!is_ascii_digit(c))
                return false;
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
            if (value > 65535)
                return false;
        }
        if (digits.empty() || static_cast<int>(value) == default_port(m_kind))
            return true;
        m_url.m_port = static_cast<std::int32_t>(value);
        out().push_back(':');
        out().append(std::to_string(value));
        return true;
    }

    void write_empty_host()
    {
        out().append("//");
        m_url.m_has_host = true;
        set_empty_authority();
    }

    bool file_state()
    {
        char c = current();
        // 1. A slash of either kind leads to a host or an absolute path.
        if (c == '/' || c == '\\') {
            ++m_pointer;
            return file_slash_state();
        }
        // 2. Relative to a file base, the URL starts from the base's host, path and query.
        if (base_is_file()) {
            copy_base(Through::Query);
            // 2a. A "?" replaces the base's query; a "#" keeps it and sets a fragment.
            if (c == '?') {
                drop_query();
                return query_state();
            }
            if (c == '#')
                return fragment_state();
            // 2b. Other text replaces the base's last segment, or the whole path when it starts
            //     with a drive letter of its own.
            if (!at_end()) {
                drop_query();
                if (!starts_with_windows_drive_letter(remaining()))
                    shorten_path();
                else
                    out().resize(m_url.m_path_start);
                return path_state();
            }
            return true;
        }
        // 3. Without a file base, the input is a path on an empty host.
        write_empty_host();
        return path_state();
    }

    bool file_slash_state()
    {
        char c = current();
        // 1. A second slash starts the host.
        if (c == '/' || c == '\\') {
            ++m_pointer;
            return file_host_state();
        }
        // 2. Without a file base, the path is absolute on an empty host.
        if (!base_is_file()) {
            write_empty_host();
            return path_state();
        }
        // 3. Relative to a file base, the path is absolute on the base's host.
        copy_base(Through::Authority);
        // A path relative to a file URL keeps the base's drive unless it names its own.
        auto base_path = m_base->pathname();
        auto first_segment = base_path.substr(1, base_path.find('/', 1) == std::string_view::npos ? std::string_view::npos : base_path.find('/', 1) - 1);
        if (!starts_with_windows_drive_letter(remaining()) && base_path.size() > 1 && is_normalized_windows_drive_letter(first_segment)) {
            out().push_back('/');
            out().append(first_segment);
        }
        return path_state();
    }

    bool file_host_state()
    {
        // 1. The host runs to the first slash of either kind, "?" or "#".
        std::size_t end = m_pointer;
        while (end < m_input.size()) {
            char c = m_input[end];
            if (c == '/' || c == '\\' || c == '?' || c == '#')
                break;
            ++end;
        }
        auto host = m_input.substr(m_pointer, end - m_pointer);
        write_empty_host();
        // "file://C:/" names a drive, not a host: the letter starts the path.
        if (is_windows_drive_letter(host))
            return path_state();
        m_pointer = end;
        if (!host.empty()) {
            if (!parse_host(host, HostKind::Special, out()))
                return false;
            // 2. "localhost" is this machine, as an empty host is, so the two are written alike.
            if (std::string_view(out()).substr(m_url.m_host_start) == "localhost")
                out().resize(m_url.m_host_start);
            m_url.m_host_end = m_url.m_port_end = m_url.m_path_start = position();
        }
        return path_start_state();
    }

    bool path_start_state()
    {
        m_url.m_path_start = position();
        char c = current();
        // 1. Under a special scheme a path always follows; its first separator may be "\".
        if (is_special()) {
            if (c == '/' || c == '\\')
                ++m_pointer;
            return path_state();
        }
        // 2. Any other URL may end here or go on straight to its query or fragment.
        if (c == '?')
            return query_state();
        if (c == '#')
            return fragment_state();
        if (at_end())
            return true;
        // 3. Otherwise its path begins, and a leading "/" is the path's own first separator.
        if (c == '/')
            ++m_pointer;
        return path_state();
    }

    // Removes the last path segment; a file URL's lone drive letter stays.
    void shorten_path()
    {
        std::string_view path = std::string_view(out()).substr(m_url.m_path_start);
        if (path.empty())
            return;
        auto last_slash = path.rfind('/');
        if (m_kind == SchemeKind::File && last_slash == 0 && is_normalized_windows_drive_letter(path.substr(1)))
            return;
        out().resize(m_url.m_path_start + last_slash);
    }

    bool path_state()
    {
        m_url.m_path_start = std::min(m_url.m_path_start, position());
        const ByteSet& set = path_set;
        while (true) {
            auto segment_start = position();
            out().push_back('/');
            // 1. A segment runs to the next separator, "?" or "#"; bytes of the path's encode set
            //    are percent-encoded on the way.
            std::size_t run = m_pointer;
            while (!at_end()) {
                char c = m_input[m_pointer];
                if (c == '/' || c == '?' || c == '#' || (is_special() && c == '\\'))
                    break;
                if (set[static_cast<unsigned char>(c)]) {
                    out().append(m_input.substr(run, m_pointer - run));
                    append_percent_encoded(out(), static_cast<unsigned char>(c));
                    run = m_pointer + 1;
                }
                ++m_pointer;
            }
            out().append(m_input.substr(run, m_pointer - run));
            // 2. Each segment is judged once it ends: dot segments and drive letters.
            bool slash = !at_end() && is_slash(current());
            end_segment(segment_start, slash);
            if (!slash)
                break;
            ++m_pointer;
        }
        // 3. The path ends at the query or the fragment.
        if (current() == '?')
            return query_state();
        if (current() == '#')
            return fragment_state();
        return true;
    }

    // Dot segments are resolved as soon as they end; a final one leaves an
    // empty segment so that "a/b/.." serializes as "a/".
    void end_segment(std::uint32_t segment_start, bool followed_by_slash)
    {
        auto segment = std::string_view(out()).substr(segment_start + 1);
        if (is_double_dot_segment(segment)) {
            // ".." takes the segment before it away too.
            out().resize(segment_start);
            shorten_path();
            if (!followed_by_slash)
                out().push_back('/');
        } else if (is_single_dot_segment(segment)) {
            // "." stands for nothing.
            out().resize(segment_start);
            if (!followed_by_slash)
                out().push_back('/');
        } else if (m_kind == SchemeKind::File && segment_start == m_url.m_path_start && is_windows_drive_letter(segment)) {
            // A file URL's drive letter is written with ":", so "C|" and "C:" name one drive.
            out()[segment_start + 2] = ':';
        }
    }

    bool opaque_path_state()
    {
        m_url.m_opaque_path = true;
        m_url.m_path_start = position();
        while (!at_end()) {
            char c = m_input[m_pointer];
            if (c == '?' || c == '#')
                break;
            // Only controls and bytes outside ASCII are escaped; an opaque path keeps its text as
            // written. A space right before the query or fragment is escaped so that it
            // survives a later removal of that query or fragment.
            char next = m_pointer + 1 < m_input.size() ? m_input[m_pointer + 1] : '\0';
            if (c == ' ' && (next == '?' || next == '#'))
                out().append("%20");
            else if (c0_control_set[static_cast<unsigned char>(c)])
                append_percent_encoded(out(), static_cast<unsigned char>(c));
            else
                out().push_back(c);
            ++m_pointer;
        }
        if (current() == '?')
            return query_state();
        if (current() == '#')
            return fragment_state();
        return true;
    }

    bool query_state()
    {
        if (current() == '?')
            ++m_pointer;
        m_url.m_query_start = position();
        out().push_back('?');
        // The query runs to the first "#". A special scheme's query escapes "'" as well, as web
        // browsers send such addresses.
        auto end = m_input.find('#', m_pointer);
        auto query = m_input.substr(m_pointer, end == std::string_view::npos ? std::string_view::npos : end - m_pointer);
        append_encoded(out(), query, is_special() ? special_query_set : query_set);
        m_pointer += query.size();
        if (current() == '#')
            return fragment_state();
        return true;
    }

    bool fragment_state()
    {
        if (current() == '#')
            ++m_pointer;
        m_url.m_fragment_start = position();
        out().push_back('#');
        // The fragment is the rest of the input.
        append_encoded(out(), remaining(), fragment_set);
        m_pointer = m_input.size();
        return true;
    }

    // A path starting with an empty segment would read back as a host, so a
    // host-less URL marks its path with "/." in front.
    void finish()
    {
        auto path = m_url.pathname();
        if (m_url.m_has_host || m_url.m_opaque_path || !path.starts_with("//"))
            return;
        out().insert(m_url.m_path_start, "/.");
        m_url.m_path_start += 2;
        if (m_url.has_query())
            m_url.m_query_start += 2;
        if (m_url.has_fragment())
            m_url.m_fragment_start += 2;
    }

    std::string_view m_input;
    const Url* m_base;
    Url m_url;
    std::size_t m_pointer { 0 };
    SchemeKind m_kind { SchemeKind::NotSpecial };
};

}

namespace web_url {

namespace {

// Leading and trailing controls and spaces go, and tabs and newlines anywhere,
// as they are artefacts of copying addresses from text.
std::string_view clean_input(std::string_view input, std::string& storage)
{
    while (!input.empty() && detail::is_c0_control_or_space(input.front()))
        input.remove_prefix(1);
    while (!input.empty() && detail::is_c0_control_or_space(input.back()))
        input.remove_suffix(1);
    bool has_tab_or_newline = false;
    for (char c : input)
        has_tab_or_newline = has_tab_or_newline || detail::is_tab_or_newline(c);
    if (!has_tab_or_newline)
        return input;
    storage.reserve(input.size());
    for (char c : input) {
        if (!detail::is_tab_or_newline(c))
            storage.push_back(c);
    }
    return storage;
}

}

std::optional<Url> parse(std::string_view input, const Url* base)
{
    if (input.size() >= UINT32_MAX / 4)
        return std::nullopt;
    std::string storage;
    auto cleaned = clean_input(input, storage);
    return detail::UrlBuilder(cleaned, base).run();
}

}
