#include <window_shell/platform.h>

#include <dlfcn.h>
#include <filesystem>
#include <system_error>

namespace window_shell {

static constexpr const char* backend_library = "libzorva_window_shell_gtk.so";
static constexpr const char* backend_entry = "zorva_window_shell_create_gtk_backend";

using CreateBackend = Backend* (*)();

static std::string loader_error(std::string_view what)
{
    const char* detail = dlerror();
    std::string text(what);
    if (detail) {
        text += ": ";
        text += detail;
    }
    return text;
}

Result<std::unique_ptr<Backend>> load_platform_backend()
{
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return failure("cannot find the program's own path: " + error.message());
    // Beside the program only: never a library found through the search path.
    auto path = program.parent_path() / backend_library;

    // The library stays loaded for the life of the process; its statics may outlive any window.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return failure(loader_error("cannot load the window backend"));
    dlerror();
    auto create = reinterpret_cast<CreateBackend>(dlsym(library, backend_entry));
    if (!create)
        return failure(loader_error("the window backend has no entry point"));
    Backend* backend = create();
    if (!backend)
        return failure("the window backend could not be created");
    return std::unique_ptr<Backend>(backend);
}

} // namespace window_shell
