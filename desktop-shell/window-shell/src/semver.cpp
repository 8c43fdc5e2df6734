/*
 * Parses a semantic version text into its parts and prints it back. Parsing cuts from the right:
 * build metadata at the first plus, then the pre-release at the first dash, and what is left must
 * be exactly three numbers. The first bad piece ends the parse with an error that quotes the whole
 * input. text() joins the parts in reading order, so a parsed version prints as it was written.
 */
#include <charconv>

#include <window_shell/context.h>

namespace window_shell {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A version number: decimal digits, no leading zero, within 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text)
{
    if (text.empty() || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit without an error, so the end check is what refuses
    // "1a"; a value past 64 bits sets the error.
    if (error != std::errc {} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; pre-release numeric ones take no
// leading zero.
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero)
{
    while (true) {
        auto dot = text.find('.');
        auto identifier = text.substr(0, dot);
        // Catches an empty text as well as a leading, trailing or doubled dot.
        if (identifier.empty())
            return false;
        bool numeric = true;
        for (char c : identifier) {
            if (!is_identifier_char(c))
                return false;
            numeric = numeric && is_digit(c);
        }
        if (numeric_without_leading_zero && numeric && identifier.size() > 1 && identifier[0] == '0')
            return false;
        if (dot == std::string_view::npos)
            return true;
        text.remove_prefix(dot + 1);
    }
}

} // namespace

Result<SemVer> SemVer::parse(std::string_view text)
{
    auto invalid = [text] { return failure("invalid semantic version `" + std::string(text) + "`"); };
    SemVer version;
    std::string_view rest = text;
    // The plus is cut first because metadata may hold dashes: in "1.2.3+a-b" the dash must not
    // start a pre-release.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        version.build_metadata = rest.substr(plus + 1);
        if (!valid_identifiers(version.build_metadata, false))
            return invalid();
        rest = rest.substr(0, plus);
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        version.pre_release = rest.substr(dash + 1);
        if (!valid_identifiers(version.pre_release, true))
            return invalid();
        rest = rest.substr(0, dash);
    }
    std::uint64_t* parts[] = { &version.major, &version.minor, &version.patch };
    for (std::size_t index = 0; index < 3; ++index) {
        auto dot = rest.find('.');
        if ((index < 2) == (dot == std::string_view::npos))
            return invalid();
        auto number = parse_number(rest.substr(0, dot));
        if (!number)
            return invalid();
        *parts[index] = *number;
        rest = index < 2 ? rest.substr(dot + 1) : std::string_view {};
    }
    return version;
}

std::string SemVer::text() const
{
    std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty())
        text += "-" + pre_release;
    if (!build_metadata.empty())
        text += "+" + build_metadata;
    return text;
}

} // namespace window_shell
