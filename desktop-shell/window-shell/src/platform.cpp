#include <window_shell/platform.h>

#include <os/library.h>

namespace window_shell {

static constexpr const char* backend_library = "libzorva_window_shell_gtk.so";
static constexpr const char* backend_entry = "zorva_window_shell_create_gtk_backend";

using CreateBackend = Backend* (*)();

Result<std::unique_ptr<Backend>> load_platform_backend()
{
    auto entry = os::load_entry_beside_program(backend_library, backend_entry, "window backend");
    if (!entry)
        return failure(entry.error());
    Backend* backend = reinterpret_cast<CreateBackend>(*entry)();
    if (!backend)
        return failure("the window backend could not be created");
    return std::unique_ptr<Backend>(backend);
}

} // namespace window_shell
