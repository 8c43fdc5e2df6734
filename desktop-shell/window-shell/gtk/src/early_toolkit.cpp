#include "early_toolkit.h"

#include <dlfcn.h>

#include <gtk/gtk.h>

namespace window_shell::gtk {

namespace {

// The name the backend library records for GTK, so the system loader finds this same copy for it.
constexpr char toolkit_library[] = "libgtk-3.so.0";

using InitCheck = decltype(&gtk_init_check);
using SettingsGetDefault = decltype(&gtk_settings_get_default);

} // namespace

std::optional<EarlyToolkit> EarlyToolkit::load()
{
    // Never closed: the backend library links this same copy for the life of the process.
    void* library = dlopen(toolkit_library, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return std::nullopt;
    void* init_check = dlsym(library, "gtk_init_check");
    void* settings_get_default = dlsym(library, "gtk_settings_get_default");
    if (!init_check || !settings_get_default)
        return std::nullopt;
    return EarlyToolkit(init_check, settings_get_default);
}

EarlyToolkit::EarlyToolkit(void* init_check, void* settings_get_default)
    : m_init_check(init_check)
    , m_settings_get_default(settings_get_default)
{
}

bool EarlyToolkit::start() const
{
    return reinterpret_cast<InitCheck>(m_init_check)(nullptr, nullptr);
}

void EarlyToolkit::read_settings() const
{
    static_cast<void>(reinterpret_cast<SettingsGetDefault>(m_settings_get_default)());
}

} // namespace window_shell::gtk
