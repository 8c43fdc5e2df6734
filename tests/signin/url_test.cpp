/*
 * Checks the text rules behind the sign-in addresses: encoding one query component, building the
 * session URL from a ticket, a next path and an origin, and cutting a full URL down to a path that
 * stays on its own origin. The encoder is tested alone first, and its effect then shows in the
 * built URL. All of it is plain string work without any network.
 */
#include <shared_signin/url.h>

#include "signin_test_support.h"

#include <gtest/gtest.h>

namespace {

namespace signin = shared_signin;

struct TextCase : signin_test::NamedCase {
    std::string input;
    std::string expected;
};

class PercentEncodeComponent : public ::testing::TestWithParam<TextCase> { };

TEST_P(PercentEncodeComponent, Encodes)
{
    EXPECT_EQ(signin::percent_encode_component(GetParam().input), GetParam().expected);
}

// Letters, digits and the four marks "-._~" stay, and any other byte becomes a percent sign with
// two uppercase hexadecimal digits. The last input needs its length of 3 spelled out, because a
// plain literal would end at its leading zero byte.
INSTANTIATE_TEST_SUITE_P(Cases, PercentEncodeComponent,
    ::testing::Values(TextCase { { "Blank" }, " ", "%20" }, TextCase { { "Plus" }, "+", "%2B" }, TextCase { { "Slash" }, "/", "%2F" },
        TextCase { { "TwoByteLetter" }, "\xc3\xa9", "%C3%A9" }, TextCase { { "Unreserved" }, "-._~", "-._~" },
        TextCase { { "Empty" }, "", "" }, TextCase { { "LettersAndDigits" }, "AZaz09", "AZaz09" },
        TextCase { { "QueryCharacters" }, "?&=#%", "%3F%26%3D%23%25" }, TextCase { { "ControlAndHighBytes" }, std::string("\0\x7f\xff", 3), "%00%7F%FF" }),
    [](const auto& info) { return std::string { info.param.name }; });

// The next path has a query of its own. Its "&" must arrive as %26, or "sv" would become a
// parameter of the session call instead of part of the path.
TEST(SsoSessionUrl, EncodesTicketAndTheWholeNextPath)
{
    EXPECT_EQ(signin::sso_session_url("t+/=1", "/app/programming?standalone=1&sv=1.0.0.8", "https://app.zorva.example"),
        "https://app.zorva.example/api/sso/session?ticket=t%2B%2F%3D1&next=%2Fapp%2Fprogramming%3Fstandalone%3D1%26sv%3D1.0.0.8");
}

TEST(SsoSessionUrl, UsesTheCallersOrigin)
{
    EXPECT_EQ(signin::sso_session_url("t", "/", "https://127.0.0.1:47443"), "https://127.0.0.1:47443/api/sso/session?ticket=t&next=%2F");
}

class NextPathFromUrl : public ::testing::TestWithParam<TextCase> { };

TEST_P(NextPathFromUrl, KeepsOnlyASameOriginPath)
{
    EXPECT_EQ(signin::next_path_from_url(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, NextPathFromUrl,
    ::testing::Values(TextCase { { "PathQueryFragment" }, "https://app.zorva.example/app/x?a=1#top", "/app/x?a=1#top" },
        TextCase { { "HostOnly" }, "https://app.zorva.example", "/" },
        TextCase { { "HostAndQuery" }, "https://app.zorva.example?a=1", "/?a=1" },
        TextCase { { "HostAndFragment" }, "https://app.zorva.example#f", "/#f" },
        TextCase { { "Empty" }, "", "/" },
        TextCase { { "SchemeRelative" }, "//x/y", "/x/y" },
        TextCase { { "FourSlashes" }, "https:////p", "/p" },
        TextCase { { "ManySlashes" }, "https://h//////evil.example/p", "/evil.example/p" },
        TextCase { { "BlanksAround" }, "  https://h/p?q \n", "/p?q" },
        TextCase { { "UnicodeBlanksAround" }, "\u3000https://h/p\u00a0", "/p" },
        TextCase { { "SchemeInQueryWithoutScheme" }, "/path?next=https://evil.example/x", "/x" },
        TextCase { { "PortKept" }, "https://h:8443/a", "/a" },
        TextCase { { "LoneSlash" }, "/", "/" },
        TextCase { { "NoSchemeNoPath" }, "example", "/" },
        // Browsers read a backslash as "/" and drop tabs and line breaks, so these would leave the origin.
        TextCase { { "BackslashAfterSlash" }, "https://app.zorva.example/\\evil.example/x", "/evil.example/x" },
        TextCase { { "SlashesAndBackslashes" }, "https://h/\\/\\evil.example", "/evil.example" },
        TextCase { { "TabBetweenSlashes" }, "https://app.zorva.example/\t/evil.example/x", "/evil.example/x" },
        TextCase { { "LineBreaksDropped" }, "https://h/a\r\nb?c\td", "/ab?cd" },
        TextCase { { "BackslashLater" }, "https://h/a\\b", "/a\\b" }),
    [](const auto& info) { return std::string { info.param.name }; });

} // namespace
