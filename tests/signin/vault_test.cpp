#include <shared_signin/memory_vault.h>
#include <shared_signin/signout.h>
#include <shared_signin/vault.h>

#include <os/credential_store.h>

#include "signin_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
namespace signin = shared_signin;

const std::string token16 = "abcdefghij012345";

std::string valid_record_text(std::string_view user_id = "u1")
{
    return signin::shared_record_to_json({ .v = 1, .user_id = std::string { user_id }, .refresh_token = token16, .updated_at = 5 });
}

struct Command {
    int status;
    std::string output;
};

// Runs a shell command line and collects its standard output.
Command run_shell(const std::string& command_line)
{
    Command command { -1, {} };
    FILE* pipe = ::popen(command_line.c_str(), "r");
    if (pipe == nullptr)
        return command;
    char buffer[512];
    while (std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe))
        command.output.append(buffer, count);
    int status = ::pclose(pipe);
    command.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return command;
}

TEST(VaultEntry, NamesAreTheGivenServiceAndShared)
{
    signin::VaultEntryNames names = signin::vault_entry_names("example.other.signin");
    EXPECT_EQ(names.service, "example.other.signin");
    EXPECT_EQ(names.account, "shared");
}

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

    vault.put(names, "not a record");
    auto unreadable = signin::read_shared_record(vault, names);
    ASSERT_TRUE(unreadable.has_value());
    EXPECT_FALSE(unreadable->has_value());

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

    void TearDown() override { (void)m_vault->delete_secret(m_names); }

    std::string secret_tool(const std::string& verb)
    {
        return "secret-tool " + verb + " service '" + m_names.service + "' account shared";
    }

    std::shared_ptr<signin::Vault> m_vault = signin::secret_service_vault();
    signin::VaultEntryNames m_names;
};

TEST_F(SecretServiceVault, MissingEntryIsNoneAndDeletesFine)
{
    auto record = signin::read_shared_record(*m_vault, m_names);
    ASSERT_TRUE(record.has_value()) << record.error();
    EXPECT_FALSE(record->has_value());
    EXPECT_TRUE(signin::vault_delete_secret(*m_vault, m_names).has_value());
}

TEST_F(SecretServiceVault, StoredRecordIsReadBackAndVisibleToOtherTools)
{
    ASSERT_TRUE(signin::vault_store_secret(*m_vault, m_names, valid_record_text("first")).has_value());
    ASSERT_TRUE(signin::vault_store_secret(*m_vault, m_names, valid_record_text("second")).has_value());

    auto record = signin::read_shared_record(*m_vault, m_names);
    ASSERT_TRUE(record.has_value()) << record.error();
    ASSERT_TRUE(record->has_value());
    EXPECT_EQ((*record)->user_id, "second");

    // Only the second text is stored, in one item that a generic client finds by the two names.
    Command lookup = run_shell(secret_tool("lookup"));
    EXPECT_EQ(lookup.status, 0);
    EXPECT_EQ(lookup.output, valid_record_text("second"));
    Command search = run_shell(secret_tool("search --all") + " 2>&1");
    std::size_t items = 0;
    for (std::size_t at = search.output.find("secret = "); at != std::string::npos; at = search.output.find("secret = ", at + 1))
        ++items;
    EXPECT_EQ(items, 1u) << search.output;
}

TEST_F(SecretServiceVault, EntryWrittenByAnotherApplicationIsFound)
{
    Command store = run_shell("printf '%s' '" + valid_record_text("other") + "' | " + secret_tool("store --label=other"));
    ASSERT_EQ(store.status, 0);
    auto record = signin::read_shared_record(*m_vault, m_names);
    ASSERT_TRUE(record.has_value()) << record.error();
    ASSERT_TRUE(record->has_value());
    EXPECT_EQ((*record)->user_id, "other");

    ASSERT_TRUE(signin::vault_store_secret(*m_vault, m_names, valid_record_text("replaced")).has_value());
    EXPECT_EQ(run_shell(secret_tool("lookup")).output, valid_record_text("replaced"));
}

TEST_F(SecretServiceVault, SecretThatIsNoRecordReadsAsNone)
{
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
    EXPECT_EQ(run_shell(secret_tool("lookup")).status, 1);
}

