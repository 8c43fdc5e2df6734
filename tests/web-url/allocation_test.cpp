// The access check matches every page address against the remote patterns, so
// matching must not allocate. This binary counts allocations to prove it.
#include <web_url/url.h>
#include <web_url/url_pattern.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> allocation_count { 0 };
}

// Replaces the global allocator for the whole binary; the default array form calls it too.
void* operator new(std::size_t size)
{
    ++allocation_count;
    // malloc(0) may return null, which operator new must not, so a size of zero asks for one byte.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

// Memory from malloc has to go back through free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

web_url::UrlPattern compile(const char* text)
{
    auto init = web_url::parse_constructor_string(text);
    EXPECT_TRUE(init.has_value());
    // The texts compiled here name only an origin; the wildcards let every path, query and
    // fragment match.
    init->pathname.emplace("*");
    init->search.emplace("*");
    init->hash.emplace("*");
    auto pattern = web_url::UrlPattern::create(*init);
    EXPECT_TRUE(pattern.has_value());
    return std::move(*pattern);
}

TEST(PatternMatching, AllocatesNothing)
{
    auto platform = compile("https://app.zorva.example");
    auto subdomains = compile("https://*.zorva.example");
    auto general = web_url::UrlPattern::create(web_url::UrlPatternInit { .protocol = "http{s}?", .hostname = "{:sub.}*zorva.example", .pathname = "/app/:page+/{:id}?" });
    ASSERT_TRUE(general.has_value());
    auto page = web_url::parse("https://app.zorva.example/app/programming/lesson?standalone=1#top");
    ASSERT_TRUE(page.has_value());

    // Only the matching lies between the two readings. The results wait in an array so that no
    // test macro, which may allocate, runs in between.
    auto before = allocation_count.load();
    bool results[] = { platform.test(*page), subdomains.test(*page), general->test(*page) };
    auto after = allocation_count.load();

    EXPECT_EQ(after, before);
    EXPECT_TRUE(results[0]);
    EXPECT_TRUE(results[1]);
    EXPECT_TRUE(results[2]);
}

}
