#pragma once

#include <cstddef>

// Shared by the shell's core and both sides of the GTK backend, which may not include more.
namespace window_shell {

// The largest command request the bridge takes, far above a self-update's pieces. A larger one is
// refused before it is copied or read, so no page can make the shell hold gigabytes.
inline constexpr std::size_t max_request_bytes = std::size_t { 64 } << 20;
inline constexpr char oversized_request_text[] = "The command request is larger than 64 MiB";

} // namespace window_shell
