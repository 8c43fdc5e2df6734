/*
 * Checks how text is quoted into a script literal and how the start-up scripts are put together
 * from such literals. Quoting is tested in two passes: the first compares the exact spelling, and
 * the second lets node evaluate the literals and compares the resulting UTF-16 code units with the
 * input. The cases of the first pass are added to the second, so a new row there gets both checks.
 * The remaining tests fix the order of the assembled parts.
 */
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <zorva/build_config.h>

#include "child_process.h"
#include "node_values.h"
#include "page_scripts.h"

using namespace std::string_literals;
using pagetext_test::units_of;
using pagetext_test::utf16_units;

namespace {

// U+FFFD in UTF-8, the character expected in place of bytes that cannot be decoded.
std::string const u_fffd = "\xEF\xBF\xBD";

struct QuoteCase {
    std::string name;
    std::string input;
    // Includes the surrounding double quotes.
    std::string literal;
    std::optional<std::string> read_back {}; // Set when the input is not valid UTF-8.
};

void PrintTo(QuoteCase const& test_case, std::ostream* out)
{
    *out << test_case.name;
}

// The exact form of the literal: what is escaped, and how.
std::vector<QuoteCase> const quote_form_cases = {
    { "empty", "", R"("")" },
    { "plain_address", "https://app.zorva.example/app/programming?standalone=1&sv=1.0.0.8",
      R"("https://app.zorva.example/app/programming?standalone=1&sv=1.0.0.8")" },
    { "backslash_and_double_quote", R"(a\b"c)", R"("a\\b\"c")" },
    { "single_quote_stays", "it's", R"("it's")" },
    { "tab_cr_lf", "a\tb\rc\nd", R"("a\tb\rc\nd")" },
    { "nul_before_letter", "\0a"s, R"("\0a")" },
    { "nul_before_digit", "\0" "7"s, R"("\u{0}7")" },
    { "nul_at_end", "x\0"s, R"("x\0")" },
    { "other_controls", "\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")" },
    { "c1_control", "\xC2\x85", R"("\u{85}")" },
    { "line_and_paragraph_separators", "\xE2\x80\xA8\xE2\x80\xA9", R"("\u{2028}\u{2029}")" },
    { "no_break_space", "a\xC2\xA0" "b", R"("a\u{a0}b")" },
    { "byte_order_mark", "\xEF\xBB\xBF", R"("\u{feff}")" },
    { "combining_mark", "e\xCC\x81", R"("e\u{301}")" },
    { "persian_kasra_and_zwnj", "آموزشِ برنامه\u200Cنویسی",
      "\"آموزش\\u{650} برنامه\\u{200c}نویسی\"" },
    { "letters_and_emoji_stay", "Zorva زوروا 📡", "\"Zorva زوروا 📡\"" },
    { "private_use", "\xEE\x80\x80", R"("\u{e000}")" },
    { "last_code_point", "\xF4\x8F\xBF\xBF", R"("\u{10ffff}")" },
    { "encoded_surrogate_is_replaced", "\xED\xA0\x80", "\"" + u_fffd + u_fffd + u_fffd + "\"", u_fffd + u_fffd + u_fffd },
    { "truncated_sequence_is_one_replacement", "\xE2\x82" "A", "\"" + u_fffd + "A\"", u_fffd + "A" },
    { "overlong_form_is_replaced", "\xC0\xAF", "\"" + u_fffd + u_fffd + "\"", u_fffd + u_fffd },
    { "beyond_unicode_is_replaced", "\xF4\x90\x80\x80", "\"" + u_fffd + u_fffd + u_fffd + u_fffd + "\"",
      u_fffd + u_fffd + u_fffd + u_fffd },
    { "lone_continuation_byte", "a\x80" "b", "\"a" + u_fffd + "b\"", "a" + u_fffd + "b" },
};

class QuoteForm : public testing::TestWithParam<QuoteCase> { };

TEST_P(QuoteForm, WritesTheExpectedLiteral)
{
    EXPECT_EQ(zorva::quote_script_string(GetParam().input), GetParam().literal);
}

INSTANTIATE_TEST_SUITE_P(PageScripts, QuoteForm, testing::ValuesIn(quote_form_cases),
                         [](auto const& info) { return info.param.name; });

struct ReadBackCase {
    std::string name;
    std::string input;
    std::optional<std::string> read_back; // Set when the input is not valid UTF-8.
};

void PrintTo(ReadBackCase const& test_case, std::ostream* out)
{
    *out << test_case.name;
}

// Builds the same list in the same order on each call. The suite setup relies on this when it
// matches answers to cases by index.
std::vector<ReadBackCase> read_back_cases()
{
    // In the last row FF and C2 give one replacement each and ED BF BF gives three, which makes
    // the five before "b". The cut-off F0 9F 98 at the end gives one more.
    std::vector<ReadBackCase> cases = {
        { "script_end_tag", "</script><script>alert(1)</script>", {} },
        { "template_and_backtick", "`${window.x}` \\u0041 \\x41 \\u{41}", {} },
        { "nul_before_each_digit", "\0" "0\0" "1\0" "8\0" "9\0"s, {} },
        { "every_ascii_control", {}, {} },
        { "unassigned_and_noncharacters", "\xCD\xB8 \xEF\xBF\xBF \xF4\x8F\xBF\xBF", {} },
        { "supplementary_letters", "\xF0\x9D\x92\x9C \xF0\x9F\x98\x80\xF0\x9F\x8F\xBD", {} },
        { "tag_characters", "\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xBF", {} },
        { "deep_link", "https://app.zorva.example/app/programming/lesson?a=1&b=\"2\"#x'y", {} },
        { "invalid_bytes", "a\xFF\xC2\xED\xBF\xBF" "b\xF0\x9F\x98", "a" + u_fffd + u_fffd + u_fffd + u_fffd + u_fffd + "b" + u_fffd },
    };
    // Fills the row "every_ascii_control", which must stay at index 3. With 0x7F added below it
    // holds 33 bytes, starting with NUL, which is why it is built byte by byte.
    for (int c = 0; c < 0x20; ++c)
        cases[3].input += static_cast<char>(c);
    cases[3].input += '\x7f';
    // The prefix keeps these names apart from the rows above. Names must be unique both as test
    // names and as keys of the answer map.
    for (auto const& form : quote_form_cases)
        cases.push_back({ "form_" + form.name, form.input, form.read_back });
    return cases;
}

// Each literal is checked to be one string token, then evaluated as strict code in a fresh
// context. The answers come back as code units.
constexpr std::string_view read_back_program = R"JS(
const vm = require('vm');
const sources = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const oneToken = /^"(?:[^"\\\n\r\u2028\u2029]|\\[^\n\r\u2028\u2029])*"$/su;
process.stdout.write(JSON.stringify(sources.map((source) => {
  if (!oneToken.test(source)) return { error: 'not a single string token' };
  try {
    const value = vm.runInNewContext('"use strict";\n' + source + ';\n', {});
    if (typeof value !== 'string') return { error: 'not a string' };
    return { units: unitsOf(value) };
  } catch (e) {
    return { error: String(e) };
  }
})));
)JS";

