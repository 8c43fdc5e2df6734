#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <sys/stat.h>

#include "page_scripts.h"
#include "test_appcore_support.h"
#include "window_commands.h"

namespace {

using window_shell::Json;
using window_shell::LogicalSize;
using window_shell::Reply;
using window_shell::testing::Harness;
using namespace zorva::testing;

// Success without a result is a JSON null, not an empty reply.
const Reply null_reply { nullptr };

Reply error_reply(std::string text)
{
    return Reply(std::unexpect, std::move(text));
}

// A missing side becomes 1280 or 800, and a given one is moved into its range. For
// zorva_window_ctl the width runs from 320 to 7680 and the height from 240 to 4320, so 100 by
// 100000 becomes 320 by 4320. A new window may not be smaller than 480 by 360, which also catches
// negative numbers. Fractions such as 1000.5 are kept.
TEST(WindowSizes, DefaultsAndClampsDifferPerCommand)
{
    EXPECT_EQ(zorva::window_ctl_size({}, {}), (LogicalSize { 1280, 800 }));
    EXPECT_EQ(zorva::window_ctl_size(100, 100000), (LogicalSize { 320, 4320 }));
    EXPECT_EQ(zorva::window_ctl_size(100000, 100), (LogicalSize { 7680, 240 }));
    EXPECT_EQ(zorva::window_ctl_size(1000.5, {}), (LogicalSize { 1000.5, 800 }));
    EXPECT_EQ(zorva::open_window_size({}, {}), (LogicalSize { 1280, 800 }));
    EXPECT_EQ(zorva::open_window_size(100, 100), (LogicalSize { 480, 360 }));
    EXPECT_EQ(zorva::open_window_size(-5, 100000), (LogicalSize { 480, 4320 }));
}

struct LabelCase {
    std::string name;
    std::optional<std::string> requested;
    std::string label;
};

class WindowLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(WindowLabel, KeepsTheAllowedCharacters)
{
    EXPECT_EQ(zorva::window_label_from(GetParam().requested), GetParam().label);
}

// ASCII letters, digits, hyphen and underscore stay and the rest is dropped. The limit of 48
// counts what is kept: ten exclamation marks before fifty letters use up none of it. If nothing is
// left, the label is zorva-game, so that a window always has one.
INSTANTIATE_TEST_SUITE_P(
    Filter, WindowLabel,
    ::testing::ValuesIn(std::vector<LabelCase> {
        { "blank_and_bang_dropped", "A b!c", "Abc" },
        { "all_kept_characters", "zorva-battle_9Z", "zorva-battle_9Z" },
        { "first_48_of_60", std::string(60, 'x'), std::string(48, 'x') },
        { "limit_counts_kept_characters", std::string(10, '!') + std::string(50, 'y'), std::string(48, 'y') },
        { "non_ascii_letters_dropped", "بازی-1é", "-1" },
        { "nothing_kept", "!!! ***", "zorva-game" },
        { "empty", "", "zorva-game" },
        { "missing", std::nullopt, "zorva-game" },
    }),
    [](auto const& info) { return info.param.name; });

struct HostCase {
    std::string name;
    std::string url;
    bool same;
};

class SameHost : public ::testing::TestWithParam<HostCase> {};

TEST_P(SameHost, AdmitsHttpsOnThePanelHostName)
{
    auto url = web_url::parse(GetParam().url);
    // Both optionals are checked first, because the next line dereferences the parsed address.
    ASSERT_TRUE(zorva::panel_address() && url);
    EXPECT_EQ(zorva::is_on_panel_host(*url), GetParam().same);
}

// Scheme and host name decide; port, path and user info are not compared. The parser reads
// "https:example" as the host example, so that case fails on the host and not on parsing.
INSTANTIATE_TEST_SUITE_P(
    Rule, SameHost,
    ::testing::ValuesIn(std::vector<HostCase> {
        { "panel_address", zorva::panel_url(), true },
        { "explicit_port_and_other_path", "https://" + panel_host() + ":9443/app/x?y#z", true },
        { "upper_case_scheme_and_host", "HTTPS://" + upper(panel_host()) + "/", true },
        { "with_user_info", "https://user:pw@" + panel_host() + "/", true },
        { "http", "http://" + panel_host() + "/", false },
        { "other_host", "https://other.example/", false },
        { "subdomain", "https://a." + panel_host() + "/", false },
        { "missing_slashes_name_another_host", "https:example", false },
        { "file_scheme", "file:///etc/passwd", false },
    }),
    [](auto const& info) { return info.param.name; });

// Only an absent title gets the default. An empty one was asked for and stays.
TEST(WindowTitle, MissingGivesTheProductWordAndEmptyStaysEmpty)
{
    EXPECT_EQ(zorva::window_title_or_default(std::nullopt), "زوروا");
    EXPECT_EQ(zorva::window_title_or_default(""), "");
    EXPECT_EQ(zorva::window_title_or_default("Game"), "Game");
}

class WindowCommands : public ::testing::Test {
protected:
    static bool handle(window_shell::CommandCall& call)
    {
        // zorva_open_app_window starts a stand-in instead of the test program itself.
        if (call.name() == "zorva_open_app_window" && s_stand_in) {
            zorva::open_app_window_command(call, *s_stand_in);
            return true;
        }
        return zorva::dispatch_command(call);
    }

