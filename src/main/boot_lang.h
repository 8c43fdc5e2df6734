#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <window_shell/context.h>

namespace zorva {

// The registry keys under which the installer may have left its "Installer Language" value, in
// the order they are tried: the publisher's, then the one named by the identifier's second
// dot-separated component.
std::vector<std::string> boot_lang_registry_keys(const window_shell::Identity& identity);

// The last white-space separated piece of a registry query's output read as an unsigned 32-bit
// decimal number; no value when the piece is missing or is no such number.
std::optional<std::uint32_t> registry_number(std::string_view output);

// "fa", "en" or "ar" for a language id whose primary language is Persian, English or Arabic.
std::optional<std::string> boot_lang_of(std::uint32_t language_id);

// The language the installer was run in, for the page's first paint: "fa", "en", "ar", or the
// empty text when no key holds a known language.
std::string find_boot_lang(const window_shell::Identity& identity);

}
