/*
 * Checks the four sign-in web calls against a local HTTPS platform that gives scripted answers. A
 * test usually queues an answer for a path, makes the call through a client that accepts the
 * platform's certificate, then compares the value or error returned and the requests the server
 * logged. The answer has to be queued before the call. The groups go from sorting replies by
 * status, through what is sent, the deadlines and the body length, to the JSON shapes accepted.
 */
#include <shared_signin/net.h>

#include "child_process.h"
#include "platform_server.h"

#include "signin_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>

namespace {

using namespace std::chrono_literals;
namespace signin = shared_signin;
using zorva_test::logged_header;
using zorva_test::PlatformServer;
using zorva_test::ScriptedAnswer;

// One local platform for the whole suite; each test starts from an empty script and log.
class SigninWebCalls : public zorva_test::PlatformSuite {
protected:
    // Passing the platform's own certificate file is what lets the connection succeed. The
    // deadline tests shorten the total limit; the others keep 8 seconds, well above what a local
    // answer needs.
    static signin::SigninHttpClient client(std::chrono::milliseconds total_limit = 8000ms)
    {
        return signin::SigninHttpClient { { .origin = s_server->origin(), .ca_file = s_server->ca_file().string(),
            .connect_limit = 4000ms, .total_limit = total_limit } };
    }