    Harness harness { context_admitting({ "zorva_window_ctl", "zorva_open_window", "zorva_open_app_window" }), handle };

    void SetUp() override
    {
        ASSERT_TRUE(harness.built()) << harness.build_error();
        open_test_window(harness, "main", zorva::panel_url());
        // Opening main is logged too. Clearing here lets the tests compare the log with just the
        // operations of their own calls.
        harness.backend().clear_log();
    }
    // The static value outlives the fixture. Left set, it would answer in the next test.
    void TearDown() override { s_stand_in.reset(); }

    Reply ctl(Json args) { return harness.invoke("main", local_frame(), "zorva_window_ctl", args); }
    Reply open(Json args) { return harness.invoke("main", local_frame(), "zorva_open_window", args); }
    std::vector<std::string> log() { return harness.backend().log(); }

    static inline std::optional<std::expected<std::filesystem::path, std::string>> s_stand_in;
};

TEST_F(WindowCommands, SizeLeavesFullScreenAndMaximizedThenResizesAndCentres)
{
    EXPECT_EQ(ctl({ { "op", "size" } }), null_reply);
    // The order is part of the contract: full screen and maximized state are left before the new
    // size is set, and centring comes last because it depends on that size.
    EXPECT_EQ(log(), (std::vector<std::string> { "fullscreen_off main", "unmaximize main",
                                                 "set_inner_size main 1280x800", "center main" }));
    harness.backend().clear_log();
    EXPECT_EQ(ctl({ { "op", "size" }, { "width", 100 }, { "height", 100000 } }), null_reply);
    EXPECT_EQ(harness.backend().window("main")->inner_size, (LogicalSize { 320, 4320 }));
}

TEST_F(WindowCommands, FailedResizeIsAnsweredAndNotCentred)
{
    harness.backend().fail("set_inner_size", "resize refused");
    EXPECT_EQ(ctl({ { "op", "size" } }), error_reply("resize refused"));
    // The failed resize is not logged, the two steps before it are not undone, and centring is
    // skipped.
    EXPECT_EQ(log(), (std::vector<std::string> { "fullscreen_off main", "unmaximize main" }));
}

TEST_F(WindowCommands, EachOpRunsItsOperation)
{
    struct Case {
        const char* op;
        std::vector<std::string> log;
    };
    for (auto const& [op, expected] : std::vector<Case> {
             { "front", { "show main", "focus main" } },
             { "framed", { "decorations_on main" } },
             { "frameless", { "decorations_off main" } },
             { "maximize", { "maximize main" } },
             { "fullscreen", { "fullscreen_on main" } },
             { "close", { "close main" } },
         }) {
        SCOPED_TRACE(op);
        harness.backend().clear_log();
        // The width has no meaning for these operations and must be ignored, not refused.
        EXPECT_EQ(ctl({ { "op", op }, { "width", 1 } }), null_reply);
        EXPECT_EQ(log(), expected);
    }
}

TEST_F(WindowCommands, OpsMatchExactly)
{
    // Nothing is trimmed or changed in case. The empty string is a present argument with an
    // unknown value, so it gets the same answer as the others.
    for (const char* op : { "Size", "size ", " front", "CLOSE", "fullScreen", "" }) {
        SCOPED_TRACE(op);
        EXPECT_EQ(ctl({ { "op", op } }), error_reply("zorva_window_ctl: unknown op"));
    }
    EXPECT_TRUE(log().empty());
}

TEST_F(WindowCommands, ArgumentsAreReadBeforeAnything)
{
    // A missing argument is answered with an error that names it.
    auto missing = ctl(Json::object());
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().find("op"), std::string::npos) << missing.error();
    // The operation is valid here and only the height has the wrong type. The empty log below
    // shows that the window did not even leave full screen before the error.
    auto wrong_type = ctl({ { "op", "size" }, { "height", "tall" } });
    ASSERT_FALSE(wrong_type.has_value());
    EXPECT_NE(wrong_type.error().find("height"), std::string::npos) << wrong_type.error();
    EXPECT_TRUE(log().empty());
}

