#include "host.h"

#include "character_sets.h"

#include <text/unicode.h>
#include <web_url/url.h>

#include <array>
#include <cstdint>
#include <idn2.h>

namespace web_url::detail {

std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex_digit(text[i + 1]) && is_ascii_hex_digit(text[i + 2])) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

namespace {

using Ipv6Address = std::array<std::uint16_t, 8>;

// Reads an IPv6 address, with "::" compression and an optional dotted IPv4 tail.
std::optional<Ipv6Address> parse_ipv6(std::string_view input)
{
    Ipv6Address address {};
    int piece_index = 0;
    int compress = -1;
    std::size_t pointer = 0;
    auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
    auto at_end = [&] { return pointer >= input.size(); };

    // 1. A leading "::" stands for zero groups before the rest; a lone leading ":" makes no
    //    address.
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':')
            return std::nullopt;
        pointer += 2;
        compress = ++piece_index;
    }
    while (!at_end()) {
        // 2. An address has eight 16-bit groups at the most.
        if (piece_index == 8)
            return std::nullopt;
        // 3. A "::" marks where the zero groups go; an address may have only one.
        if (at(pointer) == ':') {
            if (compress != -1)
                return std::nullopt;
            ++pointer;
            compress = ++piece_index;
            continue;
        }
        // 4. A group is one to four hexadecimal digits.
        unsigned value = 0;
        int length = 0;
        while (length < 4 && !at_end() && is_ascii_hex_digit(at(pointer))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(pointer)));
            ++pointer;
            ++length;
        }
        if (at(pointer) == '.' && !at_end()) {
            // The last 32 bits are written as a dotted IPv4 address.
            if (length == 0)
                return std::nullopt;
            pointer -= static_cast<std::size_t>(length);
            if (piece_index > 6)
                // The dotted form takes the room of two groups, so it cannot start later than the
                // seventh.
                return std::nullopt;
            int numbers_seen = 0;
            while (!at_end()) {
                int ipv4_piece = -1;
                // Four decimal numbers from 0 to 255, without leading zeros, each after a "." but
                // the first.
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4)
                        ++pointer;
                    else
                        return std::nullopt;
                }
                if (at_end() || !is_ascii_digit(at(pointer)))
                    return std::nullopt;
                while (!at_end() && is_ascii_digit(at(pointer))) {
                    int number = at(pointer) - '0';
                    if (ipv4_piece == -1)
                        ipv4_piece = number;
                    else if (ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255)
                        return std::nullopt;
                    ++pointer;
                }
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece_index;
            }
            if (numbers_seen != 4)
                return std::nullopt;
            break;
        }
        // 5. A group ends at the end of the address or at a ":" that more must follow.
        if (at(pointer) == ':' && !at_end()) {
            ++pointer;
            if (at_end())
                return std::nullopt;
        } else if (!at_end()) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    // 6. The groups after "::" move to the end, with zeros where it stood; without one, all eight
    //    groups must be there.
    if (compress != -1) {
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

// Writes the address with its longest run of two or more zero pieces shortened to "::".
void serialize_ipv6(const Ipv6Address& address, std::string& out)
{
    int best_start = -1;
    int best_length = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    constexpr char hex[] = "0123456789abcdef";
    out.push_back('[');
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0)
            continue;
        ignore0 = false;
        if (i == best_start) {
            out.append(i == 0 ? "::" : ":");
            ignore0 = true;
            continue;
        }
        char digits[4];
        int count = 0;
        unsigned value = address[i];
        do {
            digits[count++] = hex[value & 0xF];
            value >>= 4;
        } while (value != 0);
        while (count > 0)
            out.push_back(digits[--count]);
        if (i != 7)
            out.push_back(':');
    }
    out.push_back(']');
}

// Reads one part of an IPv4 address in decimal, octal (leading 0) or hex (0x).
// Large values saturate so that overflow still reads as "too big".
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input)
{
    if (input.empty())
        return std::nullopt;
    unsigned radix = 10;
    // 1. "0x" or "0X" makes the number hexadecimal, another leading "0" octal.
    if (input.size() >= 2 && input[0] == '0' && (input[1] | 0x20) == 'x') {
        radix = 16;
        input.remove_prefix(2);
    } else if (input.size() >= 2 && input[0] == '0') {
        radix = 8;
        input.remove_prefix(1);
    }
    // 2. Every digit must belong to that radix; "0x" alone is zero.
    std::uint64_t value = 0;
    for (char c : input) {
        bool valid = radix == 16 ? is_ascii_hex_digit(c) : (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix);
        if (!valid)
            return std::nullopt;
        if (value < (1ULL << 40))
            value = value * radix + static_cast<unsigned>(hex_value(c));
    }
    return value;
}

