/*
 * Exercises the shared sign-in record from four sides: the text rules for user ids and refresh
 * tokens, the function that makes a new record, the JSON writer and the JSON reader. Most checks
 * are tables of named cases fed to one parameterised test body, so a new case needs only a new
 * row. The rule tables ask both the bare validity function and the record maker, so the two cannot
 * drift apart unnoticed. The reader is covered by two tables: one for the record's own members and
 * overall shape, one for unused members, whose content is put in front of an otherwise valid
 * record. An expected stamp in a row means the text must be accepted, and its absence means it
 * must be refused.
 */
#include <shared_signin/record.h>

#include "signin_test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

namespace signin = shared_signin;

// Exactly 16 bytes, the shortest length the token rule accepts, so it is valid wherever a test
// needs a token that is not itself under test.
const std::string token16 = "abcdefghij012345";
// All 69 characters a token may hold: 52 letters, 10 digits and 7 signs. At 69 bytes it also lies
// within the length limits of 16 and 4096, so it can serve as a valid token as it stands.
const std::string token_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-./=_~";

// One row for either text rule: a text and whether that rule should accept it.
struct TextRuleCase : signin_test::NamedCase {
    std::string text;
    bool valid;
};

class UserIdRule : public ::testing::TestWithParam<TextRuleCase> { };

// The record maker gets a token known to be valid, so only the user id can decide whether a record
// comes back.
TEST_P(UserIdRule, Validates)
{
    EXPECT_EQ(signin::user_id_is_valid(GetParam().text), GetParam().valid);
    EXPECT_EQ(signin::shared_record_new(GetParam().text, token16).has_value(), GetParam().valid);
}

// The lengths sit on both sides of the limits: 1 and 64 bytes pass, 0 and 65 fail. The other
// refused texts are short enough, so their failure is due to one character. The full stop and the
// plus sign matter most, since a token may hold them but a user id may not.
INSTANTIATE_TEST_SUITE_P(Cases, UserIdRule,
    ::testing::Values(
        TextRuleCase { { "SixtyFourLetters" }, std::string(64, 'a'), true },
        TextRuleCase { { "SixtyFiveLetters" }, std::string(65, 'a'), false },
        TextRuleCase { { "OneByte" }, "u", true },
        TextRuleCase { { "Empty" }, "", false },
        TextRuleCase { { "WholeAlphabet" }, "AZaz09_-", true },
        TextRuleCase { { "FullStop" }, "user.name", false },
        TextRuleCase { { "Blank" }, "user name", false },
        TextRuleCase { { "NonAscii" }, "us\xc3\xa9r", false },
        TextRuleCase { { "Plus" }, "user+1", false }),
    [](const auto& info) { return std::string { info.param.name }; });

class RefreshTokenRule : public ::testing::TestWithParam<TextRuleCase> { };

// The mirror image of the user id test: "u1" is a valid id, so the outcome of the record maker
// depends on the token alone.
TEST_P(RefreshTokenRule, Validates)
{
    EXPECT_EQ(signin::refresh_token_is_valid(GetParam().text), GetParam().valid);
    EXPECT_EQ(signin::shared_record_new("u1", GetParam().text).has_value(), GetParam().valid);
}

// Lengths 15 and 4097 fail while 16 and 4096 pass. The texts refused for a character are 17 or 18
// bytes long, so length cannot be the cause. The line feed case holds 16 valid letters before its
// final "\n": a check that ignored a closing line break would wrongly let it through.
INSTANTIATE_TEST_SUITE_P(Cases, RefreshTokenRule,
    ::testing::Values(
        TextRuleCase { { "FifteenBytes" }, std::string(15, 'x'), false },
        TextRuleCase { { "SixteenBytes" }, std::string(16, 'x'), true },
        TextRuleCase { { "MaximumLength" }, std::string(4096, 'x'), true },
        TextRuleCase { { "OneOverMaximum" }, std::string(4097, 'x'), false },
        TextRuleCase { { "WholeAlphabet" }, token_alphabet, true },
        TextRuleCase { { "Blank" }, "abcdefgh ijklmnop", false },
        TextRuleCase { { "Percent" }, "abcdefgh%ijklmnop", false },
        TextRuleCase { { "NonAsciiLetter" }, "abcdefgh\xc3\xa9ijklmnop", false },
        TextRuleCase { { "LineFeed" }, "abcdefghijklmnop\n", false }),
    [](const auto& info) { return std::string { info.param.name }; });

