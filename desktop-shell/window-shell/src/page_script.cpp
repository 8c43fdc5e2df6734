/*
 * Exposes the embedded page script's text as a string view.
 */
#include <window_shell/context.h>

#include <embedded/zorva_window_shell_page_script.h>

namespace window_shell {

std::string_view global_page_script()
{
    return embedded::global_page_script_js;
}

} // namespace window_shell
