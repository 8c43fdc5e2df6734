#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace web_url::detail {

enum class PartType { FixedText, SegmentWildcard, FullWildcard };
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
    PartType type { PartType::FixedText };
    Modifier modifier { Modifier::None };
    std::string value; // The text of a fixed part.
    std::string name;
    std::string prefix;
    std::string suffix;
};

struct PatternOptions {
    char delimiter { '\0' }; // '\0': a segment may hold any character.
    char prefix { '\0' };
};

using EncodingCallback = std::function<std::expected<std::string, std::string>(std::string_view)>;

// Splits a component pattern into parts. Groups with a regular expression other
// than the two wildcard forms are refused: matching runs without a regex engine.
[[nodiscard]] std::expected<std::vector<Part>, std::string> parse_pattern_string(
    std::string_view input, const PatternOptions& options, const EncodingCallback& encode);

std::string escape_pattern_string(std::string_view input);

}
