/*
 * Runs the sign-out everywhere against an in-memory credential store, a local platform server and
 * a temporary folder, then looks at what it left in each. Together the tests pin the order of
 * steps: take the device lock, read the stored secret, ask the service to revoke a valid record,
 * delete the entry and only then advance the signed-out marker. A service that refuses or cannot
 * be reached does not stop the sign-out, while a lock or store failure ends it with an error word
 * and leaves the marker as it was. A last table checks the words of the errors themselves.
 */
#include <shared_signin/memory_vault.h>
#include <shared_signin/signout.h>

#include "platform_server.h"
#include "signin_test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace std::chrono_literals;
namespace signin = shared_signin;
using signin_test::TemporaryFolder;
using signin_test::write_file;
using zorva_test::PlatformServer;

// Long enough, at 16 bytes, to pass the token rule; with a shorter one the stored text would not
// count as a record and no logout call would be made.
const std::string token16 = "abcdefghij012345";

// Goes through the real writer, so the stored text is what the reader accepts. It gives the same
// text at each call, which lets tests compare the store with it afterwards to show that nothing
// changed.
std::string valid_record_text()
{
    return signin::shared_record_to_json({ .v = 1, .user_id = "u1", .refresh_token = token16, .updated_at = 5 });
}

// A sign-out against the in-memory store (for its faults) and the local platform.
class SignoutEverywhere : public zorva_test::PlatformSuite {
protected:
    // An empty origin means the local server; a test passes its own to aim the sign-out elsewhere.
    // The store is shared with the fixture, so tests can set faults and count calls from outside,
    // and the lock wait of zero keeps a blocked sign-out from delaying the run.
    signin::SigninContext context(std::string origin = {})
    {
        if (origin.empty())
            origin = s_server->origin();
        return signin::SigninContext {
            .names = m_names,
            .dir = m_folder / "signin",
            .lock_wait = 0s,
            .client = signin::SigninHttpClient { { .origin = origin, .ca_file = s_server->ca_file().string() } },
            .vault = m_vault,
        };
    }

    // Gives 0 when no marker has been written, which the tests use to show that a failed sign-out
    // left none.
    signin::TimeStamp marker() const { return signin::read_signed_out_at(m_folder / "signin"); }
    std::size_t logouts() const { return s_server->requests_to("/api/auth/logout").size(); }

    // GoogleTest builds a new fixture for each test, so folder, stored secret, faults and call
    // counts do not carry over.
    TemporaryFolder m_folder;
    std::shared_ptr<signin::MemoryVault> m_vault = std::make_shared<signin::MemoryVault>();
    signin::VaultEntryNames m_names = signin::vault_entry_names(signin_test::test_vault_service);
};

TEST_F(SignoutEverywhere, ValidRecordIsRevokedDeletedAndMarked)
{
    m_vault->put(m_names, valid_record_text());
    ASSERT_TRUE(s_server->respond({ .path = "/api/auth/logout", .status = 204 }));
    // Taken before the sign-out, so a marker at or after it must come from this run.
    signin::TimeStamp before = signin::now_unix_ms();
    auto ctx = context();
    auto result = signin::forget_shared_record(ctx);

    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(*result);
    EXPECT_EQ(m_vault->secret(m_names), std::nullopt);
    EXPECT_GE(marker(), before);
    auto requests = s_server->requests_to("/api/auth/logout");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["body"], R"({"everywhere":true,"refreshToken":")" + token16 + R"("})");
    // The lock file must be gone once the call returns, on success as well as on the error paths
    // tested below.
    EXPECT_FALSE(std::filesystem::exists(m_folder / "signin/device.lock"));
}

// The marker moves even without a record, and the delete is still attempted once. The false result
// says that no valid record was found, not that the sign-out failed.
TEST_F(SignoutEverywhere, NothingStoredMakesNoCallButAdvancesTheMarker)
{
    auto ctx = context();
    auto result = signin::forget_shared_record(ctx);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(*result);
    EXPECT_GT(marker(), 0);
    EXPECT_TRUE(s_server->log().empty());
    EXPECT_EQ(m_vault->calls().deletes, 1);
}

TEST_F(SignoutEverywhere, SecretThatIsNoRecordIsDeletedWithoutACall)
{
    // User id and token are valid here, so version 2 alone makes this no record. Its token must
    // not be sent to the service, yet the entry still has to go.
    m_vault->put(m_names, R"({"v":2,"user_id":"u1","refresh_token":"abcdefghij012345"})");
    auto ctx = context();
    auto result = signin::forget_shared_record(ctx);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(*result);
    EXPECT_EQ(m_vault->secret(m_names), std::nullopt);
    EXPECT_GT(marker(), 0);
    EXPECT_TRUE(s_server->log().empty());
}

TEST_F(SignoutEverywhere, RefusingServiceStillSignsOut)
{
    m_vault->put(m_names, valid_record_text());
    ASSERT_TRUE(s_server->respond({ .path = "/api/auth/logout", .status = 401 }));
    auto ctx = context();
    auto result = signin::forget_shared_record(ctx);
    ASSERT_TRUE(result.has_value());
    // True means that a valid record was found, whatever the service answered; the 401 does not
    // turn it into false.
    EXPECT_TRUE(*result);
    EXPECT_EQ(m_vault->secret(m_names), std::nullopt);
    EXPECT_GT(marker(), 0);
    EXPECT_EQ(logouts(), 1u);
}

