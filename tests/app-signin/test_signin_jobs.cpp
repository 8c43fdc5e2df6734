#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include <shared_signin/store.h>
#include <window_shell/runtime.h>

#include "signin/signin_jobs.h"
#include "signin/signin_switch.h"
#include "test_signin_support.h"

namespace {

using namespace zorva::signin_testing;
using zorva::SigninJobOutput;
using zorva::testing::ScopedEnv;

struct SwitchCase {
    std::string name;
    std::optional<std::string> value;
    bool enabled;
};

class SharedSigninSwitch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SharedSigninSwitch, IsOffOnlyForATrimmedZero)
{
    ScopedEnv env("ZORVA_SHARED_SIGNIN", GetParam().value);
    EXPECT_EQ(zorva::shared_signin_enabled(), GetParam().enabled);
}

INSTANTIATE_TEST_SUITE_P(Values, SharedSigninSwitch,
    ::testing::ValuesIn(std::vector<SwitchCase> {
        { "unset", std::nullopt, true },
        { "zero", "0", false },
        { "blanks_around", " 0 ", false },
        { "line_feed_after", "0\n", false },
        { "unicode_spaces_around", "\u3000\u00a00\u2029", false },
        { "double_zero", "00", true },
        { "false_word", "false", true },
        { "empty", "", true },
        { "zero_with_invalid_byte", "0\xff", true },
        { "zero_inside_text", "0 0", true },
    }),
    [](auto const& info) { return info.param.name; });

TEST(SigninLog, WritesOnePrefixedLine)
{
    StderrCapture capture;
    zorva::signin_log("start: shared session \u2192 ticket hand-off");
    EXPECT_EQ(capture.text(), "[zorva-signin] start: shared session \u2192 ticket hand-off\n");
    EXPECT_EQ(std::string_view("start: shared session \u2192 ticket hand-off").size(), 41u);
}

// ---- Mint and adopt ----

constexpr std::string_view issued_ticket = "ticket-0123456789abcdef";
constexpr std::string_view session_access = "session-access-0123456789";
constexpr std::string_view session_refresh = "session-refresh-0123456789";

std::string session_body(std::string_view user, std::string_view refresh, bool with_token = true)
{
    window_shell::Json body { { "user", { { "id", user } } }, { "refreshToken", refresh } };
    if (with_token)
        body["token"] = session_access;
    return body.dump();
}

struct ScriptedCall {
    std::string path;
    int status;
    std::string body;
};

enum class Job { Mint, Adopt };

struct RecordJobCase {
    std::string name;
    Job job;
    std::string text;
    std::vector<ScriptedCall> answers;
    SigninJobOutput expected;
    std::string line;
};

class RecordJobs : public ::testing::TestWithParam<RecordJobCase> {
protected:
    SigninWorld world;
};

TEST_P(RecordJobs, ReportTheirWordAndLine)
{
    auto const& test = GetParam();
    for (auto const& call : test.answers)
        answer(call.path, call.status, call.body);

    SigninJobOutput output;
    std::vector<std::string> lines;
    std::string written;
    {
        StderrCapture capture;
        output = test.job == Job::Mint ? zorva::run_mint_job(world.dir(), test.text) : zorva::run_adopt_job(world.dir(), test.text);
        lines = capture.signin_lines();
        written = capture.text();
    }
    EXPECT_EQ(output, test.expected);
    EXPECT_EQ(lines, std::vector<std::string> { test.line });
    // The lock is always released before the line, and nothing secret reaches the stream.
    EXPECT_FALSE(std::filesystem::exists(world.dir() / "device.lock"));
    for (std::string_view secret : { std::string_view(test.text), issued_ticket, session_access, session_refresh }) {
        if (secret.find_first_not_of(' ') != std::string_view::npos) {
            EXPECT_EQ(written.find(secret), std::string::npos) << secret;
        }
    }

    auto stored = world.stored();
    if (output) {
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->user_id, "user_2");
        EXPECT_EQ(stored->refresh_token, session_refresh);
    } else {
        EXPECT_FALSE(stored.has_value());
    }
}

