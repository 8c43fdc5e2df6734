// The request reader against the plain reference reading of the same text: whichever way the
// reader takes inside, every request must come out as nlohmann's own parser reads it, down to
// integer versus floating-point numbers, and every text that parser refuses must be refused.

#include <gtest/gtest.h>

#include <string>

#include "bridge_request.h"

namespace {

using window_shell::Json;
using window_shell::detail::BridgeRequest;
using window_shell::detail::CallState;
using window_shell::detail::parse_bridge_request;

// Holds strings and not pointers to literals, because some payloads are put together at run time
// and one contains a NUL byte.
struct ReadCase {
    std::string name;
    std::string payload;
    friend void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }
};

// Puts the text in as it stands, so broken JSON stays broken: "[1,2]" gives
// {"cmd":"c","args":[1,2]}.
std::string with_args(std::string_view args) { return R"({"cmd":"c","args":)" + std::string(args) + "}"; }

// A depth of 2 with "[", "1" and "]" gives [[1]]. An empty "close" leaves the levels open.
std::string nested(std::size_t depth, std::string_view open, std::string_view inner, std::string_view close)
{
    std::string text;
    for (std::size_t level = 0; level < depth; ++level)
        text += open;
    text += inner;
    for (std::size_t level = 0; level < depth; ++level)
        text += close;
    return text;
}

// What the request reader made of the text before it had a fast way: the reference reading.
std::optional<BridgeRequest> expected_request(const std::string& payload)
{
    // With exceptions switched off, a syntax error gives a discarded value, which the next line
    // tests first.
    Json request = Json::parse(payload, nullptr, false);
    // The order counts: keys may be looked up only once the value is known to be an object, and
    // "[]" on a missing key would add it. A command that is not text refuses the whole request.
    if (request.is_discarded() || !request.is_object() || !request.contains("cmd") || !request["cmd"].is_string())
        return std::nullopt;
    BridgeRequest expected;
    expected.cmd = request["cmd"].get<std::string>();
    // Only the boolean true means raw bytes; the number 1 does not compare equal to it, so the row
    // "raw_not_boolean" keeps its arguments. A raw request drops arguments sent along with it.
    if (request.contains("raw") && request["raw"] == true) {
        expected.args_kind = CallState::ArgsKind::Raw;
        expected.args = nullptr;
    } else if (request.contains("args") && !request["args"].is_null()) {
        // Arguments that are missing or null do not get here and keep the defaults of
        // BridgeRequest.
        expected.args = request["args"];
        // The value is kept even when it is no object: [1,2] stays in "args" and the kind alone
        // says NotObject.
        if (!expected.args.is_object())
            expected.args_kind = CallState::ArgsKind::NotObject;
    }
    return expected;
}

class RequestReader : public ::testing::TestWithParam<ReadCase> {};

TEST_P(RequestReader, ReadsAsTheReferenceReaderDoes)
{
    const auto& payload = GetParam().payload;
    auto parsed = parse_bridge_request(payload);
    auto expected = expected_request(payload);
    if (!expected) {
        // The message reads "parsed" only if the assertion fails, that is, when it does hold a
        // request.
        ASSERT_FALSE(parsed) << "read as " << parsed->cmd << " " << parsed->args.dump();
        // Just the opening is pinned, which leaves the reader free in how it explains the refusal.
        EXPECT_TRUE(parsed.error().starts_with("malformed command request: ")) << parsed.error();
        // No request was expected, so the comparisons below would have nothing to read from.
        return;
    }
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->cmd, expected->cmd);
    EXPECT_EQ(parsed->args_kind, expected->args_kind);
    // The text form tells 1 from 1.0 and -0.0 from 0.0, which == does not.
    EXPECT_EQ(parsed->args.dump(), expected->args.dump());
    EXPECT_EQ(parsed->args, expected->args);
}

// Long text without escapes, the same on each run: 3 << 19 is 1,572,864 characters. Modulo 64 the
// step 7919 is 47, which shares no factor with 64, so 64 characters in a row use the whole
// alphabet; the text starts with "AveN".
const std::string long_base64 = [] {
    std::string text;
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t index = 0; index < (std::size_t { 3 } << 19); ++index)
        text += alphabet[(index * 7919) % alphabet.size()];
    return text;
}();

