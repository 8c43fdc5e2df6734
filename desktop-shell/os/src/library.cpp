#include <os/library.h>

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace os {

namespace {

std::string loader_error(std::string_view what)
{
    const char* detail = dlerror();
    std::string text(what);
    if (detail) {
        text += ": ";
        text += detail;
    }
    return text;
}

} // namespace

std::expected<void*, std::string> load_entry_beside_program(std::string_view file, const char* entry, std::string_view what)
{
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::unexpected("cannot find the program's own path: " + error.message());
    auto path = program.parent_path() / file;

    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return std::unexpected(loader_error("cannot load the " + std::string(what)));
    dlerror();
    void* address = dlsym(library, entry);
    if (!address)
        return std::unexpected(loader_error("the " + std::string(what) + " has no entry point"));
    return address;
}

} // namespace os
