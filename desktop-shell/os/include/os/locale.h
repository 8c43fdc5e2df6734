#pragma once

#include <cstdint>

namespace os {

// The user's UI language as a Windows language id (fa -> 0x0429, en -> 0x0409, ar -> 0x0401, ...),
// read from LC_ALL, LC_MESSAGES and LANG, in that order; 0x0409 when none names a known language.
std::uint16_t user_default_ui_language();

} // namespace os
