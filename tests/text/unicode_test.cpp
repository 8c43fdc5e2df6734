/*
 * Holds the unicode functions to fixed UTF-8 examples and to rules stated separately from the code
 * under test. Decoding is checked twice: against a table of named cases and against a second
 * decoder built from byte ranges, run over millions of short texts. For well-formed input that
 * comparison encodes the decoded code point again, so it leans on append_utf8, which has fixed
 * expectations of its own. Validation, replacement, surrogate pairs and trimming have their own
 * examples, and white space is compared with a list over the whole code space.
 */
#include <text/unicode.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string const u_fffd = "\xEF\xBF\xBD";

// For ill-formed text `code_point` is the replacement character and `length` counts the bytes it
// stands for, so a caller that advances by `length` reaches the next sequence.
struct DecodeCase {
    const char* name;
    std::string text;
    char32_t code_point;
    std::size_t length;
    bool well_formed;
};

class DecodeNext : public ::testing::TestWithParam<DecodeCase> { };

TEST_P(DecodeNext, ReadsTheFrontSequence)
{
    auto const& test = GetParam();
    auto decoded = unicode::decode_next(test.text);
    EXPECT_EQ(decoded.code_point, test.code_point);
    EXPECT_EQ(decoded.length, test.length);
    EXPECT_EQ(decoded.well_formed, test.well_formed);
    EXPECT_EQ(unicode::decode_one(test.text).has_value(), test.well_formed);
}

constexpr char32_t fffd = unicode::replacement_character;

