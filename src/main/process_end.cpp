#include "process_end.h"

#include <cstdio>
#include <cstdlib>

namespace zorva {

// The C++ standard streams stay synchronised with C's (nothing here turns that off), so they keep
// no buffer of their own and flushing C's streams flushes them too. Without <iostream> the
// command-line modes need not set the C++ streams up at all.
void end_process(int code)
{
    std::fflush(nullptr);
    std::_Exit(code);
}

void die_unrecoverable(std::string_view message)
{
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    end_process(1);
}

}
