/*
 * Checks how the shared sign-in record is kept in a vault, first with one in memory and then with
 * the desktop's Secret Service. Records are written and read through the vault calls, while
 * secret-tool looks at the same entry from outside to show that other programs see the same data.
 * Odd secrets are also taken through a complete sign-out. The last group starts a helper process
 * against stores that are absent or locked and expects a quick error.
 */
#include <shared_signin/memory_vault.h>
#include <shared_signin/signout.h>
#include <shared_signin/vault.h>

#include <os/credential_store.h>

#include "child_process.h"
#include "secret_service_session.h"
#include "signin_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <memory>
#include <random>

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
namespace signin = shared_signin;

const std::string token16 = "abcdefghij012345";

// Records made here differ only in the user id, which is how a test tells which write it is
// reading back. Using the real serializer also allows a byte-for-byte comparison with the stored
// text.
std::string valid_record_text(std::string_view user_id = "u1")
{
    return signin::shared_record_to_json({ .v = 1, .user_id = std::string { user_id }, .refresh_token = token16, .updated_at = 5 });
}

TEST(VaultEntry, NamesAreTheGivenServiceAndShared)
{
    signin::VaultEntryNames names = signin::vault_entry_names("example.other.signin");
    EXPECT_EQ(names.service, "example.other.signin");
    EXPECT_EQ(names.account, "shared");
}

// The answer has two layers: the outer one fails only when the store itself fails, and the inner
// one is empty when there is no usable record. The steps share one vault, and each put replaces
// the text before it.
TEST(ReadSharedRecord, SortsStoreAnswers)
{
    signin::MemoryVault vault;
    signin::VaultEntryNames names = signin::vault_entry_names(signin_test::test_vault_service);

    auto empty = signin::read_shared_record(vault, names);
    ASSERT_TRUE(empty.has_value());
    EXPECT_FALSE(empty->has_value());

    vault.put(names, valid_record_text());
    auto valid = signin::read_shared_record(vault, names);
    ASSERT_TRUE(valid.has_value());
    ASSERT_TRUE(valid->has_value());
    EXPECT_EQ((*valid)->user_id, "u1");
    EXPECT_EQ((*valid)->updated_at, 5);

    // Text that does not parse counts as no record and not as an error, the same answer as for an
    // empty entry.
    vault.put(names, "not a record");
    auto unreadable = signin::read_shared_record(vault, names);
    ASSERT_TRUE(unreadable.has_value());
    EXPECT_FALSE(unreadable->has_value());

    // A store that fails must not look like a signed-out device, so this has to be an error with a
    // message and not an empty record.
    vault.set_faults({ .read = true });
    auto failed = signin::read_shared_record(vault, names);
    ASSERT_FALSE(failed.has_value());
    EXPECT_FALSE(failed.error().empty());
}

// ---- The real Secret Service (the test program runs itself inside a private session) ----

class SecretServiceVault : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test uses entry names of its own, so leftovers of one cannot satisfy another.
        std::random_device random;
        m_names = { "zorva-test-" + std::to_string(random()), "shared" };
    }

    // The result is ignored because several tests have already removed the entry by now, and
    // cleaning up must not add a failure of its own.
    void TearDown() override { (void)m_vault->delete_secret(m_names); }

    // secret-tool, a generic client of the store, on the test's entry.
    zorva_test::ChildResult secret_tool(std::vector<std::string> verb, std::optional<std::string> input = std::nullopt)
    {
        std::vector<std::string> arguments { "secret-tool" };
        arguments.insert(arguments.end(), verb.begin(), verb.end());
        // The name and value pairs go last, after the verb and its options. They are the
        // attributes by which the vault's item must be found.
        arguments.insert(arguments.end(), { "service", m_names.service, "account", "shared" });
        return zorva_test::run_child(arguments, { .input = std::move(input) });
    }

    // Shared ownership lets a test hand the same vault to a sign-in context.
    std::shared_ptr<signin::Vault> m_vault = signin::secret_service_vault();
    signin::VaultEntryNames m_names;
};

