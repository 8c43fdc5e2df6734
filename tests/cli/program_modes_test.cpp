// The two command-line modes of the real program, run as a separate process against a real
// (private) Secret Service, with no display.

#include <os/credential_store.h>
#include <shared_signin/record.h>
#include <shared_signin/store.h>

#include "child_process.h"
#include "named_case.h"
#include "platform_server.h"
#include "secret_service_session.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include <unistd.h>

#include <zorva/build_config.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace signin = shared_signin;
using zorva_test::ChildResult;
using zorva_test::NamedCase;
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
        auto started = zorva_test::ChildProcess::start({ SIGNIN_TEST_HELPER, "hold-lock", dir.string(), "30000" },
            { .err = zorva_test::to_parent });
        if (!started)
            return;
        m_process = std::move(*started);
        m_holding = m_process->read_line(30s).value_or("").starts_with("held");
    }

    [[nodiscard]] bool holding() const { return m_holding; }

private:
    std::optional<zorva_test::ChildProcess> m_process;
    bool m_holding { false };
};

// Suites named SecretService* run inside the private Secret Service session (see main.cpp).
class SecretServiceProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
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

    ChildResult run(std::vector<std::string> arguments, zorva_test::ChildOptions options = {})
    {
        arguments.insert(arguments.begin(), std::string { program });
        // No display and no window system: these modes must not need one.
        options.environment.try_emplace("DISPLAY", std::nullopt);
        options.environment.try_emplace("WAYLAND_DISPLAY", std::nullopt);
        options.environment.try_emplace("ZORVA_SIGNIN_DIR", signin_dir().string());
        return run_child(arguments, options);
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
    ChildResult state = run({ "--zorva-signin-state" }, { .environment = { { "ZORVA_SHARED_SIGNIN", "0" } } });
    EXPECT_EQ(state.out, "shared sign-in: signed in\n");
    ASSERT_TRUE(os::credential_store_delete({ zorva::build::signin_vault_service, account }).has_value());
    ChildResult signout = run({ "--zorva-signout" }, { .environment = { { "ZORVA_SHARED_SIGNIN", "0" } } });
    EXPECT_EQ(signout.exit_code, 0);
    EXPECT_EQ(signout.out, "shared sign-in: signed out (no record)\n");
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
    ChildResult result = run({ "--zorva-signin-state" }, { .environment = { { "DISPLAY", ":987" }, { "LD_DEBUG", "files" } } });
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "shared sign-in: signed out\n");
    // The loader's trace does name the libraries the mode needs.
    EXPECT_NE(result.err.find("libsecret-1.so"), std::string::npos);
    // Nor does it load window mode's library, nor what only that library links: the JSON reader
    // of the pages' calls, the stub page's decompressor and the host-name converter.
    for (std::string_view library : { "libgtk-3.so", "libwebkit2gtk", "libcurl.so", "libzorva_window_shell_gtk",
             "libzorva_window_mode", "libsimdjson", "libbrotli", "libidn2" })
        EXPECT_EQ(result.err.find(library), std::string::npos) << library << " was loaded";
#ifndef ZORVA_SANITIZE
    // The program carries its own C++ runtime (a sanitized build needs the shared one).
    EXPECT_EQ(result.err.find("libstdc++"), std::string::npos) << "libstdc++ was loaded";
#endif
}

// The program copied alone into a folder of its own: the command-line modes need nothing beside it,
// and window mode, whose library is missing there, says so and ends before any window.
TEST_F(SecretServiceProgram, AloneTheModesAnswerAndWindowModeReportsItsMissingPart)
{
    fs::create_directories(m_folder / "alone");
    fs::path alone = m_folder / "alone" / "zorva";
    fs::copy_file(std::string { program }, alone);
    store(valid_record_text());

    ChildResult state = run_child({ alone.string(), "--zorva-signin-state" },
        { .environment = { { "ZORVA_SIGNIN_DIR", signin_dir().string() }, { "DISPLAY", std::nullopt } } });
    EXPECT_EQ(state.exit_code, 0);
    EXPECT_EQ(state.out, "shared sign-in: signed in\n");

    ChildResult window = run_child({ alone.string() }, { .environment = { { "DISPLAY", ":987" } } });
    EXPECT_EQ(window.exit_code, 1);
    EXPECT_EQ(window.out, "");
    EXPECT_TRUE(window.err.starts_with("error while running zorva desktop shell: cannot load the window part: "))
        << window.err;
    EXPECT_NE(window.err.find("libzorva_window_mode.so"), std::string::npos) << window.err;
}