TEST_F(WindowCommands, FailedFocusIsTheAnswerOfFront)
{
    // Showing succeeds and focusing fails, so the answer must come from the second step.
    harness.backend().fail("focus", "no focus");
    EXPECT_EQ(ctl({ { "op", "front" } }), error_reply("no focus"));
}

TEST_F(WindowCommands, OpenWindowBuildsAFocusedWindowOnTheParsedAddress)
{
    auto url = "HTTPS://" + upper(panel_host()) + ":8443/app/game?level=2";
    // The label loses its space and exclamation mark and becomes game1; the width 100 is raised to
    // 480 and the missing height becomes 800.
    EXPECT_EQ(open({ { "url", url }, { "width", 100 }, { "label", "game 1!" } }), null_reply);

    auto window = harness.backend().window("game1");
    ASSERT_TRUE(window.has_value());
    // The window opens on the parsed address, with scheme and host in lower case.
    EXPECT_EQ(std::get<window_shell::ExternalUrl>(window->spec.address).href,
              "https://" + panel_host() + ":8443/app/game?level=2");
    EXPECT_EQ(window->spec.title, "زوروا");
    EXPECT_EQ(window->spec.inner_size, (LogicalSize { 480, 800 }));
    // Unlike the main window, this one has no minimum size, and below it is not centred either.
    EXPECT_FALSE(window->spec.min_inner_size.has_value());
    EXPECT_TRUE(window->spec.focused);
    EXPECT_FALSE(window->centred);
    // The script is built from the panel's parsed address, not from the address being opened.
    EXPECT_EQ(window->spec.init_script, zorva::window_init_script(web_url::parse(zorva::panel_url())->href()));
    EXPECT_EQ(log(), (std::vector<std::string> { "create game1", "focus game1" }));

    // Its web process ending, the window loads the page it showed again.
    EXPECT_FALSE(window->spec.restart_address.has_value());
    auto shown = "https://" + panel_host() + "/app/game?level=3";
    // With no fixed restart address the reload follows the page now shown, level 3, and not level
    // 2 from the opening call.
    harness.backend().set_url("game1", shown);
    harness.backend().end_web_process("game1");
    EXPECT_EQ(log().back(), "reload game1 " + shown);
}

TEST_F(WindowCommands, OpenWindowKeepsAnEmptyTitleAndDefaultsTheLabel)
{
    EXPECT_EQ(open({ { "url", zorva::panel_url() }, { "title", "" } }), null_reply);
    auto window = harness.backend().window("zorva-game");
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window->spec.title, "");
}

TEST_F(WindowCommands, OpenWindowWithAnOpenLabelShowsItAndOpensNothing)
{
    // The label is already taken, so the new address and title are ignored and the existing window
    // is brought to the front. The address must still be on the panel's host.
    EXPECT_EQ(open({ { "url", "https://" + panel_host() + "/other" }, { "label", "main" }, { "title", "T" } }), null_reply);
    EXPECT_EQ(log(), (std::vector<std::string> { "show main", "focus main" }));
    EXPECT_EQ(harness.backend().labels(), std::vector<std::string> { "main" });
    EXPECT_EQ(harness.backend().window("main")->url, zorva::panel_url());
}