// The rows give no outcome; expected_request works it out from the payload. Several sit at a
// limit: 9223372036854775807 is the largest signed integer, one more still fits an unsigned one,
// and 18446744073709551616 fits neither and is read as floating point. 1e400 is beyond a double
// and refused, while 1e-400 shrinks to zero. 9007199254740993 is 2^53 + 1, which a double cannot
// hold. The length 12 on the NUL row counts 11 visible characters and the NUL, which would
// otherwise be cut off.
INSTANTIATE_TEST_SUITE_P(Table, RequestReader, ::testing::Values(
    // The page script's own shapes.
    ReadCase { "plain", R"({"cmd":"echo","args":{"a":"b","n":[1,2.5,-3,true,null,{}]},"raw":false})" },
    ReadCase { "raw_bytes", R"({"cmd":"upload","args":null,"raw":true})" },
    ReadCase { "raw_not_boolean", R"({"cmd":"c","args":{"k":1},"raw":1})" },
    ReadCase { "args_missing", R"({"cmd":"c"})" },
    ReadCase { "args_array", with_args("[1,2]") },
    ReadCase { "args_text", with_args(R"("text")") },
    ReadCase { "large_piece", with_args(R"({"data":")" + long_base64 + R"("})") },
    ReadCase { "whitespace_everywhere", " \t\r\n{ \"cmd\" : \"c\" ,\n\"args\" : { \"k\" : [ 1 , 2 ] } }\n " },
    // Repeated keys: the last one counts, the command name included.
    ReadCase { "duplicate_argument", with_args(R"({"k":1,"k":"two"})") },
    ReadCase { "duplicate_command", R"({"cmd":"first","cmd":"second","args":{}})" },
    ReadCase { "duplicate_command_not_text", R"({"cmd":"first","cmd":2})" },
    // Strings.
    ReadCase { "escapes", with_args(R"({"k":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00\u0000end"})") },
    ReadCase { "utf8_text", with_args("{\"k\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\",\"\xC3\xA9\":1}") },
    ReadCase { "lone_high_surrogate", with_args(R"({"k":"\ud800"})") },
    ReadCase { "lone_low_surrogate", with_args(R"({"k":"\udc00"})") },
    ReadCase { "high_surrogate_then_text", with_args(R"({"k":"\ud800x"})") },
    ReadCase { "invalid_utf8_in_text", with_args("{\"k\":\"\xC3\x28\"}") },
    ReadCase { "invalid_utf8_in_key", with_args("{\"\xFF\":1}") },
    ReadCase { "overlong_utf8", with_args("{\"k\":\"\xC0\xAF\"}") },
    ReadCase { "encoded_surrogate", with_args("{\"k\":\"\xED\xA0\x80\"}") },
    ReadCase { "past_last_code_point", with_args("{\"k\":\"\xF4\x90\x80\x80\"}") },
    ReadCase { "truncated_utf8", with_args("{\"k\":\"\xE2\x82\"}") },
    ReadCase { "control_character", with_args("{\"k\":\"a\x01z\"}") },
    ReadCase { "bad_escape", with_args(R"({"k":"\x"})") },
    ReadCase { "short_unicode_escape", with_args(R"({"k":"\u12"})") },
    ReadCase { "unterminated_text", R"({"cmd":"c)" },
    // Nesting past the fast reader's depth limit, closed and unclosed.
    ReadCase { "deep_arrays", with_args(R"({"k":)" + nested(1500, "[", "1", "]") + "}") },
    ReadCase { "deep_objects", with_args(nested(1500, R"({"a":)", "null", "}")) },
    ReadCase { "deep_unclosed", with_args(R"({"k":)" + nested(5000, "[", "1", "") + "}") },
    // Numbers.
    ReadCase { "zero_and_negative_zero", with_args(R"({"a":0,"b":-0,"c":-0.0,"d":0.0})") },
    ReadCase { "largest_signed", with_args(R"({"k":9223372036854775807})") },
    ReadCase { "past_largest_signed", with_args(R"({"k":9223372036854775808})") },
    ReadCase { "largest_unsigned", with_args(R"({"k":18446744073709551615})") },
    ReadCase { "past_largest_unsigned", with_args(R"({"k":18446744073709551616})") },
    ReadCase { "smallest_signed", with_args(R"({"k":-9223372036854775808})") },
    ReadCase { "past_smallest_signed", with_args(R"({"k":-9223372036854775809})") },
    ReadCase { "thirty_digits", with_args(R"({"k":123456789012345678901234567890})") },
    ReadCase { "exponents", with_args(R"({"a":1E+2,"b":1e-7,"c":2.5e3,"d":1e19})") },
    ReadCase { "overflowing_float", with_args(R"({"k":1e400})") },
    ReadCase { "overflowing_negative_float", with_args(R"({"k":-1e400})") },
    ReadCase { "underflowing_float", with_args(R"({"k":1e-400})") },
    ReadCase { "smallest_subnormal", with_args(R"({"k":4.9e-324})") },
    ReadCase { "largest_double", with_args(R"({"k":1.7976931348623157e308})") },
    ReadCase { "rounding", with_args(R"({"k":9007199254740993.0,"j":0.1})") },
    ReadCase { "leading_zero", with_args(R"({"k":01})") },
    ReadCase { "bare_point", with_args(R"({"k":1.})") },
    ReadCase { "leading_point", with_args(R"({"k":.5})") },
    ReadCase { "plus_sign", with_args(R"({"k":+1})") },
    ReadCase { "not_a_number", with_args(R"({"k":NaN})") },
    ReadCase { "infinity", with_args(R"({"k":Infinity})") },
    // Whole texts.
    ReadCase { "byte_order_mark", "\xEF\xBB\xBF{\"cmd\":\"c\",\"args\":{}}" },
    ReadCase { "trailing_text", R"({"cmd":"c"}x)" },
    ReadCase { "two_documents", R"({"cmd":"c"}{"cmd":"d"})" },
    ReadCase { "nul_after_the_object", std::string("{\"cmd\":\"c\"}\0", 12) },
    ReadCase { "trailing_comma", with_args(R"({"k":1,})") },
    ReadCase { "comment", R"({"cmd":"c" /* note */})" },
    ReadCase { "single_quotes", R"({'cmd':'c'})" },
    ReadCase { "literal_typo", with_args(R"({"k":tru})") },
    ReadCase { "empty", "" },
    ReadCase { "only_whitespace", " \n " },
    ReadCase { "not_an_object", "[1]" },
    ReadCase { "no_command", R"({"args":{}})" },
    ReadCase { "command_not_text", R"({"cmd":5})" }),
    [](const auto& info) { return info.param.name; });

} // namespace
