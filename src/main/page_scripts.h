#pragma once

#include <string>
#include <string_view>

// The initialization script that every window runs at the start of each page: a short prelude
// that sets the page globals, then the desktop bridge and the launcher guard.
namespace zorva {

// Writes UTF-8 text as a double-quoted script string literal whose value is exactly that text.
// Invalid UTF-8 sequences are written as U+FFFD, one for each maximal ill-formed subsequence.
[[nodiscard]] std::string quote_script_string(std::string_view text);

// The desktop bridge followed by the launcher guard, with the platform domain filled in. Built
// once; the view stays valid for the life of the process.
[[nodiscard]] std::string_view page_script_text();

// The main window's script: its panel's start address and the start-up UI language ("fa", "en",
// "ar" or empty), then the page script.
[[nodiscard]] std::string main_init_script(std::string_view start_url, std::string_view boot_lang);

// The script of a further window, which always returns to the panel address itself.
[[nodiscard]] std::string window_init_script(std::string_view panel_url_href);

} // namespace zorva
