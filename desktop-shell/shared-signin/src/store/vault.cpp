#include <shared_signin/vault.h>

#include <text/unicode.h>

#include <os/credential_store.h>

namespace shared_signin {

namespace {

// The label a user sees for the entry in a keyring manager.
constexpr std::string_view entry_label = "Zorva shared sign-in";

class SecretServiceVault final : public Vault {
public:
    std::expected<std::optional<std::string>, std::string> read_secret(const VaultEntryNames& names) override
    {
        return os::credential_store_read({ names.service, names.account });
    }

    std::expected<void, std::string> store_secret(const VaultEntryNames& names, std::string_view secret) override
    {
        return os::credential_store_write({ names.service, names.account }, entry_label, secret);
    }

    std::expected<void, std::string> delete_secret(const VaultEntryNames& names) override
    {
        return os::credential_store_delete({ names.service, names.account });
    }
};

} // namespace

VaultEntryNames vault_entry_names(std::string_view service)
{
    return { std::string { service }, std::string { shared_record_account } };
}

std::shared_ptr<Vault> secret_service_vault()
{
    return std::make_shared<SecretServiceVault>();
}

ReadRecordResult read_shared_record(Vault& vault, const VaultEntryNames& names)
{
    // A store failure is passed on; an absent entry and a secret that is not a valid record
    // both mean that nobody is signed in.
    auto secret = vault.read_secret(names);
    if (!secret)
        return std::unexpected(std::move(secret.error()));
    if (!*secret)
        return std::optional<SharedRecord> {};
    // Bytes that are not UTF-8 cannot be a record either. Counting them as none, and not as a
    // store failure, lets a sign-out everywhere remove such an entry instead of failing on it.
    if (!unicode::is_valid_utf8(**secret))
        return std::optional<SharedRecord> {};
    return shared_record_from_json(**secret);
}

std::expected<void, std::string> vault_store_secret(Vault& vault, const VaultEntryNames& names, std::string_view secret)
{
    return vault.store_secret(names, secret);
}

std::expected<void, std::string> vault_delete_secret(Vault& vault, const VaultEntryNames& names)
{
    return vault.delete_secret(names);
}

} // namespace shared_signin
