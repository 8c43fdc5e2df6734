/*
 * Checks the URL parser against rows of the WPT data set and against small hand-written tables,
 * then feeds it arbitrary bytes and very long texts. The JSON rows are loaded once, while gtest
 * expands the parameterized suites, and become separately named tests. A row's test parses the
 * input, with a base if the row has one, compares the components and then parses the serialized
 * form again. The tables below it cover what the rows do not ask: the port as a number, whether a
 * host exists at all, and labels made of the bare ACE prefix.
 */
#include "wpt_data.h"

#include <web_url/url.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using web_url::Url;

struct ParseCase {
    std::string name;
    nlohmann::json data;
};

// gtest finds this by argument-dependent lookup and prints the short name; without it a failing
// test would show gtest's own rendering of the whole struct, JSON included.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// Inputs whose expected result we knowingly do not produce, each with the reason.
const std::map<std::string, std::string>& skipped_inputs()
{
    // The key is a row's input, compared as a whole string. Another spelling of the same address,
    // for instance with capitals, would not be skipped.
    static const std::map<std::string, std::string> skips = {
        { "file://xn--/p", "the ACE prefix alone is no Punycode, and browsers refuse it (see BareAcePrefix)" },
        { "https://xn--/", "the ACE prefix alone is no Punycode, and browsers refuse it (see BareAcePrefix)" },
    };
    return skips;
}

// Called while gtest registers the parameterized tests, before any test body runs, so an exception
// from the loader shows up there and not as one failed test.
std::vector<ParseCase> load_parse_cases()
{
    std::vector<ParseCase> cases;
    auto data = web_url::testing::load_wpt_json("urltestdata.json");
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Entries that are no objects hold no test, but they still use up an index. The number in
        // a test name is therefore the entry's position in the JSON array.
        if (!data[i].is_object())
            continue;
        cases.push_back({ web_url::testing::case_name(i, data[i]["input"].get<std::string>()), data[i] });
    }
    return cases;
}

// The data writes a port as text and a missing one as the empty string, while the parser gives an
// optional number: 8080 becomes "8080" and no value becomes "".
std::string port_text(const Url& url)
{
    auto port = url.port();
    return port ? std::to_string(*port) : std::string();
}

class UrlTestData : public ::testing::TestWithParam<ParseCase> { };

TEST_P(UrlTestData, ParsesAsExpected)
{
    const auto& expected = GetParam().data;
    auto input = expected["input"].get<std::string>();
    // The lookup looks at the input alone and comes before the base is parsed, so a listed input
    // is skipped whatever base its row has.
    if (auto skip = skipped_inputs().find(input); skip != skipped_inputs().end())
        GTEST_SKIP() << skip->second;

    // Lives as long as the parse call that gets a pointer to it. A base that is absent or null in
    // the row leaves it empty, and the input must then parse without one.
    std::optional<Url> base;
    if (expected.contains("base") && expected["base"].is_string()) {
        base = web_url::parse(expected["base"].get<std::string>());
        ASSERT_TRUE(base.has_value()) << "base does not parse";
    }
    auto url = web_url::parse(input, base ? &*base : nullptr);
    // A row without the key expects success. Rows that expect failure return here, because the
    // component keys read further down are expected only of rows that parse.
    if (expected.value("failure", false)) {
        // The streamed text is evaluated only when the expectation fails, which is when url holds
        // a value, so the dereference is valid there.
        EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
        return;
    }
    // An ASSERT, since the lines below dereference url and must not run without a value.
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), expected["href"].get<std::string>());
    // The parser gives the scheme without its colon and the data has it with one: "https" is
    // compared as "https:".
    EXPECT_EQ(std::string(url->scheme()) + ":", expected["protocol"].get<std::string>());
    EXPECT_EQ(url->username(), expected["username"].get<std::string>());
    EXPECT_EQ(url->password(), expected["password"].get<std::string>());
    EXPECT_EQ(url->host(), expected["host"].get<std::string>());
    EXPECT_EQ(url->hostname(), expected["hostname"].get<std::string>());
    EXPECT_EQ(port_text(*url), expected["port"].get<std::string>());
    EXPECT_EQ(url->pathname(), expected["pathname"].get<std::string>());
    EXPECT_EQ(url->search(), expected["search"].get<std::string>());
    EXPECT_EQ(url->hash(), expected["hash"].get<std::string>());
    // expected is const, and the JSON library does not allow operator[] on a const object with a
    // missing key, so the key is looked for first. Rows without an origin leave it unchecked.
    if (expected.contains("origin")) {
        EXPECT_EQ(url->origin(), expected["origin"].get<std::string>());
    }

    // A serialized URL parses back to itself.
    auto reparsed = web_url::parse(url->href());
    ASSERT_TRUE(reparsed.has_value());
    EXPECT_EQ(reparsed->href(), url->href());
}

INSTANTIATE_TEST_SUITE_P(Wpt, UrlTestData, ::testing::ValuesIn(load_parse_cases()),
    [](const auto& info) { return info.param.name; });

struct ApiCase {
    std::string name;
    std::string input;
    std::string hostname;
    // No value when the address gives no port or its scheme's default one: 443 under https is
    // dropped, 47443 is kept.
    std::optional<std::uint16_t> port;
    bool has_host;
};

