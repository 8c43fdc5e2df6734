#pragma once

#include <string>
#include <string_view>

#include "app_core.h"

namespace window_shell::detail {

// A page's request as the global page script sends it: {"cmd": ..., "args": ..., "raw": bool}.
struct BridgeRequest {
    std::string cmd;
    Json args = Json::object();
    CallState::ArgsKind args_kind = CallState::ArgsKind::Object;
};

// Reads the request text in one place; anything malformed is an error text, never an exception.
[[nodiscard]] Result<BridgeRequest> parse_bridge_request(std::string_view payload);

} // namespace window_shell::detail
