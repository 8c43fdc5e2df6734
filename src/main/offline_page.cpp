#include "offline_page.h"

#include <string>

#include <embedded/zorva_scripts.h>

namespace zorva {

namespace {

constexpr std::string_view error_line_prefix = "کدِ خطا · error ";

constexpr std::string_view line_separator = "\xE2\x80\xA8";
constexpr std::string_view paragraph_separator = "\xE2\x80\xA9";

void append_hex_escape(std::string& out, unsigned char byte)
{
    constexpr std::string_view hex_digits = "0123456789abcdef";
    out += "\\u00";
    out += hex_digits[byte >> 4];
    out += hex_digits[byte & 0xF];
}

// Writes the address as a script string literal inside an HTML script element. Nothing in it may
// end the string (quote, backslash, line breaks) or the element ("<" of "</script>"), and no
// entity may appear, since script text is not decoded as HTML. Control characters are escaped
// too: the HTML parser would alter a raw NUL or carriage return before the script sees it.
std::string script_string_for_html(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t index = 0; index < text.size(); ++index) {
        std::string_view rest = text.substr(index);
        if (rest.starts_with(line_separator) || rest.starts_with(paragraph_separator)) {
            out += rest.starts_with(line_separator) ? "\\u2028" : "\\u2029";
            index += line_separator.size() - 1;
            continue;
        }
        auto byte = static_cast<unsigned char>(text[index]);
        if (byte == '\\')
            out += "\\\\";
        else if (byte == '"')
            out += "\\\"";
        else if (byte == '\n')
            out += "\\n";
        else if (byte == '\r')
            out += "\\r";
        else if (byte == '<' || byte < 0x20 || byte == 0x7F)
            append_hex_escape(out, byte);
        else
            out += static_cast<char>(byte);
    }
    out += '"';
    return out;
}

// Fills "{{name}}" slots in one pass, so a value that happens to contain a slot name is never
// filled in a second time.
template<typename Lookup>
std::string fill_template(std::string_view text, Lookup lookup)
{
    std::string out;
    out.reserve(text.size() + 256);
    while (!text.empty()) {
        auto open = text.find("{{");
        auto close = open == std::string_view::npos ? open : text.find("}}", open + 2);
        if (close == std::string_view::npos) {
            out += text;
            break;
        }
        out += text.substr(0, open);
        std::string_view name = text.substr(open + 2, close - open - 2);
        if (auto value = lookup(name))
            out += *value;
        else
            out += text.substr(open, close + 2 - open);
        text.remove_prefix(close + 2);
    }
    return out;
}

} // namespace

std::string html_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

std::string build_offline_page(std::string_view title, std::int32_t web_error_status,
                               std::string_view retry_address)
{
    std::string error_line { error_line_prefix };
    error_line += std::to_string(web_error_status);

    std::string const escaped_title = html_escape(title);
    std::string const escaped_error_line = html_escape(error_line);
    std::string const retry_literal = script_string_for_html(retry_address);

    return fill_template(scripts::offline_page_html, [&](std::string_view name) -> std::string const* {
        if (name == "title")
            return &escaped_title;
        if (name == "error_line")
            return &escaped_error_line;
        if (name == "retry_address")
            return &retry_literal;
        return nullptr;
    });
}

} // namespace zorva
