#include "canonicalize.h"
#include "pattern_parser.h"

#include <web_url/url_pattern.h>

namespace web_url {

namespace {

using detail::Canonical;
using detail::CompiledComponent;
using detail::PatternOptions;

using Error = std::unexpected<std::string>;

std::string_view strip_prefix_char(std::string_view text, char c)
{
    if (!text.empty() && text.front() == c)
        text.remove_prefix(1);
    return text;
}

std::string_view strip_suffix_char(std::string_view text, char c)
{
    if (!text.empty() && text.back() == c)
        text.remove_suffix(1);
    return text;
}

bool is_absolute_pathname(std::string_view path, bool pattern)
{
    if (path.empty())
        return false;
    if (path[0] == '/')
        return true;
    if (!pattern || path.size() < 2)
        return false;
    return (path[0] == '\\' || path[0] == '{') && path[1] == '/';
}

std::string port_text(const Url& url)
{
    auto port = url.port();
    return port ? std::to_string(*port) : std::string();
}

// A relative pathname is taken relative to the base URL's directory.
std::string join_with_base_path(const Url& base, std::string_view pathname, bool pattern)
{
    std::string base_path = pattern ? detail::escape_pattern_string(base.pathname()) : std::string(base.pathname());
    auto slash = base_path.rfind('/');
    if (slash == std::string::npos)
        return std::string(pathname);
    return base_path.substr(0, slash + 1) + std::string(pathname);
}

// Fills the components a base URL supplies: each one only while the init
// names none of the components before it.
void inherit_from_base(const UrlPatternInit& init, const Url& base, bool pattern, UrlPatternInit& result)
{
    auto take = [&](std::string_view text) { return pattern ? detail::escape_pattern_string(text) : std::string(text); };
    if (init.protocol)
        return;
    result.protocol = take(base.scheme());
    if (!pattern && !init.hostname && !init.port && !init.username)
        result.username = take(base.username());
    if (!pattern && !init.hostname && !init.port && !init.username && !init.password)
        result.password = take(base.password());
    if (init.hostname)
        return;
    result.hostname = take(base.hostname());
    if (init.port)
        return;
    result.port = take(port_text(base));
    if (init.pathname)
        return;
    result.pathname = take(base.pathname());
    if (init.search)
        return;
    result.search = take(base.query());
    if (init.hash)
        return;
    result.hash = take(base.fragment());
}

std::expected<UrlPatternInit, std::string> process_pattern_init(const UrlPatternInit& init)
{
    UrlPatternInit result;
    std::optional<Url> base;
    // 1. A base URL supplies the components before the first one the init names.
    if (init.base_url) {
        base = parse(*init.base_url);
        if (!base)
            return Error("invalid base URL '" + *init.base_url + "'");
        inherit_from_base(init, *base, true, result);
    }
    // 2. Each component the init names replaces the base's, without its separator.
    if (init.protocol)
        result.protocol = std::string(strip_suffix_char(*init.protocol, ':'));
    if (init.username)
        result.username = init.username;
    if (init.password)
        result.password = init.password;
    if (init.hostname)
        result.hostname = init.hostname;
    if (init.port)
        result.port = init.port;
    // 3. A relative path is taken relative to the base's directory.
    if (init.pathname) {
        result.pathname = init.pathname;
        if (base && !base->has_opaque_path() && !is_absolute_pathname(*init.pathname, true))
            result.pathname = join_with_base_path(*base, *init.pathname, true);
    }
    if (init.search)
        result.search = std::string(strip_prefix_char(*init.search, '?'));
    if (init.hash)
        result.hash = std::string(strip_prefix_char(*init.hash, '#'));
    return result;
}

std::expected<CompiledComponent, std::string> compile(std::string_view input, const PatternOptions& options, const detail::EncodingCallback& encode)
{
    auto parts = detail::parse_pattern_string(input, options, encode);
    if (!parts)
        return Error(parts.error());
    return CompiledComponent(std::move(*parts), options.delimiter);
}

bool is_ipv6_pattern(std::string_view hostname)
{
    return hostname.starts_with("[") || hostname.starts_with("{[") || hostname.starts_with("\\[");
}

bool matches_special_scheme(const CompiledComponent& protocol)
{
    for (std::string_view scheme : { "http", "https", "ws", "wss", "ftp", "file" }) {
        if (protocol.matches(scheme))
            return true;
    }
    return false;
}

// Canonicalizes the components of a URL given piece by piece; an empty
// optional means one of them cannot be part of any URL.
std::optional<std::array<std::string, 8>> process_url_init(const UrlPatternInit& input)
{
    UrlPatternInit init = input;
    if (input.base_url) {
        auto base = parse(*input.base_url);
        if (!base)
            return std::nullopt;
        UrlPatternInit inherited;
        inherit_from_base(input, *base, false, inherited);
        auto fill = [](std::optional<std::string>& target, const std::optional<std::string>& value) {
            if (!target && value)
                target = value;
        };
        fill(init.protocol, inherited.protocol);
        fill(init.username, inherited.username);
        fill(init.password, inherited.password);
        fill(init.hostname, inherited.hostname);
        fill(init.port, inherited.port);
        fill(init.search, inherited.search);
        fill(init.hash, inherited.hash);
        if (!init.pathname)
            init.pathname = inherited.pathname;
        else if (!base->has_opaque_path() && !is_absolute_pathname(*init.pathname, false))
            init.pathname = join_with_base_path(*base, *init.pathname, false);
    }
    // Each component is written as an address would write it; one that no address could hold
    // matches nothing.
    std::array<std::string, 8> values;
    auto protocol = detail::canonicalize_protocol(strip_suffix_char(init.protocol.value_or(""), ':'));
    if (!protocol)
        return std::nullopt;
    values[0] = *protocol;
    bool special = values[0].empty() || detail::is_special_scheme(values[0]);
    std::array<Canonical, 7> rest {
        detail::canonicalize_username(init.username.value_or("")),
        detail::canonicalize_password(init.password.value_or("")),
        detail::canonicalize_hostname(init.hostname.value_or(""), special),
        detail::canonicalize_port(init.port.value_or(""), values[0]),
        special ? detail::canonicalize_pathname(init.pathname.value_or("")) : detail::canonicalize_opaque_pathname(init.pathname.value_or("")),
        detail::canonicalize_search(strip_prefix_char(init.search.value_or(""), '?')),
        detail::canonicalize_hash(strip_prefix_char(init.hash.value_or(""), '#')),
    };
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (!rest[i])
            return std::nullopt;
        values[i + 1] = std::move(*rest[i]);
    }
    return values;
}

}

