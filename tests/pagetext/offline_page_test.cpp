#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child_process.h"
#include "node_values.h"
#include "offline_page.h"

using pagetext_test::units_of;
using pagetext_test::utf16_units;

namespace {

// The status follows directly in decimal, so status 12 gives a line ending in "error 12".
std::string const error_line_prefix = "کدِ خطا · error ";

struct EscapeCase {
    std::string name;
    std::string input;
    std::string escaped;
};

void PrintTo(EscapeCase const& test_case, std::ostream* out)
{
    *out << test_case.name;
}

class HtmlEscape : public testing::TestWithParam<EscapeCase> { };

TEST_P(HtmlEscape, EscapesTheFourCharacters)
{
    EXPECT_EQ(zorva::html_escape(GetParam().input), GetParam().escaped);
}

// The "&" must be handled before, or together with, the other characters. If "<" became "&lt;"
// first and "&" were replaced afterwards, the result would be "&amp;lt;" and "all_four" would
// fail. In the entity case only the "&" signs change, because the input has no bare angle
// brackets.
INSTANTIATE_TEST_SUITE_P(OfflinePage, HtmlEscape,
                         testing::Values(EscapeCase { "plain", "Programming Tutor", "Programming Tutor" },
                                         EscapeCase { "all_four", "&<>\"", "&amp;&lt;&gt;&quot;" },
                                         EscapeCase { "entity_is_escaped_once", "&lt;b&gt;", "&amp;lt;b&amp;gt;" },
                                         EscapeCase { "single_quote_stays", "it's", "it's" },
                                         EscapeCase { "persian", "آموزشِ برنامه\u200Cنویسی", "آموزشِ برنامه\u200Cنویسی" }),
                         [](auto const& info) { return info.param.name; });

// Reads the page with a real HTML tokenizer: the texts come back with references decoded, and a
// script element's text is exactly what the browser would hand to the script engine.
nlohmann::json read_html(std::string const& page)
{
    // Each entry of the answer is read by the tests through its tag, parent, attrs and text.
    auto output = zorva_test::run_child({ ZORVA_PYTHON, ZORVA_HTML_READER }, { .input = page });
    EXPECT_EQ(output.exit_code, 0) << output.err;
    return nlohmann::json::parse(output.out)["elements"];
}

// Keeps document order, so callers can tell repeated tags apart by index.
std::vector<nlohmann::json> elements_named(nlohmann::json const& elements, std::string_view tag)
{
    std::vector<nlohmann::json> found;
    for (auto const& element : elements) {
        if (element["tag"] == tag)
            found.push_back(element);
    }
    return found;
}

std::string text_of(nlohmann::json const& elements, std::string_view tag)
{
    auto found = elements_named(elements, tag);
    // Also proves that the tag occurs exactly once. The check is not fatal, so an empty text is
    // returned when there is no element to read.
    EXPECT_EQ(found.size(), 1u) << tag;
    return found.empty() ? std::string() : found.front()["text"].get<std::string>();
}

// Runs the page's script with stand-ins for location, the button and the interval timer, then
// clicks the button and fires the timer once.
constexpr std::string_view retry_program = R"JS(
const vm = require('vm');
const source = require('fs').readFileSync(0, 'utf8');
const replaced = [];
let onClick = null, onTimer = null, delay = null;
const button = { addEventListener(type, handler) { if (type === 'click') onClick = handler; } };
const page = {
  location: { replace(address) { replaced.push(String(address)); } },
  document: { getElementById(id) { return id === 'r' ? button : null; } },
  setInterval(handler, ms) { onTimer = handler; delay = ms; return 1; },
};
vm.runInNewContext(source, page);
const onLoad = replaced.length;
if (onClick) onClick();
const afterClick = replaced.length;
if (onTimer) onTimer();
process.stdout.write(JSON.stringify({ onLoad, afterClick, delay, replaced: replaced.map(unitsOf) }));
)JS";

// The page's script sees only location, document and setInterval besides the language's own
// objects. A plain use of another browser object throws, node exits with an error and the check on
// the exit code fails.
nlohmann::json run_retry_script(std::string const& script)
{
    // The helper has to come first because the program calls unitsOf when it builds its answer.
    auto output = zorva_test::run_child({ ZORVA_NODE, "-e", std::string(pagetext_test::js_units_helper) + std::string(retry_program) },
        { .input = script });
    EXPECT_EQ(output.exit_code, 0) << output.err;
    return nlohmann::json::parse(output.out);
}

// The title and the address must survive unchanged, whatever markup they contain, and the status
// covers the whole 32-bit range.
struct PageCase {
    std::string name;
    std::string title;
    std::int32_t status;
    std::string retry_address;
};

void PrintTo(PageCase const& test_case, std::ostream* out)
{
    *out << test_case.name;
}

class OfflinePageContent : public testing::TestWithParam<PageCase> { };

