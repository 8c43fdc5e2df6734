#include <gtest/gtest.h>

#include <shared_signin/store.h>
#include <window_shell/testing.h>

#include "dispatch.h"
#include "window_main.h"
#include "signin/signout_watch.h"
#include "test_appcore_support.h"
#include "test_signin_support.h"

namespace {

using namespace zorva::signin_testing;
using namespace zorva::testing;
using window_shell::Json;
using window_shell::Reply;
using window_shell::testing::Harness;

const std::vector<std::string> signin_names = {
    "zorva_signin_state", "zorva_signin_mint", "zorva_signin_share", "zorva_signin_forget", "zorva_signin_forget_here",
};

// The five commands through the dispatcher, admitted from the local page in every window, so the
// bodies' own checks decide. The main window shows a page of the panel's host.
class SigninCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(harness.built()) << harness.build_error();
        open_test_window(harness, "main", "https://" + panel_host() + "/app/lesson/3");
        open_test_window(harness, "zorva-battle-1", zorva::panel_url());
        harness.backend().clear_log();
    }

    Reply call(const std::string& label, const std::string& cmd, const Json& args = Json::object())
    {
        return harness.invoke(label, local_frame(), cmd, args);
    }

    void script_mint()
    {
        answer("/api/sso/ticket", 200, R"({"ticket":"ticket-0123456789abcdef"})");
        answer("/api/sso/client-session", 200,
            R"({"user":{"id":"user_2"},"token":"session-access-0123","refreshToken":"session-refresh-0123456789"})");
    }

    SigninWorld world;
    Harness harness { context_admitting(signin_names), zorva::dispatch_command };
};

Reply rejected(std::string text)
{
    return std::unexpected(std::move(text));
}

struct ForeignCase {
    std::string name;
    std::string cmd;
    Json args;
    bool other_host; // main on another host; otherwise a further window on the panel's host
};

class ForeignPage : public SigninCommands, public ::testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignPage, IsToldNoEvenWithTheSwitchOff)
{
    auto const& test = GetParam();
    world.store_record();
    ScopedEnv off("ZORVA_SHARED_SIGNIN", "0");
    if (test.other_host)
        harness.backend().set_url("main", "https://other.example/app/programming");
    harness.backend().clear_log();

    StderrCapture capture;
    EXPECT_EQ(call(test.other_host ? "main" : "zorva-battle-1", test.cmd, test.args), rejected("no"));
    EXPECT_TRUE(capture.signin_lines().empty());
    EXPECT_TRUE(harness.backend().log().empty());
    EXPECT_TRUE(world.stored().has_value());
    EXPECT_FALSE(std::filesystem::exists(world.dir()));
}

INSTANTIATE_TEST_SUITE_P(Commands, ForeignPage,
    ::testing::ValuesIn(std::vector<ForeignCase> {
        { "state_from_further_window", "zorva_signin_state", Json::object(), false },
        { "state_from_other_host", "zorva_signin_state", Json::object(), true },
        { "mint_from_further_window", "zorva_signin_mint", { { "access", "page-access-0123456789" } }, false },
        { "mint_from_other_host", "zorva_signin_mint", { { "access", "page-access-0123456789" } }, true },
        { "share_from_further_window", "zorva_signin_share", { { "ticket", "page-ticket-0123456789" } }, false },
        { "share_from_other_host", "zorva_signin_share", { { "ticket", "page-ticket-0123456789" } }, true },
        { "forget_here_from_further_window", "zorva_signin_forget_here", Json::object(), false },
        { "forget_here_from_other_host", "zorva_signin_forget_here", Json::object(), true },
    }),
    [](auto const& info) { return info.param.name; });

TEST_F(SigninCommands, ArgumentsAreReadBeforeTheOwnPageCheck)
{
    for (auto const& [cmd, args, key] : std::vector<std::tuple<std::string, Json, std::string>> {
             { "zorva_signin_mint", Json::object(), "access" },
             { "zorva_signin_share", { { "ticket", 7 } }, "ticket" },
         }) {
        auto reply = call("zorva-battle-1", cmd, args);
        ASSERT_FALSE(reply.has_value()) << cmd;
        EXPECT_NE(reply.error(), "no");
        EXPECT_NE(reply.error().find(key), std::string::npos) << reply.error();
    }
}

TEST_F(SigninCommands, MintAndShareAnswerFalseWhenTheSwitchIsOff)
{
    ScopedEnv off("ZORVA_SHARED_SIGNIN", "0");
    StderrCapture capture;
    EXPECT_EQ(call("main", "zorva_signin_mint", { { "access", "page-access-0123456789" } }), Reply(false));
    EXPECT_EQ(call("main", "zorva_signin_share", { { "ticket", "page-ticket-0123456789" } }), Reply(false));
    EXPECT_TRUE(capture.text().empty());
    EXPECT_FALSE(std::filesystem::exists(world.dir()));
    EXPECT_TRUE(platform().log().empty());
}

