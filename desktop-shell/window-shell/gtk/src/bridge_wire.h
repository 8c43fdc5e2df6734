#pragma once

// The messages between the web-process extension and the backend. The extension builds them from
// the calling frame itself, so the address they carry is the engine's word, not the page's.
namespace window_shell::gtk::wire {

// Web process to UI process: one page call, answered with a reply message.
// Parameters: the calling frame's address, whether it is the top frame, the page's request text.
inline constexpr char call_message[] = "zorva.bridge.call";
inline constexpr char call_parameters[] = "(sbs)";

// UI process to web process: whether the call succeeded, then the JSON text of its value or the
// error text that rejects the page's promise.
inline constexpr char reply_message[] = "zorva.bridge.reply";
inline constexpr char reply_parameters[] = "(bs)";

// The native object the extension puts on every frame's window; the shell's page script builds
// its global on top of it.
inline constexpr char transport_global[] = "__zorvaTransport";

} // namespace window_shell::gtk::wire