class QuoteReadBack : public testing::TestWithParam<ReadBackCase> {
public:
    // All cases go to one node process; each test then looks up its own answer.
    static void SetUpTestSuite()
    {
        nlohmann::json sources = nlohmann::json::array();
        for (auto const& test_case : read_back_cases())
            sources.push_back(zorva::quote_script_string(test_case.input));
        // dump() throws on text that is not valid UTF-8, so the literals must be valid even where
        // the input was not.
        auto output = zorva_test::run_child({ ZORVA_NODE, "-e", std::string(pagetext_test::js_units_helper) + std::string(read_back_program) },
            { .input = sources.dump() });
        // A failure here leaves the setup early, with no answers stored.
        ASSERT_EQ(output.exit_code, 0) << output.err;
        auto answers = nlohmann::json::parse(output.out);
        // Same order as the sources sent above, so answer number index belongs to the case with
        // that index.
        auto cases = read_back_cases();
        for (std::size_t index = 0; index < cases.size(); ++index)
            s_answers[cases[index].name] = answers.at(index);
    }

    // Static because the suite setup runs once, without a test object.
    static inline std::map<std::string, nlohmann::json> s_answers;
};

TEST_P(QuoteReadBack, NodeReadsTheTextBackUnchanged)
{
    auto const& test_case = GetParam();
    // Checked first because the subscript below would insert a null entry for an unknown name.
    ASSERT_TRUE(s_answers.contains(test_case.name));
    auto const& answer = s_answers[test_case.name];
    ASSERT_FALSE(answer.contains("error")) << answer["error"] << " for " << zorva::quote_script_string(test_case.input);
    // Input that is not valid UTF-8 needs its read_back text, since the conversion expects valid
    // text. A character beyond U+FFFF counts as two units: U+1F600 must come back as 55357 and
    // 56832.
    EXPECT_EQ(units_of(answer["units"]), utf16_units(test_case.read_back.value_or(test_case.input)));
}