TEST_F(SignoutEverywhere, FailingServiceStillSignsOut)
{
    m_vault->put(m_names, valid_record_text());
    ASSERT_TRUE(s_server->respond({ .path = "/api/auth/logout", .status = 500 }));
    auto ctx = context();
    auto result = signin::forget_shared_record(ctx);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(*result);
    EXPECT_EQ(m_vault->secret(m_names), std::nullopt);
}

TEST_F(SignoutEverywhere, UnreachableServiceStillSignsOut)
{
    m_vault->put(m_names, valid_record_text());
    auto ctx = context("https://127.0.0.1:9");
    auto result = signin::forget_shared_record(ctx);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(*result);
    EXPECT_EQ(m_vault->secret(m_names), std::nullopt);
    EXPECT_GT(marker(), 0);
}

// The lock comes first: with it held by someone else, the store is not even read. The other lock
// lives until the end of the test, so the 200 ms wait must run out.
TEST_F(SignoutEverywhere, LockHeldElsewhereIsBusyAndChangesNothing)
{
    m_vault->put(m_names, valid_record_text());
    auto other = signin::acquire_device_lock(m_folder / "signin", 0s);
    ASSERT_TRUE(other.has_value());
    auto ctx = context();
    ctx.lock_wait = 200ms;
    auto result = signin::forget_shared_record(ctx);

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), signin::SigninError::busy());
    EXPECT_EQ(result.error().word(), "busy");
    EXPECT_EQ(m_vault->secret(m_names), valid_record_text());
    EXPECT_EQ(marker(), 0);
    EXPECT_EQ(m_vault->calls().reads, 0);
    EXPECT_TRUE(s_server->log().empty());
}

TEST_F(SignoutEverywhere, LockFolderThatCannotBeMadeIsBusy)
{
    // A plain file under the folder's name keeps the folder from being created, and the failure is
    // reported with the same word as a held lock.
    write_file(m_folder / "signin", "a file where the folder should be");
    auto ctx = context();
    auto result = signin::forget_shared_record(ctx);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().word(), "busy");
}

TEST_F(SignoutEverywhere, StoreThatCannotBeReadIsNoVaultAndChangesNothing)
{
    m_vault->put(m_names, valid_record_text());
    // The secret is put in before the fault is set, so the check below can tell an untouched entry
    // from one that was lost.
    m_vault->set_faults({ .read = true });
    auto ctx = context();
    auto result = signin::forget_shared_record(ctx);

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().word(), "no-vault");
    EXPECT_EQ(m_vault->secret(m_names), valid_record_text());
    EXPECT_EQ(m_vault->calls().deletes, 0);
    EXPECT_EQ(marker(), 0);
    EXPECT_TRUE(s_server->log().empty());
    EXPECT_FALSE(std::filesystem::exists(m_folder / "signin/device.lock"));
}

// The logout request has already gone out when the delete fails, hence one request in the log. The
// marker still reads 777 because it moves only after a successful delete.
TEST_F(SignoutEverywhere, DeleteThatFailsIsNoVaultAfterTheLogout)
{
    m_vault->put(m_names, valid_record_text());
    m_vault->set_faults({ .remove = true });
    auto ctx = context();
    // The sign-out has not run yet, so the folder must be made here before a marker can be planted
    // in it.
    std::filesystem::create_directories(ctx.dir);
    write_file(ctx.dir / "signed-out-at", "777\n");
    auto result = signin::forget_shared_record(ctx);

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().word(), "no-vault");
    EXPECT_EQ(m_vault->secret(m_names), valid_record_text());
    EXPECT_EQ(marker(), 777);
    EXPECT_EQ(logouts(), 1u);
    EXPECT_FALSE(std::filesystem::exists(m_folder / "signin/device.lock"));
}

TEST_F(SignoutEverywhere, TwoSignoutsInOneMillisecondGiveTwoMarkers)
{
    // A stamp ahead of the clock stands for two sign-outs the clock cannot tell apart.
    auto ctx = context();
    std::filesystem::create_directories(ctx.dir);
    // One minute ahead, so the clock cannot catch up during the test. The new marker must exceed
    // the old one even when the clock does not: the first sign-out gives ahead + 1, the second
    // ahead + 2.
    signin::TimeStamp ahead = signin::now_unix_ms() + 60'000;
    write_file(ctx.dir / "signed-out-at", std::to_string(ahead));
    ASSERT_TRUE(signin::forget_shared_record(ctx).has_value());
    EXPECT_EQ(marker(), ahead + 1);
    ASSERT_TRUE(signin::forget_shared_record(ctx).has_value());
    EXPECT_EQ(marker(), ahead + 2);
}

struct ErrorWordCase : signin_test::NamedCase {
    signin::SigninError error;
    std::string word;
};

class SigninErrorWord : public ::testing::TestWithParam<ErrorWordCase> { };

TEST_P(SigninErrorWord, NamesTheFailure)
{
    EXPECT_EQ(GetParam().error.word(), GetParam().word);
}

// The first three errors have fixed words, whereas other() hands back the text it was given.
INSTANTIATE_TEST_SUITE_P(Cases, SigninErrorWord,
    ::testing::Values(ErrorWordCase { { "Busy" }, signin::SigninError::busy(), "busy" },
        ErrorWordCase { { "Refused" }, signin::SigninError::refused(), "refused" },
        ErrorWordCase { { "NoVault" }, signin::SigninError::no_vault(), "no-vault" },
        ErrorWordCase { { "Other" }, signin::SigninError::other("bad-ticket"), "bad-ticket" }),
    [](const auto& info) { return std::string { info.param.name }; });

} // namespace