TEST_F(SigninCommands, MintStoresTheRecordAndStateReportsIt)
{
    EXPECT_EQ(call("main", "zorva_signin_state"), Reply(Json { { "signed_in", false } }));
    EXPECT_EQ(call("main", "zorva_signin_mint", { { "access", " " } }), rejected("bad-token"));
    script_mint();
    EXPECT_EQ(call("main", "zorva_signin_mint", { { "access", "page-access-0123456789" } }), Reply(true));
    EXPECT_EQ(call("main", "zorva_signin_state"), Reply(Json { { "signed_in", true } }));

    ScopedEnv off("ZORVA_SHARED_SIGNIN", "0");
    EXPECT_EQ(call("main", "zorva_signin_state"), Reply(Json { { "signed_in", false } }));
}

TEST_F(SigninCommands, ShareAdoptsTheTicket)
{
    answer("/api/sso/client-session", 200,
        R"({"user":{"id":"user_3"},"token":"session-access-0123","refreshToken":"session-refresh-0123456789"})");
    EXPECT_EQ(call("main", "zorva_signin_share", { { "ticket", "page-ticket-0123456789" } }), Reply(true));
    ASSERT_TRUE(world.stored().has_value());
    EXPECT_EQ(world.stored()->user_id, "user_3");
}

TEST_F(SigninCommands, StateCountsAFailingStoreAsSignedOut)
{
    world.store_record();
    world.vault().set_faults({ .read = true });
    EXPECT_EQ(call("main", "zorva_signin_state"), Reply(Json { { "signed_in", false } }));
}

TEST_F(SigninCommands, ForgetSignsOutForAnyAdmittedPage)
{
    world.store_record();
    harness.backend().set_url("zorva-battle-1", "https://other.example/");
    EXPECT_EQ(call("zorva-battle-1", "zorva_signin_forget"), Reply(true));
    EXPECT_FALSE(world.stored().has_value());
    EXPECT_EQ(call("zorva-battle-1", "zorva_signin_forget"), Reply(false));
    EXPECT_EQ(zorva::last_seen_signout_stamp.load(), 0) << "only forget_here takes its own sign-out as seen";
    EXPECT_TRUE(harness.backend().log().empty());

    ScopedEnv off("ZORVA_SHARED_SIGNIN", "0");
    EXPECT_EQ(call("zorva-battle-1", "zorva_signin_forget"), Reply(false));
}

TEST_F(SigninCommands, ForgetHereClearsThisAppAfterTheSignOut)
{
    world.store_record();
    StderrCapture capture;
    EXPECT_EQ(call("main", "zorva_signin_forget_here"), Reply(true));

    EXPECT_FALSE(world.stored().has_value());
    EXPECT_EQ(capture.signin_lines(), (std::vector<std::string> { "forget: record removed", "forget: this app clears its cookies now" }));
    EXPECT_EQ(harness.backend().log(), (std::vector<std::string> { "clear_browsing_data main", "navigate main " + zorva::panel_url() }));
    auto marker = shared_signin::read_signed_out_at(world.dir());
    EXPECT_GT(marker, 0);
    EXPECT_EQ(zorva::last_seen_signout_stamp.load(), marker);
    EXPECT_TRUE(zorva::check_signed_out_elsewhere(*harness.app().get_window("main"), zorva::panel_url()));
    EXPECT_EQ(harness.backend().log().size(), 2u) << "the check stays quiet after this app's own sign-out";
}

TEST_F(SigninCommands, ForgetHereWithTheSwitchOffStillCleansUp)
{
    world.write_marker("1700000000000");
    ScopedEnv off("ZORVA_SHARED_SIGNIN", "0");
    StderrCapture capture;
    EXPECT_EQ(call("main", "zorva_signin_forget_here"), Reply(false));
    EXPECT_EQ(capture.signin_lines(), std::vector<std::string> { "forget: this app clears its cookies now" });
    EXPECT_EQ(harness.backend().log(), (std::vector<std::string> { "clear_browsing_data main", "navigate main " + zorva::panel_url() }));
    EXPECT_EQ(zorva::last_seen_signout_stamp.load(), 1700000000000);
}

TEST_F(SigninCommands, ForgetHereKeepsTheSessionWhenTheSignOutFails)
{
    world.store_record();
    auto lock = shared_signin::acquire_device_lock(world.dir(), std::chrono::seconds(1));
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(call("main", "zorva_signin_forget_here"), rejected("busy"));
    EXPECT_TRUE(harness.backend().log().empty());
    EXPECT_TRUE(world.stored().has_value());
}

}
