/*
 * Checks which texts the version parser accepts, that an accepted text is given back unchanged,
 * and that an error quotes the rejected text. The table drives one parameterised test, and a
 * separate test looks at the split parts.
 */
#include <gtest/gtest.h>

#include <window_shell/context.h>

using window_shell::SemVer;

namespace {

struct SemVerCase {
    const char* name;
    const char* text;
    bool valid;
    friend void PrintTo(const SemVerCase& c, std::ostream* out) { *out << c.name; }
};

class SemVerParse : public testing::TestWithParam<SemVerCase> {};

TEST_P(SemVerParse, AcceptsExactlySemanticVersions)
{
    auto version = SemVer::parse(GetParam().text);
    // Stops on a mismatch, so the branches below read a value or an error that the row expects.
    ASSERT_EQ(version.has_value(), GetParam().valid) << GetParam().text;
    if (version)
        EXPECT_EQ(version->text(), GetParam().text);
    else
        EXPECT_NE(version.error().find(GetParam().text), std::string::npos);
}

// Numbers must fit 64 bits: 18446744073709551615 passes and one more fails. Leading zeros are
// refused in the three numbers and in numeric pre-release identifiers, so "1.2.3-01" fails, but
// build data may have them, as in "1.0.0+001".
INSTANTIATE_TEST_SUITE_P(Table, SemVerParse, testing::Values(
    SemVerCase { "plain", "1.2.3", true },
    SemVerCase { "zeros", "0.0.0", true },
    SemVerCase { "pre_release", "1.0.0-alpha.1", true },
    SemVerCase { "pre_release_with_hyphens", "1.0.0-x-y-z.--", true },
    SemVerCase { "build", "1.0.0+20130313144700", true },
    SemVerCase { "build_leading_zero", "1.0.0+001", true },
    SemVerCase { "both", "1.0.0-beta+exp.sha.5114f85", true },
    SemVerCase { "largest", "18446744073709551615.0.0", true },
    SemVerCase { "empty", "", false },
    SemVerCase { "two_numbers", "1.2", false },
    SemVerCase { "four_numbers", "1.2.3.4", false },
    SemVerCase { "leading_zero", "01.2.3", false },
    SemVerCase { "leading_zero_patch", "1.2.03", false },
    SemVerCase { "sign", "+1.2.3", false },
    SemVerCase { "v_prefix", "v1.2.3", false },
    SemVerCase { "blank", "1.2.3 ", false },
    SemVerCase { "overflow", "18446744073709551616.0.0", false },
    SemVerCase { "empty_pre_release", "1.2.3-", false },
    SemVerCase { "empty_identifier", "1.2.3-a..b", false },
    SemVerCase { "numeric_leading_zero", "1.2.3-01", false },
    SemVerCase { "bad_character", "1.2.3-a_b", false },
    SemVerCase { "empty_build", "1.2.3+", false },
    SemVerCase { "two_builds", "1.2.3+a+b", false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SemVer, KeepsItsParts)
{
    auto version = SemVer::parse("10.20.30-rc.1+build.7");
    ASSERT_TRUE(version);
    // The stored parts leave out the "-" and "+" that introduce them, and dots stay inside a part.
    EXPECT_EQ(*version, (SemVer { 10, 20, 30, "rc.1", "build.7" }));
}

} // namespace
