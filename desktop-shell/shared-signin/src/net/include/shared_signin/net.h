#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The four calls to the platform's sign-in service. Each is a blocking HTTPS POST with a compact
// JSON body; the answer is judged by one rule that sorts every failure into three kinds.
namespace shared_signin {

enum class SsoCallError : std::uint8_t {
    Refused = 0,     // the service answered 401 or 403
    Unavailable = 1, // not sent, no answer head in time, or a status outside 2xx
    BadReply = 2,    // a 2xx answer whose body came too late, is not JSON or lacks a member
};

// "refused", "unavailable" or "bad-reply".
[[nodiscard]] std::string_view sso_call_error_word(SsoCallError error);

struct ClientSession {
    std::string user_id;
    std::string token;
    std::string refresh_token;
};

struct AuthTokens {
    std::string token;
    std::string refresh_token;
};

// How the calling application reaches its platform's sign-in service.
struct SigninHttpSettings {
    // Scheme and host (and port) without a trailing slash; every call's address is this
    // followed by the call's path.
    std::string origin {};
    // A PEM file that is then the only trusted certificate authority; empty for the system's.
    std::string ca_file {};
    std::chrono::milliseconds connect_limit { 4000 };
    // How long a call waits for the answer head (connecting included), and again for the body.
    std::chrono::milliseconds total_limit { 8000 };
};

inline constexpr std::string_view signin_user_agent = "ZorvaDesktop-Signin/0.1.0";

// The longest reply body read, far above any real reply of the sign-in service.
inline constexpr std::size_t signin_reply_body_limit = std::size_t { 1 } << 20;

// The blocking HTTP client of the sign-in calls. One client serves one operation at a time on
// one thread; redirects are not followed and nothing about a request is ever logged.
class SigninHttpClient {
public:
    explicit SigninHttpClient(SigninHttpSettings settings = {});
    SigninHttpClient(SigninHttpClient&&) noexcept;
    SigninHttpClient& operator=(SigninHttpClient&&) noexcept;
    ~SigninHttpClient();

    [[nodiscard]] const SigninHttpSettings& settings() const;

    // Sends a POST of a JSON body to the origin followed by `path` and waits for the answer:
    // 401 and 403 are Refused and any other status outside 2xx Unavailable, both without
    // reading the body; a 2xx answer gives its body, or BadReply when the body does not arrive
    // within the time limit or is longer than signin_reply_body_limit. A bearer value that
    // cannot stand in a header is Unavailable.
    [[nodiscard]] std::expected<std::string, SsoCallError> post_json(
        std::string_view path, std::string_view body, std::optional<std::string_view> bearer = std::nullopt);

    // Sends the same kind of request but waits only for the answer head, then drops the answer.
    void post_json_head_only(std::string_view path, std::string_view body);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A ticket for the web session the access value belongs to (at least 16 bytes).
[[nodiscard]] std::expected<std::string, SsoCallError> request_sso_ticket(SigninHttpClient& client, std::string_view access);

// A desktop client session for a ticket.
[[nodiscard]] std::expected<ClientSession, SsoCallError> exchange_client_session(SigninHttpClient& client, std::string_view ticket);

// A new access value and refresh token for a refresh token.
[[nodiscard]] std::expected<AuthTokens, SsoCallError> refresh_auth_tokens(SigninHttpClient& client, std::string_view refresh_token);

// Revokes the refresh token everywhere. Waits for the answer head or the failure and ignores
// the outcome entirely.
void send_logout(SigninHttpClient& client, std::string_view refresh_token);

} // namespace shared_signin
