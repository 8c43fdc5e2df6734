/*
 * Checks URL patterns on three levels: splitting a pattern text into components, compiling
 * components into a pattern, and testing addresses against the result. The WPT rows go through
 * create_from_arguments, which turns constructor arguments into an init and an init into a
 * pattern; rows with syntax the matcher lacks are filtered out while loading. The remote pattern
 * tests go through widen first, which opens the path, query and fragment that a text leaves out.
 * The remaining tables pin down the splitting itself and the error texts of patterns that do not
 * compile.
 */
#include "wpt_data.h"

#include <web_url/url.h>
#include <web_url/url_pattern.h>

#include <gtest/gtest.h>

#include <optional>
#include <type_traits>
#include <string>
#include <vector>

namespace {

using web_url::UrlPattern;
using web_url::UrlPatternInit;

struct WptPatternCase {
    std::string name;
    nlohmann::json data;
};

void PrintTo(const WptPatternCase& c, std::ostream* os) { *os << c.name; }

// Walks the text once and lets a backslash swallow the character after it, so "/\(a" has no group
// and "/(a)" has one. A backslash at the very end just ends the loop.
bool has_regexp_group(const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '(')
            return true;
    }
    return false;
}

// The matcher has no regex engine and no case folding: a case is ours when no
// pattern text holds a "(...)" group and no options are passed.
bool uses_supported_syntax(const nlohmann::json& pattern)
{
    for (const auto& argument : pattern) {
        // Covers both the pattern text and a base URL given as a string; the components of an init
        // object are looked at further down.
        if (argument.is_string() && has_regexp_group(argument.get<std::string>()))
            return false;
        if (!argument.is_object())
            continue;
        // The key alone is enough, so a row that passes ignoreCase as false is left out as well.
        if (argument.contains("ignoreCase"))
            return false;
        for (const auto& [key, value] : argument.items()) {
            if (value.is_string() && has_regexp_group(value.get<std::string>()))
                return false;
        }
    }
    return true;
}

std::vector<WptPatternCase> load_cases()
{
    std::vector<WptPatternCase> cases;
    auto data = web_url::testing::load_wpt_json("urlpatterntestdata.json");
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (!uses_supported_syntax(data[i]["pattern"]))
            continue;
        // i counts the rows of the file, not the rows kept, so a test name still leads to its row
        // after others were filtered out.
        cases.push_back({ web_url::testing::case_name(i, data[i]["pattern"].dump()), data[i] });
    }
    return cases;
}

// Serves pattern inits and inputs to match alike. An absent key leaves the component without a
// value, which differs from an empty string: create_from_arguments and widen both ask whether a
// component has a value. A value that is not a string makes get throw.
UrlPatternInit init_from_json(const nlohmann::json& object)
{
    UrlPatternInit init;
    auto read = [&](const char* key, std::optional<std::string>& target) {
        if (object.contains(key))
            target = object[key].get<std::string>();
    };
    read("protocol", init.protocol);
    read("username", init.username);
    read("password", init.password);
    read("hostname", init.hostname);
    read("port", init.port);
    read("pathname", init.pathname);
    read("search", init.search);
    read("hash", init.hash);
    read("baseURL", init.base_url);
    return init;
}

// Builds the pattern the way the script constructor does; no value where that
// constructor throws.
std::optional<UrlPattern> create_from_arguments(const nlohmann::json& pattern)
{
    UrlPatternInit init;
    // Without arguments an init with nothing set has to compile. value() throws if it does not, so
    // that failure cannot pass for the rejection that an empty optional stands for.
    if (pattern.empty())
        return UrlPattern::create(init).value();
    if (pattern[0].is_string()) {
        auto parsed = web_url::parse_constructor_string(pattern[0].get<std::string>());
        if (!parsed)
            return std::nullopt;
        init = *parsed;
        if (pattern.size() > 1 && pattern[1].is_string())
            init.base_url = pattern[1].get<std::string>();
        // A text that yields no protocol is relative and needs a base to complete it; with neither
        // there is nothing to build a pattern from.
        if (!init.protocol && !init.base_url)
            return std::nullopt;
    } else {
        // An init object carries its base in its own baseURL key, so a separate base string beside
        // it is an error.
        if (pattern.size() > 1 && pattern[1].is_string())
            return std::nullopt;
        init = init_from_json(pattern[0]);
    }
    auto created = UrlPattern::create(init);
    if (!created)
        return std::nullopt;
    // *created is an lvalue; without the move the compiled pattern would be copied into the
    // optional.
    return std::move(*created);
}

