/*
 * Keeps secrets in a map keyed by service and account, each method holding one mutex throughout.
 * Reading, storing and deleting count the call, then check their fault flag, then touch the map,
 * so an injected failure changes no entry. The other methods bypass counters and faults.
 */
#include <shared_signin/memory_vault.h>

namespace shared_signin {

namespace {

constexpr std::string_view injected_failure = "injected credential-store failure";

} // namespace

std::expected<std::optional<std::string>, std::string> MemoryVault::read_secret(const VaultEntryNames& names)
{
    std::lock_guard lock(m_mutex);
    ++m_calls.reads;
    if (m_faults.read)
        return std::unexpected(std::string { injected_failure });
    auto entry = m_entries.find({ names.service, names.account });
    // An absent entry is a success holding an empty optional, distinct from a store failure.
    if (entry == m_entries.end())
        return std::optional<std::string> {};
    return entry->second;
}

std::expected<void, std::string> MemoryVault::store_secret(const VaultEntryNames& names, std::string_view secret)
{
    std::lock_guard lock(m_mutex);
    ++m_calls.stores;
    if (m_faults.store)
        return std::unexpected(std::string { injected_failure });
    m_entries[{ names.service, names.account }] = std::string { secret };
    return {};
}

std::expected<void, std::string> MemoryVault::delete_secret(const VaultEntryNames& names)
{
    std::lock_guard lock(m_mutex);
    ++m_calls.deletes;
    if (m_faults.remove)
        return std::unexpected(std::string { injected_failure });
    // Erasing an absent key does nothing, so without a fault a second delete succeeds too.
    m_entries.erase({ names.service, names.account });
    return {};
}

void MemoryVault::set_faults(Faults faults)
{
    std::lock_guard lock(m_mutex);
    // Replaces all three flags: passing only read = true clears an earlier store fault.
    m_faults = faults;
}

std::optional<std::string> MemoryVault::secret(const VaultEntryNames& names) const
{
    std::lock_guard lock(m_mutex);
    auto entry = m_entries.find({ names.service, names.account });
    if (entry == m_entries.end())
        return std::nullopt;
    return entry->second;
}

void MemoryVault::put(const VaultEntryNames& names, std::string secret)
{
    std::lock_guard lock(m_mutex);
    m_entries[{ names.service, names.account }] = std::move(secret);
}

MemoryVault::Calls MemoryVault::calls() const
{
    std::lock_guard lock(m_mutex);
    // The copy is made under the lock, so its three counts belong to one moment.
    return m_calls;
}

} // namespace shared_signin
