#pragma once

#include <memory>

#include <window_shell/backend.h>
#include <window_shell/result.h>

namespace window_shell {

// Loads the real backend from libzorva_window_shell_gtk.so beside the program. Only window mode
// calls it, so the command-line paths never load GTK.
[[nodiscard]] Result<std::unique_ptr<Backend>> load_platform_backend();

} // namespace window_shell
