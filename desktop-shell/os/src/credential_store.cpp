#include <os/credential_store.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

// The item-path calls, which read an item without a proxy of its own, are in the part of
// libsecret's interface that it keeps apart as subject to change.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

namespace os {

namespace {

// Items are matched by their two attributes only, so entries written by other applications
// (with another schema name or none) are found as well.
const SecretSchema* entry_schema()
{
    static const SecretSchema schema = {
        "zorva.SharedSignin",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

// Cancels the calls of one operation when its time limit passes. libsecret's blocking calls run
// their own main loop, so the timer has to live on a thread of its own.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds limit)
        : m_cancellable(g_cancellable_new())
    {
        m_watchdog = std::thread([this, limit] {
            std::unique_lock lock(m_mutex);
            if (!m_done_changed.wait_for(lock, limit, [this] { return m_done; }))
                g_cancellable_cancel(m_cancellable);
        });
    }

    ~Deadline()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_done_changed.notify_all();
        m_watchdog.join();
        g_object_unref(m_cancellable);
    }

    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    [[nodiscard]] GCancellable* cancellable() const { return m_cancellable; }
    [[nodiscard]] bool passed() const { return g_cancellable_is_cancelled(m_cancellable); }

private:
    GCancellable* m_cancellable;
    std::mutex m_mutex;
    std::condition_variable m_done_changed;
    bool m_done { false };
    std::thread m_watchdog;
};

struct ItemList {
    GList* items { nullptr };

    ItemList() = default;
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

std::string failure_text(const GError* error, const Deadline& deadline)
{
    if (deadline.passed())
        return "the Secret Service did not answer in time";
    if (error == nullptr)
        return "the Secret Service failed";
    return std::string { "Secret Service: " } + error->message;
}

GHashTable* entry_attributes(CredentialAddress address)
{
    std::string service { address.service };
    std::string account { address.account };
    return secret_attributes_build(entry_schema(), "service", service.c_str(), "account", account.c_str(), nullptr);
}

SecretService* connect(const Deadline& deadline, GError** error)
{
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(), error);
    if (service != nullptr) {
        // GLib's shared session bus would end the whole process with SIGTERM when the bus goes
        // away; losing the keyring must only fail the call.
        g_dbus_connection_set_exit_on_close(g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), FALSE);
    }
    return service;
}

bool search(SecretService* service, CredentialAddress address, SecretSearchFlags flags, const Deadline& deadline,
    ItemList& found, GError** error)
{
    g_autoptr(GHashTable) attributes = entry_attributes(address);
    found.items = secret_service_search_sync(service, entry_schema(), attributes, flags, deadline.cancellable(), error);
    return *error == nullptr;
}

bool any_locked(const ItemList& found)
{
    for (GList* node = found.items; node != nullptr; node = node->next) {
        if (secret_item_get_locked(SECRET_ITEM(node->data)))
            return true;
    }
    return false;
}

// Unlocking would show a password prompt, which a background sign-in must never do.
constexpr std::string_view locked_text = "the keyring holding the entry is locked";

// The item paths of one search, unlocked and locked apart.
struct PathLists {
    gchar** unlocked { nullptr };
    gchar** locked { nullptr };

    PathLists() = default;
    PathLists(const PathLists&) = delete;
    PathLists& operator=(const PathLists&) = delete;
    ~PathLists()
    {
        g_strfreev(unlocked);
        g_strfreev(locked);
    }
};

// Reading asks the store by item path, as `secret-tool lookup` does: one search, then the secret
// of the first unlocked item, with no proxy made and no properties fetched for each item.
std::expected<std::optional<std::string>, std::string> read_entry(CredentialAddress address, const Deadline& deadline)
{
    g_autoptr(GError) error = nullptr;
    g_autoptr(SecretService) service = connect(deadline, &error);
    if (service == nullptr)
        return std::unexpected(failure_text(error, deadline));

    PathLists paths;
    g_autoptr(GHashTable) attributes = entry_attributes(address);
    if (!secret_service_search_for_dbus_paths_sync(service, entry_schema(), attributes, deadline.cancellable(),
            &paths.unlocked, &paths.locked, &error))
        return std::unexpected(failure_text(error, deadline));
    if (paths.unlocked == nullptr || paths.unlocked[0] == nullptr) {
        if (paths.locked != nullptr && paths.locked[0] != nullptr)
            return std::unexpected(std::string { locked_text });
        return std::optional<std::string> {};
    }

    g_autoptr(SecretValue) value
        = secret_service_get_secret_for_dbus_path_sync(service, paths.unlocked[0], deadline.cancellable(), &error);
    if (value == nullptr) {
        if (error != nullptr || deadline.passed())
            return std::unexpected(failure_text(error, deadline));
        return std::unexpected(std::string { "the entry's secret could not be loaded" });
    }
    // The bytes come back as stored, a NUL byte or bytes that are not UTF-8 included: what they
    // mean is the reader's to judge, and an entry the store gives back must stay one that can be
    // found and removed.
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    return std::optional<std::string> { std::string { data, length } };
}

std::expected<void, std::string> create_entry(SecretService* service, CredentialAddress address, std::string_view label,
    SecretValue* value, const Deadline& deadline)
{
    g_autoptr(GError) error = nullptr;
    g_autoptr(SecretCollection) collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.cancellable(), &error);
    if (collection == nullptr) {
        if (error == nullptr && !deadline.passed())
            return std::unexpected(std::string { "the Secret Service has no default keyring" });
        return std::unexpected(failure_text(error, deadline));
    }
    if (secret_collection_get_locked(collection))
        return std::unexpected(std::string { "the default keyring is locked" });

