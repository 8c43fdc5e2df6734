#pragma once

#include <optional>
#include <string>

#include <web_url/url.h>
#include <window_shell/window.h>

// The tutor panel's address, which the whole program shares, and the rules for the pages of its host.
namespace zorva {

// The tutor panel's address on the compiled-in platform origin. Built once, never released, so it
// can be read from any thread until the process ends.
const std::string& panel_url();

// panel_url() parsed, once and for the life of the process; none should it not parse.
const std::optional<web_url::Url>& panel_address();

// Whether `url` is an https address on the panel's host, at any port and path. The host names
// compare as the parser writes them, and an address without a host (or with an empty one) is on
// no host at all.
[[nodiscard]] bool is_on_panel_host(const web_url::Url& url);

// Whether the window is the main window showing an https page on the panel's host name, on any
// port. Safe on any thread.
[[nodiscard]] bool is_own_page(const window_shell::Window& window);

}