// The method calls that reach the Secret Service (and its objects) while a command runs, watched
// on the session bus, in order: "interface.member" lines.
std::string store_calls_of(const std::vector<std::string>& command, const fs::path& folder)
{
    const std::string script = "monitor_log=\"$1\"; shift; "
                               "dbus-monitor --session >\"$monitor_log\" 2>/dev/null & monitor=$!; "
                               "until [ -s \"$monitor_log\" ]; do sleep 0.02; done; "
                               "\"$@\" >/dev/null 2>&1; sleep 0.5; kill $monitor; wait $monitor 2>/dev/null; "
                               "sed -n 's/^method call .*interface=\\(org\\.freedesktop\\.\\(Secret\\.[A-Za-z]*\\|DBus\\.Properties\\)\\); "
                               "member=\\([A-Za-z]*\\).*/\\1.\\3/p' \"$monitor_log\"";
    std::vector<std::string> arguments { "sh", "-c", script, "sh", (folder / "monitor.log").string() };
    arguments.insert(arguments.end(), command.begin(), command.end());
    return run_child(arguments, { .environment = { { "ZORVA_SIGNIN_DIR", (folder / "signin").string() } } }).out;
}

TEST_F(SecretServiceProgram, StateAsksTheStoreNoMoreThanSecretToolDoes)
{
    store(valid_record_text());
    std::string ours = store_calls_of({ std::string { program }, "--zorva-signin-state" }, m_folder);
    std::string theirs = store_calls_of(
        { "secret-tool", "lookup", "service", std::string { zorva::build::signin_vault_service }, "account", "shared" }, m_folder);
    // One search and one read of its secret, with no call for each item found.
    EXPECT_NE(ours.find("org.freedesktop.Secret.Service.SearchItems\norg.freedesktop.Secret.Service.GetSecrets\n"),
        std::string::npos) << ours;
    EXPECT_EQ(ours.find("org.freedesktop.Secret.Item"), std::string::npos) << ours;
    EXPECT_EQ(ours, theirs);
}

// ---- A sign-out that reaches the build's sign-in service ----
//
// Only a build whose platform origin is on this machine may run these: the end-to-end build,
// which points it at the local test platform and trusts that platform's certificate. They run
// there with the end-to-end tests, one at a time, since the platform's port is fixed.

class SecretServiceProgramAtLocalPlatform : public SecretServiceProgram {
protected:
    void SetUp() override
    {
        SecretServiceProgram::SetUp();
        if (!IsSkipped() && !HasFatalFailure() && !origin_is_loopback())
            GTEST_SKIP() << "the build's platform origin is not on this machine";
    }
};

TEST_F(SecretServiceProgramAtLocalPlatform, SignoutWithRecordRemovesIt)
{
    // Nothing listens at the origin, which the sign-out must shrug off.
    store(valid_record_text());
    ChildResult result = run({ "--zorva-signout" });
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "shared sign-in: signed out (record removed)\n");
    EXPECT_EQ(stored(), std::nullopt);
}

// The port of the build's origin when it is the local test platform's address and the build
// trusts a test certificate that the platform can serve.
std::optional<std::uint16_t> local_platform_port()
{
    constexpr std::string_view prefix = "https://127.0.0.1:";
    std::string_view origin = zorva::build::platform_origin;
    std::string_view key = ZORVA_TEST_CERT_KEY;
    if (!origin.starts_with(prefix) || zorva::build::test_cert.empty() || key.empty())
        return std::nullopt;
    origin.remove_prefix(prefix.size());
    std::uint16_t port = 0;
    auto [end, error] = std::from_chars(origin.data(), origin.data() + origin.size(), port);
    if (error != std::errc {} || end != origin.data() + origin.size() || port == 0)
        return std::nullopt;
    return port;
}

struct LogoutAnswerCase : NamedCase {
    int status;
};