    g_autoptr(GHashTable) attributes = entry_attributes(address);
    std::string label_text { label };
    g_autoptr(SecretItem) item = secret_item_create_sync(collection, entry_schema(), attributes, label_text.c_str(), value,
        SECRET_ITEM_CREATE_REPLACE, deadline.cancellable(), &error);
    if (item == nullptr)
        return std::unexpected(failure_text(error, deadline));
    return {};
}

std::expected<void, std::string> write_entry(CredentialAddress address, std::string_view label, std::string_view secret,
    const Deadline& deadline)
{
    g_autoptr(GError) error = nullptr;
    g_autoptr(SecretService) service = connect(deadline, &error);
    if (service == nullptr)
        return std::unexpected(failure_text(error, deadline));

    ItemList found;
    if (!search(service, address, SECRET_SEARCH_ALL, deadline, found, &error))
        return std::unexpected(failure_text(error, deadline));
    if (any_locked(found))
        return std::unexpected(std::string { locked_text });

    g_autoptr(SecretValue) value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    if (found.items == nullptr)
        return create_entry(service, address, label, value, deadline);

    // Setting the secret of the existing item replaces it whole, so a reader never sees the
    // entry missing in between.
    for (GList* node = found.items; node != nullptr; node = node->next) {
        if (!secret_item_set_secret_sync(SECRET_ITEM(node->data), value, deadline.cancellable(), &error))
            return std::unexpected(failure_text(error, deadline));
    }
    return {};
}

std::expected<void, std::string> delete_entry(CredentialAddress address, const Deadline& deadline)
{
    g_autoptr(GError) error = nullptr;
    g_autoptr(SecretService) service = connect(deadline, &error);
    if (service == nullptr)
        return std::unexpected(failure_text(error, deadline));

    ItemList found;
    if (!search(service, address, SECRET_SEARCH_ALL, deadline, found, &error))
        return std::unexpected(failure_text(error, deadline));
    if (any_locked(found))
        return std::unexpected(std::string { locked_text });
    for (GList* node = found.items; node != nullptr; node = node->next) {
        if (!secret_item_delete_sync(SECRET_ITEM(node->data), deadline.cancellable(), &error))
            return std::unexpected(failure_text(error, deadline));
    }
    return {};
}

template<typename Operation>
auto with_deadline(std::chrono::milliseconds limit, Operation operation) -> decltype(operation(std::declval<const Deadline&>()))
{
    try {
        Deadline deadline(limit);
        return operation(deadline);
    } catch (const std::system_error&) {
        return std::unexpected(std::string { "the credential store's timer could not be started" });
    }
}

} // namespace

std::expected<std::optional<std::string>, std::string> credential_store_read(CredentialAddress address, std::chrono::milliseconds time_limit)
{
    return with_deadline(time_limit, [&](const Deadline& deadline) { return read_entry(address, deadline); });
}

std::expected<void, std::string> credential_store_write(CredentialAddress address, std::string_view label,
    std::string_view secret, std::chrono::milliseconds time_limit)
{
    return with_deadline(time_limit, [&](const Deadline& deadline) { return write_entry(address, label, secret, deadline); });
}

std::expected<void, std::string> credential_store_delete(CredentialAddress address, std::chrono::milliseconds time_limit)
{
    return with_deadline(time_limit, [&](const Deadline& deadline) { return delete_entry(address, deadline); });
}

} // namespace os
