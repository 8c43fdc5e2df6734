#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <text/unicode.h>

namespace pagetext_test {

// Script strings come back from node as their UTF-16 code units, so that a stray surrogate or a
// replaced character cannot hide behind a re-encoding.
inline std::vector<unsigned> utf16_units(std::string_view utf8)
{
    // The expected texts are valid UTF-8 by construction; GLib's converters would stop at a NUL.
    std::vector<unsigned> units;
    for (std::size_t index = 0; index < utf8.size();) {
        auto decoded = unicode::decode_next(utf8.substr(index));
        char32_t code_point = decoded.code_point;
        index += decoded.length;
        if (code_point >= 0x10000) {
            units.push_back(0xD800 + ((code_point - 0x10000) >> 10));
            units.push_back(0xDC00 + ((code_point - 0x10000) & 0x3FF));
        } else {
            units.push_back(code_point);
        }
    }
    return units;
}

inline std::vector<unsigned> units_of(nlohmann::json const& value)
{
    return value.get<std::vector<unsigned>>();
}

// JavaScript that turns a string into the array of its code units.
inline constexpr std::string_view js_units_helper
    = "const unitsOf = (s) => Array.from({ length: s.length }, (_, i) => s.charCodeAt(i));\n";

} // namespace pagetext_test
