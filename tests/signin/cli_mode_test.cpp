/*
 * Checks how command line arguments choose a mode, and what a chosen mode prints, returns and
 * leaves behind. A table tests the choice alone; the later suites run the mode for real, first
 * against a Secret Service and the local platform, then against an in-memory vault with faults
 * switched on. Each run hands the code a callback that builds the sign-in context, so the test
 * decides on vault, folder, origin and lock wait. The tests store a record first, run the mode,
 * then compare the exit code and both output streams and, where it matters, the vault and the
 * server's log.
 */
#include "cli_mode.h"

#include <shared_signin/memory_vault.h>

#include "platform_server.h"
#include "signin_test_support.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace {

using namespace std::chrono_literals;
namespace signin = shared_signin;
using signin_test::ScopedEnvironment;
using signin_test::TemporaryFolder;
using zorva_test::PlatformServer;

const std::string token16 = "abcdefghij012345";

// The fixed fields make every call return the same text, so tests both store it and compare with
// it later to prove that a record was left untouched.
std::string valid_record_text()
{
    return signin::shared_record_to_json({ .v = 1, .user_id = "u1", .refresh_token = token16, .updated_at = 5 });
}

// The base counts as the first member in the braces, which is why every case opens with its name
// in braces of its own.
struct ModeCase : signin_test::NamedCase {
    std::vector<std::string> arguments;
    zorva::CommandLineMode expected;
};

class CommandLineModeSelection : public ::testing::TestWithParam<ModeCase> { };

TEST_P(CommandLineModeSelection, MatchesWholeArgumentsOnly)
{
    EXPECT_EQ(zorva::command_line_mode(GetParam().arguments), GetParam().expected);
}

using Mode = zorva::CommandLineMode;

// The state flag wins over the sign-out flag in either order, so a command line with both never
// signs out. Element zero is searched like the rest, as ProgramPathCounts shows. A different case,
// an appended "=1", a shortened flag or a leading blank all give None. The names become test
// names, so they must be unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLineModeSelection,
    ::testing::Values(ModeCase { { "NoFlag" }, { "zorva", "zorva://open" }, Mode::None },
        ModeCase { { "Signout" }, { "zorva", "--zorva-signout" }, Mode::Signout },
        ModeCase { { "State" }, { "zorva", "--zorva-signin-state" }, Mode::SigninState },
        ModeCase { { "BothStateFirst" }, { "zorva", "--zorva-signin-state", "--zorva-signout" }, Mode::SigninState },
        ModeCase { { "BothSignoutFirst" }, { "zorva", "--zorva-signout", "--zorva-signin-state" }, Mode::SigninState },
        ModeCase { { "AfterOtherArguments" }, { "zorva", "a", "--x", "--zorva-signout" }, Mode::Signout },
        ModeCase { { "ProgramPathCounts" }, { "--zorva-signout" }, Mode::Signout },
        ModeCase { { "OtherCase" }, { "zorva", "--Zorva-Signout", "--ZORVA-SIGNIN-STATE" }, Mode::None },
        ModeCase { { "AppendedValue" }, { "zorva", "--zorva-signout=1", "--zorva-signin-state=yes" }, Mode::None },
        ModeCase { { "Prefix" }, { "zorva", "--zorva-sign" }, Mode::None },
        ModeCase { { "LeadingBlank" }, { "zorva", " --zorva-signout" }, Mode::None },
        ModeCase { { "Empty" }, {}, Mode::None }),
    [](const auto& info) { return std::string { info.param.name }; });

TEST(CommandLineModeRun, WindowModeBuildsNothing)
{
    std::ostringstream out, err;
    bool built = false;
    std::vector<std::string> arguments { "zorva", "--zorva-signout=now" };
    // The callback records that it ran: without a mode the context must not be built at all, and
    // the nullopt result stays distinct from exit code 0.
    auto code = zorva::run_command_line_mode(arguments, out, err, [&] {
        built = true;
        return signin::default_signin_context({});
    });
    EXPECT_EQ(code, std::nullopt);
    EXPECT_FALSE(built);
    EXPECT_TRUE(out.str().empty());
    EXPECT_TRUE(err.str().empty());
}