std::string_view last_ipv4_part(std::string_view domain)
{
    if (!domain.empty() && domain.back() == '.')
        domain.remove_suffix(1);
    auto dot = domain.rfind('.');
    return dot == std::string_view::npos ? domain : domain.substr(dot + 1);
}

// A domain whose last label is numeric must be an IPv4 address.
bool ends_in_a_number(std::string_view domain)
{
    auto last = last_ipv4_part(domain);
    if (last.empty())
        return false;
    bool all_digits = true;
    for (char c : last)
        all_digits = all_digits && is_ascii_digit(c);
    if (all_digits)
        return true;
    return parse_ipv4_number(last).has_value();
}

bool parse_ipv4(std::string_view input, std::string& out)
{
    // 1. One final "." is allowed, as in a fully qualified name.
    if (!input.empty() && input.back() == '.' && input.size() > 1)
        input.remove_suffix(1);
    std::array<std::uint64_t, 4> numbers {};
    int count = 0;
    std::size_t start = 0;
    // 2. One to four numbers, each a valid IPv4 number.
    while (true) {
        auto dot = input.find('.', start);
        auto part = input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (count == 4)
            return false;
        auto number = parse_ipv4_number(part);
        if (!number)
            return false;
        numbers[count++] = *number;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    // 3. Every number but the last is one byte; the last fills the bytes that are left, so "127.1"
    //    is 127.0.0.1.
    for (int i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255)
            return false;
    }
    if (numbers[count - 1] >= (1ULL << (8 * (5 - count))))
        return false;
    // 4. The address is written in the usual dotted decimal form.
    std::uint64_t address = numbers[count - 1];
    for (int i = 0; i + 1 < count; ++i)
        address += numbers[i] << (8 * (3 - i));
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.append(std::to_string((address >> shift) & 0xFF));
        if (shift != 0)
            out.push_back('.');
    }
    return true;
}

