#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace web_url {

namespace detail {
class UrlBuilder;
}

// A parsed URL. It keeps its serialized form in one string and knows where each
// component starts and ends, so every accessor is a cheap view into href().
class Url {
public:
    [[nodiscard]] std::string_view href() const { return m_href; }
    // The scheme without its trailing ':'.
    [[nodiscard]] std::string_view scheme() const;
    [[nodiscard]] std::string_view username() const;
    [[nodiscard]] std::string_view password() const;
    [[nodiscard]] bool has_host() const { return m_has_host; }
    // Lower-case domain, dotted IPv4, bracketed IPv6 or opaque host; "" without a host.
    [[nodiscard]] std::string_view hostname() const;
    // The hostname followed by ":port" when the URL has a non-default port.
    [[nodiscard]] std::string_view host() const;
    [[nodiscard]] std::optional<std::uint16_t> port() const;
    [[nodiscard]] std::string_view pathname() const;
    // "" when the query is absent or empty, otherwise "?" and the query.
    [[nodiscard]] std::string_view search() const;
    // "" when the fragment is absent or empty, otherwise "#" and the fragment.
    [[nodiscard]] std::string_view hash() const;
    // The query and fragment without their leading '?' and '#'; "" when absent.
    [[nodiscard]] std::string_view query() const;
    [[nodiscard]] std::string_view fragment() const;
    [[nodiscard]] bool has_query() const { return m_query_start != npos; }
    [[nodiscard]] bool has_fragment() const { return m_fragment_start != npos; }
    [[nodiscard]] bool has_opaque_path() const { return m_opaque_path; }
    [[nodiscard]] bool is_special() const;
    // The ASCII serialization of the origin, "null" for an opaque origin.
    [[nodiscard]] std::string origin() const;

    friend bool operator==(const Url& a, const Url& b) { return a.m_href == b.m_href; }

private:
    friend class detail::UrlBuilder;
    static constexpr std::uint32_t npos = UINT32_MAX;

    Url() = default;

    std::string m_href;
    std::uint32_t m_scheme_end { 0 };
    std::uint32_t m_username_start { 0 };
    std::uint32_t m_username_end { 0 };
    std::uint32_t m_password_start { 0 };
    std::uint32_t m_password_end { 0 };
    std::uint32_t m_host_start { 0 };
    std::uint32_t m_host_end { 0 };
    std::uint32_t m_port_end { 0 };
    std::uint32_t m_path_start { 0 };
    std::uint32_t m_query_start { npos };
    std::uint32_t m_fragment_start { npos };
    std::int32_t m_port { -1 };
    std::uint8_t m_scheme_kind { 0 };
    bool m_has_host { false };
    bool m_opaque_path { false };
};

// Parses input, relative to base when given. Answers no URL for input that is
// not a valid URL; any byte string is acceptable input.
[[nodiscard]] std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// Converts a host name (UTF-8) to its ASCII form as hosts of special URLs are
// stored; no value when the name is not a valid domain.
[[nodiscard]] std::optional<std::string> domain_to_ascii(std::string_view domain);

}
