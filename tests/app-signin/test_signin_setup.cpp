#include <gtest/gtest.h>

#include <shared_signin/url.h>
#include <window_shell/testing.h>
#include <zorva/build_config.h>

#include "dispatch.h"
#include "page_scripts.h"
#include "setup_app.h"
#include "window_main.h"
#include "test_appcore_support.h"
#include "test_signin_support.h"

namespace {

using namespace zorva::signin_testing;
using namespace zorva::testing;
using window_shell::Json;
using window_shell::Reply;
using window_shell::WindowEvent;
using window_shell::testing::Harness;

constexpr std::string_view elsewhere_line = "signed out elsewhere: clearing this app's cookies and showing the sign-in wall";

// The setup step with the shared sign-in: a stored record and a platform that rotates it and
// issues a ticket. No "reg" tool is found, so the start-up language is empty.
class SigninSetup : public ::testing::Test {
protected:
    std::unique_ptr<Harness> start(const std::string& start_url)
    {
        auto harness = std::make_unique<Harness>(
            context_admitting({ "zorva_signin_forget", "zorva_signin_forget_here" }), zorva::dispatch_command,
            zorva::make_setup_step("Title", start_url));
        EXPECT_TRUE(harness->built()) << harness->build_error();
        return harness;
    }

    void script_hand_off()
    {
        world.store_record();
        answer("/api/auth/refresh", 200, R"({"token":"fresh-access-0123456789","refreshToken":"rotated-refresh-0123456789"})");
        answer("/api/sso/ticket", 200, R"({"ticket":"startup-ticket-0123456789"})");
    }

    // Waits up to `limit` for the main window's log to hold `expected`.
    static bool log_becomes(Harness& harness, const std::vector<std::string>& expected, std::chrono::seconds limit)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (harness.backend().log() != expected && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return harness.backend().log() == expected;
    }

    void TearDown() override { let_watchers_end(); }

    SigninWorld world;
    TempDir m_no_tools;
    ScopedEnv m_path { "PATH", m_no_tools.path().string() };
    std::string start_url = "https://" + panel_host() + "/app/programming/deep?x=1";
};

TEST_F(SigninSetup, MainWindowOpensTheHandOverAddressWhilePageGlobalsKeepTheStartAddress)
{
    script_hand_off();
    StderrCapture capture;
    auto harness = start(start_url);

    auto main = harness->backend().window("main");
    ASSERT_TRUE(main.has_value());
    EXPECT_EQ(std::get<window_shell::ExternalUrl>(main->spec.address).href,
        shared_signin::sso_session_url("startup-ticket-0123456789", "/app/programming/deep?x=1", zorva::build::platform_origin));
    EXPECT_EQ(main->spec.init_script, zorva::main_init_script(start_url, ""));
    EXPECT_EQ(capture.signin_lines(), std::vector<std::string> { "start: shared session \u2192 ticket hand-off" });
}

TEST_F(SigninSetup, EndedWebProcessStartsOverAtTheStartAddressNotTheSpentHandOver)
{
    script_hand_off();
    auto harness = start(start_url);
    harness->backend().clear_log();
    harness->backend().end_web_process("main");
    EXPECT_EQ(harness->backend().log(), std::vector<std::string> { "reload main " + start_url });
}

TEST_F(SigninSetup, ForgetHereLeavesTheWatcherQuiet)
{
    script_hand_off();
    auto harness = start(start_url);
    harness->backend().set_url("main", start_url);
    harness->backend().clear_log();

    StderrCapture capture;
    EXPECT_EQ(harness->invoke("main", local_frame(), "zorva_signin_forget_here"), Reply(true));
    std::vector<std::string> cleaned { "clear_browsing_data main", "navigate main " + zorva::panel_url() };
    EXPECT_EQ(harness->backend().log(), cleaned);

    // Two watcher ticks and a focus gain later, nothing more has happened.
    harness->backend().fire_window_event("main", { WindowEvent::Kind::FocusChanged, true });
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_EQ(harness->backend().log(), cleaned);
    EXPECT_EQ(capture.signin_lines(), (std::vector<std::string> { "forget: record removed", "forget: this app clears its cookies now" }));
}

TEST_F(SigninSetup, ForgetWithoutHereLeadsTheWatcherToAct)
{
    script_hand_off();
    auto harness = start(start_url);
    harness->backend().set_url("main", "https://" + panel_host() + "/app/lesson/3");
    harness->backend().clear_log();

    StderrCapture capture;
    EXPECT_EQ(harness->invoke("main", local_frame(), "zorva_signin_forget"), Reply(true));
    // The watcher returns the window to start_url, not to the panel address.
    EXPECT_TRUE(log_becomes(*harness, { "clear_browsing_data main", "navigate main " + start_url }, std::chrono::seconds(10)))
        << ::testing::PrintToString(harness->backend().log());
    EXPECT_EQ(capture.signin_lines(), (std::vector<std::string> { "forget: record removed", std::string(elsewhere_line) }));
}

TEST_F(SigninSetup, SwitchOffAtStartLeavesNoFocusHook)
{
    ScopedEnv off("ZORVA_SHARED_SIGNIN", "0");
    world.store_record();
    StderrCapture capture;
    auto harness = start(start_url);
    EXPECT_EQ(std::get<window_shell::ExternalUrl>(harness->backend().window("main")->spec.address).href, start_url);
    harness->backend().clear_log();

    world.write_marker("1700000000000");
    harness->backend().fire_window_event("main", { WindowEvent::Kind::FocusChanged, true });
    EXPECT_TRUE(harness->backend().log().empty());
    EXPECT_EQ(capture.signin_lines(), std::vector<std::string> { "start: off" });
    EXPECT_TRUE(platform().log().empty());
}

TEST_F(SigninSetup, FocusGainChecksAtOnce)
{
    auto harness = start(start_url);
    harness->backend().clear_log();
    world.write_marker("1700000000000");
    harness->backend().fire_window_event("main", { WindowEvent::Kind::FocusChanged, true });
    EXPECT_EQ(harness->backend().log(), (std::vector<std::string> { "clear_browsing_data main", "navigate main " + start_url }));
}

}
