// Parses arbitrary bytes as a URL, alone and against a base. Every URL that
// parses must serialize to text that parses back to the same URL.
#include <web_url/url.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check_round_trip(const web_url::Url& url)
{
    auto again = web_url::parse(url.href());
    if (!again || again->href() != url.href())
        std::abort();
    // Every accessor must stay inside the serialization.
    std::size_t total = url.scheme().size() + url.username().size() + url.password().size() + url.host().size()
        + url.pathname().size() + url.search().size() + url.hash().size();
    if (total > url.href().size() || url.origin().empty())
        std::abort();
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto special_base = web_url::parse("https://user:pass@example.com:8080/a/b/c?q=1#f");
    static const auto file_base = web_url::parse("file:///C:/dir/file.txt");
    static const auto opaque_base = web_url::parse("sc:opaque?q");
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto url = web_url::parse(input))
        check_round_trip(*url);
    for (const auto* base : { &*special_base, &*file_base, &*opaque_base }) {
        if (auto url = web_url::parse(input, base))
            check_round_trip(*url);
    }
    return 0;
}
