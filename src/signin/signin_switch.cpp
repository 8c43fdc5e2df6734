#include "signin_switch.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include <text/unicode.h>

namespace zorva {

bool shared_signin_enabled()
{
    const char* value = std::getenv("ZORVA_SHARED_SIGNIN");
    if (value == nullptr)
        return true;
    std::string_view text { value };
    // A value that is not text at all cannot say "off", so the sign-in stays on.
    if (!unicode::is_valid_utf8(text))
        return true;
    return unicode::trim_white_space(text) != "0";
}

void signin_log(std::string_view text)
{
    std::string line;
    line.reserve(16 + text.size());
    line.append("[zorva-signin] ").append(text).push_back('\n');
    // One write call for the whole line; only a write cut short by a signal is continued.
    std::string_view rest { line };
    while (!rest.empty()) {
        ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

}
