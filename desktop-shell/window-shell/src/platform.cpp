#include <window_shell/platform.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include <os/library.h>

#include "early_toolkit.h"

namespace window_shell {

namespace {

constexpr const char* backend_library = "libzorva_window_shell_gtk.so";
constexpr const char* backend_entry = "zorva_window_shell_create_gtk_backend";

using CreateBackend = Backend* (*)();
using BackendEntry = std::expected<void*, std::string>;

BackendEntry load_backend_entry()
{
    return os::load_entry_beside_program(backend_library, backend_entry, "window backend");
}

Result<std::unique_ptr<Backend>> create_backend(const BackendEntry& entry)
{
    if (!entry)
        return failure(entry.error());
    Backend* backend = reinterpret_cast<CreateBackend>(*entry)();
    if (!backend)
        return failure("the window backend could not be created");
    return std::unique_ptr<Backend>(backend);
}

} // namespace

// What the loading thread and the main thread hand each other, in this order: GTK's library
// (loaded), leave to load the backend library (GTK has started), the backend's entry (loaded).
struct PlatformBackendLoading::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool toolkit_loaded = false;
    std::optional<gtk::EarlyToolkit> toolkit;
    bool backend_may_load = false;
    std::optional<BackendEntry> entry;

    void load_in_order();
    void let_backend_load();
};

// GTK's start opens the display and sets the locale while no other thread runs code of its own;
// the engine's libraries, whose constructors run as they load, wait until it has.
void PlatformBackendLoading::Shared::load_in_order()
{
    auto loaded_toolkit = gtk::EarlyToolkit::load();
    {
        std::unique_lock lock(mutex);
        toolkit = loaded_toolkit;
        toolkit_loaded = true;
        changed.notify_all();
        changed.wait(lock, [this] { return backend_may_load; });
    }
    auto loaded_entry = load_backend_entry();
    std::lock_guard lock(mutex);
    entry = std::move(loaded_entry);
}

void PlatformBackendLoading::Shared::let_backend_load()
{
    std::lock_guard lock(mutex);
    backend_may_load = true;
    changed.notify_all();
}

PlatformBackendLoading::PlatformBackendLoading(std::shared_ptr<Shared> shared, std::thread thread)
    : m_shared(std::move(shared))
    , m_thread(std::move(thread))
{
}

PlatformBackendLoading PlatformBackendLoading::begin()
{
    auto shared = std::make_shared<Shared>();
    std::thread thread;
    try {
        thread = std::thread([shared] { shared->load_in_order(); });
    } catch (const std::system_error&) {
        // Without a thread of its own, finish() loads everything itself, one step after the other.
    }
    return PlatformBackendLoading(std::move(shared), std::move(thread));
}

PlatformBackendLoading::~PlatformBackendLoading()
{
    if (!m_thread.joinable())
        return;
    m_shared->let_backend_load();
    m_thread.join();
}

Result<std::unique_ptr<Backend>> PlatformBackendLoading::finish()
{
    if (!m_shared)
        return failure("the window backend was already loaded");
    auto shared = std::move(m_shared);
    if (!m_thread.joinable())
        return create_backend(load_backend_entry());

    std::optional<gtk::EarlyToolkit> toolkit;
    {
        std::unique_lock lock(shared->mutex);
        shared->changed.wait(lock, [&] { return shared->toolkit_loaded; });
        toolkit = shared->toolkit;
    }
    bool const started = toolkit && toolkit->start();
    shared->let_backend_load();
    if (started)
        toolkit->read_settings();
    m_thread.join();
    return create_backend(*shared->entry);
}

} // namespace window_shell
