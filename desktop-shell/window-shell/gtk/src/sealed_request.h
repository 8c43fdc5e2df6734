#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

// A request too large for the engine's message channel travels in a sealed memory file instead:
// the web process writes it once and fixes its size and content, the UI process reads it, and the
// channel carries only the file. Both sides build this file, so they agree on the seals.
namespace window_shell::gtk {

// A memory file holding `bytes`, sealed against any change; -1 when one cannot be made.
[[nodiscard]] int sealed_request_file(std::string_view bytes);

enum class SealedReadError {
    Unreadable, // not a file sealed that way, whose length or content could change under the reader
    TooLarge,   // longer than the reader's limit; nothing of it was read
};

// Everything in a file made by sealed_request_file(), when it holds at most `limit` bytes.
[[nodiscard]] std::expected<std::string, SealedReadError> read_sealed_request_file(int fd, std::size_t limit);

} // namespace window_shell::gtk
