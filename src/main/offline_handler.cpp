#include "offline_handler.h"

#include "offline_page.h"

namespace zorva {

namespace {

// A navigation replaced by a newer one ends with this status; the newer one decides what shows.
constexpr std::int32_t cancelled_status = 14;

}

void install_offline_page_handler(window_shell::WebView& webview, std::string title, std::string retry_address)
{
    webview.set_builtin_error_page_enabled(false);
    webview.add_navigation_completed_handler(
        [title = std::move(title), retry_address = std::move(retry_address)](
            window_shell::WebView& sender, const window_shell::NavigationCompleted& completed) {
            if (completed.is_success || completed.web_error_status == cancelled_status)
                return;
            sender.navigate_to_string(build_offline_page(title, completed.web_error_status, retry_address));
        });
}

}
