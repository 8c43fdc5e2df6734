#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base64_reference.h"
#include "chunk_base64.h"

namespace {

// Raw fuzz input is mostly bytes outside the alphabet, which end a decode early. Mapped onto the
// alphabet, the white space, "=" and one foreign byte, the same input also reaches the long runs.
std::string mapped_onto_alphabet(std::string_view input)
{
    static constexpr std::string_view symbols
        = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/\t\n\r =-";
    std::string text;
    text.reserve(input.size());
    for (unsigned char byte : input) {
        // Most bytes become alphabet, so long runs are common and specials rare.
        text += byte < 192 ? symbols[byte % 64] : symbols[byte % symbols.size()];
    }
    return text;
}

void check(std::string_view text)
{
    if (zorva::decode_chunk_base64(text) != zorva::reference::decode_chunk_base64(text))
        __builtin_trap();
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    check(input);
    check(mapped_onto_alphabet(input));
    return 0;
}
