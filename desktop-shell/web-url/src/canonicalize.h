#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace web_url::detail {

// Each function brings a piece of one URL component into the form the URL
// parser would give it, so that pattern text and URLs compare like for like.
using Canonical = std::expected<std::string, std::string>;

[[nodiscard]] Canonical canonicalize_protocol(std::string_view value);
[[nodiscard]] Canonical canonicalize_username(std::string_view value);
[[nodiscard]] Canonical canonicalize_password(std::string_view value);
[[nodiscard]] Canonical canonicalize_hostname(std::string_view value, bool special);
[[nodiscard]] Canonical canonicalize_ipv6_hostname(std::string_view value);
[[nodiscard]] Canonical canonicalize_port(std::string_view value, std::string_view protocol);
[[nodiscard]] Canonical canonicalize_pathname(std::string_view value);
[[nodiscard]] Canonical canonicalize_opaque_pathname(std::string_view value);
[[nodiscard]] Canonical canonicalize_search(std::string_view value);
[[nodiscard]] Canonical canonicalize_hash(std::string_view value);

bool is_special_scheme(std::string_view scheme);
// The scheme's default port as text, or "" for a scheme without one.
std::string_view default_port_text(std::string_view scheme);

}