TEST_P(OfflinePageContent, ShowsTitleAndStatusAsPlainTextAndRetriesTheExactAddress)
{
    auto const& test_case = GetParam();
    std::string page = zorva::build_offline_page(test_case.title, test_case.status, test_case.retry_address);
    std::string error_line = error_line_prefix + std::to_string(test_case.status);

    // Looks at the raw page, where the title must be in escaped form. The reader below decodes the
    // references, so there the original title is expected.
    EXPECT_NE(page.find("<title>" + zorva::html_escape(test_case.title) + "</title>"), std::string::npos);
    auto elements = read_html(page);
    EXPECT_EQ(text_of(elements, "title"), test_case.title);
    EXPECT_EQ(text_of(elements, "h1"), test_case.title);
    EXPECT_EQ(text_of(elements, "small"), error_line);

    // If a "</script>" in the address ended the element early, the rest of that address would open
    // a second script element and the count in text_of would fail.
    std::string script = text_of(elements, "script");
    // Nothing in the script may start a tag, or the element could end early.
    EXPECT_EQ(script.find('<'), std::string::npos) << script;
    auto retry = run_retry_script(script);
    // Loading alone must not navigate. The click causes the first replacement and the timer the
    // second, and 10000 milliseconds are the ten seconds promised in the page's text.
    EXPECT_EQ(retry["onLoad"], 0);
    EXPECT_EQ(retry["afterClick"], 1);
    EXPECT_EQ(retry["delay"], 10000);
    // Fatal because both entries are read below.
    ASSERT_EQ(retry["replaced"].size(), 2u);
    EXPECT_EQ(units_of(retry["replaced"][0]), utf16_units(test_case.retry_address));
    EXPECT_EQ(units_of(retry["replaced"][1]), utf16_units(test_case.retry_address));
}

// The smallest status is written as a subtraction because 2147483648 does not fit in an int before
// the minus applies. The second address mixes both quotes, a backslash, line breaks, U+2028,
// U+2029 and "&amp;", which must stay five characters, since references are not decoded inside a
// script. The last address ends the element in capitals with a space, a form that HTML also
// accepts as an end tag.
INSTANTIATE_TEST_SUITE_P(
    OfflinePage, OfflinePageContent,
    testing::Values(
        PageCase { "persian_title_panel_address", "آموزشِ برنامه\u200Cنویسی", 12,
                   "https://app.zorva.example/app/programming?standalone=1&sv=1.0.0.8" },
        PageCase { "markup_in_title_and_address", "Tom & \"Jerry\" <b>'x'</b> &amp;", -2147483647 - 1,
                   "https://app.zorva.example/p?q=\"a\"&b='c'\\d</script><script>alert(1)</script><!--\n"
                   "x\r\n\xE2\x80\xA8\xE2\x80\xA9\t&amp;end" },
        PageCase { "script_end_in_upper_case", "Programming Tutor", 2147483647,
                   "https://127.0.0.1:47443/app/programming#</SCRIPT >\\\\\\\"" }),
    [](auto const& info) { return info.param.name; });

TEST(OfflinePage, DocumentHasTheFixedPartsInOrder)
{
    auto elements = read_html(zorva::build_offline_page("Programming Tutor", 13, "https://app.zorva.example/"));
    auto html = elements_named(elements, "html");
    ASSERT_EQ(html.size(), 1u);
    EXPECT_EQ(html[0]["attrs"]["lang"], "fa");
    EXPECT_EQ(html[0]["attrs"]["dir"], "rtl");

    // Only direct children are listed. An element wrapped in another one would appear in none of
    // the lists, and the comparison would fail.
    std::vector<std::string> head_tags, main_tags, body_tags;
    for (auto const& element : elements) {
        auto parent = element["parent"];
        if (parent == "head")
            head_tags.push_back(element["tag"]);
        else if (parent == "main")
            main_tags.push_back(element["tag"]);
        else if (parent == "body")
            body_tags.push_back(element["tag"]);
    }
    // The exact order is compared. The charset comes before the title because browsers look for it
    // only near the start of a document.
    EXPECT_EQ(head_tags, (std::vector<std::string> { "meta", "meta", "title", "style" }));
    EXPECT_EQ(body_tags, (std::vector<std::string> { "main", "script" }));
    EXPECT_EQ(main_tags, (std::vector<std::string> { "div", "h1", "p", "p", "button", "small" }));

    auto metas = elements_named(elements, "meta");
    EXPECT_EQ(metas[0]["attrs"]["charset"], "utf-8");
    EXPECT_EQ(metas[1]["attrs"]["name"], "viewport");
    EXPECT_EQ(metas[1]["attrs"]["content"], "width=device-width,initial-scale=1");

    EXPECT_EQ(text_of(elements, "div"), "📡");
    auto paragraphs = elements_named(elements, "p");
    ASSERT_EQ(paragraphs.size(), 2u);
    // Both paragraphs state the ten-second interval, so a change to the script's delay has to
    // change them too.
    EXPECT_EQ(paragraphs[0]["text"],
              "به کارسازِ زوروا دسترسی نیست. پیوندِ اینترنت را بررسی کنید؛ هر ده ثانیه خودمان دوباره میکوشیم.");
    EXPECT_EQ(paragraphs[1]["attrs"]["class"], "en");
    EXPECT_EQ(paragraphs[1]["text"],
              "The Zorva server cannot be reached. Check the internet connection — we retry every 10 seconds.");
    auto buttons = elements_named(elements, "button");
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons[0]["attrs"]["id"], "r");
    EXPECT_EQ(buttons[0]["text"], "دوباره بکوش · Retry");
}

} // namespace
