#include <new>

#include "gtk_backend.h"

// The one symbol the program looks up after loading this library in window mode.
extern "C" __attribute__((visibility("default"))) window_shell::Backend* zorva_window_shell_create_gtk_backend()
{
    return new (std::nothrow) window_shell::gtk::GtkBackend;
}
