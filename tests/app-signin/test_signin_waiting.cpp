#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>

#include <shared_signin/store.h>
#include <window_shell/testing.h>

#include "dispatch.h"
#include "window_main.h"
#include "test_appcore_support.h"
#include "test_signin_support.h"

// The waiting sign-in commands while their jobs wait: the runtime's workers stay free for every
// other command, every call is answered once, and a job that gives no result is "worker".
namespace {

using namespace zorva::signin_testing;
using namespace zorva::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using window_shell::Json;
using window_shell::Reply;
using window_shell::testing::Harness;
using window_shell::testing::HarnessOptions;

const std::vector<std::string> admitted = {
    "zorva_signin_mint", "zorva_signin_share", "zorva_signin_forget", "zorva_signin_forget_here", "zorva_window_ctl",
};

// The jobs' own wait for the device lock, and bounds far from both what is expected and the fault
// (a window command held up until a worker is free, a job started only after another gave up).
constexpr auto lock_wait = 3s;
constexpr auto busy_answer_limit = 5s;
constexpr auto window_command_limit = 1s;

Reply rejected(std::string text)
{
    return std::unexpected(std::move(text));
}

struct Call {
    std::string cmd;
    Json args = Json::object();
};

const Call mint { "zorva_signin_mint", { { "access", "page-access-0123456789" } } };
const Call share { "zorva_signin_share", { { "ticket", "page-ticket-0123456789" } } };
const Call forget { "zorva_signin_forget" };
const Call forget_here { "zorva_signin_forget_here" };

struct Answer {
    Reply reply;
    Clock::duration took;
};

class SigninApp {
public:
    explicit SigninApp(std::optional<std::size_t> worker_threads = std::nullopt)
        : m_harness(HarnessOptions {
              .context = context_admitting(admitted),
              .handler = zorva::dispatch_command,
              .worker_threads = worker_threads,
          })
    {
        EXPECT_TRUE(m_harness.built()) << m_harness.build_error();
        open_test_window(m_harness, "main", "https://" + panel_host() + "/app/lesson/3");
        m_harness.backend().clear_log();
    }

    Harness& harness() { return m_harness; }

    Answer call(const Call& call)
    {
        auto start = Clock::now();
        auto reply = m_harness.invoke("main", local_frame(), call.cmd, call.args);
        return { std::move(reply), Clock::now() - start };
    }

    // Every call at once, each from a thread of its own, as a page's parallel promises.
    std::vector<std::future<Answer>> call_together(const std::vector<Call>& calls)
    {
        std::vector<std::future<Answer>> answers;
        for (auto const& each : calls)
            answers.push_back(std::async(std::launch::async, [this, each] { return call(each); }));
        return answers;
    }

private:
    Harness m_harness;
};

long long milliseconds(Clock::duration duration)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

struct WorkerCase {
    std::string name;
    std::optional<std::size_t> worker_threads;

    friend void PrintTo(const WorkerCase& test, std::ostream* out) { *out << test.name; }
};

class LockHeldElsewhere : public ::testing::TestWithParam<WorkerCase> {
protected:
    // The device lock is a real lock file in the sign-in folder, held by the test for its whole run.
    void SetUp() override { ASSERT_TRUE(held.has_value()); }

    // Starts `calls` together and a window command 200 ms later; the window command must answer at
    // once and every call "busy" when its own lock wait ends.
    void expect_busy_while_windows_go_on(const std::vector<Call>& calls)
    {
        auto answers = app.call_together(calls);
        std::this_thread::sleep_for(200ms);
        auto window_command = app.call({ "zorva_window_ctl", { { "op", "front" } } });
        EXPECT_EQ(window_command.reply, Reply(nullptr));
        EXPECT_LT(window_command.took, window_command_limit) << milliseconds(window_command.took) << " ms";
        RecordProperty("window_command_us",
            std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(window_command.took).count()));

        Clock::duration slowest {};
        for (std::size_t index = 0; index < answers.size(); ++index) {
            auto answer = answers[index].get();
            EXPECT_EQ(answer.reply, rejected("busy")) << calls[index].cmd << " #" << index;
            EXPECT_GE(answer.took, lock_wait) << calls[index].cmd << " #" << index;
            EXPECT_LT(answer.took, busy_answer_limit) << calls[index].cmd << " #" << index << ": " << milliseconds(answer.took) << " ms";
            slowest = std::max(slowest, answer.took);
        }
        RecordProperty("slowest_busy_ms", std::to_string(milliseconds(slowest)));
    }

    SigninWorld world;
    SigninApp app { GetParam().worker_threads };
    std::expected<shared_signin::DeviceLockGuard, shared_signin::DeviceLockError> held =
        shared_signin::acquire_device_lock(world.dir(), 1s);
};