INSTANTIATE_TEST_SUITE_P(PageScripts, QuoteReadBack, testing::ValuesIn(read_back_cases()),
                         [](auto const& info) { return info.param.name; });

TEST(PageScripts, PageScriptIsBridgeThenGuardWithTheQuotedPlatformDomain)
{
    std::string_view text = zorva::page_script_text();
    // The placeholder for the platform domain must be gone from the whole text. The next check
    // looks for the quoted domain in its place, where the literal brings its own quotes.
    EXPECT_EQ(text.find("ZORVA_PLATFORM_DOMAIN_LITERAL"), std::string_view::npos);
    EXPECT_NE(text.find("var PLATFORM_DOMAIN = " + zorva::quote_script_string(zorva::build::platform_domain) + ";"),
              std::string_view::npos);
    auto bridge = text.find("__ZORVA_DESKTOP_BRIDGE_INSTALLED__");
    auto guard = text.find("__ZV_SCOPE_GUARD__");
    ASSERT_NE(bridge, std::string_view::npos);
    ASSERT_NE(guard, std::string_view::npos);
    // Compares the first occurrence of each marker, so the bridge's marker has to appear before
    // the guard's.
    EXPECT_LT(bridge, guard);
}

TEST(PageScripts, MainInitScriptSetsPanelAddressAndBootLanguageFirst)
{
    std::string start = "https://app.zorva.example/app/programming?a=1&b=\"2\"";
    // Compares the complete text: two assignments, then the page script with nothing in between.
    // Both values are thus set before the page script runs. The quotes in the address show that it
    // goes through the same quoting: b="2" is written as b=\"2\".
    EXPECT_EQ(zorva::main_init_script(start, "fa"),
              "window.__ZV_PANEL_URL=\"https://app.zorva.example/app/programming?a=1&b=\\\"2\\\"\";\n"
              "window.__ZV_BOOT_LANG=\"fa\";\n"
                  + std::string(zorva::page_script_text()));
    // An empty language still writes its line, with an empty literal, instead of leaving the
    // variable undefined.
    EXPECT_TRUE(zorva::main_init_script(start, "").starts_with(
        "window.__ZV_PANEL_URL=\"https://app.zorva.example/app/programming?a=1&b=\\\"2\\\"\";\n"
        "window.__ZV_BOOT_LANG=\"\";\n"));
}

TEST(PageScripts, WindowInitScriptSetsOnlyThePanelAddress)
{
    // Equality with the whole text also shows that no boot language line is written here, unlike
    // in the main script.
    EXPECT_EQ(zorva::window_init_script("https://app.zorva.example/app/programming?standalone=1&sv=1.0.0.8"),
              "window.__ZV_PANEL_URL=\"https://app.zorva.example/app/programming?standalone=1&sv=1.0.0.8\";\n"
                  + std::string(zorva::page_script_text()));
}

} // namespace