TEST_F(WindowCommands, OpenWindowRefusesAddressesOffThePanelHost)
{
    // A relative address does not parse and gets its own answer. Plain http on the right host is
    // refused with the same words as a foreign host.
    EXPECT_EQ(open({ { "url", "/app/programming" } }), error_reply("zorva_open_window: bad address"));
    EXPECT_EQ(open({ { "url", "http://" + panel_host() + "/" } }), error_reply("zorva_open_window: foreign host refused"));
    EXPECT_EQ(open({ { "url", "https://other.example/" } }), error_reply("zorva_open_window: foreign host refused"));
    EXPECT_TRUE(log().empty());
}

TEST_F(WindowCommands, OpenWindowAnswersAFailedBuild)
{
    // The backend's error reaches the caller without the command's name in front.
    harness.backend().fail("create_window", "no more windows");
    EXPECT_EQ(open({ { "url", zorva::panel_url() }, { "label", "x" } }), error_reply("no more windows"));
}

TEST_F(WindowCommands, TwoOpenWindowCallsBothRun)
{
    // Both replies start as errors, so a call that never answers cannot pass for a success.
    Reply first = error_reply("not answered");
    Reply second = first;
    // Each thread writes its own variable, and both are read after the joins, so no lock is needed
    // in the test.
    std::thread one([&] { first = open({ { "url", zorva::panel_url() }, { "label", "one" } }); });
    std::thread two([&] { second = open({ { "url", zorva::panel_url() }, { "label", "two" } }); });
    one.join();
    two.join();
    EXPECT_EQ(first, null_reply);
    EXPECT_EQ(second, null_reply);
    auto labels = harness.backend().labels();
    // Exactly one window per label: neither call got lost or ran twice.
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "one"), 1);
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "two"), 1);
}

// Waits, generously, for a detached child to leave its output.
std::string read_when_written(const std::filesystem::path& path)
{
    // At most 200 tries with 50 milliseconds between them, about ten seconds in all. After that a
    // marker text is returned, which then shows in the failed comparison.
    for (int attempt = 0; attempt < 200; ++attempt) {
        std::ifstream file(path);
        std::string line;
        if (std::getline(file, line))
            return line;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "<nothing written>";
}

TEST_F(WindowCommands, OpenAppWindowStartsTheProgramWithTheParsedAddress)
{
    TempDir dir;
    auto program = dir.path() / "zorva";
    auto out = dir.path() / "arguments";
    // The script writes to a second name and renames the file at the end, so the polling reader
    // never meets a half-written line. It prints the argument count first and then the arguments,
    // each followed by a bar.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"" << out.string() << ".tmp\"\n"
                           << "printf '\\n' >> \"" << out.string() << ".tmp\"\n"
                           << "mv \"" << out.string() << ".tmp\" \"" << out.string() << "\"\n";
    ::chmod(program.c_str(), 0755);
    s_stand_in = program;

    // The upper-case host shows that the program is given the parsed address and not the caller's
    // text. The leading 1 in the expected line means that it was the only argument.
    auto url = "https://" + upper(panel_host()) + "/app/other?q=1";
    EXPECT_EQ(harness.invoke("main", local_frame(), "zorva_open_app_window", { { "url", url } }), null_reply);
    EXPECT_EQ(read_when_written(out), "1|https://" + panel_host() + "/app/other?q=1|");
}

TEST_F(WindowCommands, OpenAppWindowRefusals)
{
    // The program is missing from the start, yet the first three calls are answered for their
    // address. The address is therefore checked before the program matters, and only the valid one
    // reaches this error.
    s_stand_in = std::unexpected(std::string("program not found"));
    auto invoke = [&](std::string url) {
        return harness.invoke("main", local_frame(), "zorva_open_app_window", { { "url", url } });
    };
    EXPECT_EQ(invoke("app/programming"), error_reply("bad address"));
    EXPECT_EQ(invoke("http://" + panel_host() + "/"), error_reply("foreign host refused"));
    EXPECT_EQ(invoke("https://other.example/"), error_reply("foreign host refused"));
    EXPECT_EQ(invoke(zorva::panel_url()), error_reply("program not found"));

    TempDir dir;
    // Now the path is known but no file is there, so starting it fails. The wording is left open;
    // it just must not be empty.
    s_stand_in = dir.path() / "missing-program";
    auto missing = invoke(zorva::panel_url());
    ASSERT_FALSE(missing.has_value());
    EXPECT_FALSE(missing.error().empty());
}

}
