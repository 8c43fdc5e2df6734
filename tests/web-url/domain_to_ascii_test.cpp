/*
 * Runs a JSON table of domain conversions through domain_to_ascii and again through the host of a
 * parsed https URL. load_cases() turns the table into parameters, with no output where conversion
 * must fail. Both tests first look the input up in the skip list, so a known difference in libidn2
 * is reported as skipped, with its reason.
 */
#include "wpt_data.h"

#include <web_url/url.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

struct ToAsciiCase {
    std::string name;
    std::string input;
    // None means that the input must be refused.
    std::optional<std::string> output;
};

// googletest prints a failing parameter through this.
void PrintTo(const ToAsciiCase& c, std::ostream* os) { *os << c.name; }

// Inputs where libidn2 knowingly differs from the expected result, each with the reason.
const std::map<std::string, std::string>& skipped_inputs()
{
    // A key must equal the input text exactly; one that matches no entry has no effect.
    static const std::map<std::string, std::string> skips = {
        { "a\u2020--", "libidn2 always refuses '--' in the third and fourth place of a label" },
        { "-\u2020", "libidn2 always refuses a label that starts or ends with '-'" },
        { "x01234567890123456789012345678901234567890123456789012345678901\u2020",
            "libidn2 always refuses labels longer than 63 octets" },
        { "look\u180eout.net", "libidn2's mapping table does not yet ignore U+180E" },
        { "look\u206bout.net", "libidn2's mapping table does not yet ignore U+206B" },
        { "\u04c0.com", "libidn2's mapping table does not map U+04C0 to U+04CF" },
        { "\U0002f868.com", "libidn2's mapping table does not map U+2F868 to U+36FC" },
        { "\u2183.com", "libidn2's mapping table does not map U+2183 to U+2184" },
        { "\u1e9e.com", "libidn2's mapping table maps U+1E9E to \"ss\" instead of U+00DF" },
        { "\u1e9e.foo.com", "libidn2's mapping table maps U+1E9E to \"ss\" instead of U+00DF" },
    };
    return skips;
}

std::vector<ToAsciiCase> load_cases()
{
    std::vector<ToAsciiCase> cases;
    auto data = web_url::testing::load_wpt_json("toascii.json");
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Entries that are not objects hold no case; the index passed to case_name still counts
        // them.
        if (!data[i].is_object())
            continue;
        ToAsciiCase c { web_url::testing::case_name(i, data[i]["input"].get<std::string>()), data[i]["input"].get<std::string>(), std::nullopt };
        // Any other kind of value, null included, leaves the output empty.
        if (data[i]["output"].is_string())
            c.output = data[i]["output"].get<std::string>();
        cases.push_back(std::move(c));
    }
    return cases;
}

class ToAscii : public ::testing::TestWithParam<ToAsciiCase> { };

TEST_P(ToAscii, ConvertsDomain)
{
    const auto& c = GetParam();
    if (auto skip = skipped_inputs().find(c.input); skip != skipped_inputs().end())
        GTEST_SKIP() << skip->second;
    EXPECT_EQ(web_url::domain_to_ascii(c.input), c.output);
}

TEST_P(ToAscii, ConvertsHostOfSpecialUrl)
{
    const auto& c = GetParam();
    if (auto skip = skipped_inputs().find(c.input); skip != skipped_inputs().end())
        GTEST_SKIP() << skip->second;
    auto url = web_url::parse("https://" + c.input + "/x");
    if (!c.output) {
        // The streamed href() is evaluated only when the expectation fails, which is when the URL
        // exists.
        EXPECT_FALSE(url.has_value()) << url->href();
        return;
    }
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->hostname(), *c.output);
    EXPECT_EQ(url->pathname(), "/x");
}

INSTANTIATE_TEST_SUITE_P(Wpt, ToAscii, ::testing::ValuesIn(load_cases()),
    [](const auto& info) { return info.param.name; });

}