// The character check looks at content only and says nothing about length, so an empty text has no
// invalid character even though it is far too short to be a token.
TEST(TokenAlphabet, EmptyTextHasNoInvalidCharacter)
{
    EXPECT_FALSE(signin::token_has_invalid_char(""));
    EXPECT_FALSE(signin::token_has_invalid_char(token_alphabet));
    EXPECT_TRUE(signin::token_has_invalid_char("abc,"));
    // The explicit length of 4 keeps the NUL and the "c" in the string. Built without it, the text
    // would end at "ab", which holds only valid characters, and the NUL would go untested.
    EXPECT_TRUE(signin::token_has_invalid_char(std::string("ab\0c", 4)));
}

// The maker reads the clock itself, so the exact stamp is unknown. Reading the clock before and
// after gives a range, and both ends are inclusive because all three readings may fall in the same
// millisecond.
TEST(SharedRecordNew, StampsVersionOneAndNow)
{
    signin::TimeStamp before = signin::now_unix_ms();
    auto record = signin::shared_record_new("u1", token16);
    signin::TimeStamp after = signin::now_unix_ms();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->v, 1);
    EXPECT_EQ(record->user_id, "u1");
    EXPECT_EQ(record->refresh_token, token16);
    EXPECT_GE(record->updated_at, before);
    EXPECT_LE(record->updated_at, after);
}

// Compares the whole text, so member order, the lack of white space and the unquoted numbers are
// all fixed by this test.
TEST(SharedRecordWriter, WritesTheExactCompactForm)
{
    signin::SharedRecord record { .v = 1, .user_id = "u1", .refresh_token = token16, .updated_at = 5 };
    std::string text = signin::shared_record_to_json(record);
    EXPECT_EQ(text, R"({"v":1,"user_id":"u1","refresh_token":")" + token16 + R"(","updated_at":5})");
    // The fixed part is 39 bytes up to and including the token's opening quote, plus 17 from its
    // closing quote to the brace with a one-digit stamp. That makes 56, or 72 in all with this
    // token.
    EXPECT_EQ(text.size(), 56 + token16.size());

    // A stamp is signed, so one before 1970 must keep its minus sign.
    record.updated_at = -1234;
    EXPECT_TRUE(signin::shared_record_to_json(record).ends_with(R"("updated_at":-1234})"));
}

// Uses the longest id and the longest token the rules allow, so a size limit in the writer or
// reader that is tighter than the rules would show here. The assertion that the record exists
// matters for the comparison: two empty optionals would count as equal.
TEST(SharedRecordWriter, ReaderReadsWhatTheWriterWrote)
{
    auto record = signin::shared_record_new(std::string(64, 'U'), std::string(4096, '~'));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(signin::shared_record_from_json(signin::shared_record_to_json(*record)), record);
}

// The optional stamp carries both the verdict and the expected value. Zero is a real expectation,
// for a record without "updated_at", and must not be confused with an empty optional.
struct ReaderCase : signin_test::NamedCase {
    std::string text;
    std::optional<signin::TimeStamp> updated_at; // none: the text is not an acceptable record
};

class SharedRecordReader : public ::testing::TestWithParam<ReaderCase> { };

// Accepted rows differ in form and stamp but must all yield the same version, user id and token,
// so those three are fixed here and a row states only its stamp.
TEST_P(SharedRecordReader, ReadsTheAcceptedForms)
{
    auto record = signin::shared_record_from_json(GetParam().text);
    // Tests whether a stamp is present, not whether it is nonzero, so rows expecting 0 go on to
    // the full comparison below.
    if (!GetParam().updated_at) {
        EXPECT_FALSE(record.has_value()) << GetParam().text;
        return;
    }
    ASSERT_TRUE(record.has_value()) << GetParam().text;
    EXPECT_EQ(record->v, 1);
    EXPECT_EQ(record->user_id, "u1");
    EXPECT_EQ(record->refresh_token, token16);
    EXPECT_EQ(record->updated_at, *GetParam().updated_at);
}