struct ModeRun {
    // Holds nullopt when the arguments chose no mode, otherwise the exit code.
    std::optional<int> code;
    std::string out;
    std::string err;
};

// The modes with the user's real Secret Service (a private one for the test run) and the local
// platform as the sign-in service.
class SecretServiceCommandLine : public zorva_test::PlatformSuite {
protected:
    void SetUp() override
    {
        PlatformSuite::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be asked
        // for here before going on.
        if (HasFatalFailure())
            return;
        std::random_device random;
        // A random service name for each test keeps its entry apart from those of other tests and
        // runs in the same Secret Service.
        m_names = { "zorva-cli-test-" + std::to_string(random()), "shared" };
    }

    // The result is dropped because several tests end with no entry left to delete.
    void TearDown() override { (void)m_vault->delete_secret(m_names); }

    ModeRun run(std::vector<std::string> arguments)
    {
        std::ostringstream out, err;
        // The context is built from the fixture's names, folder and vault, so a test can prepare a
        // record before the run and inspect what remains after it.
        auto code = zorva::run_command_line_mode(arguments, out, err, [&] {
            return signin::SigninContext {
                .names = m_names,
                .dir = m_folder / "signin",
                .lock_wait = signin::default_lock_wait,
                .client = signin::SigninHttpClient { { .origin = s_server->origin(), .ca_file = s_server->ca_file().string() } },
                .vault = m_vault,
            };
        });
        return { code, out.str(), err.str() };
    }

    void store(const std::string& secret) { ASSERT_TRUE(m_vault->store_secret(m_names, secret).has_value()); }
    // A failed read and a missing entry both come back as nullopt.
    std::optional<std::string> stored() { return m_vault->read_secret(m_names).value_or(std::nullopt); }

    TemporaryFolder m_folder;
    std::shared_ptr<signin::Vault> m_vault = signin::secret_service_vault();
    signin::VaultEntryNames m_names;
};

TEST_F(SecretServiceCommandLine, StateWithoutRecordIsSignedOut)
{
    ModeRun result = run({ "zorva", "--zorva-signin-state" });
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out, "shared sign-in: signed out\n");
    EXPECT_EQ(result.err, "");
}

TEST_F(SecretServiceCommandLine, StateWithValidRecordIsSignedIn)
{
    store(valid_record_text());
    ModeRun result = run({ "zorva", "--zorva-signin-state" });
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out, "shared sign-in: signed in\n");
}

TEST_F(SecretServiceCommandLine, StateWithUnreadableSecretIsSignedOut)
{
    // This is valid JSON but lacks the other fields of a record; it counts as signed out and is
    // not reported as an error.
    store("{\"v\":1}");
    EXPECT_EQ(run({ "zorva", "--zorva-signin-state" }).out, "shared sign-in: signed out\n");
}

TEST_F(SecretServiceCommandLine, BothFlagsOnlyReportTheState)
{
    store(valid_record_text());
    for (auto arguments : { std::vector<std::string> { "zorva", "--zorva-signout", "--zorva-signin-state" },
             std::vector<std::string> { "zorva", "--zorva-signin-state", "--zorva-signout" } }) {
        ModeRun result = run(arguments);
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(result.out, "shared sign-in: signed in\n");
        EXPECT_EQ(result.err, "");
    }
    // Reporting the state changes nothing: the record stays, no request goes out, and the sign-out
    // time is still 0.
    EXPECT_EQ(stored(), valid_record_text());
    EXPECT_TRUE(s_server->log().empty());
    EXPECT_EQ(signin::read_signed_out_at(m_folder / "signin"), 0);
}