class UrlPatternTestData : public ::testing::TestWithParam<WptPatternCase> { };

TEST_P(UrlPatternTestData, MatchesAsExpected)
{
    const auto& data = GetParam().data;
    auto pattern = create_from_arguments(data["pattern"]);
    if (data.contains("expected_obj") && data["expected_obj"] == "error") {
        EXPECT_FALSE(pattern.has_value());
        return;
    }
    ASSERT_TRUE(pattern.has_value());
    // Rows without inputs have done their part once the pattern compiles. Rows whose match is
    // itself expected to raise an error are not carried further either.
    if (!data.contains("inputs") || data["inputs"].empty() || data["expected_match"] == "error")
        return;
    const auto& inputs = data["inputs"];
    // An object describes a match, null stands for none. Only this yes or no is compared, not the
    // groups listed inside the object.
    bool expected = data["expected_match"].is_object();
    if (inputs[0].is_string()) {
        std::optional<web_url::Url> base;
        if (inputs.size() > 1) {
            base = web_url::parse(inputs[1].get<std::string>());
            if (!base) {
                // A base that does not parse leaves no address to test, and that counts as no
                // match.
                EXPECT_FALSE(expected);
                return;
            }
        }
        auto url = web_url::parse(inputs[0].get<std::string>(), base ? &*base : nullptr);
        // An input that does not parse counts as no match too; the && keeps test from running on
        // an empty optional.
        EXPECT_EQ(url && pattern->test(*url), expected);
        return;
    }
    // Inputs given as objects are matched component by component, without being parsed as an
    // address first.
    EXPECT_EQ(pattern->test(init_from_json(inputs[0])), expected);
}

INSTANTIATE_TEST_SUITE_P(Wpt, UrlPatternTestData, ::testing::ValuesIn(load_cases()),
    [](const auto& info) { return info.param.name; });

// The application context that holds the patterns is plain data.
static_assert(std::is_copy_constructible_v<UrlPattern> && std::is_nothrow_move_constructible_v<UrlPattern>);

// What the access check does with a remote pattern before compiling it: the
// parts the text leaves open match anything.
UrlPatternInit widen(UrlPatternInit init)
{
    if (!init.pathname || init.pathname->empty() || *init.pathname == "/")
        init.pathname = "*";
    if (!init.search || init.search->empty())
        init.search = "*";
    if (!init.hash || init.hash->empty())
        init.hash = "*";
    return init;
}

// Takes only texts that split and compile. The ASSERT macros return without a value and so cannot
// be used in a function that returns a pattern.
UrlPattern remote_pattern(const std::string& text)
{
    auto init = web_url::parse_constructor_string(text);
    EXPECT_TRUE(init.has_value());
    auto pattern = UrlPattern::create(widen(*init));
    EXPECT_TRUE(pattern.has_value()) << pattern.error();
    return std::move(*pattern);
}

struct RemoteCase {
    std::string name;
    std::string pattern;
    std::string url;
    bool matches;
};

void PrintTo(const RemoteCase& c, std::ostream* os) { *os << c.name; }

class RemotePattern : public ::testing::TestWithParam<RemoteCase> { };

TEST_P(RemotePattern, DecidesPageAddress)
{
    const auto& c = GetParam();
    auto pattern = remote_pattern(c.pattern);
    auto url = web_url::parse(c.url);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(pattern.test(*url), c.matches);
}

const std::string platform = "https://app.zorva.example";
const std::string service = "https://vaxo.zorva.example";
// The dot after the wildcard is fixed text: "a.b.zorva.example" matches, "zorva.example" and
// "evilzorva.example" do not.
const std::string subdomains = "https://*.zorva.example";

