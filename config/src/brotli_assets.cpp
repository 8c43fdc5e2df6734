/*
 * Looks up stored pages by key and returns their decompressed text. The lookup finds the
 * compressed stream in the table and runs it through a streaming decoder that is created for that
 * one call. An unknown key and a damaged stream both give no value, so a caller cannot tell them
 * apart.
 */
#include "brotli_assets.h"

#include <array>
#include <memory>

#include <brotli/decode.h>

namespace zorva::config {

namespace {

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

} // namespace

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream)
{
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder)
        return std::nullopt;

    std::string output;
    std::array<std::uint8_t, 4096> chunk;
    std::size_t available_in = stream.size();
    const std::uint8_t* next_in = stream.data();
    for (;;) {
        // The output window starts afresh each round, while the decoder itself moves the input
        // position forward between calls.
        std::size_t available_out = chunk.size();
        std::uint8_t* next_out = chunk.data();
        BrotliDecoderResult const result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                                         &available_out, &next_out, nullptr);
        // With 1000 bytes of room left, 3096 were written. They are appended before the result is
        // examined because the last call can deliver output too.
        output.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
        // Bytes left over after the stream's end make the whole input invalid.
        if (result == BROTLI_DECODER_RESULT_SUCCESS)
            return available_in == 0 ? std::optional(std::move(output)) : std::nullopt;
        // More input wanted means the stream was cut short; an error means it was never valid.
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
            return std::nullopt;
    }
}

std::optional<std::string> BrotliAssets::get(std::string_view key) const
{
    auto const asset = m_table.find(key);
    if (asset == m_table.end())
        return std::nullopt;
    return brotli_decompress(asset->second);
}

std::vector<std::string> BrotliAssets::keys() const
{
    std::vector<std::string> keys;
    keys.reserve(m_table.size());
    for (const auto& entry : m_table)
        keys.push_back(entry.first);
    return keys;
}

std::vector<std::string> BrotliAssets::csp_hashes(std::string_view) const
{
    // The stub page carries no script or style, so no page has hashes.
    return {};
}

} // namespace zorva::config
