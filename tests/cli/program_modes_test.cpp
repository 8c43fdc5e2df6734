// The two command-line modes of the real program, run as a separate process against a real
// (private) Secret Service, with no display.

#include <os/credential_store.h>
#include <shared_signin/record.h>
#include <shared_signin/store.h>

#include "child_process.h"
#include "secret_service_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zorva/build_config.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace signin = shared_signin;
using zorva_test::ChildResult;
using zorva_test::run_child;

constexpr std::string_view program = ZORVA_PROGRAM;
constexpr std::string_view account = "shared";

std::string valid_record_text()
{
    return signin::shared_record_to_json({ .v = 1, .user_id = "u1", .refresh_token = "abcdefghij012345", .updated_at = 5 });
}

bool origin_is_loopback()
{
    std::string_view origin = zorva::build::platform_origin;
    return origin.starts_with("https://127.") || origin.starts_with("https://localhost") || origin.starts_with("https://[::1]");
}

// Another process that holds the device lock until it is stopped.
class LockHolder {
public:
    explicit LockHolder(const fs::path& dir)
    {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        std::string helper = SIGNIN_TEST_HELPER;
        std::string mode = "hold-lock";
        std::string folder = dir.string();
        std::string milliseconds = "30000";
        char* argv[] = { helper.data(), mode.data(), folder.data(), milliseconds.data(), nullptr };
        if (::posix_spawn(&m_pid, helper.c_str(), &actions, nullptr, argv, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[1]);
        char line[8] = {};
        m_holding = ::read(pipe_fds[0], line, sizeof line - 1) > 0 && std::string_view { line }.starts_with("held");
        ::close(pipe_fds[0]);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    ~LockHolder()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    [[nodiscard]] bool holding() const { return m_holding; }

private:
    pid_t m_pid { -1 };
    bool m_holding { false };
};

// Suites named SecretService* run inside the private Secret Service session (see main.cpp).
class SecretServiceProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (program.empty())
            GTEST_SKIP() << "the zorva program is not part of this build yet";
        std::string pattern = (fs::temp_directory_path() / "zorva-cli-test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        ASSERT_TRUE(os::credential_store_delete({ zorva::build::signin_vault_service, account }).has_value());
    }

    void TearDown() override
    {
        (void)os::credential_store_delete({ zorva::build::signin_vault_service, account });
        std::error_code ignored;
        if (!m_folder.empty())
            fs::remove_all(m_folder, ignored);
    }

    ChildResult run(std::vector<std::string> arguments, std::map<std::string, std::optional<std::string>> environment = {})
    {
        arguments.insert(arguments.begin(), std::string { program });
        // No display and no window system: these modes must not need one.
        environment.try_emplace("DISPLAY", std::nullopt);
        environment.try_emplace("WAYLAND_DISPLAY", std::nullopt);
        environment.try_emplace("ZORVA_SIGNIN_DIR", signin_dir().string());
        return run_child(arguments, environment);
    }

    void store(const std::string& secret)
    {
        auto stored = os::credential_store_write({ zorva::build::signin_vault_service, account }, "test", secret);
        ASSERT_TRUE(stored.has_value()) << stored.error();
    }

    std::optional<std::string> stored()
    {
        return os::credential_store_read({ zorva::build::signin_vault_service, account }).value_or(std::nullopt);
    }

    fs::path signin_dir() const { return m_folder / "signin"; }

    fs::path m_folder;
};

TEST_F(SecretServiceProgram, StateWithoutRecord)
{
    ChildResult result = run({ "--zorva-signin-state" });
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "shared sign-in: signed out\n");
    EXPECT_EQ(result.err, "");
}

TEST_F(SecretServiceProgram, StateWithRecord)
{
    store(valid_record_text());
    ChildResult result = run({ "--zorva-signin-state" });
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "shared sign-in: signed in\n");
    EXPECT_EQ(result.err, "");
}

