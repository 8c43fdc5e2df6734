#pragma once

#include <optional>
#include <string>
#include <string_view>

// The decoder of the self-update's base64 chunks, fast on the megabyte chunks a page sends.
namespace zorva {

// Decodes a chunk of base64 text. Blanks, tabs and line breaks are skipped, the first "=" ends the
// data whatever follows, bits left over after the last whole byte are dropped; any other byte
// outside the standard alphabet gives no value. The output is one buffer sized up front.
[[nodiscard]] std::optional<std::string> decode_chunk_base64(std::string_view data);

} // namespace zorva
