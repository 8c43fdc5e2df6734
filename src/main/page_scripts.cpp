#include "page_scripts.h"

#include <array>
#include <cstddef>
#include <utility>

#include <glib.h>

#include <embedded/zorva_scripts.h>
#include <text/unicode.h>
#include <zorva/build_config.h>

namespace zorva {

namespace {

// The bridge names this identifier where the platform domain belongs; it is replaced by a quoted
// literal, so the domain can never end up as script code.
constexpr std::string_view platform_domain_placeholder = "ZORVA_PLATFORM_DOMAIN_LITERAL";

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
        // An ill-formed sequence reads as U+FFFD and takes only its maximal ill-formed part, the way
        // the page's own decoder reads it, so encoded surrogates and overlong forms never come out.
        auto decoded = unicode::decode_next(text.substr(offset));
        char32_t code_point = decoded.code_point;
        offset += decoded.length;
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
                unicode::append_utf8(out, code_point);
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
