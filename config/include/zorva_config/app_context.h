#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>

#include <window_shell/context.h>
#include <window_shell/result.h>

namespace zorva::config {

// The pages the program serves itself, keyed by absolute path ("/index.html"), each as stored:
// a Brotli stream in constant data.
using FrontendAssetTable = std::map<std::string, std::span<const std::uint8_t>, std::less<>>;

// The compiled-in front-end asset table: the one stub page under "/index.html".
[[nodiscard]] FrontendAssetTable frontend_asset_table();

// Builds the whole application context from the asset table. Fails only when a compiled-in
// version text or access pattern does not parse, which the caller treats as unrecoverable.
[[nodiscard]] window_shell::Result<window_shell::AppContext> build_app_context(const FrontendAssetTable& assets);

} // namespace zorva::config
