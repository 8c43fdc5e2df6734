#pragma once

#include <string>
#include <string_view>

#include <web_url/url_pattern.h>
#include <window_shell/access.h>
#include <window_shell/context.h>
#include <window_shell/result.h>

namespace zorva::config {

// The remote pages allowed to call commands, from the build-time settings.
[[nodiscard]] std::string platform_origin_pattern();
[[nodiscard]] std::string service_origin_pattern();
[[nodiscard]] std::string platform_subdomains_pattern();

// Compiles a remote pattern text; a path, query or fragment the text leaves open matches anything.
[[nodiscard]] window_shell::Result<web_url::UrlPattern> prepare_remote_pattern(std::string_view text);

// The granted access: every command the manifests grant, each admitted from the local pages and
// the three remote patterns, in the windows `main`, `zorva-battle-*` and `private-*`.
[[nodiscard]] window_shell::Result<window_shell::ResolvedAccess> resolve_access(const window_shell::ManifestTable& manifests);

} // namespace zorva::config
