#include "canonicalize.h"

#include "character_sets.h"
#include "host.h"

#include <web_url/url.h>

namespace web_url::detail {

namespace {

Canonical failure(std::string_view what, std::string_view value)
{
    return std::unexpected<std::string>("invalid " + std::string(what) + " '" + std::string(value) + "'");
}

std::string without_tabs_and_newlines(std::string_view value)
{
    std::string out;
    for (char c : value) {
        if (c != '\t' && c != '\n' && c != '\r')
            out.push_back(c);
    }
    return out;
}

// Bytes that the URL parser would strip from the ends of a whole address are
// escaped first; inside a path they would be escaped anyway.
std::string escape_for_embedding(std::string_view value)
{
    std::string out;
    for (char c : without_tabs_and_newlines(value)) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || c == '?' || c == '#')
            append_percent_encoded(out, byte);
        else
            out.push_back(c);
    }
    return out;
}

}

bool is_special_scheme(std::string_view scheme)
{
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" || scheme == "file";
}

std::string_view default_port_text(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return "80";
    if (scheme == "https" || scheme == "wss")
        return "443";
    if (scheme == "ftp")
        return "21";
    return "";
}

Canonical canonicalize_protocol(std::string_view value)
{
    if (value.empty())
        return std::string();
    // A scheme is valid when an address can start with it.
    auto url = parse(std::string(value) + "://dummy.invalid/");
    if (!url)
        return failure("protocol", value);
    return std::string(url->scheme());
}

Canonical canonicalize_username(std::string_view value)
{
    std::string out;
    append_encoded(out, without_tabs_and_newlines(value), userinfo_set);
    return out;
}

Canonical canonicalize_password(std::string_view value) { return canonicalize_username(value); }

// Reads the value as the host of an address: it ends at the first character
// that would end a host there, and a port separator makes it invalid.
Canonical canonicalize_hostname(std::string_view value, bool special)
{
    if (value.empty())
        return std::string();
    auto text = without_tabs_and_newlines(value);
    bool inside_brackets = false;
    std::size_t end = 0;
    for (; end < text.size(); ++end) {
        char c = text[end];
        if (c == '[')
            inside_brackets = true;
        else if (c == ']')
            inside_brackets = false;
        else if (c == ':' && !inside_brackets)
            return failure("hostname", value);
        else if (c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
            break;
        }
    }
    auto host = std::string_view(text).substr(0, end);
    if (host.empty()) {
        if (special)
            return failure("hostname", value);
        return std::string();
    }
    std::string out;
    if (!parse_host(host, special ? HostKind::Special : HostKind::Opaque, out))
        return failure("hostname", value);
    return out;
}

Canonical canonicalize_ipv6_hostname(std::string_view value)
{
    std::string out;
    for (char c : value) {
        if (!is_ascii_hex_digit(c) && c != '[' && c != ']' && c != ':')
            return failure("IPv6 hostname", value);
        out.push_back(to_ascii_lower(c));
    }
    return out;
}

// Leading digits make the port; anything after them is ignored, as when a port
// is set on an existing address.
Canonical canonicalize_port(std::string_view value, std::string_view protocol)
{
    if (value.empty())
        return std::string();
    auto text = without_tabs_and_newlines(value);
    std::uint32_t port = 0;
    std::size_t digits = 0;
    while (digits < text.size() && is_ascii_digit(text[digits])) {
        port = port * 10 + static_cast<std::uint32_t>(text[digits] - '0');
        if (port > 65535)
            return failure("port", value);
        ++digits;
    }
    if (digits == 0)
        return failure("port", value);
    auto result = std::to_string(port);
    if (result == default_port_text(protocol))
        return std::string();
    return result;
}

Canonical canonicalize_pathname(std::string_view value)
{
    if (value.empty())
        return std::string();
    // The path is read as the path of a stand-in address; a relative one gets a stand-in first
    // segment, taken off again afterwards.
    bool leading_slash = value.front() == '/';
    std::string input = "https://dummy.invalid";
    input.append(leading_slash ? "" : "/-");
    input.append(escape_for_embedding(value));
    auto url = parse(input);
    if (!url)
        return failure("pathname", value);
    auto path = url->pathname();
    if (!leading_slash)
        path.remove_prefix(std::min<std::size_t>(2, path.size()));
    return std::string(path);
}

Canonical canonicalize_opaque_pathname(std::string_view value)
{
    std::string out;
    append_encoded(out, without_tabs_and_newlines(value), c0_control_set);
    return out;
}

Canonical canonicalize_search(std::string_view value)
{
    std::string out;
    append_encoded(out, without_tabs_and_newlines(value), special_query_set);
    return out;
}

Canonical canonicalize_hash(std::string_view value)
{
    std::string out;
    append_encoded(out, without_tabs_and_newlines(value), fragment_set);
    return out;
}

}