TEST_F(SecretServiceVault, MissingEntryIsNoneAndDeletesFine)
{
    auto record = signin::read_shared_record(*m_vault, m_names);
    // The streamed text is evaluated only when the check fails, so error() is not called on a
    // result that holds a value.
    ASSERT_TRUE(record.has_value()) << record.error();
    EXPECT_FALSE(record->has_value());
    // Deleting what is not there succeeds, so a sign-out can be repeated.
    EXPECT_TRUE(signin::vault_delete_secret(*m_vault, m_names).has_value());
}

TEST_F(SecretServiceVault, StoredRecordIsReadBackAndVisibleToOtherTools)
{
    ASSERT_TRUE(signin::vault_store_secret(*m_vault, m_names, valid_record_text("first")).has_value());
    // The second store must replace the first item; the count at the end would otherwise find two.
    ASSERT_TRUE(signin::vault_store_secret(*m_vault, m_names, valid_record_text("second")).has_value());

    auto record = signin::read_shared_record(*m_vault, m_names);
    ASSERT_TRUE(record.has_value()) << record.error();
    ASSERT_TRUE(record->has_value());
    EXPECT_EQ((*record)->user_id, "second");

    // Only the second text is stored, in one item that a generic client finds by the two names.
    auto lookup = secret_tool({ "lookup" });
    EXPECT_EQ(lookup.exit_code, 0);
    EXPECT_EQ(lookup.out, valid_record_text("second"));
    auto search = secret_tool({ "search", "--all" });
    // Both streams are joined because secret-tool may spread its listing over standard output and
    // standard error.
    std::string listing = search.out + search.err;
    std::size_t items = 0;
    // Each item is listed with one "secret = " line, so counting that text counts the items.
    // Searching on from at + 1 keeps the same match from being found twice.
    for (std::size_t at = listing.find("secret = "); at != std::string::npos; at = listing.find("secret = ", at + 1))
        ++items;
    EXPECT_EQ(items, 1u) << listing;
}

TEST_F(SecretServiceVault, EntryWrittenByAnotherApplicationIsFound)
{
    // The label differs on purpose: the entry has to be found by its service and account alone.
    auto store = secret_tool({ "store", "--label=other" }, valid_record_text("other"));
    ASSERT_EQ(store.exit_code, 0) << store.err;
    auto record = signin::read_shared_record(*m_vault, m_names);
    ASSERT_TRUE(record.has_value()) << record.error();
    ASSERT_TRUE(record->has_value());
    EXPECT_EQ((*record)->user_id, "other");

    // Writing over an item that another program created must replace its secret, which the generic
    // client confirms.
    ASSERT_TRUE(signin::vault_store_secret(*m_vault, m_names, valid_record_text("replaced")).has_value());
    EXPECT_EQ(secret_tool({ "lookup" }).out, valid_record_text("replaced"));
}

TEST_F(SecretServiceVault, SecretThatIsNoRecordReadsAsNone)
{
    // Well-formed JSON, but with a "v" of 2 where valid records here carry 1, and without
    // "updated_at". Storing accepts it, since only reading decides whether a text is a record.
    ASSERT_TRUE(signin::vault_store_secret(*m_vault, m_names, R"({"v":2,"user_id":"u1","refresh_token":"abcdefghij012345"})").has_value());
    auto record = signin::read_shared_record(*m_vault, m_names);
    ASSERT_TRUE(record.has_value()) << record.error();
    EXPECT_FALSE(record->has_value());
}

TEST_F(SecretServiceVault, DeleteRemovesTheEntry)
{
    ASSERT_TRUE(signin::vault_store_secret(*m_vault, m_names, valid_record_text()).has_value());
    ASSERT_TRUE(signin::vault_delete_secret(*m_vault, m_names).has_value());
    auto record = signin::read_shared_record(*m_vault, m_names);
    ASSERT_TRUE(record.has_value()) << record.error();
    EXPECT_FALSE(record->has_value());
    // A second client confirms the removal: secret-tool ends with 1 when it finds nothing.
    EXPECT_EQ(secret_tool({ "lookup" }).exit_code, 1);
}

