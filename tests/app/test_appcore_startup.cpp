/*
 * Tests the decisions made before and while the main window opens: the start address, the
 * interface language and title, the environment defaults, and whether an address leads to the web
 * or to the local page. Most are tables of cases run through one function. The language and
 * environment tests change variables of the whole process, so each change sits in a ScopedEnv that
 * undoes it. Child processes are started to see what they inherit.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include <os/locale.h>
#include <os/process.h>
#include <web_url/url.h>

#include "setup_app.h"
#include "window_main.h"
#include "test_appcore_support.h"

namespace {

using namespace zorva::testing;

TEST(PanelUrl, IsThePlatformOriginWithTheTutorPath)
{
    EXPECT_TRUE(zorva::panel_url().ends_with("/app/programming?standalone=1&sv=1.0.0.8"));
    EXPECT_TRUE(web_url::parse(zorva::panel_url()).has_value());
    // Each call returns a reference to the same string, so callers may keep it.
    EXPECT_EQ(&zorva::panel_url(), &zorva::panel_url());
}

struct StartUrlCase {
    std::string name;
    std::vector<std::string> arguments;
    bool accepted; // true: the first argument, verbatim; false: the panel address
};

class StartUrl : public ::testing::TestWithParam<StartUrlCase> {};

TEST_P(StartUrl, FollowsTheDeepLinkRule)
{
    auto const& test = GetParam();
    auto start_url = zorva::choose_start_url(test.arguments);
    // Element 0 is the program's name, as in argv, so the first real argument is element 1. An
    // accepted address comes back exactly as typed.
    EXPECT_EQ(start_url, test.accepted ? test.arguments.at(1) : zorva::panel_url());
}

// An argument is accepted if it parses, uses https and names exactly the panel's host; port and
// path are free. Parsing serves the check alone, so "/a/../b/./c" keeps its dots. Port 99999 is
// above 65535 and does not parse. With "--verbose" in first place, the good address behind it is
// not considered.
INSTANTIATE_TEST_SUITE_P(
    DeepLink, StartUrl,
    ::testing::ValuesIn(std::vector<StartUrlCase> {
        { "no_argument", { "zorva" }, false },
        { "same_host_other_path_and_query", { "zorva", "https://" + panel_host() + "/app/other?x=1&y=%41" }, true },
        { "same_host_explicit_port", { "zorva", "https://" + panel_host() + ":8443/app/programming" }, true },
        { "upper_case_scheme_and_host_kept_as_given", { "zorva", "HTTPS://" + upper(panel_host()) + "/App/X" }, true },
        { "same_host_unnormalised_path_kept_as_given", { "zorva", "https://" + panel_host() + "/a/../b/./c" }, true },
        { "http_on_panel_host", { "zorva", "http://" + panel_host() + "/app/programming" }, false },
        { "other_host", { "zorva", "https://other.example/app/programming" }, false },
        { "subdomain_of_panel_host", { "zorva", "https://sub." + panel_host() + "/" }, false },
        { "relative_text", { "zorva", "/app/programming" }, false },
        { "does_not_parse", { "zorva", "https://" + panel_host() + ":99999/" }, false },
        { "empty_argument", { "zorva", "" }, false },
        { "second_argument_never_read", { "zorva", "--verbose", "https://" + panel_host() + "/app/other" }, false },
    }),
    [](auto const& info) { return info.param.name; });

// An absent value removes the variable, while an empty string sets it to nothing; the cases tell
// the two apart.
struct LanguageCase {
    std::string name;
    std::optional<std::string> lc_all;
    std::optional<std::string> lc_messages;
    std::optional<std::string> lang;
    std::uint16_t language_id;
    bool persian_title;
};

class UiLanguage : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(UiLanguage, ComesFromTheLocaleAndPicksTheTitle)
{
    auto const& test = GetParam();
    // All three variables are set or removed for each case, so the locale of the machine running
    // the tests cannot leak in.
    ScopedEnv lc_all("LC_ALL", test.lc_all);
    ScopedEnv lc_messages("LC_MESSAGES", test.lc_messages);
    ScopedEnv lang("LANG", test.lang);
    EXPECT_EQ(os::user_default_ui_language(), test.language_id);
    EXPECT_EQ(zorva::app_title(), test.persian_title ? "آموزشِ برنامه‌نویسی" : "Programming Tutor");
}

// LC_ALL goes before LC_MESSAGES and that before LANG; the first one that is not empty decides.
// With LC_ALL empty and LANG fa_IR.UTF-8 the result is 1065, but "C" in LC_ALL ends the search at
// 1033. Encoding and modifier are ignored, so en_GB.UTF-8@euro gives 2057.
INSTANTIATE_TEST_SUITE_P(
    Locale, UiLanguage,
    ::testing::ValuesIn(std::vector<LanguageCase> {
        { "persian_iran_1065", {}, {}, "fa_IR.UTF-8", 1065, true },
        { "persian_without_territory", {}, {}, "fa", 1065, true },
        { "persian_afghanistan_still_primary_41", {}, {}, "fa_AF.UTF-8", 1065, true },
        { "english_us_1033", {}, {}, "en_US.UTF-8", 1033, false },
        { "english_uk_2057", {}, {}, "en_GB.UTF-8@euro", 2057, false },
        { "arabic_saudi_1025", {}, {}, "ar_SA.UTF-8", 1025, false },
        { "arabic_egypt_3073", {}, {}, "ar_EG.UTF-8", 3073, false },
        { "german_1031", {}, {}, "de_DE.UTF-8", 1031, false },
        { "c_locale_is_english", {}, {}, "C.UTF-8", 1033, false },
        { "nothing_set_is_english", {}, {}, {}, 1033, false },
        { "lc_all_wins_over_lang", "fa_IR.UTF-8", {}, "en_US.UTF-8", 1065, true },
        { "lc_messages_wins_over_lang", {}, "fa_IR.UTF-8", "de_DE.UTF-8", 1065, true },
        { "empty_lc_all_is_skipped", "", {}, "fa_IR.UTF-8", 1065, true },
        { "c_in_lc_all_decides", "C", {}, "fa_IR.UTF-8", 1033, false },
    }),
    [](auto const& info) { return info.param.name; });

TEST(AppTitle, PersianTitleIsNineteenCharactersInThirtyEightBytes)
{
    ScopedEnv lc_all("LC_ALL", "fa_IR.UTF-8");
    auto title = zorva::app_title();
    // Seventeen letters and marks of two bytes, one space and a three-byte joiner: 34 + 1 + 3 =
    // 38.
    EXPECT_EQ(title.size(), 38u);
    // A kasra after the fifth letter and a zero-width non-joiner between the two words.
    EXPECT_EQ(title.substr(0, 12), "\u0622\u0645\u0648\u0632\u0634\u0650");
    EXPECT_NE(title.find("\u0647\u200C\u0646"), std::string::npos);
    std::size_t characters = 0;
    // In UTF-8 each byte after a character's first has the form 10xxxxxx. Counting the other bytes
    // counts the characters.
    for (unsigned char c : title)
        characters += (c & 0xC0) != 0x80;
    EXPECT_EQ(characters, 19u);
}

// The value of `key` in the desktop entry the package installs, or none.
std::optional<std::string> desktop_entry_value(const std::string& key)
{
    std::ifstream entry(ZORVA_DESKTOP_ENTRY);
    for (std::string line; std::getline(entry, line);) {
        // The equals sign belongs to the match: without it, "Name" would also find the line
        // "Name[fa]=". The first matching line wins.
        if (line.starts_with(key + "="))
            return line.substr(key.size() + 1);
    }
    return std::nullopt;
}

// The menu shows the application by the name its window carries, in English and in Persian.
TEST(AppTitle, IsTheDesktopEntrysNameInBothLanguages)
{
    {
        // The block ends the English setting before the Persian one begins.
        ScopedEnv lc_all("LC_ALL", "en_US.UTF-8");
        EXPECT_EQ(desktop_entry_value("Name"), zorva::app_title());
    }
    ScopedEnv lc_all("LC_ALL", "fa_IR.UTF-8");
    EXPECT_EQ(desktop_entry_value("Name[fa]"), zorva::app_title());
}

// Asks a child shell for the variable. The form ${NAME-unset}, without a colon, prints "unset"
// only if the variable is absent, so an empty value comes back as an empty string. If the child
// cannot run, the error text is returned and shows up in the failed comparison.
std::string child_sees(const char* name)
{
    os::ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.arguments = { "-c", std::string("printf '%s' \"${") + name + "-unset}\"" };
    spec.output = os::Stdio::Capture;
    auto finished = os::run_and_wait(spec);
    return finished ? finished->output : "failed: " + finished.error();
}

TEST(EnvironmentDefaults, AbsentVariablesBecomeOneForTheProgramAndItsChildren)
{
    // Starts from absent variables. When the objects end they also remove the values that the call
    // under test has set.
    ScopedEnv dmabuf("WEBKIT_DISABLE_DMABUF_RENDERER", std::nullopt);
    ScopedEnv compositing("WEBKIT_DISABLE_COMPOSITING_MODE", std::nullopt);
    zorva::apply_environment_defaults();
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "1");
    // A change seen by getenv alone would not be enough: child processes must inherit it.
    EXPECT_EQ(child_sees("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
    EXPECT_EQ(child_sees("WEBKIT_DISABLE_COMPOSITING_MODE"), "1");
}

TEST(EnvironmentDefaults, PresentVariablesKeepTheirValueEvenWhenEmpty)
{
    // An empty string counts as present. A default that tested for emptiness would overwrite it
    // with 1.
    ScopedEnv dmabuf("WEBKIT_DISABLE_DMABUF_RENDERER", "");
    ScopedEnv compositing("WEBKIT_DISABLE_COMPOSITING_MODE", "0");
    zorva::apply_environment_defaults();
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "");
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "0");
    EXPECT_EQ(child_sees("WEBKIT_DISABLE_DMABUF_RENDERER"), "");
}

struct AddressCase {
    std::string name;
    std::string first_address;
    std::optional<std::string> external; // the parsed address; none: the local page
    // Set where the address must give an error, neither a web page nor the local one.
    bool invalid = false;
};

class MainWindowAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(MainWindowAddress, OpensHttpAddressesAndTheLocalPageOtherwise)
{
    auto const& test = GetParam();
    auto address = zorva::main_window_address(test.first_address);
    if (test.invalid) {
        EXPECT_FALSE(address.has_value());
        return;
    }
    ASSERT_TRUE(address.has_value());
    if (test.external) {
        ASSERT_TRUE(std::holds_alternative<window_shell::ExternalUrl>(*address));
        // The window gets the parsed form, which can differ from the text handed in.
        EXPECT_EQ(std::get<window_shell::ExternalUrl>(*address).href, *test.external);
    } else {
        ASSERT_TRUE(std::holds_alternative<window_shell::LocalPage>(*address));
        EXPECT_EQ(std::get<window_shell::LocalPage>(*address).path, "index.html");
    }
}

INSTANTIATE_TEST_SUITE_P(
    FirstAddress, MainWindowAddress,
    ::testing::ValuesIn(std::vector<AddressCase> {
        { "https_address", "https://app.zorva.example/app/programming?standalone=1", "https://app.zorva.example/app/programming?standalone=1" },
        { "parsed_form_is_opened", "https://APP.Zorva.example:443/a/../b", "https://app.zorva.example/b" },
        { "plain_http", "http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x" },
        { "upper_case_scheme_is_local", "HTTPS://app.zorva.example/", std::nullopt },
        { "empty_is_local", "", std::nullopt },
        { "three_bytes_is_local", "htt", std::nullopt },
        { "other_scheme_is_local", "zorva-app://localhost/index.html", std::nullopt },
        { "http_prefix_without_url", "http", std::nullopt, true },
        { "http_prefix_that_does_not_parse", "https://exa mple/", std::nullopt, true },
    }),
    [](auto const& info) { return info.param.name; });

// The four letters are enough; neither a colon nor slashes are needed.
TEST(StartsWithHttp, IsByteForByteLowerCase)
{
    EXPECT_TRUE(zorva::starts_with_http("http"));
    EXPECT_TRUE(zorva::starts_with_http("https://x"));
    EXPECT_FALSE(zorva::starts_with_http("Http://x"));
    EXPECT_FALSE(zorva::starts_with_http("htt"));
}

}