    static void answer(std::string path, int status, std::string body)
    {
        // A fatal assertion in a helper ends only the helper; the calling test is marked as failed
        // but runs on.
        ASSERT_TRUE(s_server->respond({ .path = std::move(path), .status = status, .body = std::move(body) }));
    }
};

// ---- The reply rule, applied through each of the three calls that read a reply ----

using Call = std::function<std::optional<signin::SsoCallError>(signin::SigninHttpClient&)>;

struct CallUnderTest : signin_test::NamedCase {
    // Used twice: to script the answer and to count the requests that arrived.
    const char* path;
    // Reduces the different result types to one form, nullopt for success or the error, so a
    // single test body can serve all three calls.
    Call call;
};

const CallUnderTest ticket_call { { "Ticket" }, "/api/sso/ticket", [](signin::SigninHttpClient& client) {
    auto result = signin::request_sso_ticket(client, "access");
    return result ? std::nullopt : std::optional { result.error() };
} };
const CallUnderTest session_call { { "ClientSession" }, "/api/sso/client-session", [](signin::SigninHttpClient& client) {
    auto result = signin::exchange_client_session(client, "ticket-0123456789");
    return result ? std::nullopt : std::optional { result.error() };
} };
const CallUnderTest refresh_call { { "Refresh" }, "/api/auth/refresh", [](signin::SigninHttpClient& client) {
    auto result = signin::refresh_auth_tokens(client, "refresh-0123456789");
    return result ? std::nullopt : std::optional { result.error() };
} };

struct ReplyRuleCase : signin_test::NamedCase {
    int status;
    std::string body;
    signin::SsoCallError expected;
};

// The fixture already is a gtest Test through its base, so only the parameter interface is added;
// TestWithParam would bring in Test a second time.
class SigninReplyRule : public SigninWebCalls, public ::testing::WithParamInterface<std::tuple<CallUnderTest, ReplyRuleCase>> { };

TEST_P(SigninReplyRule, SortsTheAnswer)
{
    const auto& [call, rule] = GetParam();
    answer(call.path, rule.status, rule.body);
    auto http = client();
    // An optional equals a plain error only if it holds that error, so a call that wrongly
    // succeeds fails here as well.
    EXPECT_EQ(call.call(http), rule.expected);
    // Exactly one request also means that no failure is retried.
    EXPECT_EQ(server().requests_to(call.path).size(), 1u);
}

// Three calls times nine rules give 27 tests, with names such as "TicketUnauthorized". The status
// is judged before the body: 401 and 500 carry a ticket that would pass with status 200, yet give
// Refused and Unavailable. BadReply is left for replies with a success status whose body is not
// one whole JSON object; the 201 case shows that 200 is not the only such status.
INSTANTIATE_TEST_SUITE_P(Cases, SigninReplyRule,
    ::testing::Combine(::testing::Values(ticket_call, session_call, refresh_call),
        ::testing::Values(
            ReplyRuleCase { { "Unauthorized" }, 401, R"({"ticket":"abcdefghij012345"})", signin::SsoCallError::Refused },
            ReplyRuleCase { { "Forbidden" }, 403, "", signin::SsoCallError::Refused },
            ReplyRuleCase { { "ServerError" }, 500, R"({"ticket":"abcdefghij012345"})", signin::SsoCallError::Unavailable },
            ReplyRuleCase { { "NotFound" }, 404, "", signin::SsoCallError::Unavailable },
            ReplyRuleCase { { "Redirect" }, 302, "", signin::SsoCallError::Unavailable },
            ReplyRuleCase { { "EmptyBody" }, 200, "", signin::SsoCallError::BadReply },
            ReplyRuleCase { { "Html" }, 200, "<!DOCTYPE html><p>hello</p>", signin::SsoCallError::BadReply },
            ReplyRuleCase { { "JsonArray" }, 200, "[1,2]", signin::SsoCallError::BadReply },
            ReplyRuleCase { { "TrailingGarbage" }, 201, "{} x", signin::SsoCallError::BadReply })),
    [](const auto& info) { return std::string { std::get<0>(info.param).name } + std::get<1>(info.param).name; });

TEST_F(SigninWebCalls, RefusalIsJudgedWithoutWaitingForTheBody)
{
    // The body would take 5 s to come; a refusal must not wait for it.
    ASSERT_TRUE(server().respond({ .path = "/api/sso/ticket", .status = 401, .body = "{}", .stall_body_ms = 5000 }));
    auto http = client();
    auto start = std::chrono::steady_clock::now();
    auto ticket = signin::request_sso_ticket(http, "access");
    EXPECT_EQ(ticket.error(), signin::SsoCallError::Refused);
    // The bound lies below the 5 second stall, so a call that waited for the body would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST_F(SigninWebCalls, RedirectIsNotFollowed)
{
    ASSERT_TRUE(server().respond({ .path = "/api/auth/refresh", .status = 302, .headers = { { "Location", "/elsewhere" } } }));
    auto http = client();
    EXPECT_EQ(signin::refresh_auth_tokens(http, "refresh-0123456789").error(), signin::SsoCallError::Unavailable);
    // A single log entry shows that the Location target was never asked for.
    EXPECT_EQ(server().log().size(), 1u);
}

// ---- What each call sends ----

TEST_F(SigninWebCalls, TicketRequestCarriesTheBearerValueAsGiven)
{
    // The unknown member "other" must not make the reply invalid.
    answer("/api/sso/ticket", 200, R"({"ticket":"abcdefghij012345","other":1})");
    auto http = client();
    auto ticket = signin::request_sso_ticket(http, "  leading-blanks");
    ASSERT_TRUE(ticket.has_value());
    EXPECT_EQ(*ticket, "abcdefghij012345");

    auto requests = server().requests_to("/api/sso/ticket");
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["body"], R"({"panel":"vaxo-desktop"})");
    // Three blanks: one belongs to "Bearer " and two come from the value, which must not be
    // trimmed.
    EXPECT_EQ(logged_header(request, "Authorization"), "Bearer   leading-blanks");
    EXPECT_EQ(logged_header(request, "Content-Type"), "application/json");
    EXPECT_EQ(logged_header(request, "User-Agent"), "ZorvaDesktop-Signin/0.1.0");
    // With an Expect header the client could hold back the body until the server gives a go-ahead;
    // none may be sent.
    EXPECT_EQ(logged_header(request, "Expect"), std::nullopt);
}

struct UnsendableCase : signin_test::NamedCase {
    std::string access;
};

class SigninUnsendableBearer : public SigninWebCalls, public ::testing::WithParamInterface<UnsendableCase> { };

TEST_P(SigninUnsendableBearer, IsUnavailableAndNothingIsSent)
{
    // A valid answer is waiting, so a request that did go out would return a ticket and appear in
    // the log.
    answer("/api/sso/ticket", 200, R"({"ticket":"abcdefghij012345"})");
    auto http = client();
    EXPECT_EQ(signin::request_sso_ticket(http, GetParam().access).error(), signin::SsoCallError::Unavailable);
    EXPECT_TRUE(server().log().empty());
}

// Each value holds a control character that has no place in a header value; a line feed or
// carriage return could end the header line early. The Nul case passes the length 7 because the
// text would otherwise stop at the zero byte and become a harmless "acc".
INSTANTIATE_TEST_SUITE_P(Cases, SigninUnsendableBearer,
    ::testing::Values(UnsendableCase { { "TrailingLineFeed" }, "access\n" }, UnsendableCase { { "CarriageReturn" }, "acc\ress" },
        UnsendableCase { { "Delete" }, "access\x7f" }, UnsendableCase { { "Nul" }, std::string("acc\0ess", 7) }),
    [](const auto& info) { return std::string { info.param.name }; });

// Tab is the one control character that HTTP allows inside a header value, so the check must not
// refuse it along with the others.
TEST_F(SigninWebCalls, TabInTheBearerValueIsSent)
{
    answer("/api/sso/ticket", 200, R"({"ticket":"abcdefghij012345"})");
    auto http = client();
    EXPECT_TRUE(signin::request_sso_ticket(http, "a\tb").has_value());
    EXPECT_EQ(server().log().size(), 1u);
}

TEST_F(SigninWebCalls, OtherCallsSendTheirBodyAndNoAuthorization)
{
    answer("/api/sso/client-session", 200, R"({"user":{"id":"u1"},"token":"t","refreshToken":"r"})");
    answer("/api/auth/refresh", 200, R"({"token":"t2","refreshToken":"r2"})");
    auto http = client();
    ASSERT_TRUE(signin::exchange_client_session(http, "the-ticket").has_value());
    ASSERT_TRUE(signin::refresh_auth_tokens(http, "the-refresh").has_value());

    auto log = server().log();
    // The log keeps the order of arrival, so entry 0 is the session exchange and entry 1 the
    // refresh.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["body"], R"({"ticket":"the-ticket"})");
    EXPECT_EQ(log[1]["body"], R"({"refreshToken":"the-refresh"})");
    for (const auto& request : log) {
        // Here the secret travels in the body alone; only the ticket request has a bearer value.
        EXPECT_EQ(logged_header(request, "Authorization"), std::nullopt);
        EXPECT_EQ(logged_header(request, "User-Agent"), "ZorvaDesktop-Signin/0.1.0");
    }
}

TEST_F(SigninWebCalls, LogoutSendsEverywhereFirstAndIgnoresTheAnswer)
{
    // The logout call hands back no result, so status 500 and a body that isn't JSON must simply
    // pass without effect.
    answer("/api/auth/logout", 500, "broken");
    auto http = client();
    signin::send_logout(http, "T");
    auto requests = server().requests_to("/api/auth/logout");
    ASSERT_EQ(requests.size(), 1u);
    // The body is compared as text, so the order of its members matters too.
    EXPECT_EQ(requests[0]["body"], R"({"everywhere":true,"refreshToken":"T"})");
    EXPECT_EQ(logged_header(requests[0], "Content-Type"), "application/json");
}

TEST_F(SigninWebCalls, LogoutDoesNotWaitForTheBody)
{
    ASSERT_TRUE(server().respond({ .path = "/api/auth/logout", .status = 200, .body = "{}", .stall_body_ms = 5000 }));
    auto http = client();
    auto start = std::chrono::steady_clock::now();
    signin::send_logout(http, "T");
    // The server holds the body back for 5 seconds; finishing in under 4 shows that the call did
    // not wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST(SigninWebCallsUnreachable, EveryCallIsUnavailable)
{
    // Port 9 (discard) on loopback has no listener here: the connection is refused at once.
    signin::SigninHttpClient http { { .origin = "https://127.0.0.1:9", .ca_file = {} } };
    EXPECT_EQ(signin::request_sso_ticket(http, "a").error(), signin::SsoCallError::Unavailable);
    EXPECT_EQ(signin::exchange_client_session(http, "t").error(), signin::SsoCallError::Unavailable);
    EXPECT_EQ(signin::refresh_auth_tokens(http, "r").error(), signin::SsoCallError::Unavailable);
    // There is no result to compare: the test only needs this call to return normally when nothing
    // can be reached.
    signin::send_logout(http, "r");
}

TEST_F(SigninWebCalls, UntrustedCertificateIsUnavailable)
{
    // The answer itself would be accepted, so the failure has to come from the connection.
    answer("/api/sso/ticket", 200, R"({"ticket":"abcdefghij012345"})");
    // The system's trust store does not know the test platform's certificate.
    signin::SigninHttpClient http { { .origin = server().origin(), .ca_file = {} } };
    EXPECT_EQ(signin::request_sso_ticket(http, "a").error(), signin::SsoCallError::Unavailable);
}

// ---- The two deadlines ----

TEST_F(SigninWebCalls, HeadThatComesTooLateIsUnavailable)
{
    ASSERT_TRUE(server().respond({ .path = "/api/sso/ticket", .status = 200, .body = R"({"ticket":"abcdefghij012345"})",
        .delay_head_ms = 3000 }));
    // The limit of 500 ms runs out long before the head arrives at 3000 ms. The bound of 2500 ms
    // below leaves slow machines 2000 ms of room and still fails a call that waits for the server.
    auto http = client(500ms);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(signin::request_sso_ticket(http, "a").error(), signin::SsoCallError::Unavailable);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
}

TEST_F(SigninWebCalls, BodyThatComesTooLateIsBadReply)
{
    // Same times as in the test before, but now the head arrives at once and the body is late.
    // With status 200 already received, the error changes from Unavailable to BadReply.
    ASSERT_TRUE(server().respond({ .path = "/api/sso/ticket", .status = 200, .body = R"({"ticket":"abcdefghij012345"})",
        .stall_body_ms = 3000 }));
    auto http = client(500ms);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(signin::request_sso_ticket(http, "a").error(), signin::SsoCallError::BadReply);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
}

TEST_F(SigninWebCalls, BodyDeadlineCountsFromTheHead)
{
    // Head and body each come within the limit, together they take longer than it.
    ASSERT_TRUE(server().respond({ .path = "/api/sso/ticket", .status = 200, .body = R"({"ticket":"abcdefghij012345"})",
        .delay_head_ms = 1500, .stall_body_ms = 1500 }));
    // Head and body take 1500 ms each, 3000 ms in total. A single 2500 ms limit over both would
    // fail, so the ticket arrives only if the body gets a fresh limit once the head is there.
    auto http = client(2500ms);
    // On an error the fallback "failed" takes the place of the ticket, so the comparison fails
    // cleanly instead of reading a missing value.
    EXPECT_EQ(signin::request_sso_ticket(http, "a").value_or("failed"), "abcdefghij012345");
}

// ---- The length of a reply body ----

// A valid ticket answer of exactly `length` bytes: the JSON text followed by blanks.
std::string ticket_answer_of_length(std::size_t length)
{
    std::string body = R"({"ticket":"abcdefghij012345"})";
    // The JSON text is 29 bytes long. A larger length adds blanks, which JSON allows after the
    // value; a smaller one would cut the text and spoil it.
    body.resize(length, ' ');
    return body;
}

TEST_F(SigninWebCalls, BodyUpToTheLimitIsRead)
{
    // The limit is inclusive: exactly that many bytes are still read, and the next test adds a
    // single byte to be refused.
    answer("/api/sso/ticket", 200, ticket_answer_of_length(signin::signin_reply_body_limit));
    auto http = client();
    EXPECT_EQ(signin::request_sso_ticket(http, "a").value_or("failed"), "abcdefghij012345");
}

TEST_F(SigninWebCalls, BodyOverTheLimitIsBadReply)
{
    // Apart from its length this is a valid ticket answer, so the size alone can cause the
    // BadReply.
    answer("/api/sso/ticket", 200, ticket_answer_of_length(signin::signin_reply_body_limit + 1));
    auto http = client();
    auto ticket = signin::request_sso_ticket(http, "a");
    ASSERT_FALSE(ticket.has_value());
    EXPECT_EQ(ticket.error(), signin::SsoCallError::BadReply);
}

TEST_F(SigninWebCalls, HugeBodyIsCutOffWithLittleMemory)
{
    // 200 MiB of blanks, sent as one 64 KiB part over and over. The call runs in a process of
    // its own, whose peak memory tells whether the body was kept.
    constexpr int part_length = 64 * 1024;
    ASSERT_TRUE(server().respond({ .path = "/api/sso/ticket", .status = 200, .body = std::string(part_length, ' '),
        .repeat = 3200 }));
    // The helper program makes the ticket call against this server and prints the error word, a
    // label and its peak memory in KiB.
    auto result = zorva_test::run_child({ SIGNIN_TEST_HELPER, "ticket", server().origin(), server().ca_file().string() });
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::istringstream lines { result.out };
    std::string word, label;
    // If the output is too short or holds no number, this stays at -1 or becomes 0, and both fail
    // the check for a positive value. The unit is KiB, so the upper bound of 64 * 1024 means 64
    // MiB, against a body of 200 MiB.
    long peak_kib = -1;
    lines >> word >> label >> peak_kib;
    EXPECT_EQ(word, "bad-reply");
    ASSERT_EQ(label, "peak-kib");
    ASSERT_GT(peak_kib, 0);
    // Far above what the call needs (a few MiB over the program itself), far below the body.
    EXPECT_LT(peak_kib, 64 * 1024);
}

// ---- The shapes each call accepts ----

struct ShapeCase : signin_test::NamedCase {
    std::string body;
    // False means that the call must end in BadReply, since these answers all come with status
    // 200.
    bool accepted;
};

class SigninTicketShape : public SigninWebCalls, public ::testing::WithParamInterface<ShapeCase> { };

TEST_P(SigninTicketShape, Checks)
{
    answer("/api/sso/ticket", 200, GetParam().body);
    auto http = client();
    auto ticket = signin::request_sso_ticket(http, "access");
    EXPECT_EQ(ticket.has_value(), GetParam().accepted);
    if (!GetParam().accepted) {
        EXPECT_EQ(ticket.error(), signin::SsoCallError::BadReply);
    }
}

// The shortest ticket accepted has 16 bytes; 15 are too few. The number has 19 digits, so it is
// refused for its type and not for its length. The line break and blank after the closing brace do
// no harm, unlike the stray "x" in TrailingGarbage.
INSTANTIATE_TEST_SUITE_P(Cases, SigninTicketShape,
    ::testing::Values(ShapeCase { { "FifteenBytes" }, R"({"ticket":"abcdefghij01234"})", false },
        ShapeCase { { "SixteenBytes" }, R"({"ticket":"abcdefghij012345"})", true },
        ShapeCase { { "Number" }, R"({"ticket":1234567890123456789})", false },
        ShapeCase { { "Missing" }, R"({"other":"abcdefghij012345"})", false },
        ShapeCase { { "WhiteSpaceAfterValue" }, "{\"ticket\":\"abcdefghij012345\"}\r\n ", true }),
    [](const auto& info) { return std::string { info.param.name }; });

class SigninClientSessionShape : public SigninWebCalls, public ::testing::WithParamInterface<ShapeCase> { };

TEST_P(SigninClientSessionShape, Checks)
{
    answer("/api/sso/client-session", 200, GetParam().body);
    auto http = client();
    auto session = signin::exchange_client_session(http, "ticket");
    EXPECT_EQ(session.has_value(), GetParam().accepted);
    if (!GetParam().accepted) {
        EXPECT_EQ(session.error(), signin::SsoCallError::BadReply);
    }
}

// The rules differ by field: the user id must be a string that isn't empty, while both tokens only
// have to be strings and may be empty. A missing member, a null or a wrong type spoils the whole
// reply. Additional members, such as the user's name, are ignored.
INSTANTIATE_TEST_SUITE_P(Cases, SigninClientSessionShape,
    ::testing::Values(ShapeCase { { "Complete" }, R"({"user":{"id":"u1","name":"x"},"token":"t","refreshToken":"r"})", true },
        ShapeCase { { "EmptyTokensAccepted" }, R"({"user":{"id":"u1"},"token":"","refreshToken":""})", true },
        ShapeCase { { "EmptyUserId" }, R"({"user":{"id":""},"token":"t","refreshToken":"r"})", false },
        ShapeCase { { "UserIdNumber" }, R"({"user":{"id":7},"token":"t","refreshToken":"r"})", false },
        ShapeCase { { "NoUser" }, R"({"token":"t","refreshToken":"r"})", false },
        ShapeCase { { "UserNotObject" }, R"({"user":"u1","token":"t","refreshToken":"r"})", false },
        ShapeCase { { "NoToken" }, R"({"user":{"id":"u1"},"refreshToken":"r"})", false },
        ShapeCase { { "RefreshTokenNull" }, R"({"user":{"id":"u1"},"token":"t","refreshToken":null})", false }),
    [](const auto& info) { return std::string { info.param.name }; });

TEST_F(SigninWebCalls, ClientSessionCarriesTheThreeTexts)
{
    // Three different values, so that fields swapped in the result would show up.
    answer("/api/sso/client-session", 200, R"({"user":{"id":"u-1"},"token":"acc","refreshToken":"ref"})");
    auto http = client();
    auto session = signin::exchange_client_session(http, "ticket");
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->user_id, "u-1");
    EXPECT_EQ(session->token, "acc");
    EXPECT_EQ(session->refresh_token, "ref");
}

class SigninRefreshShape : public SigninWebCalls, public ::testing::WithParamInterface<ShapeCase> { };

TEST_P(SigninRefreshShape, Checks)
{
    answer("/api/auth/refresh", 200, GetParam().body);
    auto http = client();
    auto tokens = signin::refresh_auth_tokens(http, "refresh");
    EXPECT_EQ(tokens.has_value(), GetParam().accepted);
    if (GetParam().accepted) {
        // The expected tokens are fixed here, so every accepted case in the table has to use "t"
        // and "r".
        EXPECT_EQ(tokens->token, "t");
        EXPECT_EQ(tokens->refresh_token, "r");
    } else {
        EXPECT_EQ(tokens.error(), signin::SsoCallError::BadReply);
    }
}

// Both tokens are required as strings: a reply with a new access token but no refresh token is
// refused as a whole, while an extra member is ignored.
INSTANTIATE_TEST_SUITE_P(Cases, SigninRefreshShape,
    ::testing::Values(ShapeCase { { "Complete" }, R"({"token":"t","refreshToken":"r","extra":[]})", true },
        ShapeCase { { "NoRefreshToken" }, R"({"token":"t"})", false },
        ShapeCase { { "TokenNumber" }, R"({"token":5,"refreshToken":"r"})", false }),
    [](const auto& info) { return std::string { info.param.name }; });

TEST(SsoCallErrorWord, NamesEachKind)
{
    EXPECT_EQ(signin::sso_call_error_word(signin::SsoCallError::Refused), "refused");
    EXPECT_EQ(signin::sso_call_error_word(signin::SsoCallError::Unavailable), "unavailable");
    EXPECT_EQ(signin::sso_call_error_word(signin::SsoCallError::BadReply), "bad-reply");
    // Pins the number as well as the words: reordering the kinds, or adding one ahead of BadReply,
    // would change it and fail here.
    EXPECT_EQ(static_cast<int>(signin::SsoCallError::BadReply), 2);
}

} // namespace
