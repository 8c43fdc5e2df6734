// Cost of the access check every command call passes, for calls it admits and calls it refuses.
// The binary replaces the global allocation functions to count allocations made inside the check;
// an admitted call is meant to allocate nothing.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <web_url/url.h>
#include <window_shell/access.h>
#include <zorva/build_config.h>
#include <zorva_config/app_context.h>

namespace {

// Counts allocation calls across the whole process, whichever thread makes them. Relaxed order is
// enough, since the counter guards no other data.
std::atomic<std::size_t> allocation_count { 0 };

// Throwing core behind the plain and aligned operator new overloads. It counts first, so a request
// that then fails is still in the total. The default alignment of 0 leads to malloc, whose blocks
// already suit alignments up to that of max_align_t.
void* counted_allocation(std::size_t size, std::size_t alignment = 0)
{
    allocation_count.fetch_add(1, std::memory_order_relaxed);
    // operator new must return a non-null pointer for size 0 too, while malloc(0) may return null,
    // which would be taken for a failure below.
    if (size == 0)
        size = 1;
    // The size is rounded up to a multiple of the alignment for aligned_alloc: 40 bytes at
    // alignment 32 become (40 + 31) / 32 * 32 = 64.
    void* block = alignment > alignof(std::max_align_t) ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                                                        : std::malloc(size);
    if (!block)
        throw std::bad_alloc();
    return block;
}

} // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return counted_allocation(size, static_cast<std::size_t>(alignment)); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return counted_allocation(size, static_cast<std::size_t>(alignment)); }
// The nothrow forms count for themselves instead of calling counted_allocation, because its
// bad_alloc would end the program inside a noexcept function; here a failure comes back as null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    allocation_count.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    allocation_count.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
// Blocks from malloc and from aligned_alloc are both released with free, so the delete overloads
// can ignore size and alignment.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }

namespace {

// The check is built from the context where the context stays, as the shell does.
struct Fixture {
    explicit Fixture(window_shell::AppContext built)
        : context(std::move(built))
        , check(context.access)
    {
    }
    // Must stay declared before check: members are initialised in declaration order, and check is
    // built from this member's access.
    window_shell::AppContext context;
    window_shell::AccessCheck check;
};

const Fixture& fixture()
{
    // Built on the first call and never deleted, so no destructor runs for it at exit.
    static const Fixture* const built = [] {
        auto context = zorva::config::build_app_context(zorva::config::frontend_asset_table());
        if (!context) {
            std::fprintf(stderr, "building the context failed: %s\n", context.error().c_str());
            std::abort();
        }
        return new Fixture(std::move(*context));
    }();
    return *built;
}

web_url::Url address(const std::string& text)
{
    auto url = web_url::parse(text);
    if (!url) {
        std::fprintf(stderr, "bad benchmark address %s\n", text.c_str());
        std::abort();
    }
    return *url;
}

struct Call {
    const char* name;
    std::string key;
    std::string label;
    std::string page; // empty for a local page
    bool expected;
};

void run_check(benchmark::State& state, const Call& call)
{
    const auto& check = fixture().check;
    window_shell::CallOrigin origin { .local = call.page.empty() };
    if (!call.page.empty())
        origin.url = address(call.page);
    // One untimed call confirms the verdict, so a changed rule shows up as an error and not as a
    // timing of the wrong path. It runs before the counter is read, which also keeps first-call
    // allocations out of the figure.
    if (check.admits(call.key, call.label, call.label, origin) != call.expected) {
        state.SkipWithError("the check gave another verdict than expected");
        return;
    }

    std::size_t const allocations_before = allocation_count.load(std::memory_order_relaxed);
    for (auto _ : state) {
        bool admitted = check.admits(call.key, call.label, call.label, origin);
        benchmark::DoNotOptimize(admitted);
    }
    std::size_t const allocations = allocation_count.load(std::memory_order_relaxed) - allocations_before;
    // 3000 allocations over 1000 iterations are reported as 3; an admitted call should show 0.
    state.counters["allocs_per_call"] = benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
}

std::vector<Call> calls()
{
    std::string const platform(zorva::build::platform_origin);
    std::string const subdomain = "https://learn." + std::string(zorva::build::platform_domain);
    return {
        // Admitted: the panel page in the main window, a local page, and a late match (last entry,
        // last label pattern).
        { "admitted/platform_page_main", "zorva_signin_state", "main", platform + "/app/programming?standalone=1", true },
        { "admitted/local_page_main", "plugin:event|listen", "main", "", true },
        { "admitted/subdomain_private_window", "plugin:window|internal_toggle_maximize", "private-3", subdomain + "/x#y", true },
        // Refused: no such key, a window no pattern admits, a page on another domain.
        { "refused/unknown_key", "plugin:window|close", "main", platform + "/app/programming", false },
        { "refused/default_window_label", "zorva_signin_state", "zorva-game", platform + "/app/programming", false },
        { "refused/other_domain", "zorva_signin_state", "main", "https://example.org/app", false },
    };
}

} // namespace

int main(int argc, char** argv)
{
    // Builds the context before any benchmark is registered, so a failure aborts here and the
    // building is not part of a measured case.
    fixture();
    // The lambda copies its Call, because the vector returned by calls() is gone by the time the
    // benchmarks run.
    for (const Call& call : calls())
        benchmark::RegisterBenchmark(call.name, [call](benchmark::State& state) { run_check(state, call); });
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
