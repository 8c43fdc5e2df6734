/*
 * Tests which command names the application's dispatcher takes and which windows may use the
 * page-bound ones. The fixture opens two windows on the same panel address, main and
 * zorva-battle-1, so that only the label tells them apart. Calls go through the harness as from a
 * local page, and the testing backend logs the window operations that follow. Tests that compare
 * this log clear it first, because opening the windows is logged as well.
 */
#include <gtest/gtest.h>

#include "dispatch.h"
#include "test_appcore_support.h"

namespace {

using window_shell::testing::Harness;
using namespace zorva::testing;

// The names that the dispatcher has to take.
const std::vector<std::string> application_names = {
    "tts_available", "tts_speak", "tts_stop", "zorva_app_ready", "zorva_gate_open", "zorva_gate_show",
    "zorva_window_ctl", "zorva_open_window", "zorva_open_app_window", "zorva_update_begin",
    "zorva_update_chunk", "zorva_update_install",
};

// The names above plus five that the dispatcher must leave alone. Those need admission too: a call
// refused by the access data would never reach the dispatcher, and the test of untaken names would
// prove nothing.
const std::vector<std::string> admitted_names = {
    "tts_available", "tts_speak", "tts_stop", "zorva_app_ready", "zorva_gate_open", "zorva_gate_show",
    "zorva_window_ctl", "zorva_open_window", "zorva_open_app_window", "zorva_update_begin",
    "zorva_update_chunk", "zorva_update_install", "vaxo_devtools", "zorva_app_ready ",
    "ZORVA_APP_READY", "zorva_app_readyx", "zorva_app_read",
};

class Dispatch : public ::testing::Test {
protected:
    Harness harness { context_admitting(admitted_names), zorva::dispatch_command };

    void SetUp() override
    {
        ASSERT_TRUE(harness.built()) << harness.build_error();
        open_test_window(harness, "main", zorva::panel_url());
        open_test_window(harness, "zorva-battle-1", zorva::panel_url());
    }

    // Calls without arguments, from the origin that the access data admit.
    window_shell::Reply call(const std::string& label, const std::string& cmd)
    {
        return harness.invoke(label, local_frame(), cmd);
    }
};

struct OwnPageCase {
    std::string name;
    std::string label;
    std::string url;
    bool own;
};

class OwnPage : public Dispatch, public ::testing::WithParamInterface<OwnPageCase> {};

TEST_P(OwnPage, IsTheMainWindowOnAnHttpsPageOfThePanelHost)
{
    auto const& test = GetParam();
    // The address changes under an open window, so the check has to use the present address and
    // not the one the window was opened with.
    harness.backend().set_url(test.label, test.url);
    auto window = harness.app().get_window(test.label);
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(zorva::is_own_page(*window), test.own);
}

// Three things must hold: the label main, the https scheme and the panel's host. Letter case,
// port, path and fragment play no part, so HTTPS with an upper-case host passes and plain http on
// the same host does not.
INSTANTIATE_TEST_SUITE_P(
    Addresses, OwnPage,
    ::testing::ValuesIn(std::vector<OwnPageCase> {
        { "panel_address", "main", zorva::panel_url(), true },
        { "other_page_and_port", "main", "https://" + panel_host() + ":8443/app/other#x", true },
        { "upper_case_host", "main", "HTTPS://" + upper(panel_host()) + "/", true },
        { "http_on_panel_host", "main", "http://" + panel_host() + "/app/programming", false },
        { "other_host", "main", "https://other.example/app/programming", false },
        { "local_page", "main", window_shell::testing::local_page_url("index.html"), false },
        { "unparsable_address", "main", "not an address", false },
        { "other_label", "zorva-battle-1", zorva::panel_url(), false },
    }),
    [](auto const& info) { return info.param.name; });

TEST_F(Dispatch, OwnPageIsFalseWhenTheAddressCannotBeRead)
{
    // An address that cannot be read counts as foreign instead of raising an error.
    harness.backend().fail("url", "web view gone");
    EXPECT_FALSE(zorva::is_own_page(*harness.app().get_window("main")));
}

TEST_F(Dispatch, AppReadyAnswersOnlyTheOwnPage)
{
    // Port 8443 is no obstacle for main, while the second window is refused on the panel address
    // itself because of its label.
    harness.backend().set_url("main", "https://" + panel_host() + ":8443/app/programming");
    EXPECT_EQ(call("main", "zorva_app_ready"), window_shell::Reply(nullptr));
    EXPECT_EQ(call("zorva-battle-1", "zorva_app_ready"),
              window_shell::Reply(std::unexpect, "ready: not the application's own page"));
}

TEST_F(Dispatch, GateShowsTheOwnPageAndRefusesAnotherHost)
{
    harness.backend().clear_log();
    harness.backend().set_url("main", "https://other.example/app/programming");
    EXPECT_EQ(call("main", "zorva_gate_show"), window_shell::Reply(std::unexpect, "gate: not the application's own page"));
    // The refusal comes before any window operation, so the foreign page cannot bring the window
    // up.
    EXPECT_TRUE(harness.backend().log().empty());

    harness.backend().set_url("main", zorva::panel_url());
    EXPECT_EQ(call("main", "zorva_gate_open"), window_shell::Reply(nullptr));
    EXPECT_EQ(harness.backend().log(), std::vector<std::string> { "show main" });
}

TEST_F(Dispatch, GateAnswersAFailedShow)
{
    // The backend's error text becomes the answer unchanged.
    harness.backend().fail("show", "cannot show");
    EXPECT_EQ(call("main", "zorva_gate_show"), window_shell::Reply(std::unexpect, "cannot show"));
}

TEST_F(Dispatch, ApplicationNamesAreTakenAndAnswered)
{
    // Without a speech tool on PATH the speech commands answer at once.
    TempDir empty;
    ScopedEnv path("PATH", empty.path().string());
    for (auto const& name : application_names) {
        SCOPED_TRACE(name);
        auto reply = call("main", name);
        // Called without arguments, a command may well answer an error. Just this one text means
        // that nobody took the name.
        EXPECT_NE(reply, window_shell::Reply(std::unexpect, "Command " + name + " not found"));
    }
    // Arguments are read before the speech tool is looked for.
    auto speak = call("main", "tts_speak");
    ASSERT_FALSE(speak.has_value());
    // The error has to name the missing argument, which tells it from an answer about the missing
    // speech tool.
    EXPECT_NE(speak.error().find("text"), std::string::npos) << speak.error();
}

// Names match byte for byte: a trailing space, other letter case, or one letter more or less is
// enough to miss.
TEST_F(Dispatch, NamesOutsideTheTableAreLeftToTheShell)
{
    // Near-misses and names served elsewhere reach the dispatcher and are not taken.
    for (std::string name : { "vaxo_devtools", "zorva_app_ready ", "ZORVA_APP_READY", "zorva_app_readyx", "zorva_app_read" }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call("main", name), window_shell::Reply(std::unexpect, "Command " + name + " not found"));
    }
}

}
