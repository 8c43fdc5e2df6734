#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace zorva_test {

// The same bytes for the same seed on every run, so a failure can be replayed.
inline std::string random_bytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

}
