#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The page shown in place of the web view's own error page when a navigation fails.
namespace zorva {

// Escapes "&", "<", ">" and the double quote, in that order, for HTML text and attribute values.
// Single quotes are left as they are.
[[nodiscard]] std::string html_escape(std::string_view text);

// The whole offline page as UTF-8 HTML: the title in the head and as the heading, the error line
// with the web view's error status, and a script that retries `retry_address` on the Retry
// button and every ten seconds.
[[nodiscard]] std::string build_offline_page(std::string_view title, std::int32_t web_error_status,
                                             std::string_view retry_address);

} // namespace zorva