TEST_F(SecretServiceProgram, BothFlagsInEitherOrderOnlyReportTheState)
{
    store(valid_record_text());
    for (auto arguments : { std::vector<std::string> { "--zorva-signout", "--zorva-signin-state" },
             std::vector<std::string> { "x", "--zorva-signin-state", "y", "--zorva-signout" } }) {
        ChildResult result = run(arguments);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, "shared sign-in: signed in\n");
        EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(stored(), valid_record_text());
    EXPECT_EQ(signin::read_signed_out_at(signin_dir()), 0);
}

TEST_F(SecretServiceProgram, SignoutWithoutRecord)
{
    ChildResult result = run({ "--zorva-signout" });
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "shared sign-in: signed out (no record)\n");
    EXPECT_EQ(result.err, "");
    EXPECT_GT(signin::read_signed_out_at(signin_dir()), 0);
}

TEST_F(SecretServiceProgram, SwitchOffChangesNothing)
{
    store(valid_record_text());
    ChildResult state = run({ "--zorva-signin-state" }, { { "ZORVA_SHARED_SIGNIN", "0" } });
    EXPECT_EQ(state.out, "shared sign-in: signed in\n");
    ASSERT_TRUE(os::credential_store_delete({ zorva::build::signin_vault_service, account }).has_value());
    ChildResult signout = run({ "--zorva-signout" }, { { "ZORVA_SHARED_SIGNIN", "0" } });
    EXPECT_EQ(signout.exit_code, 0);
    EXPECT_EQ(signout.out, "shared sign-in: signed out (no record)\n");
}

TEST_F(SecretServiceProgram, SignoutWithRecordRemovesIt)
{
    // The sign-out calls the build's sign-in service; only a build that points it at this
    // machine may run it here. Nothing listens there, which the sign-out must shrug off.
    if (!origin_is_loopback())
        GTEST_SKIP() << "the build's platform origin is not on this machine";
    store(valid_record_text());
    ChildResult result = run({ "--zorva-signout" });
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "shared sign-in: signed out (record removed)\n");
    EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(SecretServiceProgram, SignoutWhileAnotherProcessHoldsTheLockIsBusy)
{
    store(valid_record_text());
    LockHolder holder { signin_dir() };
    ASSERT_TRUE(holder.holding());
    ChildResult result = run({ "--zorva-signout" });
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "shared sign-in: sign-out failed (busy)\n");
    EXPECT_GE(result.took, 3s);
    EXPECT_LT(result.took, 10s);
    EXPECT_EQ(stored(), valid_record_text());
    EXPECT_EQ(signin::read_signed_out_at(signin_dir()), 0);
}

TEST_F(SecretServiceProgram, StateLoadsNeitherTheWindowSystemNorTheWebLibrary)
{
    // A display that does not exist: a mode that touched GTK would fail or wait on it.
    ChildResult result = run({ "--zorva-signin-state" }, { { "DISPLAY", ":987" }, { "LD_DEBUG", "files" } });
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "shared sign-in: signed out\n");
    // The loader's trace does name the libraries the mode needs.
    EXPECT_NE(result.err.find("libsecret-1.so"), std::string::npos);
    for (std::string_view library : { "libgtk-3.so", "libwebkit2gtk", "libcurl.so", "libzorva_window_shell_gtk" })
        EXPECT_EQ(result.err.find(library), std::string::npos) << library << " was loaded";
}

TEST(ProgramModes, WithoutASecretServiceTheStateIsSignedOut)
{
    if (program.empty())
        GTEST_SKIP() << "the zorva program is not part of this build yet";
    ChildResult result = run_child({ std::string { program }, "--zorva-signin-state" },
        { { "DISPLAY", std::nullopt }, { "DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus" },
            { "XDG_RUNTIME_DIR", std::nullopt }, { "ZORVA_SIGNIN_DIR", (fs::temp_directory_path() / "zorva-cli-unused").string() } });
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "shared sign-in: signed out\n");
    EXPECT_LT(result.took, 5s);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv, argv + argc);
    ::testing::InitGoogleTest(&argc, argv);
    zorva_test::run_inside_secret_service_when_selected(std::move(arguments), "SecretService");
    return RUN_ALL_TESTS();
}