class SecretServiceProgramAtLocalPlatformLogout : public SecretServiceProgramAtLocalPlatform,
                                                  public ::testing::WithParamInterface<LogoutAnswerCase> {
protected:
    void SetUp() override
    {
        SecretServiceProgramAtLocalPlatform::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        auto port = local_platform_port();
        if (!port)
            GTEST_SKIP() << "the build's platform origin is not the local test platform";
        zorva_test::TestCertificate certificate { std::string { zorva::build::test_cert }, ZORVA_TEST_CERT_KEY };
        zorva_test::PlatformServer::Options options;
        options.port = *port;
        options.certificate = certificate;
        auto started = m_platform.start(options);
        ASSERT_TRUE(started.has_value()) << started.error();
    }

    zorva_test::PlatformServer m_platform;
};

TEST_P(SecretServiceProgramAtLocalPlatformLogout, SignoutRevokesTheRecordThereAndRemovesIt)
{
    ASSERT_TRUE(m_platform.respond({ .path = "/api/auth/logout", .status = GetParam().status, .body = "{}" }));
    store(valid_record_text());
    ChildResult result = run({ "--zorva-signout" });
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "shared sign-in: signed out (record removed)\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_GT(signin::read_signed_out_at(signin_dir()), 0);

    // One call, the logout of the stored refresh token, whatever the service answered.
    auto log = m_platform.log();
    ASSERT_EQ(log.size(), 1u) << log.dump();
    EXPECT_EQ(log[0]["method"], "POST");
    EXPECT_EQ(log[0]["path"], "/api/auth/logout");
    EXPECT_EQ(log[0]["body"], R"({"everywhere":true,"refreshToken":"abcdefghij012345"})");
    EXPECT_EQ(zorva_test::logged_header(log[0], "Authorization"), std::nullopt);
    EXPECT_EQ(zorva_test::logged_header(log[0], "User-Agent"), "ZorvaDesktop-Signin/0.1.0");
}

INSTANTIATE_TEST_SUITE_P(Cases, SecretServiceProgramAtLocalPlatformLogout,
    ::testing::Values(LogoutAnswerCase { { "Accepted" }, 200 }, LogoutAnswerCase { { "Refused" }, 401 },
        LogoutAnswerCase { { "ServerError" }, 500 }),
    [](const auto& info) { return std::string { info.param.name }; });

// Secrets that are no record: not one that can be read as text, and not one that is valid
// UTF-8. Such an entry reads as signed out, and a sign-out everywhere removes it.
struct OddSecretCase : NamedCase {
    std::string secret;
};

class SecretServiceProgramOddSecret : public SecretServiceProgram, public ::testing::WithParamInterface<OddSecretCase> { };

