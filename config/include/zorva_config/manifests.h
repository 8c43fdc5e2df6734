#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <window_shell/context.h>
#include <window_shell/result.h>

namespace zorva::config {

// Key of the application's own command manifest; it sorts before every core manifest.
inline constexpr std::string_view app_manifest_key = "__app-acl__";
inline constexpr std::string_view core_manifest_key = "core";
inline constexpr std::string_view default_set_identifier = "default";

// "allow-" or "deny-" followed by the command name with every "_" written as "-".
[[nodiscard]] std::string allow_identifier(std::string_view command);
[[nodiscard]] std::string deny_identifier(std::string_view command);

// The application manifest, `core` and the nine core group manifests.
[[nodiscard]] window_shell::ManifestTable build_manifest_table();

// The command keys that `core`'s default set reaches through the group manifests, in the order
// of that set ("plugin:<group>|<command>").
[[nodiscard]] window_shell::Result<std::vector<std::string>> core_command_keys(const window_shell::ManifestTable& manifests);

// The bare command names that the application manifest's "allow-" permissions allow, in
// identifier order.
[[nodiscard]] window_shell::Result<std::vector<std::string>> application_command_keys(const window_shell::ManifestTable& manifests);

} // namespace zorva::config