// Several rows lean on the parser instead of the matcher: port 443 is dropped and capitals in the
// host are lowered before the pattern sees the address, so both still match. A lookalike such as
// "app.zorva.example.evil.example" fails because the hostname has to match to its end.
INSTANTIATE_TEST_SUITE_P(Widened, RemotePattern,
    ::testing::Values(
        RemoteCase { "PlatformRoot", platform, "https://app.zorva.example/", true },
        RemoteCase { "PlatformPanelPage", platform, "https://app.zorva.example/app/programming?standalone=1&sv=1.0.0.8", true },
        RemoteCase { "PlatformFragment", platform, "https://app.zorva.example/a/b#section-2", true },
        RemoteCase { "PlatformExplicitDefaultPort", platform, "https://app.zorva.example:443/x", true },
        RemoteCase { "PlatformUpperCaseHost", platform, "https://APP.Zorva.Example/x", true },
        RemoteCase { "PlatformOtherPort", platform, "https://app.zorva.example:8443/", false },
        RemoteCase { "PlatformOverHttp", platform, "http://app.zorva.example/", false },
        RemoteCase { "PlatformBareDomain", platform, "https://zorva.example/", false },
        RemoteCase { "PlatformLookalikeSuffix", platform, "https://app.zorva.example.evil.example/", false },
        RemoteCase { "PlatformOtherScheme", platform, "wss://app.zorva.example/", false },
        RemoteCase { "ServiceAnyPath", service, "https://vaxo.zorva.example/api/v1?x=1#y", true },
        RemoteCase { "ServiceOverHttp", service, "http://vaxo.zorva.example/", false },
        RemoteCase { "ServiceIsNotPlatform", service, "https://app.zorva.example/", false },
        RemoteCase { "SubdomainApp", subdomains, "https://app.zorva.example/app/programming?standalone=1", true },
        RemoteCase { "SubdomainNested", subdomains, "https://a.b.zorva.example/x#y", true },
        RemoteCase { "SubdomainBareDomain", subdomains, "https://zorva.example/", false },
        RemoteCase { "SubdomainBareDomainWithPath", subdomains, "https://zorva.example/app?x#y", false },
        RemoteCase { "SubdomainGluedPrefix", subdomains, "https://evilzorva.example/", false },
        RemoteCase { "SubdomainOtherDomain", subdomains, "https://zorva.example.evil.example/", false },
        RemoteCase { "SubdomainOverHttp", subdomains, "http://app.zorva.example/", false },
        RemoteCase { "SubdomainOtherPort", subdomains, "https://app.zorva.example:444/", false },
        RemoteCase { "LoopbackOriginPort", "https://127.0.0.1:47443", "https://127.0.0.1:47443/app/programming", true },
        RemoteCase { "LoopbackOriginWithoutPort", "https://127.0.0.1:47443", "https://127.0.0.1/", false },
        RemoteCase { "LoopbackSecondAddress", "https://127.0.0.1:47443", "https://127.0.0.2:47443/", false },
        RemoteCase { "LocalhostSubdomains", "https://*.localhost", "https://a.localhost/x", true },
        RemoteCase { "LocalhostSubdomainsBare", "https://*.localhost", "https://localhost/x", false }),
    [](const auto& info) { return info.param.name; });

TEST(RemotePatternWidening, LeavesExplicitComponentsAlone)
{
    auto init = web_url::parse_constructor_string("https://app.zorva.example/app/index.html?x=1#top");
    ASSERT_TRUE(init.has_value());
    auto widened = widen(*init);
    EXPECT_EQ(widened.pathname, "/app/index.html");
    // Components are kept without their delimiters: "x=1" has no '?' and "top" has no '#'.
    EXPECT_EQ(widened.search, "x=1");
    EXPECT_EQ(widened.hash, "top");
}

struct ConstructorCase {
    std::string name;
    std::string text;
    UrlPatternInit expected;
};

void PrintTo(const ConstructorCase& c, std::ostream* os) { *os << c.name; }

UrlPatternInit make_init(std::optional<std::string> protocol, std::optional<std::string> hostname, std::optional<std::string> port,
    std::optional<std::string> pathname, std::optional<std::string> search = std::nullopt, std::optional<std::string> hash = std::nullopt)
{
    UrlPatternInit init;
    init.protocol = std::move(protocol);
    init.hostname = std::move(hostname);
    init.port = std::move(port);
    init.pathname = std::move(pathname);
    init.search = std::move(search);
    init.hash = std::move(hash);
    return init;
}

