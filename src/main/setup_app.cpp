#include "setup_app.h"

#include <memory>

#include "boot_lang.h"
#include "offline_handler.h"
#include "page_scripts.h"
#include "window_main.h"
#include "signin/signout_watch.h"
#include "signin/startup_handoff.h"
#include "update_slot.h"

namespace zorva {

namespace {

// The main window's first page. The shared sign-in's start-up hand-off may replace it by the
// platform's session hand-over address; every other user keeps start_url.
std::string first_address(const std::string& start_url)
{
    return startup_ticket_handoff(start_url);
}

// The shared sign-in's hooks on the main window (the focus hook and the signed-out-elsewhere
// watcher) attach here once the main window exists.
void attach_shared_signin(const window_shell::App&, const window_shell::Window& main, const std::string& start_url)
{
    attach_signout_watch(main, start_url);
}

window_shell::WindowSpec main_window_spec(window_shell::WindowAddress address, const std::string& title,
                                          const std::string& start_url, std::string_view boot_lang)
{
    window_shell::WindowSpec spec;
    spec.label = "main";
    spec.address = std::move(address);
    spec.title = title;
    spec.inner_size = window_shell::LogicalSize { 1280, 800 };
    spec.min_inner_size = window_shell::LogicalSize { 480, 360 };
    // The page's globals carry start_url, never a hand-over address that opened the window.
    spec.init_script = main_init_script(start_url, boot_lang);
    // A window whose web process ended starts over at start_url too: a hand-over address is spent
    // once it has opened the panel.
    spec.restart_address = main_window_address(start_url);
    return spec;
}

void install_offline_page(const window_shell::Window& main, const std::string& start_url)
{
    if (!starts_with_http(start_url))
        return;
    // Without the hand-over the window keeps the web view's own error page; nothing else depends on it.
    (void)main.with_webview([title = app_title(), retry_address = start_url](window_shell::WebView& webview) {
        install_offline_page_handler(webview, title, retry_address);
    });
}

}

bool starts_with_http(std::string_view address)
{
    return address.starts_with("http");
}

std::optional<window_shell::WindowAddress> main_window_address(std::string_view first_address)
{
    if (!starts_with_http(first_address))
        return window_shell::LocalPage { "index.html" };
    auto url = web_url::parse(first_address);
    if (!url)
        return std::nullopt;
    return window_shell::ExternalUrl { std::string(url->href()) };
}

window_shell::Result<> setup_app(window_shell::App& app, const std::string& title, const std::string& start_url)
{
    // The update commands find their download state here; it starts with no download.
    app.manage(std::make_shared<UpdateSlot>());

    auto address = main_window_address(first_address(start_url));
    if (!address)
        die_unrecoverable("invalid start address");

    auto boot_lang = find_boot_lang(app.context().config.identity);
    auto main = app.create_window(main_window_spec(std::move(*address), title, start_url, boot_lang));
    if (!main)
        return std::unexpected(main.error());

    install_offline_page(*main, start_url);
    attach_shared_signin(app, *main, start_url);
    return {};
}

window_shell::SetupStep make_setup_step(std::string title, std::string start_url)
{
    return [title = std::move(title), start_url = std::move(start_url)](window_shell::App& app) {
        return setup_app(app, title, start_url);
    };
}

}
