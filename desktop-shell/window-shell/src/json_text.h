#pragma once

#include <string>

#include <window_shell/result.h>

namespace window_shell::detail {

// Compact JSON text that never throws: bytes that are not UTF-8 become U+FFFD.
inline std::string json_text(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace window_shell::detail
