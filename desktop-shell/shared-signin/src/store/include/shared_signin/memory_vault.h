#pragma once

#include <shared_signin/vault.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace shared_signin {

// A credential store held in memory, for tests: entries can be inspected and every operation
// can be made to fail. Safe to use from several threads.
class MemoryVault final : public Vault {
public:
    struct Faults {
        bool read = false;
        bool store = false;
        bool remove = false;
    };

    std::expected<std::optional<std::string>, std::string> read_secret(const VaultEntryNames& names) override;
    std::expected<void, std::string> store_secret(const VaultEntryNames& names, std::string_view secret) override;
    std::expected<void, std::string> delete_secret(const VaultEntryNames& names) override;

    void set_faults(Faults faults);
    [[nodiscard]] std::optional<std::string> secret(const VaultEntryNames& names) const;
    void put(const VaultEntryNames& names, std::string secret);

    // How often each operation was called, failed calls included.
    struct Calls {
        int reads = 0;
        int stores = 0;
        int deletes = 0;
    };
    [[nodiscard]] Calls calls() const;

private:
    using Key = std::pair<std::string, std::string>;

    mutable std::mutex m_mutex;
    std::map<Key, std::string> m_entries;
    Faults m_faults;
    Calls m_calls;
};

} // namespace shared_signin
