#pragma once

#include <string>

#include <window_shell/window.h>

namespace zorva {

// Replaces the web view's own error page by the application's offline page, which names the
// error status and retries `retry_address`. A cancelled navigation (a newer one took its place)
// leaves the view as it is.
void install_offline_page_handler(window_shell::WebView& webview, std::string title, std::string retry_address);

}