TEST_P(SecretServiceProgramOddSecret, ReadsAsSignedOutAndSignoutRemovesIt)
{
    store(GetParam().secret);
    ASSERT_EQ(stored(), GetParam().secret);

    ChildResult state = run({ "--zorva-signin-state" });
    EXPECT_EQ(state.exit_code, 0);
    EXPECT_EQ(state.out, "shared sign-in: signed out\n");
    EXPECT_EQ(state.err, "");

    ChildResult signout = run({ "--zorva-signout" });
    EXPECT_EQ(signout.exit_code, 0);
    EXPECT_EQ(signout.out, "shared sign-in: signed out (no record)\n");
    EXPECT_EQ(signout.err, "");
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_GT(signin::read_signed_out_at(signin_dir()), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SecretServiceProgramOddSecret,
    ::testing::Values(OddSecretCase { { "NulAfterAValidRecord" }, valid_record_text() + std::string(1, '\0') },
        OddSecretCase { { "OnlyNul" }, std::string(1, '\0') },
        OddSecretCase { { "NotUtf8" }, "\xff\xfe\xfd" },
        OddSecretCase { { "ValidRecordThenNotUtf8" }, valid_record_text() + "\xc3" }),
    [](const auto& info) { return std::string { info.param.name }; });

// The lines of the program's own standard streams, kept apart from what the session's daemons
// may print around them.
std::string mode_lines(const std::string& text)
{
    std::string lines;
    std::istringstream stream { text };
    for (std::string line; std::getline(stream, line);)
        if (line.starts_with("shared sign-in:"))
            lines += line + "\n";
    return lines;
}

// A keyring that is locked stays a store failure: the state is signed out, and a sign-out
// fails "no-vault" and leaves the entry. Each case runs in a session of its own, since a locked
// keyring cannot be unlocked again without a prompt.
struct LockedStoreCase : NamedCase {
    const char* flag;
    int exit_code;
    std::string out;
    std::string err;
};

class SecretServiceProgramLockedStore : public SecretServiceProgram, public ::testing::WithParamInterface<LockedStoreCase> { };

TEST_P(SecretServiceProgramLockedStore, Reports)
{
    const std::string script = "printf '%s' \"$1\" | secret-tool store --label=x service \"$2\" account shared && "
                               "dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
                               "org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login "
                               ">/dev/null && \"$3\" \"$4\"; status=$?; "
                               "secret-tool lookup service \"$2\" account shared >/dev/null 2>&1 && echo entry-readable; "
                               "exit $status";
    ChildResult result = run_child(zorva_test::in_secret_service_session({ "sh", "-c", script, "sh", valid_record_text(),
                                       std::string { zorva::build::signin_vault_service }, std::string { program }, GetParam().flag }),
        { .environment = { { "ZORVA_TEST_SECRET_SERVICE", std::nullopt }, { "DISPLAY", std::nullopt },
              { "WAYLAND_DISPLAY", std::nullopt }, { "ZORVA_SIGNIN_DIR", signin_dir().string() } } });
    EXPECT_EQ(result.exit_code, GetParam().exit_code) << result.err;
    EXPECT_EQ(mode_lines(result.out), GetParam().out);
    EXPECT_EQ(mode_lines(result.err), GetParam().err);
    // The locked entry cannot be read without a prompt, so the lookup after the run fails.
    EXPECT_EQ(result.out.find("entry-readable"), std::string::npos);
    EXPECT_EQ(signin::read_signed_out_at(signin_dir()), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SecretServiceProgramLockedStore,
    ::testing::Values(LockedStoreCase { { "StateIsSignedOut" }, "--zorva-signin-state", 0, "shared sign-in: signed out\n", "" },
        LockedStoreCase { { "SignoutFailsNoVault" }, "--zorva-signout", 2, "", "shared sign-in: sign-out failed (no-vault)\n" }),
    [](const auto& info) { return std::string { info.param.name }; });

// A line that cannot be written (here a full device) must not end as a success; a failed
// sign-out keeps its code. The null device takes every line, so there the codes stay as ever.
struct UnwritableLineCase : NamedCase {
    const char* flag;
    bool folder_unusable; // the sign-in folder is a plain file, so the sign-out fails at once
    zorva_test::ChildOptions options;
    int exit_code;
};

class SecretServiceProgramUnwritableLine : public SecretServiceProgram, public ::testing::WithParamInterface<UnwritableLineCase> { };

TEST_P(SecretServiceProgramUnwritableLine, EndsWithTheRightCode)
{
    ASSERT_TRUE(fs::exists("/dev/full"));
    if (GetParam().folder_unusable)
        std::ofstream { signin_dir() } << "x";
    ChildResult result = run({ GetParam().flag }, GetParam().options);
    EXPECT_EQ(result.exit_code, GetParam().exit_code) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, SecretServiceProgramUnwritableLine,
    ::testing::Values(UnwritableLineCase { { "StateToAFullDevice" }, "--zorva-signin-state", false, { .out = zorva_test::to_file("/dev/full") }, 1 },
        UnwritableLineCase { { "SignoutToAFullDevice" }, "--zorva-signout", false, { .out = zorva_test::to_file("/dev/full") }, 1 },
        UnwritableLineCase { { "FailedSignoutToAFullDevice" }, "--zorva-signout", true, { .err = zorva_test::to_file("/dev/full") }, 2 },
        UnwritableLineCase { { "StateToTheNullDevice" }, "--zorva-signin-state", false, { .out = zorva_test::to_file("/dev/null") }, 0 },
        UnwritableLineCase { { "SignoutToTheNullDevice" }, "--zorva-signout", false, { .out = zorva_test::to_file("/dev/null") }, 0 },
        UnwritableLineCase { { "FailedSignoutToTheNullDevice" }, "--zorva-signout", true, { .err = zorva_test::to_file("/dev/null") }, 2 }),
    [](const auto& info) { return std::string { info.param.name }; });

TEST(ProgramModes, WithoutASecretServiceTheStateIsSignedOut)
{
    ChildResult result = run_child({ std::string { program }, "--zorva-signin-state" },
        { .environment = { { "DISPLAY", std::nullopt }, { "DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus" },
              { "XDG_RUNTIME_DIR", std::nullopt },
              { "ZORVA_SIGNIN_DIR", (fs::temp_directory_path() / "zorva-cli-unused").string() } } });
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
