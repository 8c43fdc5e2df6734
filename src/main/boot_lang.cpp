#include "boot_lang.h"

#include <charconv>

#include <os/process.h>
#include <text/unicode.h>

namespace zorva {

namespace {

// The last non-empty piece between white space, as bytes of the output; an invalid sequence
// inside it stays in it and keeps it from reading as a number. Only the longest valid beginning of
// an invalid sequence is passed over, so a character right after it is still seen.
std::string_view last_piece(std::string_view output)
{
    std::string_view last;
    std::size_t piece_start = 0;
    std::size_t position = 0;
    while (position < output.size()) {
        std::size_t start = position;
        auto decoded = unicode::decode_next(output.substr(position));
        position += decoded.length;
        if (unicode::is_white_space(decoded.code_point)) {
            if (start > piece_start)
                last = output.substr(piece_start, start - piece_start);
            piece_start = position;
        }
    }
    if (output.size() > piece_start)
        last = output.substr(piece_start);
    return last;
}

std::optional<std::string> query_registry_value(const std::string& key)
{
    os::ProcessSpec spec;
    spec.program = "reg";
    spec.arguments = { "query", key, "/v", "Installer Language" };
    spec.input = os::Stdio::Null;
    spec.output = os::Stdio::Capture;
    spec.error = os::Stdio::Capture;
    auto finished = os::run_and_wait(spec);
    if (!finished)
        return std::nullopt;
    return std::move(finished->output);
}

}

std::vector<std::string> boot_lang_registry_keys(const window_shell::Identity& identity)
{
    std::vector<std::string> candidates;
    if (identity.publisher)
        candidates.push_back(*identity.publisher);

    std::string_view identifier = identity.identifier;
    if (auto first_dot = identifier.find('.'); first_dot != std::string_view::npos) {
        auto rest = identifier.substr(first_dot + 1);
        candidates.emplace_back(rest.substr(0, rest.find('.')));
    }

    std::string product_name = identity.product_name.value_or("");
    std::vector<std::string> keys;
    for (auto const& candidate : candidates)
        keys.push_back("HKCU\\Software\\" + candidate + "\\" + product_name);
    return keys;
}

std::optional<std::uint32_t> registry_number(std::string_view output)
{
    auto piece = last_piece(output);
    if (piece.starts_with('+'))
        piece.remove_prefix(1);
    if (piece.empty())
        return std::nullopt;

    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value, 10);
    if (error != std::errc {} || end != piece.data() + piece.size())
        return std::nullopt;
    return value;
}

std::optional<std::string> boot_lang_of(std::uint32_t language_id)
{
    switch (language_id & 0x3FF) {
    case 41:
        return "fa";
    case 9:
        return "en";
    case 1:
        return "ar";
    default:
        return std::nullopt;
    }
}

std::string find_boot_lang(const window_shell::Identity& identity)
{
    for (auto const& key : boot_lang_registry_keys(identity)) {
        auto output = query_registry_value(key);
        if (!output)
            continue;
        auto number = registry_number(*output);
        if (!number)
            continue;
        // The first key that holds a number decides, even when its language is not one we know.
        return boot_lang_of(*number).value_or("");
    }
    return "";
}

}
