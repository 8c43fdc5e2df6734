#include "panel_address.h"

#include <zorva/build_config.h>

namespace zorva {

const std::string& panel_url()
{
    // Deliberately never released: worker threads may still read it while the process ends.
    static const std::string* const url
        = new std::string(std::string(build::platform_origin) + "/app/programming?standalone=1&sv=1.0.0.8");
    return *url;
}

const std::optional<web_url::Url>& panel_address()
{
    // Never released either, for the same reason.
    static const std::optional<web_url::Url>* const address = new std::optional<web_url::Url>(web_url::parse(panel_url()));
    return *address;
}

bool is_on_panel_host(const web_url::Url& url)
{
    auto const& panel = panel_address();
    return panel && panel->has_host() && url.scheme() == "https" && url.has_host() && !url.hostname().empty()
        && url.hostname() == panel->hostname();
}

bool is_own_page(const window_shell::Window& window)
{
    auto address = window.url();
    if (!address)
        return false;
    // Any page and port of the panel's host counts.
    auto current = web_url::parse(*address);
    if (!current || !is_on_panel_host(*current))
        return false;
    return window.label() == "main";
}

}