// Built from token16 when the program starts, so it has to stay below that definition. Constants
// in one source file are initialised from top to bottom.
const std::string quoted_token = "\"" + token16 + "\"";

// A valid record stamped 7 with one more member (or anything else) in front of its own.
std::string valid_text_with(const std::string& member)
{
    // The member is pasted in unchecked and followed by a comma, so broken text stays broken.
    // Being first, a member whose name decodes to "v" is met before the record's own, which makes
    // the latter the repeat.
    return "{" + member + R"(,"v":1,"user_id":"u1","refresh_token":)" + quoted_token + R"(,"updated_at":7})";
}

INSTANTIATE_TEST_SUITE_P(Cases, SharedRecordReader,
    ::testing::Values(
        ReaderCase { { "WrittenForm" }, R"({"v":1,"user_id":"u1","refresh_token":)" + quoted_token + R"(,"updated_at":5})", 5 },
        ReaderCase { { "OtherOrder" }, R"({"updated_at":7,"refresh_token":)" + quoted_token + R"(,"user_id":"u1","v":1})", 7 },
        ReaderCase { { "ExtraMembersIgnored" },
            R"({"v":1,"x":{"v":2,"a":[1,{"b":null}]},"user_id":"u1","y":[true],"refresh_token":)" + quoted_token + R"(,"z":1.5})", 0 },
        ReaderCase { { "RepeatedExtraMember" }, R"({"v":1,"x":1,"x":2,"user_id":"u1","refresh_token":)" + quoted_token + "}", 0 },
        ReaderCase { { "WithoutUpdatedAt" }, R"({"v":1,"user_id":"u1","refresh_token":)" + quoted_token + "}", 0 },
        ReaderCase { { "WhiteSpaceAroundTokens" }, " \t\r\n{ \"v\" : 1 ,\n\"user_id\":\"u1\", \"refresh_token\" :" + quoted_token + " }\n ", 0 },
        ReaderCase { { "EscapesDecoded" }, R"({"v":1,"user_id":"\u0075\u0031","refresh_token":)" + quoted_token + "}", 0 },
        ReaderCase { { "NegativeStamp" }, R"({"v":1,"user_id":"u1","refresh_token":)" + quoted_token + R"(,"updated_at":-9})", -9 },
        ReaderCase { { "ArrayOfFour" }, "[1,\"u1\"," + quoted_token + ",12]", 12 },
        ReaderCase { { "ArrayOfThree" }, "[1,\"u1\"," + quoted_token + "]", 0 },
        ReaderCase { { "ArrayOfFive" }, "[1,\"u1\"," + quoted_token + ",12,0]", std::nullopt },
        ReaderCase { { "ArrayOfTwo" }, "[1,\"u1\"]", std::nullopt },
        ReaderCase { { "ArrayWithNestedValue" }, "[1,[\"u1\"]," + quoted_token + "]", std::nullopt },
        ReaderCase { { "VersionTwo" }, R"({"v":2,"user_id":"u1","refresh_token":)" + quoted_token + "}", std::nullopt },
        ReaderCase { { "VersionAsText" }, R"({"v":"1","user_id":"u1","refresh_token":)" + quoted_token + "}", std::nullopt },
        ReaderCase { { "VersionAsFraction" }, R"({"v":1.0,"user_id":"u1","refresh_token":)" + quoted_token + "}", std::nullopt },
        ReaderCase { { "VersionOutOfByteRange" }, R"({"v":257,"user_id":"u1","refresh_token":)" + quoted_token + "}", std::nullopt },
        ReaderCase { { "VersionMissing" }, R"({"user_id":"u1","refresh_token":)" + quoted_token + "}", std::nullopt },
        ReaderCase { { "UserIdTwice" }, R"({"v":1,"user_id":"u1","user_id":"u1","refresh_token":)" + quoted_token + "}", std::nullopt },
        ReaderCase { { "UpdatedAtTwice" },
            R"({"v":1,"user_id":"u1","refresh_token":)" + quoted_token + R"(,"updated_at":1,"updated_at":1})", std::nullopt },
        ReaderCase { { "UserIdAsNumber" }, R"({"v":1,"user_id":1,"refresh_token":)" + quoted_token + "}", std::nullopt },
        ReaderCase { { "UserIdInvalid" }, R"({"v":1,"user_id":"u.1","refresh_token":)" + quoted_token + "}", std::nullopt },
        ReaderCase { { "TokenTooShort" }, R"({"v":1,"user_id":"u1","refresh_token":"short"})", std::nullopt },
        ReaderCase { { "UpdatedAtNull" }, R"({"v":1,"user_id":"u1","refresh_token":)" + quoted_token + R"(,"updated_at":null})", std::nullopt },
        ReaderCase { { "UpdatedAtFraction" }, R"({"v":1,"user_id":"u1","refresh_token":)" + quoted_token + R"(,"updated_at":1.5})", std::nullopt },
        ReaderCase { { "UpdatedAtBeyond64Bits" },
            R"({"v":1,"user_id":"u1","refresh_token":)" + quoted_token + R"(,"updated_at":9223372036854775808})", std::nullopt },
        ReaderCase { { "TrailingCharacters" }, R"({"v":1,"user_id":"u1","refresh_token":)" + quoted_token + "}x", std::nullopt },
        ReaderCase { { "TwoValues" }, R"({"v":1,"user_id":"u1","refresh_token":)" + quoted_token + "}{}", std::nullopt },
        ReaderCase { { "ByteOrderMark" }, "\xEF\xBB\xBF{\"v\":1,\"user_id\":\"u1\",\"refresh_token\":" + quoted_token + "}", std::nullopt },
        ReaderCase { { "TopLevelText" }, quoted_token, std::nullopt },
        ReaderCase { { "Empty" }, "", std::nullopt },
        ReaderCase { { "Truncated" }, R"({"v":1,"user_id":"u1","refresh_token":)" + quoted_token, std::nullopt },
        ReaderCase { { "NulAfterTheValue" }, valid_text_with(R"("z":0)") + std::string(1, '\0'), std::nullopt },
        ReaderCase { { "NulAfterTheValueAndMore" }, valid_text_with(R"("z":0)") + std::string("\0{}", 3), std::nullopt },
        ReaderCase { { "NulInsideAString" }, valid_text_with(std::string("\"z\":\"a\0b\"", 9)), std::nullopt },
        ReaderCase { { "NotUtf8InAnIgnoredString" }, valid_text_with("\"z\":\"\xff\""), std::nullopt },
        ReaderCase { { "EscapedNameIsKnown" }, R"({"\u0076":1,"user_id":"u1","refresh_token":)" + quoted_token + "}", 0 },
        ReaderCase { { "EscapedNameCountsAsRepeated" }, valid_text_with(R"("\u0076":1)"), std::nullopt }),
    [](const auto& info) { return std::string { info.param.name }; });

