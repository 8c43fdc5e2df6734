#include <zorva_config/resolved_access.h>

#include <zorva/build_config.h>
#include <zorva_config/manifests.h>

namespace zorva::config {

using window_shell::AccessContext;
using window_shell::AccessEntry;
using window_shell::failure;
using window_shell::LabelPattern;
using window_shell::Result;

namespace {

// The windows whose pages may call commands: the main window and the two kinds of further
// windows the application opens itself. Any other label (the default `zorva-game` included)
// gets no command at all.
constexpr std::string_view window_label_patterns[] = { "main", "zorva-battle-*", "private-*" };

// An absent or empty component, or a pathname of just "/", would pin the pattern to the bare
// origin page; the grant is meant for every page of the origin.
void widen_open_components(web_url::UrlPatternInit& init)
{
    if (!init.pathname || init.pathname->empty() || *init.pathname == "/")
        init.pathname.emplace("*");
    if (!init.search || init.search->empty())
        init.search.emplace("*");
    if (!init.hash || init.hash->empty())
        init.hash.emplace("*");
}

Result<std::vector<LabelPattern>> window_patterns()
{
    std::vector<LabelPattern> patterns;
    for (std::string_view text : window_label_patterns) {
        auto pattern = LabelPattern::compile(text);
        if (!pattern)
            return failure("window label pattern " + std::string(text) + " does not compile: " + pattern.error());
        patterns.push_back(std::move(*pattern));
    }
    return patterns;
}

// A remote page kind the grant names: its pattern text, parsed and widened once.
struct RemoteOrigin {
    std::string source;
    web_url::UrlPatternInit init;
};

Result<web_url::UrlPatternInit> widened_init(std::string_view text)
{
    auto init = web_url::parse_constructor_string(text);
    if (!init)
        return failure("address pattern " + std::string(text) + " does not parse: " + init.error());
    widen_open_components(*init);
    return std::move(*init);
}

Result<std::vector<RemoteOrigin>> remote_origins()
{
    std::vector<RemoteOrigin> origins;
    for (std::string& text : std::vector { platform_origin_pattern(), service_origin_pattern(), platform_subdomains_pattern() }) {
        auto init = widened_init(text);
        if (!init)
            return failure(init.error());
        origins.push_back({ std::move(text), std::move(*init) });
    }
    return origins;
}

Result<AccessEntry> remote_entry(const RemoteOrigin& origin, const std::vector<LabelPattern>& windows)
{
    auto pattern = web_url::UrlPattern::create(origin.init);
    if (!pattern)
        return failure("address pattern " + origin.source + " does not compile: " + pattern.error());
    AccessEntry entry;
    entry.context = AccessContext::Remote;
    entry.url_pattern = std::move(*pattern);
    entry.url_pattern_source = origin.source;
    entry.windows = windows;
    return entry;
}

// The four entries that admit a granted command: the local pages first, then the remote ones.
Result<std::vector<AccessEntry>> admitting_entries(const std::vector<RemoteOrigin>& remotes, const std::vector<LabelPattern>& windows)
{
    std::vector<AccessEntry> entries;
    AccessEntry local;
    local.context = AccessContext::Local;
    local.windows = windows;
    entries.push_back(std::move(local));
    for (const RemoteOrigin& origin : remotes) {
        auto entry = remote_entry(origin, windows);
        if (!entry)
            return failure(entry.error());
        entries.push_back(std::move(*entry));
    }
    return entries;
}

} // namespace

std::string platform_origin_pattern()
{
    return std::string(zorva::build::platform_origin);
}

std::string service_origin_pattern()
{
    return "https://" + std::string(zorva::build::service_host);
}

std::string platform_subdomains_pattern()
{
    return "https://*." + std::string(zorva::build::platform_domain);
}

Result<web_url::UrlPattern> prepare_remote_pattern(std::string_view text)
{
    auto init = widened_init(text);
    if (!init)
        return failure(init.error());
    auto pattern = web_url::UrlPattern::create(*init);
    if (!pattern)
        return failure("address pattern " + std::string(text) + " does not compile: " + pattern.error());
    return std::move(*pattern);
}

Result<window_shell::ResolvedAccess> resolve_access(const window_shell::ManifestTable& manifests)
{
    auto const windows = window_patterns();
    if (!windows)
        return failure(windows.error());
    auto const remotes = remote_origins();
    if (!remotes)
        return failure(remotes.error());
    auto app_keys = application_command_keys(manifests);
    if (!app_keys)
        return failure(app_keys.error());
    auto core_keys = core_command_keys(manifests);
    if (!core_keys)
        return failure(core_keys.error());

    window_shell::ResolvedAccess access;
    access.has_app_manifest = manifests.contains(std::string(app_manifest_key));
    // Every granted key carries the same entries, compiled once and copied.
    auto const entries = admitting_entries(*remotes, *windows);
    if (!entries)
        return failure(entries.error());
    for (const std::vector<std::string>* keys : { &*app_keys, &*core_keys }) {
        for (const std::string& key : *keys)
            access.allowed.emplace(key, *entries);
    }
    return access;
}

} // namespace zorva::config
