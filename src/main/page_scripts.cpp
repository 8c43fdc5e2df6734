#include "page_scripts.h"

#include <array>
#include <cstddef>
#include <utility>

#include <glib.h>

#include <embedded/zorva_scripts.h>
#include <zorva/build_config.h>

namespace zorva {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

// The bridge names this identifier where the platform domain belongs; it is replaced by a quoted
// literal, so the domain can never end up as script code.
constexpr std::string_view platform_domain_placeholder = "ZORVA_PLATFORM_DOMAIN_LITERAL";

struct DecodedCodePoint {
    char32_t code_point;
    std::size_t length;
};

// Decodes the code point at the front of non-empty `bytes`. An ill-formed sequence gives U+FFFD and
// consumes only its maximal ill-formed part, the way browsers decode, so encoded surrogates and
// overlong forms never come out as code points.
DecodedCodePoint decode_utf8(std::string_view bytes)
{
    auto byte_at = [&](std::size_t index) { return static_cast<unsigned char>(bytes[index]); };
    unsigned char lead = byte_at(0);
    if (lead < 0x80)
        return {lead, 1};

    std::size_t length = 0;
    char32_t code_point = 0;
    unsigned char lowest_second = 0x80;
    unsigned char highest_second = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
        if (lead == 0xE0)
            lowest_second = 0xA0; // Shorter forms are overlong.
        if (lead == 0xED)
            highest_second = 0x9F; // Above lie the surrogates.
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
        if (lead == 0xF0)
            lowest_second = 0x90;
        if (lead == 0xF4)
            highest_second = 0x8F; // Above lies the end of Unicode.
    } else {
        return {replacement_character, 1};
    }

    for (std::size_t index = 1; index < length; ++index) {
        unsigned char lowest = index == 1 ? lowest_second : 0x80;
        unsigned char highest = index == 1 ? highest_second : 0xBF;
        if (index >= bytes.size() || byte_at(index) < lowest || byte_at(index) > highest)
            return {replacement_character, index};
        code_point = (code_point << 6) | (byte_at(index) & 0x3F);
    }
    return {code_point, length};
}

void append_utf8(std::string& out, char32_t code_point)
{
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

void append_unicode_escape(std::string& out, char32_t code_point)
{
    constexpr std::string_view hex_digits = "0123456789abcdef";
    std::array<char, 8> digits {};
    std::size_t count = 0;
    do {
        digits[count++] = hex_digits[code_point & 0xF];
        code_point >>= 4;
    } while (code_point != 0);
    out += "\\u{";
    while (count > 0)
        out += digits[--count];
    out += '}';
}

// Spacing marks that nevertheless extend a grapheme cluster. Non-spacing and enclosing marks are
// known by their category; GLib has no grapheme property, so these few are listed here.
constexpr std::pair<char32_t, char32_t> spacing_grapheme_extenders[] = {
    {0x09BE, 0x09BE}, {0x09D7, 0x09D7}, {0x0B3E, 0x0B3E}, {0x0B57, 0x0B57}, {0x0BBE, 0x0BBE},
    {0x0BD7, 0x0BD7}, {0x0CC0, 0x0CC0}, {0x0CC2, 0x0CC2}, {0x0CC7, 0x0CC8}, {0x0CCA, 0x0CCB},
    {0x0CD5, 0x0CD6}, {0x0D3E, 0x0D3E}, {0x0D57, 0x0D57}, {0x0DCF, 0x0DCF}, {0x0DDF, 0x0DDF},
    {0x1715, 0x1715}, {0x1734, 0x1734}, {0x1B35, 0x1B35}, {0x1B3B, 0x1B3B}, {0x1B3D, 0x1B3D},
    {0x1B43, 0x1B44}, {0x1BAA, 0x1BAA}, {0x1BF2, 0x1BF3}, {0x200C, 0x200C}, {0x302E, 0x302F},
    {0xA953, 0xA953}, {0xA9C0, 0xA9C0}, {0xFF9E, 0xFF9F}, {0x111C0, 0x111C0}, {0x11235, 0x11235},
    {0x1133E, 0x1133E}, {0x1134D, 0x1134D}, {0x11357, 0x11357}, {0x113B8, 0x113B8},
    {0x113C2, 0x113C2}, {0x113C5, 0x113C5}, {0x113C7, 0x113C9}, {0x113CF, 0x113CF},
    {0x114B0, 0x114B0}, {0x114BD, 0x114BD}, {0x115AF, 0x115AF}, {0x116B6, 0x116B6},
    {0x11930, 0x11930}, {0x1193D, 0x1193D}, {0x11F41, 0x11F41}, {0x16FF0, 0x16FF1},
    {0x1D165, 0x1D166}, {0x1D16D, 0x1D172}, {0xE0020, 0xE007F},
};

bool is_spacing_grapheme_extender(char32_t code_point)
{
    for (auto [first, last] : spacing_grapheme_extenders) {
        if (code_point >= first && code_point <= last)
            return true;
    }
    return false;
}

// Characters that would be invisible, ambiguous or would attach to the quote when written as they
// are: controls, format characters, separators other than the ASCII space, unassigned and private
// code points, and marks that extend the character before them.
bool needs_unicode_escape(char32_t code_point)
{
    if (code_point < 0x80)
        return code_point < 0x20 || code_point == 0x7F;
    switch (g_unichar_type(static_cast<gunichar>(code_point))) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_PRIVATE_USE:
    case G_UNICODE_SURROGATE:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
    case G_UNICODE_SPACE_SEPARATOR:
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
        return true;
    default:
        return is_spacing_grapheme_extender(code_point);
    }
}

bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}

std::string build_page_script_text()
{
    std::string bridge { scripts::desktop_bridge_js };
    std::string domain = quote_script_string(build::platform_domain);
    for (auto at = bridge.find(platform_domain_placeholder); at != std::string::npos;
         at = bridge.find(platform_domain_placeholder, at + domain.size()))
        bridge.replace(at, platform_domain_placeholder.size(), domain);
    return bridge + std::string { scripts::launcher_guard_js };
}

void append_global(std::string& out, std::string_view name, std::string_view value)
{
    out += "window.";
    out += name;
    out += '=';
    out += quote_script_string(value);
    out += ";\n";
}

} // namespace

std::string quote_script_string(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    std::size_t offset = 0;
    while (offset < text.size()) {
        auto [code_point, length] = decode_utf8(text.substr(offset));
        offset += length;
        switch (code_point) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case 0:
            // Before a digit, "\0" would read as an old octal escape, which strict code refuses.
            out += offset < text.size() && is_ascii_digit(text[offset]) ? "\\u{0}" : "\\0";
            break;
        default:
            if (needs_unicode_escape(code_point))
                append_unicode_escape(out, code_point);
            else
                append_utf8(out, code_point);
            break;
        }
    }
    out += '"';
    return out;
}

std::string_view page_script_text()
{
    static std::string const text = build_page_script_text();
    return text;
}

std::string main_init_script(std::string_view start_url, std::string_view boot_lang)
{
    std::string script;
    append_global(script, "__ZV_PANEL_URL", start_url);
    append_global(script, "__ZV_BOOT_LANG", boot_lang);
    script += page_script_text();
    return script;
}

std::string window_init_script(std::string_view panel_url_href)
{
    std::string script;
    append_global(script, "__ZV_PANEL_URL", panel_url_href);
    script += page_script_text();
    return script;
}

} // namespace zorva
