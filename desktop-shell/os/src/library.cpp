#include <os/library.h>

#include <gmodule.h>

#include <filesystem>
#include <system_error>

namespace os {

namespace {

std::string loader_error(std::string_view what)
{
    const char* detail = g_module_error();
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

    // Through GLib's module loader, which holds its own lock while the system loader runs: a
    // library pulled in may call that loader from its constructor (WebKit's network library does),
    // and another thread opening a module meanwhile would otherwise take the two locks the other
    // way round, and both would wait for ever.
    GModule* library = g_module_open(path.c_str(), G_MODULE_BIND_LOCAL);
    if (!library)
        return std::unexpected(loader_error("cannot load the " + std::string(what)));
    void* address = nullptr;
    if (!g_module_symbol(library, entry, &address) || !address)
        return std::unexpected(loader_error("the " + std::string(what) + " has no entry point"));
    return address;
}

} // namespace os
