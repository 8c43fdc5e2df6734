#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <window_shell/context.h>
#include <zorva_config/app_context.h>

namespace zorva::config {

// Serves the front-end pages from their stored Brotli streams. Pages are decompressed on every
// lookup rather than cached: they are asked for rarely and the program keeps only the small
// compressed form.
class BrotliAssets final : public window_shell::Assets {
public:
    explicit BrotliAssets(FrontendAssetTable table) : m_table(std::move(table)) {}

    std::optional<std::string> get(std::string_view key) const override;
    std::vector<std::string> keys() const override;
    std::vector<std::string> csp_hashes(std::string_view key) const override;

private:
    FrontendAssetTable m_table;
};

// The whole stream decompressed, or nothing when it is not a complete, valid Brotli stream.
[[nodiscard]] std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream);

} // namespace zorva::config
