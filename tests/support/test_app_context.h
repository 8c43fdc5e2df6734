#pragma once

// Application contexts built by hand for tests of the window shell and of the application: an
// identity, the command access, and for real windows the pages of the application's own scheme.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <window_shell/window_shell.h>

namespace zorva_test {

// Pages by their asset key ("/index.html"), served as they are.
class PageAssets final : public window_shell::Assets {
public:
    explicit PageAssets(std::map<std::string, std::string> pages) : m_pages(std::move(pages)) {}
    std::optional<std::string> get(std::string_view key) const override
    {
        auto found = m_pages.find(std::string(key));
        if (found == m_pages.end())
            return std::nullopt;
        return found->second;
    }
    std::vector<std::string> keys() const override
    {
        std::vector<std::string> keys;
        for (auto const& [key, page] : m_pages)
            keys.push_back(key);
        return keys;
    }
    std::vector<std::string> csp_hashes(std::string_view) const override { return {}; }

private:
    std::map<std::string, std::string> m_pages;
};

struct TestPackage {
    std::string name;
    std::string version; // a valid version text
};

// Every member but the identifier has a default, so designated initializers may name only what
// a test needs.
struct AppContextSpec {
    std::string identifier;
    std::optional<std::string> product_name {};
    std::optional<TestPackage> package {};
    window_shell::ResolvedAccess access {};
    // For real windows: the pages the application's scheme serves, and the shell's page script in
    // every page.
    std::optional<std::map<std::string, std::string>> local_pages {};
};

inline window_shell::AppContext app_context(AppContextSpec spec)
{
    window_shell::AppContext context;
    context.config.identity.identifier = std::move(spec.identifier);
    context.config.identity.product_name = std::move(spec.product_name);
    if (spec.package) {
        context.package.name = std::move(spec.package->name);
        context.package.version = window_shell::SemVer::parse(spec.package->version).value_or(window_shell::SemVer {});
    }
    context.access = std::move(spec.access);
    if (spec.local_pages) {
        context.assets = std::make_shared<PageAssets>(std::move(*spec.local_pages));
        context.global_scripts = { window_shell::global_page_script() };
    }
    return context;
}

} // namespace zorva_test
