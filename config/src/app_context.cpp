/*
 * Assembles the application context for the window shell from values fixed at build time: the
 * build configuration, the package texts, the stored page and the window icon. build_app_context
 * first fills the configuration parts, which report no errors, then the package details, the
 * manifests and the access, and returns the message of the first step that fails. The manifests
 * have to be built before the access, which is resolved from them. The shape of the identifier is
 * checked during compilation, not at run time.
 */
#include <zorva_config/app_context.h>

#include <zorva/build_config.h>
#include <zorva_config/manifests.h>
#include <zorva_config/resolved_access.h>

#include "brotli_assets.h"
#include "package_info.h"
#include "stored_pages.h"
#include "window_icon.h"

namespace zorva::config {

using window_shell::AppContext;
using window_shell::failure;
using window_shell::Result;

namespace {

using package::authors;
using package::description;
using package::package_name_in_build;
using package::packaging_icon_files;
using package::product_name;
using package::version_text;
constexpr std::string_view frontend_folder = "../dist-stub";

// The setup step derives the boot-language registry key from the identifier's second component,
// so a build with an identifier of another shape must not compile.
constexpr bool is_product_identifier(std::string_view identifier)
{
    std::size_t components = 1;
    std::string_view second;
    std::size_t start = 0;
    // The loop goes one step past the last character so that the end of the text closes the final
    // component just as a dot does.
    for (std::size_t i = 0; i <= identifier.size(); ++i) {
        if (i < identifier.size() && identifier[i] != '.')
            continue;
        // An empty component is refused, which covers an empty text, a leading or trailing dot and
        // "a..b".
        if (i == start)
            return false;
        // The counter holds the number of the component being closed. For "org.zorva.app.desktop"
        // it is 2 when the dot at index 9 is reached, so the second component is the five
        // characters from index 4, "zorva"; the count ends at 4.
        if (components == 2)
            second = identifier.substr(start, i - start);
        if (i < identifier.size())
            ++components;
        start = i + 1;
    }
    return components == 4 && second == "zorva";
}
static_assert(is_product_identifier(zorva::build::app_identifier),
              "the application identifier needs four dot-separated components, the second being zorva");

constexpr std::string_view packaging_systems[] = { "windows", "linux", "macos", "ios", "android" };

// The version goes in as plain text here; package_info parses the same text, so a malformed one is
// reported there.
window_shell::Identity identity()
{
    window_shell::Identity identity;
    identity.product_name = std::string(product_name);
    identity.version = std::string(version_text);
    identity.identifier = std::string(zorva::build::app_identifier);
    return identity;
}

window_shell::AppSettings app_settings()
{
    window_shell::AppSettings app;
    // Windows are created by the setup step and the window commands, never from the configuration.
    app.declared_windows = 0;
    app.global_script_api = true;
    return app;
}

window_shell::BuildSettings build_settings()
{
    window_shell::BuildSettings build;
    build.frontend_dist = std::filesystem::path(frontend_folder);
    return build;
}

window_shell::BundleSettings bundle_settings()
{
    window_shell::BundleSettings bundle;
    bundle.active = true;
    bundle.targets = "all";
    // The folder comes from a preprocessor macro, so the icon paths are fixed when the program is
    // built.
    std::filesystem::path const icon_folder(ZORVA_PACKAGING_ICON_DIR);
    for (std::string_view file : packaging_icon_files)
        bundle.icons.push_back(icon_folder / file);
    // Each system gets an entry with an empty map, so it is present in the table with no extra
    // files.
    for (std::string_view system : packaging_systems)
        bundle.platform_files.emplace(system, std::map<std::string, std::string> {});
    return bundle;
}

// Only the version can fail, and the error carries both the text and the parser's own message.
Result<window_shell::PackageInfo> package_info()
{
    window_shell::PackageInfo package;
    package.name = std::string(product_name);
    auto version = window_shell::SemVer::parse(std::string(version_text));
    if (!version)
        return failure("the package version " + std::string(version_text) + " does not parse: " + version.error());
    package.version = std::move(*version);
    package.authors = std::string(authors);
    package.description = std::string(description);
    package.crate_name = std::string(package_name_in_build);
    return package;
}

// Only the end-to-end build names a certificate, with the hosts of its local platform; a release
// build has none to give.
std::optional<window_shell::TrustedTestCertificate> test_certificate()
{
    // This function is not a template, so the branch not taken is still compiled: both certificate
    // constants must exist in every build.
    if constexpr (zorva::build::test_cert.empty()) {
        return std::nullopt;
    } else {
        window_shell::TrustedTestCertificate trusted { .file = std::string(zorva::build::test_cert), .hosts = {} };
        std::string_view hosts = zorva::build::test_cert_hosts;
        while (!hosts.empty()) {
            auto const end = hosts.find(';');
            // An empty piece is skipped, so "a.test;;b.test" gives two hosts. Without a further
            // semicolon, the rest of the text is the last host.
            if (end != 0)
                trusted.hosts.emplace_back(hosts.substr(0, end));
            // The end has to be handled apart: npos + 1 wraps to 0, so substr would return the
            // same text again and the loop would not finish.
            hosts = end == std::string_view::npos ? std::string_view {} : hosts.substr(end + 1);
        }
        return trusted;
    }
}

} // namespace

FrontendAssetTable frontend_asset_table()
{
    return FrontendAssetTable { { "/index.html", stored::index_html } };
}

Result<AppContext> build_app_context(const FrontendAssetTable& assets)
{
    AppContext context;
    context.config.identity = identity();
    context.config.app = app_settings();
    context.config.build = build_settings();
    context.config.bundle = bundle_settings();
    // The asset object gets its own copy of the table, but the spans in it still refer to the
    // caller's bytes, which must outlive the context.
    context.assets = std::make_shared<BrotliAssets>(assets);

    auto package = package_info();
    if (!package)
        return failure(package.error());
    context.package = std::move(*package);

    context.manifests = build_manifest_table();
    // The access is a result computed from the manifests at this moment; changing
    // context.manifests afterwards would not update it.
    auto access = resolve_access(context.manifests);
    if (!access)
        return failure(access.error());
    context.access = std::move(*access);

    // The icon refers to the program's constant picture; nothing is copied.
    auto const pixels = window_icon_rgba();
    context.default_window_icon = window_shell::Icon { window_icon_size, window_icon_size, pixels };
    context.global_scripts = { window_shell::global_page_script() };
    context.test_certificate = test_certificate();
    return context;
}

} // namespace zorva::config
