#pragma once

#include <memory>

#include <webkit2/webkit2.h>

#include <window_shell/context.h>

namespace window_shell::gtk {

// Serves the application's own pages under the local scheme: "zorva-app://localhost/<key>" answers
// the asset stored under "/<key>"; any other address answers 404.
void register_local_scheme(WebKitWebContext* context, std::shared_ptr<const Assets> assets);

} // namespace window_shell::gtk