const ScriptedCall ticket_ok { "/api/sso/ticket", 200, window_shell::Json { { "ticket", issued_ticket } }.dump() };
const ScriptedCall session_ok { "/api/sso/client-session", 200, session_body("user_2", session_refresh) };

SigninJobOutput word(std::string text)
{
    return std::unexpected(std::move(text));
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordJobs,
    ::testing::ValuesIn(std::vector<RecordJobCase> {
        { "mint_stores_the_session", Job::Mint, "page-access-0123456789", { ticket_ok, session_ok }, true, "mint: shared record written" },
        { "mint_blank_access", Job::Mint, "   ", {}, word("bad-token"), "mint: bad-token" },
        { "mint_ticket_refused", Job::Mint, "page-access-0123456789", { { "/api/sso/ticket", 403, "" } }, word("refused"), "mint: refused" },
        { "mint_ticket_unavailable", Job::Mint, "page-access-0123456789", { { "/api/sso/ticket", 502, "" } }, word("unavailable"), "mint: unavailable" },
        { "mint_ticket_too_short", Job::Mint, "page-access-0123456789",
            { { "/api/sso/ticket", 200, R"({"ticket":"ticket-89abcdef"})" } }, word("bad-reply"), "mint: bad-reply" },
        { "mint_session_refused", Job::Mint, "page-access-0123456789", { ticket_ok, { "/api/sso/client-session", 401, "" } },
            word("refused"), "mint: refused" },
        { "mint_session_bad_user_id", Job::Mint, "page-access-0123456789",
            { ticket_ok, { "/api/sso/client-session", 200, session_body("user!2", session_refresh) } }, word("no-vault"), "mint: no-vault" },
        { "mint_session_short_refresh_token", Job::Mint, "page-access-0123456789",
            { ticket_ok, { "/api/sso/client-session", 200, session_body("user_2", "refresh-0123456") } }, word("no-vault"), "mint: no-vault" },
        { "mint_session_without_token", Job::Mint, "page-access-0123456789",
            { ticket_ok, { "/api/sso/client-session", 200, session_body("user_2", session_refresh, false) } }, word("bad-reply"), "mint: bad-reply" },
        { "adopt_stores_the_session", Job::Adopt, "page-ticket-0123456789", { session_ok }, true, "adopt: shared record written" },
        { "adopt_empty_ticket", Job::Adopt, "", {}, word("bad-ticket"), "adopt: bad-ticket" },
        { "adopt_session_unavailable", Job::Adopt, "page-ticket-0123456789", { { "/api/sso/client-session", 500, "" } },
            word("unavailable"), "adopt: unavailable" },
    }),
    [](auto const& info) { return info.param.name; });

TEST(RecordJobText, GoesToTheServiceUntrimmed)
{
    SigninWorld world;
    answer(ticket_ok.path, ticket_ok.status, ticket_ok.body);
    answer("/api/sso/client-session", 200, session_body("user_2", session_refresh));
    ASSERT_EQ(zorva::run_mint_job(world.dir(), "page-access-0123456789 "), SigninJobOutput(true));

    auto tickets = platform().requests_to("/api/sso/ticket");
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_EQ(zorva_test::logged_header(tickets[0], "Authorization"), "Bearer page-access-0123456789 ");
    auto sessions = platform().requests_to("/api/sso/client-session");
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(window_shell::Json::parse(sessions[0]["body"].get<std::string>())["ticket"], issued_ticket);
}

TEST(RecordJobText, BlankTextTouchesNeitherLockNorNetwork)
{
    SigninWorld world;
    EXPECT_EQ(zorva::run_mint_job(world.dir(), " \t\u3000"), word("bad-token"));
    EXPECT_FALSE(std::filesystem::exists(world.dir()));
    EXPECT_TRUE(platform().log().empty());
}