// Members the record does not use may hold any well-formed JSON value; only its form counts.
class SharedRecordIgnoredMember : public ::testing::TestWithParam<ReaderCase> { };

// The expected stamp of 7 stands behind the odd member in the text, so reading it proves that the
// reader got past that member and found its place again.
TEST_P(SharedRecordIgnoredMember, LeavesTheRecordAsItIs)
{
    auto record = signin::shared_record_from_json(GetParam().text);
    EXPECT_EQ(record.has_value(), GetParam().updated_at.has_value());
    if (record) {
        EXPECT_EQ(record->user_id, "u1");
        EXPECT_EQ(record->updated_at, *GetParam().updated_at);
    }
}

// For example, nested(3) gives "[[[]]]". The row with 100000 levels is there because a reader that
// calls itself once per level could run out of stack.
std::string nested(std::size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

// Accepted rows are well formed but do not fit common types: 1e400 exceeds the range of a double,
// and a lone surrogate has no UTF-8 form. A reader that converted unused values would fail on
// them. The rows ending in broken text make sure this leniency does not hide a syntax error:
// "1e400," yields two commas in a row. Leniency stops at the record's own level, where a stamp of
// 1e400, a user id with a lone surrogate and even an unknown name with one are refused, although
// such a name passes inside a nested object.
INSTANTIATE_TEST_SUITE_P(Cases, SharedRecordIgnoredMember,
    ::testing::Values(
        ReaderCase { { "NumberBeyondDoubleRange" }, valid_text_with(R"("x":1e400)"), 7 },
        ReaderCase { { "NegativeNumberBeyondDoubleRange" }, valid_text_with(R"("x":-1E+400)"), 7 },
        ReaderCase { { "TinyNumber" }, valid_text_with(R"("x":1e-400)"), 7 },
        ReaderCase { { "IntegerBeyond64Bits" }, valid_text_with(R"("x":123456789012345678901234567890)"), 7 },
        ReaderCase { { "LoneHighSurrogate" }, valid_text_with(R"("x":"\ud800")"), 7 },
        ReaderCase { { "LoneLowSurrogate" }, valid_text_with(R"("x":"a\uDC00b")"), 7 },
        ReaderCase { { "SurrogatesInReverse" }, valid_text_with(R"("x":"\udc00\ud800")"), 7 },
        ReaderCase { { "OddValuesNested" }, valid_text_with(R"("x":{"\ud800":[1e400,{"y":"\udfff"}],"z":[]})"), 7 },
        ReaderCase { { "DeepNesting" }, valid_text_with("\"x\":" + nested(100000)), 7 },
        ReaderCase { { "EveryEscape" }, valid_text_with(R"("x":"\"\\\/\b\f\n\r\t\u00e9")"), 7 },
        ReaderCase { { "HugeNumberThenBrokenText" }, valid_text_with(R"("x":1e400,)"), std::nullopt },
        ReaderCase { { "LoneSurrogateThenBrokenText" }, valid_text_with(R"("x":"\ud800"])"), std::nullopt },
        ReaderCase { { "UnknownEscape" }, valid_text_with(R"("x":"\q")"), std::nullopt },
        ReaderCase { { "ShortUnicodeEscape" }, valid_text_with(R"("x":"\u12")"), std::nullopt },
        ReaderCase { { "NotHexEscape" }, valid_text_with(R"("x":"\uzzzz")"), std::nullopt },
        ReaderCase { { "ControlCharacterInString" }, valid_text_with("\"x\":\"a\tb\""), std::nullopt },
        ReaderCase { { "ExponentWithoutDigits" }, valid_text_with(R"("x":1e)"), std::nullopt },
        ReaderCase { { "FractionWithoutDigits" }, valid_text_with(R"("x":1.)"), std::nullopt },
        ReaderCase { { "LeadingZero" }, valid_text_with(R"("x":01)"), std::nullopt },
        ReaderCase { { "PlusSign" }, valid_text_with(R"("x":+1)"), std::nullopt },
        ReaderCase { { "TrailingComma" }, valid_text_with(R"("x":[1,])"), std::nullopt },
        ReaderCase { { "MemberWithoutValue" }, valid_text_with(R"("x":{"a"})"), std::nullopt },
        ReaderCase { { "ShortLiteral" }, valid_text_with(R"("x":nul)"), std::nullopt },
        ReaderCase { { "DeepNestingUnclosed" }, valid_text_with("\"x\":" + std::string(100000, '[')), std::nullopt },
        // The record's own members are read exactly as ever.
        ReaderCase { { "OwnStampBeyondDoubleRange" },
            R"({"v":1,"user_id":"u1","refresh_token":)" + quoted_token + R"(,"updated_at":1e400})", std::nullopt },
        ReaderCase { { "OwnUserIdWithLoneSurrogate" }, R"({"v":1,"user_id":"u1\ud800","refresh_token":)" + quoted_token + "}",
            std::nullopt },
        ReaderCase { { "NameWithLoneSurrogate" }, valid_text_with(R"("\ud800":1)"), std::nullopt }),
    [](const auto& info) { return std::string { info.param.name }; });

} // namespace
