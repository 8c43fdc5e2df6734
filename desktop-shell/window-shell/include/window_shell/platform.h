#pragma once

#include <memory>
#include <thread>

#include <window_shell/backend.h>
#include <window_shell/result.h>

namespace window_shell {

// Loads the real backend from libzorva_window_shell_gtk.so beside the program. Only window mode
// does, so the command-line paths never load GTK.
//
// Linking the web engine takes most of a start, so the loading runs beside the caller's own work,
// in two halves: begin() starts it on a thread of its own; finish(), on the main thread, starts
// GTK there while the engine links, and gives the backend. The loading thread touches nothing of
// the caller's, and nothing of the backend runs before finish().
class PlatformBackendLoading {
public:
    [[nodiscard]] static PlatformBackendLoading begin();

    PlatformBackendLoading(PlatformBackendLoading&&) noexcept = default;
    PlatformBackendLoading& operator=(PlatformBackendLoading&&) = delete;
    // Waits for a loading that finish() never took over.
    ~PlatformBackendLoading();

    // On the main thread, once; the failure texts are those of loading the library at once.
    [[nodiscard]] Result<std::unique_ptr<Backend>> finish();

private:
    struct Shared;

    PlatformBackendLoading(std::shared_ptr<Shared> shared, std::thread thread);

    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

} // namespace window_shell