// A rejected second byte leaves a length of 1: after E0 it must be at least A0, so E0 9F BF stops
// at the lead. A later fault keeps the bytes that fitted: in E2 82 41 the 82 is allowed and the
// letter is not, so the length is 2 and the letter is left for the next call. Literals with a
// letter after the bytes are split because a hex escape takes every hex digit that follows it.
INSTANTIATE_TEST_SUITE_P(Cases, DecodeNext, ::testing::Values(
    DecodeCase { "ascii_letter", "A", 'A', 1, true },
    DecodeCase { "nul", std::string(1, '\0'), 0, 1, true },
    DecodeCase { "delete", "\x7F", 0x7F, 1, true },
    DecodeCase { "only_the_front_counts", "ab", 'a', 1, true },
    DecodeCase { "smallest_two_bytes", "\xC2\x80", 0x80, 2, true },
    DecodeCase { "largest_two_bytes", "\xDF\xBF", 0x7FF, 2, true },
    DecodeCase { "smallest_three_bytes", "\xE0\xA0\x80", 0x800, 3, true },
    DecodeCase { "below_the_surrogates", "\xED\x9F\xBF", 0xD7FF, 3, true },
    DecodeCase { "above_the_surrogates", "\xEE\x80\x80", 0xE000, 3, true },
    DecodeCase { "largest_three_bytes", "\xEF\xBF\xBF", 0xFFFF, 3, true },
    DecodeCase { "smallest_four_bytes", "\xF0\x90\x80\x80", 0x10000, 4, true },
    DecodeCase { "emoji", "\xF0\x9F\x98\x80", 0x1F600, 4, true },
    DecodeCase { "last_code_point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true },
    DecodeCase { "overlong_slash_c0", "\xC0\xAF", fffd, 1, false },
    DecodeCase { "overlong_c1", "\xC1\xBF", fffd, 1, false },
    DecodeCase { "overlong_three_bytes", "\xE0\x9F\xBF", fffd, 1, false },
    DecodeCase { "overlong_four_bytes", "\xF0\x8F\xBF\xBF", fffd, 1, false },
    DecodeCase { "overlong_nul", "\xE0\x80\x80", fffd, 1, false },
    DecodeCase { "high_surrogate", "\xED\xA0\x80", fffd, 1, false },
    DecodeCase { "low_surrogate", "\xED\xBF\xBF", fffd, 1, false },
    DecodeCase { "past_the_end_of_unicode", "\xF4\x90\x80\x80", fffd, 1, false },
    DecodeCase { "lead_f5", "\xF5\x80\x80\x80", fffd, 1, false },
    DecodeCase { "lead_f8", "\xF8\x88\x80\x80\x80", fffd, 1, false },
    DecodeCase { "byte_fe", "\xFE", fffd, 1, false },
    DecodeCase { "byte_ff", "\xFF", fffd, 1, false },
    DecodeCase { "lone_continuation", "\x80", fffd, 1, false },
    DecodeCase { "last_continuation", "\xBF" "A", fffd, 1, false },
    DecodeCase { "two_byte_lead_alone", "\xC3", fffd, 1, false },
    DecodeCase { "two_byte_lead_then_letter", "\xC3" "A", fffd, 1, false },
    DecodeCase { "three_bytes_cut_after_two", "\xE2\x82", fffd, 2, false },
    DecodeCase { "three_bytes_cut_before_letter", "\xE2\x82" "A", fffd, 2, false },
    DecodeCase { "four_bytes_cut_after_three", "\xF0\x9F\x98", fffd, 3, false },
    DecodeCase { "four_bytes_cut_before_lead", "\xF0\x9F\xC2\x80", fffd, 2, false },
    DecodeCase { "continuation_past_the_form", "\xC2\x80\x80", 0x80, 2, true }),
    [](const auto& info) { return std::string(info.param.name); });

// The well-formed byte sequences as Unicode lists them, row by row: the range of the lead byte and
// of each byte after it. An independent statement of the rule, to hold the decoder to.
struct ByteRange {
    std::uint8_t lowest;
    std::uint8_t highest;
};

struct WellFormedRow {
    ByteRange lead;
    std::vector<ByteRange> rest;
};

constexpr ByteRange any_continuation { 0x80, 0xBF };

// The narrowed second bytes shut out values that the bit pattern alone would admit. E0 9F BF would
// give 0x7FF, which fits in two bytes; ED A0 80 would give the surrogate 0xD800; F0 8F BF BF would
// give 0xFFFF, which fits in three; F4 90 80 80 would give 0x110000, past the end. 80 to C1 and F5
// to FF are in no row, so they cannot start a sequence.
std::vector<WellFormedRow> const well_formed_rows = {
    { { 0x00, 0x7F }, {} },
    { { 0xC2, 0xDF }, { any_continuation } },
    { { 0xE0, 0xE0 }, { { 0xA0, 0xBF }, any_continuation } },
    { { 0xE1, 0xEC }, { any_continuation, any_continuation } },
    { { 0xED, 0xED }, { { 0x80, 0x9F }, any_continuation } },
    { { 0xEE, 0xEF }, { any_continuation, any_continuation } },
    { { 0xF0, 0xF0 }, { { 0x90, 0xBF }, any_continuation, any_continuation } },
    { { 0xF1, 0xF3 }, { any_continuation, any_continuation, any_continuation } },
    { { 0xF4, 0xF4 }, { { 0x80, 0x8F }, any_continuation, any_continuation } },
};

bool in(ByteRange range, std::uint8_t byte)
{
    return byte >= range.lowest && byte <= range.highest;
}

// The length of the front sequence and whether it is well formed, by the rows above: an
// ill-formed one ends at the first byte its row does not allow.
std::pair<std::size_t, bool> expected_front(std::string_view text)
{
    // The text must not be empty: its first byte is read unchecked.
    auto lead = static_cast<std::uint8_t>(text[0]);
    auto row = std::find_if(well_formed_rows.begin(), well_formed_rows.end(),
                            [lead](const WellFormedRow& r) { return in(r.lead, lead); });
    if (row == well_formed_rows.end())
        return { 1, false };
    // `matched` includes the lead, so `rest[matched - 1]` is the range for `text[matched]`. For F0
    // 9F C2 80 the 9F lies in 90 to BF and raises it to 2; C2 is no continuation byte, so the loop
    // stops, and 2 of 4 bytes gives { 2, false }. The two size checks come before the lookup,
    // which would otherwise read past `rest` or the text.
    std::size_t matched = 1;
    while (matched <= row->rest.size() && matched < text.size()
           && in(row->rest[matched - 1], static_cast<std::uint8_t>(text[matched])))
        ++matched;
    return { matched, matched == row->rest.size() + 1 };
}

// A failed ASSERT returns from this helper only, so callers that loop must ask HasFatalFailure()
// to stop.
void expect_decodes_as_the_rows_say(std::string_view text)
{
    auto [length, well_formed] = expected_front(text);
    auto decoded = unicode::decode_next(text);
    ASSERT_EQ(decoded.well_formed, well_formed) << testing::PrintToString(std::string(text));
    ASSERT_EQ(decoded.length, length) << testing::PrintToString(std::string(text));
    if (!well_formed) {
        ASSERT_EQ(decoded.code_point, unicode::replacement_character);
        return;
    }
    // The encoder is held to fixed values below; a code point that encodes back to the same bytes
    // is the one they stand for.
    std::string encoded;
    unicode::append_utf8(encoded, decoded.code_point);
    ASSERT_EQ(encoded, text.substr(0, length)) << testing::PrintToString(std::string(text));
}

// Every one- and two-byte text, and every lead and second byte followed by bytes from each class
// that matters after them: below, at both ends of and inside the continuation ranges, and above.
TEST(DecodeNextAgainstTheRows, EveryLeadAndSecondByte)
{
    // The values sit in pairs on both sides of each continuation limit in the rows: 7F and 80, 8F
    // and 90, 9F and A0, BF and C0. The loops check 256 * (1 + 256 * (1 + 9 + 81)) = 5,964,032
    // texts.
    constexpr std::array<std::uint8_t, 9> later = { 0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0 };
    std::array<char, 4> bytes {};
    for (unsigned lead = 0; lead < 256; ++lead) {
        bytes[0] = static_cast<char>(lead);
        expect_decodes_as_the_rows_say(std::string_view(bytes.data(), 1));
        // Once a check has failed no further second byte is tried, which limits the output of a
        // broken decoder; later lead bytes are still checked alone.
        for (unsigned second = 0; second < 256 && !HasFatalFailure(); ++second) {
            bytes[1] = static_cast<char>(second);
            expect_decodes_as_the_rows_say(std::string_view(bytes.data(), 2));
            for (auto third : later) {
                bytes[2] = static_cast<char>(third);
                expect_decodes_as_the_rows_say(std::string_view(bytes.data(), 3));
                for (auto fourth : later) {
                    bytes[3] = static_cast<char>(fourth);
                    expect_decodes_as_the_rows_say(std::string_view(bytes.data(), 4));
                }
            }
        }
    }
}

TEST(DecodeOne, EmptyTextHoldsNoSequence)
{
    EXPECT_FALSE(unicode::decode_one("").has_value());
}

struct ValidityCase {
    const char* name;
    std::string text;
    bool valid;
};

class IsValidUtf8 : public ::testing::TestWithParam<ValidityCase> { };

TEST_P(IsValidUtf8, JudgesTheWholeText)
{
    EXPECT_EQ(unicode::is_valid_utf8(GetParam().text), GetParam().valid);
}

// One ill-formed part anywhere makes the whole text invalid, while the empty text is valid. The
// text with a NUL is built with its length, since a string made from the bare literal would end at
// the NUL.
INSTANTIATE_TEST_SUITE_P(Cases, IsValidUtf8, ::testing::Values(
    ValidityCase { "empty", "", true },
    ValidityCase { "ascii", "plain text", true },
    ValidityCase { "nul_inside", std::string("a\0b", 3), true },
    ValidityCase { "every_length", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true },
    ValidityCase { "persian", "\xD8\xB2\xD9\x88\xD8\xB1\xD9\x88\xD8\xA7", true },
    ValidityCase { "last_code_point", "\xF4\x8F\xBF\xBF", true },
    ValidityCase { "overlong", "ab\xC0\xAF", false },
    ValidityCase { "encoded_surrogate", "\xED\xA0\x80", false },
    ValidityCase { "past_the_end_of_unicode", "\xF4\x90\x80\x80", false },
    ValidityCase { "truncated_at_the_end", "abc\xE2\x82", false },
    ValidityCase { "truncated_in_the_middle", "\xE2\x82" "abc", false },
    ValidityCase { "lone_continuation", "a\x80", false },
    ValidityCase { "byte_ff", "\xFF", false }),
    [](const auto& info) { return std::string(info.param.name); });

struct ReplaceCase {
    const char* name;
    std::string text;
    std::string replaced;
};

class ReplaceIllFormed : public ::testing::TestWithParam<ReplaceCase> { };

TEST_P(ReplaceIllFormed, PutsOneReplacementForEachMaximalPart)
{
    EXPECT_EQ(unicode::replace_ill_formed(GetParam().text), GetParam().replaced);
}

// In the mixed case FF, C2, ED, BF and BF give one replacement each, because ED does not fit after
// C2 and BF is above the 9F allowed after ED; F0 9F 98 is one unfinished sequence and gives one.
// ED A0 80 gives three because A0 is refused after ED and neither remaining byte can lead.
INSTANTIATE_TEST_SUITE_P(Cases, ReplaceIllFormed, ::testing::Values(
    ReplaceCase { "empty", "", "" },
    ReplaceCase { "well_formed_stays", "a\xC3\xA9\xF0\x9F\x98\x80", "a\xC3\xA9\xF0\x9F\x98\x80" },
    ReplaceCase { "nul_stays", std::string("\0", 1), std::string("\0", 1) },
    ReplaceCase { "truncated_is_one", "\xE2\x82" "A", u_fffd + "A" },
    ReplaceCase { "overlong_is_one_each", "\xC0\xAF", u_fffd + u_fffd },
    ReplaceCase { "surrogate_is_three", "\xED\xA0\x80", u_fffd + u_fffd + u_fffd },
    ReplaceCase { "past_unicode_is_four", "\xF4\x90\x80\x80", u_fffd + u_fffd + u_fffd + u_fffd },
    ReplaceCase { "mixed", "a\xFF\xC2\xED\xBF\xBF" "b\xF0\x9F\x98", "a" + u_fffd + u_fffd + u_fffd + u_fffd + u_fffd + "b" + u_fffd }),
    [](const auto& info) { return std::string(info.param.name); });

struct EncodeCase {
    const char* name;
    char32_t code_point;
    std::string bytes;
};

class AppendUtf8 : public ::testing::TestWithParam<EncodeCase> { };

TEST_P(AppendUtf8, WritesTheShortestForm)
{
    std::string text = "x";
    unicode::append_utf8(text, GetParam().code_point);
    EXPECT_EQ(text, "x" + GetParam().bytes);
}

// The values are the first and last of each length, plus the neighbours of the surrogates. 0x7FF
// is eleven one bits: the top five fill 110xxxxx as DF and the low six fill 10xxxxxx as BF.
INSTANTIATE_TEST_SUITE_P(Cases, AppendUtf8, ::testing::Values(
    EncodeCase { "nul", 0, std::string(1, '\0') },
    EncodeCase { "last_one_byte", 0x7F, "\x7F" },
    EncodeCase { "first_two_bytes", 0x80, "\xC2\x80" },
    EncodeCase { "last_two_bytes", 0x7FF, "\xDF\xBF" },
    EncodeCase { "first_three_bytes", 0x800, "\xE0\xA0\x80" },
    EncodeCase { "below_the_surrogates", 0xD7FF, "\xED\x9F\xBF" },
    EncodeCase { "above_the_surrogates", 0xE000, "\xEE\x80\x80" },
    EncodeCase { "last_three_bytes", 0xFFFF, "\xEF\xBF\xBF" },
    EncodeCase { "first_four_bytes", 0x10000, "\xF0\x90\x80\x80" },
    EncodeCase { "last_code_point", 0x10FFFF, "\xF4\x8F\xBF\xBF" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScalarValues, SurrogatesAndValuesPastTheEndAreNone)
{
    EXPECT_TRUE(unicode::is_scalar_value(0));
    EXPECT_TRUE(unicode::is_scalar_value(0xD7FF));
    EXPECT_FALSE(unicode::is_scalar_value(0xD800));
    EXPECT_FALSE(unicode::is_scalar_value(0xDFFF));
    EXPECT_TRUE(unicode::is_scalar_value(0xE000));
    EXPECT_TRUE(unicode::is_scalar_value(0x10FFFF));
    EXPECT_FALSE(unicode::is_scalar_value(0x110000));
}

TEST(SurrogatePairs, NameTheSupplementaryPlanes)
{
    EXPECT_TRUE(unicode::is_high_surrogate(0xD800));
    EXPECT_TRUE(unicode::is_high_surrogate(0xDBFF));
    EXPECT_FALSE(unicode::is_high_surrogate(0xDC00));
    EXPECT_TRUE(unicode::is_low_surrogate(0xDC00));
    EXPECT_TRUE(unicode::is_low_surrogate(0xDFFF));
    EXPECT_FALSE(unicode::is_low_surrogate(0xDBFF));
    EXPECT_FALSE(unicode::is_low_surrogate(0xE000));
    EXPECT_EQ(unicode::from_surrogate_pair(0xD800, 0xDC00), 0x10000u);
    // The high half counts steps of 0x400 from 0xD800 and the low half adds its distance from
    // 0xDC00, on top of 0x10000: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
    EXPECT_EQ(unicode::from_surrogate_pair(0xD83D, 0xDE00), 0x1F600u);
    EXPECT_EQ(unicode::from_surrogate_pair(0xDBFF, 0xDFFF), 0x10FFFFu);
}

// Every code point with the White_Space property.
constexpr std::array<char32_t, 25> white_space_code_points = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A,
    0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

bool listed_as_white_space(char32_t c)
{
    return std::find(white_space_code_points.begin(), white_space_code_points.end(), c) != white_space_code_points.end();
}

class WhiteSpaceCodePoint : public ::testing::TestWithParam<char32_t> { };

TEST_P(WhiteSpaceCodePoint, IsWhiteSpaceAndIsTrimmed)
{
    char32_t c = GetParam();
    EXPECT_TRUE(unicode::is_white_space(c));
    std::string blank;
    unicode::append_utf8(blank, c);
    // Multi-byte white space must be recognised at the end of the text as well as at its front,
    // hence the copy on each side.
    EXPECT_EQ(unicode::trim_white_space(blank + "x" + blank), "x");
}

INSTANTIATE_TEST_SUITE_P(Every, WhiteSpaceCodePoint, ::testing::ValuesIn(white_space_code_points),
    [](const auto& info) {
        // Test names allow only letters, digits and underscores, so U+00A0 becomes U00A0. Four
        // digits, from shift 12 down to 0, are enough because the largest listed value is 0x3000.
        constexpr char digits[] = "0123456789ABCDEF";
        std::string name = "U";
        for (int shift = 12; shift >= 0; shift -= 4)
            name += digits[(info.param >> shift) & 0xF];
        return name;
    });

TEST(WhiteSpace, NothingElseInTheWholeCodeSpace)
{
    // The surrogates are included, though no well-formed text can hold them; a mismatch stops the
    // loop at once.
    for (char32_t c = 0; c <= 0x10FFFF; ++c)
        ASSERT_EQ(unicode::is_white_space(c), listed_as_white_space(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(WhiteSpace, LookAlikesAreNone)
{
    // Zero-width space, the Mongolian vowel separator (white space in old versions of Unicode),
    // the byte-order mark, the word joiner, the zero-width non-joiner, backspace and the
    // information separators.
    for (char32_t c : { 0x200B, 0x180E, 0xFEFF, 0x2060, 0x200C, 0x0008, 0x001C, 0x001F, 0x0000 })
        EXPECT_FALSE(unicode::is_white_space(c)) << std::hex << static_cast<unsigned>(c);
}

struct TrimCase {
    const char* name;
    std::string text;
    std::string trimmed;
};

class TrimWhiteSpace : public ::testing::TestWithParam<TrimCase> { };

TEST_P(TrimWhiteSpace, DropsWhiteSpaceAtBothEnds)
{
    EXPECT_EQ(unicode::trim_white_space(GetParam().text), GetParam().trimmed);
}

// Trimming has to respect sequence limits at both ends. In 61 E3 80 the tail is a cut-off U+3000
// and stays; in 61 80 80 80 80 20 the space goes and the stray continuation bytes stay, since they
// form no white space. E2 80 8B is one above E2 80 8A, the last of the spaces from U+2000 on, and
// stays.
INSTANTIATE_TEST_SUITE_P(Cases, TrimWhiteSpace, ::testing::Values(
    TrimCase { "empty", "", "" },
    TrimCase { "only_white_space", " \t\r\n\xE3\x80\x80\xC2\xA0", "" },
    TrimCase { "ascii_both_ends", "  a b\t\n", "a b" },
    TrimCase { "unicode_both_ends", "\xC2\xA0\xE3\x80\x80" "42\xE2\x80\xA8\r\n", "42" },
    TrimCase { "inner_white_space_stays", "a\xE3\x80\x80" "b", "a\xE3\x80\x80" "b" },
    TrimCase { "nul_is_no_white_space", std::string("\0 ", 2), std::string("\0", 1) },
    TrimCase { "ill_formed_front_stops", "\xFF a ", "\xFF a" },
    TrimCase { "ill_formed_end_stops", " a\x80 ", "a\x80" },
    TrimCase { "truncated_white_space_at_the_end", "a\xE3\x80", "a\xE3\x80" },
    TrimCase { "truncated_white_space_at_the_front", "\xE3\x80" "a", "\xE3\x80" "a" },
    TrimCase { "long_run_of_continuations", "a\x80\x80\x80\x80", "a\x80\x80\x80\x80" },
    TrimCase { "white_space_after_continuations", "a\x80\x80\x80\x80 ", "a\x80\x80\x80\x80" },
    TrimCase { "zero_width_space_stays", "\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a" }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
