// Compiles the first line of the input as a URL pattern (constructor string and,
// separately, as a pathname pattern) and matches the rest as a URL against it.
#include <web_url/url.h>
#include <web_url/url_pattern.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto newline = input.find('\n');
    auto pattern_text = input.substr(0, newline);
    auto url_text = newline == std::string_view::npos ? std::string_view("https://app.zorva.example/a/b?c#d") : input.substr(newline + 1);
    auto url = web_url::parse(url_text);

    if (auto init = web_url::parse_constructor_string(pattern_text)) {
        if (auto pattern = web_url::UrlPattern::create(*init); pattern && url)
            (void)pattern->test(*url);
    }
    web_url::UrlPatternInit path_only;
    path_only.pathname = std::string(pattern_text);
    if (auto pattern = web_url::UrlPattern::create(path_only)) {
        if (url)
            (void)pattern->test(*url);
        web_url::UrlPatternInit components;
        components.pathname = std::string(url_text);
        components.hostname = std::string(url_text.substr(0, 20));
        (void)pattern->test(components);
    }
    return 0;
}
