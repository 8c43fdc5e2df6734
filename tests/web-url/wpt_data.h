#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace web_url::testing {

// Reads one of the JSON files in data/. Lone UTF-16 surrogate escapes, which the
// files use on purpose, become U+FFFD as they would in a browser's string.
nlohmann::json load_wpt_json(std::string_view file_name);

// A name usable as a gtest parameter name: index plus the readable part of text.
std::string case_name(std::size_t index, std::string_view text);

}
