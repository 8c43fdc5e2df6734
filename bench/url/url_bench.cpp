// Parse throughput over two corpora: the absolute inputs of the web-platform-tests
// URL data, and addresses typical of a web platform's pages and APIs. Each
// benchmark parses the whole corpus once per iteration.
#include <web_url/url.h>
#include <web_url/url_pattern.h>

#include <benchmark/benchmark.h>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <glib.h>
#include "wpt_data.h"

#include <string>
#include <vector>

namespace {

// Only entries with a null base are kept, because the parsers below are called without a base URL.
// The filter ignores whether an entry is meant to parse, so a parser may reject part of the
// corpus; the "parsed" counter shows how many it accepted.
std::vector<std::string> load_wpt_inputs()
{
    std::vector<std::string> inputs;
    for (const auto& entry : web_url::testing::load_wpt_json("urltestdata.json")) {
        // The object test must come first: the data also holds bare strings that serve as
        // comments, and those have no "base" to look up.
        if (entry.is_object() && entry["base"].is_null())
            inputs.push_back(entry["input"].get<std::string>());
    }
    return inputs;
}

// The file is read on the first call and kept for the rest of the run, so the four WPT benchmarks
// share one copy.
const std::vector<std::string>& wpt_corpus()
{
    static const auto corpus = load_wpt_inputs();
    return corpus;
}

// Several addresses need rewriting in a WHATWG parse: the ":443" is dropped from the https
// address, and "/app/programming/./lesson/../lesson/5" becomes "/app/programming/lesson/5".
// Editing the list changes the rates, so results from before and after do not compare.
const std::vector<std::string>& platform_corpus()
{
    static const std::vector<std::string> corpus = {
        "https://app.zorva.example/app/programming?standalone=1&sv=1.0.0.8",
        "https://app.zorva.example/",
        "https://app.zorva.example/app/programming/lesson/42?tab=editor#line-17",
        "https://app.zorva.example/app/battle/room/8f14e45f-ceea-467e-a5c3-9e0d6b4f1a2c",
        "https://vaxo.zorva.example/api/v1/users/12345/progress?lang=fa&page=2",
        "https://vaxo.zorva.example/api/v1/session/handover?ticket=abcdef0123456789",
        "https://cdn.zorva.example/assets/js/main.4f3a2b1c.js",
        "https://cdn.zorva.example/assets/css/app.9c1d.css?v=3",
        "https://cdn.zorva.example/fonts/Vazirmatn-Regular.woff2",
        "https://static.zorva.example/img/avatars/u/12345.png?size=128",
        "https://app.zorva.example/login?next=%2Fapp%2Fprogramming%3Fstandalone%3D1",
        "https://app.zorva.example/app/programming/course/python-basics/unit/3/exercise/7",
        "https://app.zorva.example:443/app/programming?standalone=1",
        "https://127.0.0.1:47443/app/programming?standalone=1&sv=1.0.0.8",
        "https://localhost:47443/api/v1/ping",
        "https://app.zorva.example/search?q=binary+search+tree&sort=recent&filter=solved",
        "https://app.zorva.example/app/profile/%D8%B9%D9%84%DB%8C",
        "https://app.zorva.example/app/programming#/editor/main.py",
        "https://vaxo.zorva.example/ws/battle?room=77&token=placeholder",
        "https://docs.zorva.example/guide/getting-started.html#install",
        "https://app.zorva.example/app/programming/./lesson/../lesson/5",
        "https://www.zorva.example/blog/2026/12/new-course-announcement",
        "https://app.zorva.example/app/programming?standalone=1&sv=1.0.0.8&utm_source=desktop&utm_medium=app",
        "https://media.zorva.example/video/hls/intro/master.m3u8",
    };
    return corpus;
}

std::size_t total_bytes(const std::vector<std::string>& corpus)
{
    std::size_t bytes = 0;
    for (const auto& input : corpus)
        bytes += input.size();
    return bytes;
}

// Parse takes one input and tells whether it was accepted. Rejected inputs count towards both
// rates, so a parser that gives up early looks fast; compare the "parsed" counters before
// comparing speeds.
template <class Parse>
void run_corpus(benchmark::State& state, const std::vector<std::string>& corpus, Parse parse)
{
    std::size_t parsed = 0;
    for (auto _ : state) {
        // Starting again on each pass makes the counter describe one pass: if all 24 platform
        // addresses parse, it reads 24 however many iterations ran.
        parsed = 0;
        for (const auto& input : corpus)
            parsed += parse(input) ? 1 : 0;
    }
    // The totals are worked out after the timed loop. With 1000 iterations over 24 inputs, 24000
    // items are reported.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * corpus.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(corpus)));
    state.counters["parsed"] = static_cast<double>(parsed);
}

bool parse_ours(const std::string& input)
{
    auto url = web_url::parse(input);
    // Without this the compiler could drop work whose result is barely used.
    benchmark::DoNotOptimize(url);
    return url.has_value();
}

// Boost.URL's view only validates and records offsets; it neither copies nor normalizes.
bool parse_boost_view(const std::string& input)
{
    // Boost.URL follows RFC 3986, which is stricter than the WHATWG rules, so it refuses some
    // inputs that a browser would repair, such as a path with a raw space.
    auto url = boost::urls::parse_uri(input);
    benchmark::DoNotOptimize(url);
    return url.has_value();
}

// The owning form with normalization is what a WHATWG parse produces.
bool parse_boost_normalized(const std::string& input)
{
    auto view = boost::urls::parse_uri(input);
    if (!view)
        return false;
    // The view refers to the input's characters, so it is copied into an owning URL before
    // normalize rewrites it. A rejected input has already returned and pays for neither step.
    boost::urls::url url(*view);
    url.normalize();
    benchmark::DoNotOptimize(url);
    return true;
}

bool parse_guri(const std::string& input)
{
    // GLib reads up to the first NUL, so an input containing one would be cut there.
    GUri* uri = g_uri_parse(input.c_str(), G_URI_FLAGS_NONE, nullptr);
    benchmark::DoNotOptimize(uri);
    if (!uri)
        return false;
    // Each parse hands back a reference that must be released, so the release is part of the
    // measured time.
    g_uri_unref(uri);
    return true;
}

// In these wrappers the corpus argument is evaluated before run_corpus enters its timed loop,
// which keeps the first-use loading out of the measurement.
void BM_Wpt_Ours(benchmark::State& state) { run_corpus(state, wpt_corpus(), parse_ours); }
void BM_Wpt_BoostUrlView(benchmark::State& state) { run_corpus(state, wpt_corpus(), parse_boost_view); }
void BM_Wpt_BoostUrlNormalized(benchmark::State& state) { run_corpus(state, wpt_corpus(), parse_boost_normalized); }
void BM_Wpt_GUri(benchmark::State& state) { run_corpus(state, wpt_corpus(), parse_guri); }
void BM_Platform_Ours(benchmark::State& state) { run_corpus(state, platform_corpus(), parse_ours); }
void BM_Platform_BoostUrlView(benchmark::State& state) { run_corpus(state, platform_corpus(), parse_boost_view); }
void BM_Platform_BoostUrlNormalized(benchmark::State& state) { run_corpus(state, platform_corpus(), parse_boost_normalized); }
void BM_Platform_GUri(benchmark::State& state) { run_corpus(state, platform_corpus(), parse_guri); }

// One access check of a page address against the three widened remote patterns.
void BM_AccessCheck_PatternTest(benchmark::State& state)
{
    // Patterns and page are prepared before the loop, so only the matching is timed.
    std::vector<web_url::UrlPattern> patterns;
    for (const char* text : { "https://app.zorva.example", "https://vaxo.zorva.example", "https://*.zorva.example" }) {
        auto init = *web_url::parse_constructor_string(text);
        // Path, query and fragment are opened to anything, which leaves the origin to decide the
        // match.
        init.pathname.emplace("*");
        init.search.emplace("*");
        init.hash.emplace("*");
        patterns.push_back(*web_url::UrlPattern::create(init));
    }
    // The host is "docs", so the first two patterns do not match and the wildcard one, tested
    // last, does.
    auto page = *web_url::parse("https://docs.zorva.example/guide/getting-started.html?x=1#install");
    for (auto _ : state) {
        bool admitted = false;
        // The test stands on the left of "||" so that it runs even after an earlier match, and
        // each iteration costs three tests whatever the order of the patterns.
        for (const auto& pattern : patterns)
            admitted = pattern.test(page) || admitted;
        benchmark::DoNotOptimize(admitted);
    }
    state.SetItemsProcessed(state.iterations());
}

}

// Benchmarks run in the order of registration, which puts the four parsers of one corpus side by
// side in the report.
BENCHMARK(BM_Wpt_Ours);
BENCHMARK(BM_Wpt_BoostUrlView);
BENCHMARK(BM_Wpt_BoostUrlNormalized);
BENCHMARK(BM_Wpt_GUri);
BENCHMARK(BM_Platform_Ours);
BENCHMARK(BM_Platform_BoostUrlView);
BENCHMARK(BM_Platform_BoostUrlNormalized);
BENCHMARK(BM_Platform_GUri);
BENCHMARK(BM_AccessCheck_PatternTest);

BENCHMARK_MAIN();
