/*
 * Reads the parts of a URL as slices of one string, m_href, cut at stored offsets. The returned
 * views point into that string, so they hold only while this Url exists and its text is unchanged.
 * search() and hash() keep their leading mark, and query() and fragment() build on them and drop
 * it. origin() returns a string of its own.
 */
#include <web_url/url.h>

namespace web_url {

std::string_view Url::scheme() const { return std::string_view(m_href).substr(0, m_scheme_end); }

std::string_view Url::username() const
{
    return std::string_view(m_href).substr(m_username_start, m_username_end - m_username_start);
}

std::string_view Url::password() const
{
    return std::string_view(m_href).substr(m_password_start, m_password_end - m_password_start);
}

std::string_view Url::hostname() const
{
    return std::string_view(m_href).substr(m_host_start, m_host_end - m_host_start);
}

// Runs to the end of the port, so "example.org:8080" comes back whole where hostname() gives
// "example.org".
std::string_view Url::host() const { return std::string_view(m_href).substr(m_host_start, m_port_end - m_host_start); }

std::optional<std::uint16_t> Url::port() const
{
    if (m_port < 0)
        return std::nullopt;
    return static_cast<std::uint16_t>(m_port);
}

std::string_view Url::pathname() const
{
    // The query stands before the fragment, so the path ends at whichever of them comes first, or
    // at the end of the text.
    auto end = has_query() ? m_query_start : has_fragment() ? m_fragment_start : m_href.size();
    return std::string_view(m_href).substr(m_path_start, end - m_path_start);
}

std::string_view Url::search() const
{
    if (!has_query())
        return {};
    auto end = has_fragment() ? m_fragment_start : m_href.size();
    if (end - m_query_start <= 1)
        return {};
    return std::string_view(m_href).substr(m_query_start, end - m_query_start);
}

std::string_view Url::hash() const
{
    if (!has_fragment() || m_href.size() - m_fragment_start <= 1)
        return {};
    return std::string_view(m_href).substr(m_fragment_start);
}

std::string_view Url::query() const
{
    auto text = search();
    return text.empty() ? text : text.substr(1);
}

std::string_view Url::fragment() const
{
    auto text = hash();
    return text.empty() ? text : text.substr(1);
}

bool Url::is_special() const { return m_scheme_kind != 0; }

std::string Url::origin() const
{
    auto kind = scheme();
    if (is_special() && kind != "file") {
        std::string text(kind);
        text.append("://");
        text.append(host());
        return text;
    }
    // A blob URL carries the origin of the http(s) URL it was made for.
    if (kind == "blob") {
        auto inner = parse(pathname());
        if (inner && (inner->scheme() == "http" || inner->scheme() == "https"))
            return inner->origin();
    }
    return "null";
}

}