bool is_ascii(std::string_view text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

bool starts_with_ace_prefix(std::string_view label)
{
    return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' && label[3] == '-';
}

// Label separators that the mapping step turns into '.': the full stop and its
// ideographic, full-width and half-width forms.
std::size_t separator_length(std::string_view text, std::size_t i)
{
    if (text[i] == '.')
        return 1;
    auto tail = text.substr(i, 3);
    if (tail == "\xE3\x80\x82" || tail == "\xEF\xBC\x8E" || tail == "\xEF\xBD\xA1")
        return 3;
    return 0;
}

bool contains_deviation_character(std::string_view label)
{
    // U+00DF sharp s, U+03C2 final sigma, U+200C and U+200D zero-width (non-)joiner.
    return label.find("\xC3\x9F") != std::string_view::npos || label.find("\xCF\x82") != std::string_view::npos
        || label.find("\xE2\x80\x8C") != std::string_view::npos || label.find("\xE2\x80\x8D") != std::string_view::npos;
}

// Code points of the right-to-left scripts' blocks: Hebrew, Arabic, Syriac, Thaana,
// NKo and their presentation forms, and the supplementary right-to-left ranges.
bool contains_right_to_left_block(std::string_view label)
{
    // The domain was checked to be well-formed UTF-8 before it was cut into labels.
    for (std::size_t i = 0; i < label.size();) {
        auto decoded = unicode::decode_next(label.substr(i));
        char32_t code_point = decoded.code_point;
        if ((code_point >= 0x0590 && code_point <= 0x08FF) || (code_point >= 0xFB1D && code_point <= 0xFEFF)
            || (code_point >= 0x10800 && code_point <= 0x10FFF) || (code_point >= 0x1E800 && code_point <= 0x1EFFF))
            return true;
        i += decoded.length;
    }
    return false;
}

std::optional<std::string> idna_to_ascii(const std::string& label, int flags, int& rc)
{
    char* converted = nullptr;
    rc = idn2_to_ascii_8z(label.c_str(), &converted, flags);
    if (rc != IDN2_OK) {
        idn2_free(converted);
        return std::nullopt;
    }
    std::string result(converted);
    idn2_free(converted);
    return result;
}

// Converts one label with libidn2, non-transitionally and without STD3 rules.
// libidn2 checks non-transitional output against the stricter IDNA2008 repertoire
// and so refuses symbols such as U+2665. For a label without any of the four
// deviation characters both kinds of processing give the same result by
// definition, so such a label may fall back to libidn2's transitional mode,
// which checks against the mapping table's own repertoire. That mode skips the
// bidirectional rules, so labels with right-to-left text get no fallback.
bool append_idna_label(std::string_view label, std::string& out)
{
    std::string input(label);
    int rc = IDN2_OK;
    auto converted = idna_to_ascii(input, IDN2_NONTRANSITIONAL, rc);
    if (!converted && rc == IDN2_DISALLOWED && !contains_deviation_character(label) && !contains_right_to_left_block(label))
        converted = idna_to_ascii(input, IDN2_TRANSITIONAL, rc);
    if (!converted)
        return false;
    out.append(*converted);
    return true;
}

// Whether a label of the lower-case ASCII name is the ACE prefix alone: "xn--" with no Punycode
// after it encodes no label at all, and browsers refuse such a name.
bool has_bare_ace_label(std::string_view name)
{
    constexpr std::string_view prefix = "xn--";
    for (auto at = name.find(prefix); at != std::string_view::npos; at = name.find(prefix, at + 1)) {
        bool const starts_label = at == 0 || name[at - 1] == '.';
        bool const ends_label = at + prefix.size() == name.size() || name[at + prefix.size()] == '.';
        if (starts_label && ends_label)
            return true;
    }
    return false;
}

bool convert_domain(std::string_view domain, std::string& result, std::size_t start)
{
    // 1. Each label becomes its ASCII form: a plain ASCII label is only lower-cased; one with other
    //    characters or with the ACE prefix goes through the IDNA conversion.
    if (is_ascii(domain)) {
        // ASCII names only need lower-casing; this keeps the common case off libidn2.
        for (char c : domain)
            result.push_back(to_ascii_lower(c));
    } else {
        std::size_t start = 0;
        for (std::size_t i = 0; i <= domain.size();) {
            std::size_t separator = i < domain.size() ? separator_length(domain, i) : 1;
            if (separator == 0) {
                ++i;
                continue;
            }
            auto label = domain.substr(start, i - start);
            if (!label.empty() && (!is_ascii(label) || starts_with_ace_prefix(label))) {
                if (!append_idna_label(label, result))
                    return false;
            } else {
                for (char c : label)
                    result.push_back(to_ascii_lower(c));
            }
            if (i < domain.size())
                result.push_back('.');
            i += separator;
            start = i;
        }
    }
    // 2. The result must not be empty, nor hold a byte that no domain may hold; the conversion
    //    itself can give such bytes.
    if (result.size() == start)
        return false;
    for (char c : std::string_view(result).substr(start)) {
        if (forbidden_domain_set[static_cast<unsigned char>(c)])
            return false;
    }
    // 3. No label may be the ACE prefix alone.
    return !has_bare_ace_label(std::string_view(result).substr(start));
}

bool parse_opaque_host(std::string_view input, std::string& out)
{
    // An opaque host may hold anything but the few bytes that would end or confuse a host; controls
    // and bytes outside ASCII are percent-encoded.
    for (char c : input) {
        if (forbidden_host_set[static_cast<unsigned char>(c)])
            return false;
    }
    append_encoded(out, input, c0_control_set);
    return true;
}

}

bool parse_host(std::string_view input, HostKind kind, std::string& out)
{
    // 1. A host in brackets is an IPv6 address and nothing else.
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']')
            return false;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address)
            return false;
        serialize_ipv6(*address, out);
        return true;
    }
    // 2. The host of a scheme that is not special is opaque.
    if (kind == HostKind::Opaque)
        return parse_opaque_host(input, out);
    // 3. A domain is percent-decoded first, so "%2E" and "." name the same host.
    std::string decoded;
    std::string_view domain = input;
    if (input.find('%') != std::string_view::npos) {
        decoded = percent_decode(input);
        domain = decoded;
    }
    // 4. Only UTF-8 can be read as the Unicode name it must be.
    if (!unicode::is_valid_utf8(domain))
        return false;
    // The name is converted in place at the end of out, then replaced by its
    // dotted form if it turns out to be an IPv4 address.
    auto start = out.size();
    if (!convert_domain(domain, out, start))
        return false;
    // 5. A name whose last label is a number must be an IPv4 address, or it is no host at all.
    auto ascii = std::string_view(out).substr(start);
    if (!ends_in_a_number(ascii))
        return true;
    std::string copy(ascii);
    out.resize(start);
    return parse_ipv4(copy, out);
}

}

namespace web_url {

std::optional<std::string> domain_to_ascii(std::string_view domain)
{
    if (!unicode::is_valid_utf8(domain))
        return std::nullopt;
    std::string ascii;
    if (!detail::convert_domain(domain, ascii, 0))
        return std::nullopt;
    return ascii;
}

}
