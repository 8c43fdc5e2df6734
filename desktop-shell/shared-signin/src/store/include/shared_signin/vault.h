#pragma once

#include <shared_signin/record.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The credential-store entry of the shared record: one entry per operating-system user,
// addressed by a service and an account alone, its secret the record's JSON text.
namespace shared_signin {

struct VaultEntryNames {
    std::string service {};
    std::string account {};

    bool operator==(const VaultEntryNames&) const = default;
};

inline constexpr std::string_view shared_record_account = "shared";

// The entry under the calling application's credential-store service and the account "shared".
[[nodiscard]] VaultEntryNames vault_entry_names(std::string_view service);

// A credential store. Failures carry the store's own text, which no caller shows to users.
class Vault {
public:
    virtual ~Vault() = default;

    // The secret; none when no entry exists, which is not a failure.
    [[nodiscard]] virtual std::expected<std::optional<std::string>, std::string> read_secret(const VaultEntryNames& names) = 0;

    // Replaces the entry's secret whole, creating the entry when missing.
    [[nodiscard]] virtual std::expected<void, std::string> store_secret(const VaultEntryNames& names, std::string_view secret) = 0;

    // Removes the entry; a missing entry counts as success.
    [[nodiscard]] virtual std::expected<void, std::string> delete_secret(const VaultEntryNames& names) = 0;
};

// The user's Secret Service. It never prompts: a locked keyring or a missing service is a
// failure, reported within a few seconds.
[[nodiscard]] std::shared_ptr<Vault> secret_service_vault();

using ReadRecordResult = std::expected<std::optional<SharedRecord>, std::string>;

// A valid record; none when nothing is stored or the secret is not an acceptable valid record;
// the store's text when the store fails.
[[nodiscard]] ReadRecordResult read_shared_record(Vault& vault, const VaultEntryNames& names);

[[nodiscard]] std::expected<void, std::string> vault_store_secret(Vault& vault, const VaultEntryNames& names, std::string_view secret);

[[nodiscard]] std::expected<void, std::string> vault_delete_secret(Vault& vault, const VaultEntryNames& names);

} // namespace shared_signin