TEST_P(LockHeldElsewhere, ParallelMintsAllAnswerBusyAndWindowCommandsGoOn)
{
    StderrCapture capture;
    expect_busy_while_windows_go_on(std::vector<Call>(12, mint));
    EXPECT_EQ(capture.signin_lines(), std::vector<std::string>(12, "mint: busy"));
    EXPECT_TRUE(platform().log().empty());
}

TEST_P(LockHeldElsewhere, EveryWaitingCommandLeavesTheWorkersFree)
{
    world.store_record();
    std::vector<Call> calls;
    for (int round = 0; round < 3; ++round)
        calls.insert(calls.end(), { mint, share, forget, forget_here });
    StderrCapture capture;
    expect_busy_while_windows_go_on(calls);

    auto lines = capture.signin_lines();
    std::ranges::sort(lines);
    std::vector<std::string> expected(3, "adopt: busy");
    expected.insert(expected.end(), 6, "forget: busy");
    expected.insert(expected.end(), 3, "mint: busy");
    EXPECT_EQ(lines, expected);
    // A failed sign-out leaves this application's session alone.
    EXPECT_TRUE(world.stored().has_value());
    for (auto const& line : app.harness().backend().log())
        EXPECT_EQ(line.find("clear_browsing_data"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Runtime, LockHeldElsewhere,
    ::testing::ValuesIn(std::vector<WorkerCase> {
        { "default_workers", std::nullopt },
        { "two_workers", 2 },
    }),
    [](auto const& info) { return info.param.name; });

// A credential store that fails by throwing, so the job ends without a result.
class ThrowingVault final : public shared_signin::Vault {
public:
    std::expected<std::optional<std::string>, std::string> read_secret(const shared_signin::VaultEntryNames&) override
    {
        throw std::runtime_error("store gone");
    }
    std::expected<void, std::string> store_secret(const shared_signin::VaultEntryNames&, std::string_view) override
    {
        throw std::runtime_error("store gone");
    }
    std::expected<void, std::string> delete_secret(const shared_signin::VaultEntryNames&) override
    {
        throw std::runtime_error("store gone");
    }
};

struct ThrowingJobCase {
    std::string name;
    Call call;

    friend void PrintTo(const ThrowingJobCase& test, std::ostream* out) { *out << test.name; }
};

class JobWithoutResult : public ::testing::TestWithParam<ThrowingJobCase> {
protected:
    SigninWorld world;
    SigninApp app;
};

TEST_P(JobWithoutResult, AnswersWorker)
{
    answer("/api/sso/ticket", 200, R"({"ticket":"ticket-0123456789abcdef"})");
    answer("/api/sso/client-session", 200,
        R"({"user":{"id":"user_2"},"token":"session-access-0123","refreshToken":"session-refresh-0123456789"})");
    world.use_vault(std::make_shared<ThrowingVault>());
    StderrCapture capture;
    EXPECT_EQ(app.call(GetParam().call).reply, rejected("worker"));
    // The lock went with the job, and forget_here left this application's session alone.
    EXPECT_FALSE(std::filesystem::exists(world.dir() / "device.lock"));
    EXPECT_TRUE(app.harness().backend().log().empty());
    for (auto const& line : capture.signin_lines())
        EXPECT_EQ(line.find("cookies"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Commands, JobWithoutResult,
    ::testing::ValuesIn(std::vector<ThrowingJobCase> {
        { "mint", mint },
        { "share", share },
        { "forget", forget },
        { "forget_here", forget_here },
    }),
    [](auto const& info) { return info.param.name; });

TEST(SigninAppShuttingDown, AWaitingCallIsAnsweredOnce)
{
    SigninWorld world;
    auto held = shared_signin::acquire_device_lock(world.dir(), 1s);
    ASSERT_TRUE(held.has_value());
    auto replies = std::make_shared<std::atomic<int>>(0);
    auto first = std::make_shared<std::promise<Reply>>();
    auto answered = first->get_future();
    auto app = std::make_unique<SigninApp>();
    app->harness().backend().send_bridge_message({
        .window_label = "main",
        .webview_label = "main",
        .document_origin = local_frame(),
        .payload = Json { { "cmd", mint.cmd }, { "args", mint.args }, { "raw", false } }.dump(),
        .respond = [replies, first](const Reply& reply) {
            if (replies->fetch_add(1) == 0)
                first->set_value(reply);
        },
    });
    // The job waits on the lock while the event loop ends and the application is let go.
    std::this_thread::sleep_for(300ms);
    auto stop_start = Clock::now();
    app.reset();
    EXPECT_LT(Clock::now() - stop_start, window_command_limit) << "stopping waited for the job";

    ASSERT_EQ(answered.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answered.get(), rejected("busy"));
    // The application goes with the call's last handle; give it the time to, then count again.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(replies->load(), 1);
}

}
