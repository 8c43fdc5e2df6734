#pragma once

#include <cstddef>

// The messages between the web-process extension and the backend. The extension builds them from
// the calling document itself, so the origin they carry is the engine's word, not the page's.
namespace window_shell::gtk::wire {

// Web process to UI process: one page call, answered with a reply message.
// Parameters: the calling document's origin as the engine gave it when the document's script
// world was set up ("null" for an opaque one, empty when it could not be read), whether its frame
// is the top frame, the UTF-8 bytes of the page's request text. A request longer than
// inline_request_limit comes instead in the message's one file (see sealed_request.h), and the
// bytes here are empty. No request is longer than window_shell::max_request_bytes.
inline constexpr char call_message[] = "zorva.bridge.call";
inline constexpr char call_parameters[] = "(sbay)";
inline constexpr std::size_t inline_request_limit = 64 * 1024;

// UI process to web process: whether the call succeeded, then the JSON text of its value or the
// error text that rejects the page's promise.
inline constexpr char reply_message[] = "zorva.bridge.reply";
inline constexpr char reply_parameters[] = "(bs)";

// The native object the extension puts on every frame's window; the shell's page script builds
// its global on top of it.
inline constexpr char transport_global[] = "__zorvaTransport";

} // namespace window_shell::gtk::wire
