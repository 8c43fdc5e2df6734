#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace web_url::detail {

enum class HostKind { Special, Opaque };

// Parses the host part of an authority and appends its serialization to out.
// Answers false (leaving out in an unspecified state) when the host is invalid.
[[nodiscard]] bool parse_host(std::string_view input, HostKind kind, std::string& out);

}
