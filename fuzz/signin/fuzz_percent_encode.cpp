// Percent-encodes arbitrary bytes as one address component. The result must hold only
// A-Z a-z 0-9 - . _ ~ and "%" with two upper-case hexadecimal digits, encode exactly the bytes
// outside that set, be at most three times as long as the input and decode back to it. The
// hand-over address built from two such components must carry exactly its two parameters.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <shared_signin/url.h>

namespace {

bool is_unreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'
        || c == '~';
}

std::optional<unsigned> upper_hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return std::nullopt;
}

// The bytes `encoded` stands for; none when it breaks the form above.
std::optional<std::string> decoded(std::string_view encoded)
{
    std::string bytes;
    for (std::size_t at = 0; at < encoded.size(); ++at) {
        char c = encoded[at];
        if (is_unreserved(c)) {
            bytes += c;
            continue;
        }
        if (c != '%' || at + 2 >= encoded.size())
            return std::nullopt;
        auto high = upper_hex_value(encoded[at + 1]);
        auto low = upper_hex_value(encoded[at + 2]);
        if (!high || !low)
            return std::nullopt;
        char byte = static_cast<char>(*high * 16 + *low);
        if (is_unreserved(byte))
            return std::nullopt; // Bytes of the set are copied, never encoded.
        bytes += byte;
        at += 2;
    }
    return bytes;
}

void check_component(std::string_view text)
{
    auto encoded = shared_signin::percent_encode_component(text);
    if (encoded.size() > 3 * text.size())
        __builtin_trap();
    auto bytes = decoded(encoded);
    if (!bytes || *bytes != text)
        __builtin_trap();
}

void check_session_url(std::string_view ticket, std::string_view next_path)
{
    constexpr std::string_view prefix = "https://app.zorva.example/api/sso/session?ticket=";
    constexpr std::string_view next_key = "&next=";
    auto address = shared_signin::sso_session_url(ticket, next_path, "https://app.zorva.example");
    if (!address.starts_with(prefix))
        __builtin_trap();
    // Read back as a query, the address must give exactly the two texts.
    auto query = std::string_view(address).substr(prefix.size());
    auto separator = query.find(next_key);
    if (separator == std::string_view::npos)
        __builtin_trap();
    auto read_ticket = decoded(query.substr(0, separator));
    auto read_next_path = decoded(query.substr(separator + next_key.size()));
    if (!read_ticket || *read_ticket != ticket || !read_next_path || *read_next_path != next_path)
        __builtin_trap();
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    check_component(text);
    auto split = text.find('\n');
    if (split != std::string_view::npos)
        check_session_url(text.substr(0, split), text.substr(split + 1));
    return 0;
}
