#pragma once

#include <cstdint>
#include <span>

// The front-end pages as Brotli streams, compressed when the program is built.
namespace zorva::config::stored {

extern const std::span<const std::uint8_t> index_html;

} // namespace zorva::config::stored
