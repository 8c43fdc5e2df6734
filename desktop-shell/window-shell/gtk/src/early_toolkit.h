#pragma once

#include <optional>

namespace window_shell::gtk {

// GTK, started on the main thread before the backend library is loaded. GTK's own library links in
// a fraction of the time the web engine's take, so GTK can open the display and read its theme
// while the engine still links on another thread. The backend library, which links GTK, is not
// loaded yet, so GTK is called here through the addresses looked up when its library was loaded.
class EarlyToolkit {
public:
    // Loads GTK's library; on any thread. Nothing when it cannot be loaded: the backend library
    // needs it too, and its own load then says why.
    [[nodiscard]] static std::optional<EarlyToolkit> load();

    // Initialises GTK and opens the display, as the backend's start would; on the main thread.
    // False without a display: the backend's start then tries again and reports it.
    [[nodiscard]] bool start() const;

    // Reads GTK's settings and theme, which the first widget would otherwise read; on the main
    // thread, after start() succeeded. It loads no library, so it does not wait for the thread
    // that is linking the engine.
    void read_settings() const;

private:
    EarlyToolkit(void* init_check, void* settings_get_default);

    void* m_init_check;
    void* m_settings_get_default;
};

} // namespace window_shell::gtk