// Secrets that are no record and were refused as not being text: an entry that holds one
// must still read as no record and be removed by a sign-out everywhere, or nobody could ever
// sign out.
struct OddSecretCase : signin_test::NamedCase {
    std::string secret;
};

class SecretServiceOddSecret : public SecretServiceVault, public ::testing::WithParamInterface<OddSecretCase> { };

TEST_P(SecretServiceOddSecret, ReadsAsNoRecordAndSignoutRemovesIt)
{
    const std::string& secret = GetParam().secret;
    ASSERT_TRUE(signin::vault_store_secret(*m_vault, m_names, secret).has_value());
    auto stored = m_vault->read_secret(m_names);
    ASSERT_TRUE(stored.has_value()) << stored.error();
    EXPECT_EQ(*stored, secret);

    auto record = signin::read_shared_record(*m_vault, m_names);
    ASSERT_TRUE(record.has_value()) << record.error();
    EXPECT_FALSE(record->has_value());

    signin_test::TemporaryFolder folder;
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
    EXPECT_FALSE(*removed);
    auto after = m_vault->read_secret(m_names);
    ASSERT_TRUE(after.has_value()) << after.error();
    EXPECT_EQ(*after, std::nullopt);
    EXPECT_GT(signin::read_signed_out_at(folder / "signin"), 0);
}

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
    std::string command_line; // %HELPER% is replaced by the helper program
};

class SecretServiceUnusable : public ::testing::TestWithParam<UnusableStoreCase> { };

TEST_P(SecretServiceUnusable, FailsFastWithoutPrompting)
{
    std::string command_line = GetParam().command_line;
    command_line.replace(command_line.find("%HELPER%"), 8, SIGNIN_TEST_HELPER);
    auto start = std::chrono::steady_clock::now();
    Command command = run_shell(command_line);
    auto took = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(command.status, 0);
    EXPECT_TRUE(command.output.starts_with("error:")) << command.output;
    // Well inside the store's own 5-second limit: nothing waited for a prompt or a timeout.
    EXPECT_LT(took, 4s);
}

INSTANTIATE_TEST_SUITE_P(Cases, SecretServiceUnusable,
    ::testing::Values(
        UnusableStoreCase { { "NoSessionBus" },
            "env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus "
            "%HELPER% vault-read zorva-test shared" },
        UnusableStoreCase { { "BusWithoutSecretService" },
            "env -u DISPLAY -u WAYLAND_DISPLAY dbus-run-session --config-file=" ZORVA_DBUS_NO_SERVICES
            " -- %HELPER% vault-read zorva-test shared 2>/dev/null" },
        UnusableStoreCase { { "LockedKeyring" },
            "env -u DISPLAY -u WAYLAND_DISPLAY -u ZORVA_TEST_SECRET_SERVICE " ZORVA_WITH_SECRET_SERVICE " sh -c '"
            "printf x | secret-tool store --label=x service zorva-test account shared && "
            "dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
            "org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login >/dev/null && "
            "%HELPER% vault-read zorva-test shared' 2>/dev/null" },
        UnusableStoreCase { { "LockedKeyringWrite" },
            "env -u DISPLAY -u WAYLAND_DISPLAY -u ZORVA_TEST_SECRET_SERVICE " ZORVA_WITH_SECRET_SERVICE " sh -c '"
            "dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
            "org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login >/dev/null && "
            "%HELPER% vault-write zorva-test shared x' 2>/dev/null" },
        // The bus starts a keyring daemon on demand, but no keyring was ever set up: storing
        // would need a prompt to create one.
        UnusableStoreCase { { "StartedServiceWithoutKeyring" },
            "env -u DISPLAY -u WAYLAND_DISPLAY sh -c 'scratch=$(mktemp -d) && mkdir -m 0700 \"$scratch/data\" \"$scratch/run\" && "
            "XDG_DATA_HOME=\"$scratch/data\" XDG_RUNTIME_DIR=\"$scratch/run\" dbus-run-session -- "
            "%HELPER% vault-write zorva-test shared x; rm -rf \"$scratch\"' 2>/dev/null" }),
    [](const auto& info) { return std::string { info.param.name }; });

} // namespace
