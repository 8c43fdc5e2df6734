#pragma once

#include <web_url/url.h>

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace web_url {

// The components of a URL pattern; an absent component matches anything once
// the pattern is created.
struct UrlPatternInit {
    std::optional<std::string> protocol {};
    std::optional<std::string> username {};
    std::optional<std::string> password {};
    std::optional<std::string> hostname {};
    std::optional<std::string> port {};
    std::optional<std::string> pathname {};
    std::optional<std::string> search {};
    std::optional<std::string> hash {};
    std::optional<std::string> base_url {};

    friend bool operator==(const UrlPatternInit&, const UrlPatternInit&) = default;
};

// Splits pattern text such as "https://*.example.com/app/*" into its components.
[[nodiscard]] std::expected<UrlPatternInit, std::string> parse_constructor_string(std::string_view text);

namespace detail {
struct Part;
class CompiledComponent {
public:
    CompiledComponent();
    CompiledComponent(std::vector<Part> parts, char delimiter);
    CompiledComponent(const CompiledComponent&);
    CompiledComponent(CompiledComponent&&) noexcept;
    CompiledComponent& operator=(const CompiledComponent&);
    CompiledComponent& operator=(CompiledComponent&&) noexcept;
    ~CompiledComponent();

    [[nodiscard]] bool matches(std::string_view text) const;

private:
    enum class Shape : std::uint8_t { General, Anything, Exactly, AnythingThenSuffix, PrefixThenAnything };
    std::vector<Part> m_parts;
    std::string m_exact;
    char m_delimiter { '\0' };
    Shape m_shape { Shape::General };
};
}

// A compiled URL pattern. Supported syntax: fixed text, "*" wildcards, ":name"
// groups, "{...}" groups and the "?", "+" and "*" modifiers. Groups holding a
// regular expression other than the wildcard forms do not compile.
class UrlPattern {
public:
    [[nodiscard]] static std::expected<UrlPattern, std::string> create(const UrlPatternInit& init);

    // Matches each component of url against the pattern; allocates nothing.
    [[nodiscard]] bool test(const Url& url) const;
    // Matches URL components given one by one, canonicalized as a URL would
    // have them; a component left out counts as empty.
    [[nodiscard]] bool test(const UrlPatternInit& input) const;

private:
    enum Component { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash, ComponentCount };

    UrlPattern() = default;
    [[nodiscard]] bool test_components(const std::array<std::string_view, ComponentCount>& values) const;

    std::array<detail::CompiledComponent, ComponentCount> m_components;
};

}