// Secrets that are no record and were refused as not being text: an entry that holds one
// must still read as no record and be removed by a sign-out everywhere, or nobody could ever
// sign out.
struct OddSecretCase : signin_test::NamedCase {
    // May hold zero bytes, so its length counts and not a terminator.
    std::string secret;
};

// Combines the vault fixture, with its entry names and clean-up, with a parameter for the secret.
class SecretServiceOddSecret : public SecretServiceVault, public ::testing::WithParamInterface<OddSecretCase> { };

TEST_P(SecretServiceOddSecret, ReadsAsNoRecordAndSignoutRemovesIt)
{
    const std::string& secret = GetParam().secret;
    ASSERT_TRUE(signin::vault_store_secret(*m_vault, m_names, secret).has_value());
    // The raw read comes first to show that the bytes survived the store unchanged. The missing
    // record below is then a matter of parsing and not of lost data.
    auto stored = m_vault->read_secret(m_names);
    ASSERT_TRUE(stored.has_value()) << stored.error();
    EXPECT_EQ(*stored, secret);

    auto record = signin::read_shared_record(*m_vault, m_names);
    ASSERT_TRUE(record.has_value()) << record.error();
    EXPECT_FALSE(record->has_value());

    signin_test::TemporaryFolder folder;
    // The folder is new and nobody else holds its lock, so a wait of zero is enough.
    signin::SigninContext context {
        .names = m_names,
        .dir = folder / "signin",
        .lock_wait = 0s,
        // Without a valid record no call is made; nothing listens there either.
        .client = signin::SigninHttpClient { { .origin = "https://127.0.0.1:9", .ca_file = {} } },
        .vault = m_vault,
    };
    auto removed = signin::forget_shared_record(context);
    ASSERT_TRUE(removed.has_value()) << removed.error().word();
    // The call succeeds but answers false, although the entry is removed; with such a secret there
    // was no valid record to forget. The raw read that follows is what proves the removal.
    EXPECT_FALSE(*removed);
    auto after = m_vault->read_secret(m_names);
    ASSERT_TRUE(after.has_value()) << after.error();
    EXPECT_EQ(*after, std::nullopt);
    // The sign-out marker must be written in this case too, not only when a valid record was
    // found.
    EXPECT_GT(signin::read_signed_out_at(folder / "signin"), 0);
}

// Zero bytes need care in these literals: appending "\0" as a plain literal would add nothing,
// hence std::string(1, '\0'), and the s suffix keeps the text after an inner zero byte. Two cases
// begin with a complete valid record, so a reader that stopped at the first odd byte would wrongly
// accept them.
INSTANTIATE_TEST_SUITE_P(Cases, SecretServiceOddSecret,
    ::testing::Values(OddSecretCase { { "NulAfterAValidRecord" }, valid_record_text() + std::string(1, '\0') },
        OddSecretCase { { "NulInsideARecord" }, "{\"v\":1,\0\"user_id\":\"u1\"}"s },
        OddSecretCase { { "OnlyNul" }, std::string(1, '\0') },
        OddSecretCase { { "NotUtf8" }, "\xff\xfe\xfd" },
        OddSecretCase { { "ValidRecordThenNotUtf8" }, valid_record_text() + "\xc3" },
        OddSecretCase { { "EncodedSurrogate" }, "\xed\xa0\x80" }),
    [](const auto& info) { return std::string { info.param.name }; });

// Each case runs the helper in a fresh environment of its own, so a locked or missing service
// cannot disturb the session of the other tests.
struct UnusableStoreCase : signin_test::NamedCase {
    std::vector<std::string> command;
    // Changes to the helper's environment; an entry without a value stands for a variable that is
    // to be absent.
    std::map<std::string, std::optional<std::string>> environment;
};