std::expected<UrlPattern, std::string> UrlPattern::create(const UrlPatternInit& init)
{
    auto processed = process_pattern_init(init);
    if (!processed)
        return Error(processed.error());
    auto& p = *processed;
    // 1. A component left out matches anything.
    for (auto* component : { &p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname, &p.search, &p.hash }) {
        if (!*component)
            *component = "*";
    }
    // 2. A special scheme's default port, written out, is the same as none, as it is in an address.
    if (detail::is_special_scheme(*p.protocol) && *p.port == detail::default_port_text(*p.protocol))
        p.port = "";

    UrlPattern pattern;
    const PatternOptions plain {};
    auto compile_into = [&](Component which, const std::string& text, const PatternOptions& options, const detail::EncodingCallback& encode) -> std::optional<std::string> {
        auto compiled = compile(text, options, encode);
        if (!compiled)
            return compiled.error();
        pattern.m_components[which] = std::move(*compiled);
        return std::nullopt;
    };
    // 3. Each component is compiled with the encoding of its own part of an address. Whether the
    //    scheme can be special decides how the path is read.
    if (auto error = compile_into(Protocol, *p.protocol, plain, detail::canonicalize_protocol))
        return Error("protocol: " + *error);
    bool special = matches_special_scheme(pattern.m_components[Protocol]);
    if (auto error = compile_into(Username, *p.username, plain, detail::canonicalize_username))
        return Error("username: " + *error);
    if (auto error = compile_into(Password, *p.password, plain, detail::canonicalize_password))
        return Error("password: " + *error);
    // 4. A host name is matched label by label, split at "."; a pattern in brackets is an IPv6
    //    address.
    detail::EncodingCallback hostname_encoding = [](std::string_view value) { return detail::canonicalize_hostname(value, true); };
    if (is_ipv6_pattern(*p.hostname))
        hostname_encoding = detail::canonicalize_ipv6_hostname;
    if (auto error = compile_into(Hostname, *p.hostname, PatternOptions { '.', '\0' }, hostname_encoding))
        return Error("hostname: " + *error);
    // Pattern text keeps an explicit default port; only the URL side drops it.
    auto port_encoding = [](std::string_view value) { return detail::canonicalize_port(value, ""); };
    if (auto error = compile_into(Port, *p.port, plain, port_encoding))
        return Error("port: " + *error);
    // 5. A special scheme's path is matched segment by segment, split at "/"; any other path is
    //    opaque text.
    auto error = special ? compile_into(Pathname, *p.pathname, PatternOptions { '/', '/' }, detail::canonicalize_pathname)
                         : compile_into(Pathname, *p.pathname, plain, detail::canonicalize_opaque_pathname);
    if (error)
        return Error("pathname: " + *error);
    if (auto error = compile_into(Search, *p.search, plain, detail::canonicalize_search))
        return Error("search: " + *error);
    if (auto error = compile_into(Hash, *p.hash, plain, detail::canonicalize_hash))
        return Error("hash: " + *error);
    return pattern;
}

bool UrlPattern::test_components(const std::array<std::string_view, ComponentCount>& values) const
{
    for (std::size_t i = 0; i < ComponentCount; ++i) {
        if (!m_components[i].matches(values[i]))
            return false;
    }
    return true;
}

bool UrlPattern::test(const Url& url) const
{
    auto host = url.host();
    auto hostname = url.hostname();
    auto port = host.size() > hostname.size() ? host.substr(hostname.size() + 1) : std::string_view();
    return test_components({ url.scheme(), url.username(), url.password(), hostname, port, url.pathname(), url.query(), url.fragment() });
}

bool UrlPattern::test(const UrlPatternInit& input) const
{
    auto values = process_url_init(input);
    if (!values)
        return false;
    std::array<std::string_view, ComponentCount> views;
    for (std::size_t i = 0; i < ComponentCount; ++i)
        views[i] = (*values)[i];
    return test_components(views);
}

}
