// Prints the texts the program builds, for the node tests of the page scripts:
//   pagetext_print platform-domain
//   pagetext_print main <start_url> <boot_lang>
//   pagetext_print window <panel_url>
#include <cstdio>
#include <string>
#include <string_view>

#include <zorva/build_config.h>

#include "page_scripts.h"

namespace {

int print(std::string_view text)
{
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "platform-domain" && argc == 2)
        return print(zorva::build::platform_domain);
    if (command == "main" && argc == 4)
        return print(zorva::main_init_script(argv[2], argv[3]));
    if (command == "window" && argc == 3)
        return print(zorva::window_init_script(argv[2]));
    std::fputs("usage: pagetext_print platform-domain | main <start_url> <boot_lang> | window <panel_url>\n", stderr);
    return 2;
}
