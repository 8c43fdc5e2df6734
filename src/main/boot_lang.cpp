#include "boot_lang.h"

#include <charconv>

#include <os/process.h>

namespace zorva {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

// Decodes one UTF-8 sequence at `position` and moves past it. An invalid sequence counts as one
// replacement character and only its longest valid beginning is skipped, so a character right
// after it is still seen.
char32_t next_code_point(std::string_view text, std::size_t& position)
{
    auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    unsigned char lead = byte(position++);
    if (lead < 0x80)
        return lead;

    std::size_t length = 0;
    char32_t value = 0;
    unsigned char lowest = 0x80;
    unsigned char highest = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        // Overlong forms and surrogates are ruled out by the second byte's range.
        if (lead == 0xE0)
            lowest = 0xA0;
        if (lead == 0xED)
            highest = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0)
            lowest = 0x90;
        if (lead == 0xF4)
            highest = 0x8F;
    } else {
        return replacement_character;
    }

    for (std::size_t index = 1; index < length; ++index) {
        if (position >= text.size())
            return replacement_character;
        unsigned char next = byte(position);
        if (next < lowest || next > highest)
            return replacement_character;
        lowest = 0x80;
        highest = 0xBF;
        value = (value << 6) | (next & 0x3F);
        ++position;
    }
    return value;
}

// The characters Unicode gives the White_Space property.
bool is_unicode_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

// The last non-empty piece between white space, as bytes of the output; an invalid sequence
// inside it stays in it and keeps it from reading as a number.
std::string_view last_piece(std::string_view output)
{
    std::string_view last;
    std::size_t piece_start = 0;
    std::size_t position = 0;
    while (position < output.size()) {
        std::size_t start = position;
        if (is_unicode_white_space(next_code_point(output, position))) {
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