TEST(RecordJobLock, HeldElsewhereGivesBusy)
{
    SigninWorld world;
    auto lock = shared_signin::acquire_device_lock(world.dir(), std::chrono::seconds(1));
    ASSERT_TRUE(lock.has_value());
    StderrCapture capture;
    EXPECT_EQ(zorva::run_mint_job(world.dir(), "page-access-0123456789"), word("busy"));
    EXPECT_EQ(capture.signin_lines(), std::vector<std::string> { "mint: busy" });
    EXPECT_TRUE(platform().log().empty());
}

// ---- Forget ----

TEST(ForgetJob, ReportsWhetherARecordWasRemoved)
{
    SigninWorld world;
    StderrCapture capture;
    EXPECT_EQ(zorva::run_forget_job(world.dir()), SigninJobOutput(false));
    world.store_record();
    EXPECT_EQ(zorva::run_forget_job(world.dir()), SigninJobOutput(true));
    EXPECT_FALSE(world.stored().has_value());
    EXPECT_EQ(capture.signin_lines(), (std::vector<std::string> { "forget: no record", "forget: record removed" }));
    EXPECT_EQ(capture.text().find(stored_refresh_token), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(world.dir() / "device.lock"));
}

TEST(ForgetJob, StoreFailureGivesNoVault)
{
    SigninWorld world;
    world.store_record();
    world.vault().set_faults({ .remove = true });
    StderrCapture capture;
    EXPECT_EQ(zorva::run_forget_job(world.dir()), word("no-vault"));
    EXPECT_EQ(capture.signin_lines(), std::vector<std::string> { "forget: no-vault" });
}

// What run_shared_record_job hands on, waited for here.
SigninJobOutput shared_record_job_output(window_shell::Runtime& runtime)
{
    std::promise<SigninJobOutput> output;
    auto ended = output.get_future();
    zorva::run_shared_record_job(runtime, [&output](SigninJobOutput value) { output.set_value(std::move(value)); });
    return ended.get();
}

TEST(SharedRecordJob, SwitchOffGivesFalseWithoutALine)
{
    SigninWorld world;
    world.store_record();
    ScopedEnv off("ZORVA_SHARED_SIGNIN", " 0 ");
    window_shell::Runtime runtime;
    StderrCapture capture;
    EXPECT_EQ(shared_record_job_output(runtime), SigninJobOutput(false));
    EXPECT_EQ(capture.text(), "");
    EXPECT_TRUE(world.stored().has_value());
    EXPECT_FALSE(std::filesystem::exists(world.dir()));
}

TEST(SharedRecordJob, RunsTheForgetJobOnTheBlockingPool)
{
    SigninWorld world;
    world.store_record();
    window_shell::Runtime runtime;
    EXPECT_EQ(shared_record_job_output(runtime), SigninJobOutput(true));
    EXPECT_GT(shared_signin::read_signed_out_at(world.dir()), 0);
}

TEST(SharedRecordJob, AJobThatDoesNotRunToItsEndIsWorker)
{
    window_shell::Runtime runtime;
    auto thrown = runtime.spawn_blocking([]() -> SigninJobOutput { throw std::runtime_error("job failed"); });
    EXPECT_EQ(zorva::signin_job_output(std::move(thrown)), word("worker"));

    std::promise<SigninJobOutput> handed_on;
    zorva::spawn_signin_job(runtime, []() -> SigninJobOutput { throw std::runtime_error("job failed"); },
        [&handed_on](SigninJobOutput output) { handed_on.set_value(std::move(output)); });
    EXPECT_EQ(handed_on.get_future().get(), word("worker"));

    std::future<SigninJobOutput> dropped;
    {
        std::packaged_task<SigninJobOutput()> never_run([] { return SigninJobOutput(true); });
        dropped = never_run.get_future();
    }
    EXPECT_EQ(zorva::signin_job_output(std::move(dropped)), word("worker"));
}

}