class ConstructorString : public ::testing::TestWithParam<ConstructorCase> { };

TEST_P(ConstructorString, SplitsComponents)
{
    auto init = web_url::parse_constructor_string(GetParam().text);
    ASSERT_TRUE(init.has_value());
    EXPECT_EQ(*init, GetParam().expected);
}

// The last two rows are a pair: the '?' right after the host starts a query and fills in the path
// "/", while the '?' after ":id" is a modifier of that group and stays in the pathname.
INSTANTIATE_TEST_SUITE_P(Texts, ConstructorString,
    ::testing::Values(
        ConstructorCase { "OriginOnly", "https://app.zorva.example", make_init("https", "app.zorva.example", "", std::nullopt) },
        ConstructorCase { "WildcardSubdomain", "https://*.zorva.example", make_init("https", "*.zorva.example", "", std::nullopt) },
        ConstructorCase { "WithPort", "https://localhost:47443", make_init("https", "localhost", "47443", std::nullopt) },
        ConstructorCase { "PathQueryHash", "https://h/p/x?q#f", make_init("https", "h", "", "/p/x", "q", "f") },
        ConstructorCase { "QueryWithoutPath", "https://h?q", make_init("https", "h", "", "/", "q") },
        ConstructorCase { "GroupModifierIsNoQuery", "https://h/:id?", make_init("https", "h", "", "/:id?") }),
    [](const auto& info) { return info.param.name; });

// Pattern text that is not UTF-8 reads as a page's own decoder would read it: an ill-formed
// sequence is one character, U+FFFD, which no group name may hold, so it stays fixed text.
TEST(IllFormedPatternText, EndsAGroupNameAndStaysFixedText)
{
    auto pattern = UrlPattern::create(make_init("https", "h", "", "/:id\xFF"));
    ASSERT_TRUE(pattern.has_value()) << pattern.error();
    // The address spells the byte FF as %FF. The fixed byte at the end of the pattern has to line
    // up with it, which leaves "abc" to the group.
    auto encoded = web_url::parse("https://h/abc%FF");
    auto plain = web_url::parse("https://h/abc");
    ASSERT_TRUE(encoded && plain);
    EXPECT_TRUE(pattern->test(*encoded));
    // Were the byte read as part of the group name, no fixed text would be left behind the group
    // and this address would match as well.
    EXPECT_FALSE(pattern->test(*plain));
}

struct RejectedCase {
    std::string name;
    UrlPatternInit init;
    // A part of the message, looked up with find, so the wording around it can change without
    // breaking a row.
    std::string error_part;
};

void PrintTo(const RejectedCase& c, std::ostream* os) { *os << c.name; }

class RejectedPattern : public ::testing::TestWithParam<RejectedCase> { };

TEST_P(RejectedPattern, FailsWithClearText)
{
    auto pattern = UrlPattern::create(GetParam().init);
    ASSERT_FALSE(pattern.has_value());
    EXPECT_NE(pattern.error().find(GetParam().error_part), std::string::npos) << pattern.error();
}

// The rows with a malformed component only ask that the message names that component. 70000 is too
// large because a port has 16 bits and ends at 65535.
INSTANTIATE_TEST_SUITE_P(Texts, RejectedPattern,
    ::testing::Values(
        RejectedCase { "RegexpGroup", make_init("https", "h", "", "/(\\d+)"), "regular expression groups are not supported" },
        RejectedCase { "DuplicateName", make_init("https", "h", "", "/:a/:a"), "duplicate group name" },
        RejectedCase { "UnclosedBrace", make_init("https", "h", "", "/{a"), "pathname" },
        RejectedCase { "BadProtocol", make_init("ht tp", std::nullopt, std::nullopt, std::nullopt), "protocol" },
        RejectedCase { "PortTooLarge", make_init("https", "h", "70000", std::nullopt), "port" }),
    [](const auto& info) { return info.param.name; });

}