TEST_F(SecretServiceCommandLine, SignoutWithoutRecord)
{
    ModeRun result = run({ "zorva", "--zorva-signout" });
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out, "shared sign-in: signed out (no record)\n");
    EXPECT_EQ(result.err, "");
    // Even with no record to remove, a sign-out notes its time.
    EXPECT_GT(signin::read_signed_out_at(m_folder / "signin"), 0);
}

TEST_F(SecretServiceCommandLine, SignoutRemovesTheRecordEvenWithTheSwitchOff)
{
    ScopedEnvironment environment;
    // The switch does not stop a sign-out: the record still goes, and the platform still gets one
    // logout request.
    environment.set("ZORVA_SHARED_SIGNIN", "0");
    store(valid_record_text());
    ModeRun result = run({ "zorva", "--zorva-signout" });
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out, "shared sign-in: signed out (record removed)\n");
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_EQ(s_server->requests_to("/api/auth/logout").size(), 1u);
}

TEST_F(SecretServiceCommandLine, SignoutWithTheLockTakenFailsBusy)
{
    store(valid_record_text());
    // Takes the lock of the same folder that run() uses and holds it until the test ends, so the
    // sign-out can't get it.
    auto other = signin::acquire_device_lock(m_folder / "signin", 0s);
    ASSERT_TRUE(other.has_value());
    auto start = std::chrono::steady_clock::now();
    ModeRun result = run({ "zorva", "--zorva-signout" });
    // The lower bound proves that the mode waited for the lock before it gave up with "busy".
    // Without the lock the record must stay.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "shared sign-in: sign-out failed (busy)\n");
    EXPECT_EQ(stored(), valid_record_text());
}

struct FailingStoreRun : signin_test::NamedCase {
    signin::MemoryVault::Faults faults;
    std::vector<std::string> arguments;
    int code;
    std::string out;
    std::string err;
};

class CommandLineModeFailingStore : public ::testing::TestWithParam<FailingStoreRun> { };

TEST_P(CommandLineModeFailingStore, Reports)
{
    TemporaryFolder folder;
    auto vault = std::make_shared<signin::MemoryVault>();
    // The record goes in before the faults are set, so the outcome stems from the fault and not
    // from an empty vault.
    vault->put(signin::vault_entry_names(signin_test::test_vault_service), valid_record_text());
    vault->set_faults(GetParam().faults);
    std::ostringstream out, err;
    auto code = zorva::run_command_line_mode(GetParam().arguments, out, err, [&] {
        return signin::SigninContext {
            .names = signin::vault_entry_names(signin_test::test_vault_service),
            .dir = folder.path(),
            .lock_wait = 0s,
            .client = signin::SigninHttpClient { { .origin = "https://127.0.0.1:9", .ca_file = {} } },
            .vault = vault,
        };
    });
    EXPECT_EQ(code, GetParam().code);
    EXPECT_EQ(out.str(), GetParam().out);
    EXPECT_EQ(err.str(), GetParam().err);
}

// The same read fault ends differently in the two modes: the state query says "signed out" with
// code 0, while sign-out fails with code 2 and writes to the error stream only. A failed delete is
// reported with the same word as a failed read.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLineModeFailingStore,
    ::testing::Values(
        FailingStoreRun { { "StateReadFails" }, { .read = true }, { "zorva", "--zorva-signin-state" }, 0, "shared sign-in: signed out\n", "" },
        FailingStoreRun { { "SignoutReadFails" }, { .read = true }, { "zorva", "--zorva-signout" }, 2, "",
            "shared sign-in: sign-out failed (no-vault)\n" },
        FailingStoreRun { { "SignoutDeleteFails" }, { .remove = true }, { "zorva", "--zorva-signout" }, 2, "",
            "shared sign-in: sign-out failed (no-vault)\n" }),
    [](const auto& info) { return std::string { info.param.name }; });

} // namespace