class UrlApi : public ::testing::TestWithParam<ApiCase> { };

TEST_P(UrlApi, ReportsHostAndPort)
{
    const auto& c = GetParam();
    auto url = web_url::parse(c.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->hostname(), c.hostname);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->has_host(), c.has_host);
}

// In the hex row the last number fills the bytes that are left: 0x7f gives 127 and 1 spreads over
// three bytes as 0.0.1, hence 127.0.0.1. The IPv6 row expects the brackets to stay part of the
// hostname.
INSTANTIATE_TEST_SUITE_P(Components, UrlApi,
    ::testing::Values(
        ApiCase { "DefaultPortDropped", "https://App.Zorva.Example:443/x", "app.zorva.example", std::nullopt, true },
        ApiCase { "OtherPortKept", "https://127.0.0.1:47443/", "127.0.0.1", 47443, true },
        ApiCase { "Ipv4HexForm", "http://0x7f.1/", "127.0.0.1", std::nullopt, true },
        ApiCase { "Ipv6Compressed", "http://[0:0:0:0:0:0:0:1]:8080/", "[::1]", 8080, true },
        ApiCase { "FileEmptyHost", "file:///etc/hosts", "", std::nullopt, true },
        ApiCase { "OpaquePath", "mailto:someone@example.com", "", std::nullopt, false }),
    [](const auto& info) { return info.param.name; });

// A label that is "xn--" and nothing more encodes no label: such a host is refused, in any letter
// case and in any place of the name, while labels that merely contain the prefix stay valid.
struct AcePrefixCase {
    std::string name;
    std::string input;
    std::optional<std::string> hostname; // none when the address is refused
};

class BareAcePrefix : public ::testing::TestWithParam<AcePrefixCase> { };

TEST_P(BareAcePrefix, IsRefusedAsAHostLabel)
{
    const auto& c = GetParam();
    auto url = web_url::parse(c.input);
    if (!c.hostname) {
        EXPECT_FALSE(url.has_value()) << url->href();
        return;
    }
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->hostname(), *c.hostname);
}

// The percent-encoded row writes both hyphens as %2D, so it is refused only if decoding comes
// before the look at the labels. The last three rows guard the other side: "axn--" does not begin
// with the prefix, and "xn---" has one more character after it.
INSTANTIATE_TEST_SUITE_P(Hosts, BareAcePrefix,
    ::testing::Values(
        AcePrefixCase { "FirstLabel", "https://xn--.zorva.example/", std::nullopt },
        AcePrefixCase { "UpperCase", "https://XN--.zorva.example/", std::nullopt },
        AcePrefixCase { "MiddleLabel", "https://app.xn--.zorva.example/", std::nullopt },
        AcePrefixCase { "LastLabel", "https://app.xn--/", std::nullopt },
        AcePrefixCase { "BeforeTheRootDot", "https://app.xn--./", std::nullopt },
        AcePrefixCase { "WholeHost", "https://xn--/", std::nullopt },
        AcePrefixCase { "PercentEncoded", "https://xn%2D%2D.zorva.example/", std::nullopt },
        AcePrefixCase { "BesideUnicode", "https://xn--.b\u00fccher.example/", std::nullopt },
        AcePrefixCase { "FileHost", "file://xn--/p", std::nullopt },
        AcePrefixCase { "ValidPunycode", "https://xn--zca.zorva.example/", "xn--zca.zorva.example" },
        AcePrefixCase { "PrefixInsideALabel", "https://axn--.zorva.example/", "axn--.zorva.example" },
        AcePrefixCase { "PrefixAndAHyphen", "https://xn---.zorva.example/", "xn---.zorva.example" }),
    [](const auto& info) { return info.param.name; });

// Checks no result, since many of these inputs may fail to parse; reaching the end is what counts.
TEST(UrlRobustness, ArbitraryBytesNeverCrash)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back(static_cast<char>(i));
    auto base = web_url::parse("https://example.com/a/b?c#d");
    for (std::size_t start = 0; start < bytes.size(); ++start) {
        auto input = "http://" + bytes.substr(start, 17);
        (void)web_url::parse(input);
        (void)web_url::parse(bytes.substr(start, 23), &*base);
    }
    SUCCEED();
}

TEST(UrlRobustness, LongInputParsesInLinearWork)
{
    // Dot segments and many '@' used to be quadratic in naive parsers.
    std::string path = "https://example.com/";
    std::string authority = "https://";
    // Makes a path of a million characters in which each "a/../" enters a segment and leaves it
    // again, so that "/" remains. No time is measured; work that grows with the square of the
    // length would show as a test that takes far too long.
    for (int i = 0; i < 200000; ++i) {
        path.append("a/../");
        authority.append("u@");
    }
    // Only the last of the 200000 '@' signs ends the user information; the ones before it belong
    // to it, so the host is what follows the last.
    authority.append("host/");
    auto url = web_url::parse(path);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->pathname(), "/");
    auto with_users = web_url::parse(authority);
    ASSERT_TRUE(with_users.has_value());
    EXPECT_EQ(with_users->hostname(), "host");
}

}