class SecretServiceUnusable : public ::testing::TestWithParam<UnusableStoreCase> { };

TEST_P(SecretServiceUnusable, FailsFastWithoutPrompting)
{
    auto environment = GetParam().environment;
    // try_emplace adds the entry only if the case did not set one itself. Without a display, a
    // prompt would have nowhere to appear.
    environment.try_emplace("DISPLAY", std::nullopt);
    environment.try_emplace("WAYLAND_DISPLAY", std::nullopt);
    auto start = std::chrono::steady_clock::now();
    auto command = zorva_test::run_child(GetParam().command, { .environment = environment });
    auto took = std::chrono::steady_clock::now() - start;

    // The helper reports a store failure in its output and still ends with 0. In the commands
    // chained with &&, a failed preparation step would end with another code, so it cannot pass
    // for the expected error.
    EXPECT_EQ(command.exit_code, 0);
    EXPECT_TRUE(command.out.starts_with("error:")) << command.out;
    // Well inside the store's own 5-second limit: nothing waited for a prompt or a timeout.
    EXPECT_LT(took, 4s);
}

// Stores an item, locks the login keyring and runs the helper ("$@") against it.
constexpr const char* store_lock_and_run = "printf x | secret-tool store --label=x service zorva-test account shared && "
                                           "dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
                                           "org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login "
                                           ">/dev/null && \"$@\"";
// Locks the keyring without storing an item first, for the case in which the helper itself tries
// to write.
constexpr const char* lock_and_run = "dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
                                     "org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login "
                                     ">/dev/null && \"$@\"";
// Runs the helper ("$@") in a D-Bus session whose data folders hold no keyring at all.
constexpr const char* run_without_keyring = "scratch=$(mktemp -d) && mkdir -m 0700 \"$scratch/data\" \"$scratch/run\" && "
                                            "XDG_DATA_HOME=\"$scratch/data\" XDG_RUNTIME_DIR=\"$scratch/run\" dbus-run-session -- \"$@\"; "
                                            "rm -rf \"$scratch\"";

// In the commands run by "sh -c", the argument after the script becomes $0. The extra "sh" fills
// that place so that "$@" begins with the helper; without it the helper's path would be swallowed
// and the shell would try to run "vault-read" or "vault-write" as a program.
INSTANTIATE_TEST_SUITE_P(Cases, SecretServiceUnusable,
    ::testing::Values(
        UnusableStoreCase { { "NoSessionBus" }, { SIGNIN_TEST_HELPER, "vault-read", "zorva-test", "shared" },
            { { "XDG_RUNTIME_DIR", std::nullopt }, { "DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus" } } },
        UnusableStoreCase { { "BusWithoutSecretService" },
            { "dbus-run-session", "--config-file=" ZORVA_DBUS_NO_SERVICES, "--", SIGNIN_TEST_HELPER, "vault-read", "zorva-test",
                "shared" },
            {} },
        UnusableStoreCase { { "LockedKeyring" },
            zorva_test::in_secret_service_session(
                { "sh", "-c", store_lock_and_run, "sh", SIGNIN_TEST_HELPER, "vault-read", "zorva-test", "shared" }),
            { { "ZORVA_TEST_SECRET_SERVICE", std::nullopt } } },
        UnusableStoreCase { { "LockedKeyringWrite" },
            zorva_test::in_secret_service_session(
                { "sh", "-c", lock_and_run, "sh", SIGNIN_TEST_HELPER, "vault-write", "zorva-test", "shared", "x" }),
            { { "ZORVA_TEST_SECRET_SERVICE", std::nullopt } } },
        // The bus starts a keyring daemon on demand, but no keyring was ever set up: storing
        // would need a prompt to create one.
        UnusableStoreCase { { "StartedServiceWithoutKeyring" },
            { "sh", "-c", run_without_keyring, "sh", SIGNIN_TEST_HELPER, "vault-write", "zorva-test", "shared", "x" }, {} }),
    [](const auto& info) { return std::string { info.param.name }; });

} // namespace
