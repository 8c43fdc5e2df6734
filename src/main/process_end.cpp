#include "process_end.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace zorva {

void end_process(int code)
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(code);
}

void die_unrecoverable(std::string_view message)
{
    std::cerr << message << '\n';
    end_process(1);
}

}
