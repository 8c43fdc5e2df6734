#include <string>
#include <shared_signin/url.h>

#include <text/unicode.h>

namespace shared_signin {

namespace {

constexpr bool is_unreserved(unsigned char byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-'
        || byte == '.' || byte == '_' || byte == '~';
}

} // namespace

std::string percent_encode_component(std::string_view text)
{
    constexpr char hex_digits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size() * 3);
    for (unsigned char byte : text) {
        if (is_unreserved(byte)) {
            encoded += static_cast<char>(byte);
            continue;
        }
        encoded += '%';
        encoded += hex_digits[byte >> 4];
        encoded += hex_digits[byte & 0x0F];
    }
    return encoded;
}

std::string sso_session_url(std::string_view ticket, std::string_view next_path, std::string_view origin)
{
    // The next path is encoded whole, so its own "?", "&" and "=" cannot add parameters.
    std::string address { origin };
    address += "/api/sso/session?ticket=";
    address += percent_encode_component(ticket);
    address += "&next=";
    address += percent_encode_component(next_path);
    return address;
}

std::string next_path_from_url(std::string_view address)
{
    // 1. Blanks around the address do not count.
    std::string_view text = unicode::trim_white_space(address);

    // 2. Scheme and "://" go, wherever the first "://" stands.
    if (auto separator = text.find("://"); separator != std::string_view::npos)
        text.remove_prefix(separator + 3);

    // 3. and 4. The rest starts at the first "/", "?" or "#"; a bare query or fragment is put
    //    on the root path, and an address with none of them names the root.
    std::string path = "/";
    if (auto start = text.find_first_of("/?#"); start != std::string_view::npos) {
        std::string_view rest = text.substr(start);
        path = rest.front() == '/' ? std::string { rest } : "/" + std::string { rest };
    }

    // 5. "//host/…" would leave the origin; keep exactly one leading slash. Browsers drop tabs and
    //    line breaks anywhere in an address and read "\" as "/", so "/\host" and "/<tab>/host"
    //    would leave it too: those characters go, and a leading run of either slash becomes one.
    std::erase_if(path, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
    auto first_kept = path.find_first_not_of("/\\");
    return first_kept == std::string::npos ? std::string { "/" } : "/" + path.substr(first_kept);
}

} // namespace shared_signin
