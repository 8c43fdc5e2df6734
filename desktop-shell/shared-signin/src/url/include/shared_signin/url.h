#pragma once

#include <string>
#include <string_view>

// The session hand-over address that turns a ticket into a signed-in web session, and the
// same-origin path the page returns to afterwards.
namespace shared_signin {

// Copies ASCII letters, digits and - . _ ~; writes every other byte as %XX (upper-case hex).
[[nodiscard]] std::string percent_encode_component(std::string_view text);

// origin + "/api/sso/session?ticket=" + encoded ticket + "&next=" + encoded next path.
[[nodiscard]] std::string sso_session_url(std::string_view ticket, std::string_view next_path, std::string_view origin);

// The path, query and fragment of an address, reduced so that it begins with exactly one "/"
// and therefore cannot name another host.
[[nodiscard]] std::string next_path_from_url(std::string_view address);

} // namespace shared_signin
