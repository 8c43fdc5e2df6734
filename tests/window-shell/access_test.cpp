/*
 * Tests the rules that decide whether a calling page may run a command, from single label patterns
 * up to the whole decision. Compiled patterns fill a small hand-built access table, and
 * AccessCheck is then asked about a command key, a window label, a webview label and the caller's
 * origin. Another group turns the origin text recorded for a document into such an origin and
 * feeds it to the same table. Replaced allocation operators count heap use, so that one test can
 * show a decision allocating nothing.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include <web_url/url.h>
#include <web_url/url_pattern.h>
#include <window_shell/access.h>

using namespace window_shell;

// The replaced operators below pair malloc with free on purpose; g++ cannot see that once it
// inlines them into code it also knows as new/delete.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Counts the allocations of this thread, so a test can tell a path that allocates nothing.
static thread_local std::size_t allocations = 0;

// Replaces the global operator for the whole program, the test library included. The counter is
// per thread, so work on another thread does not disturb a count taken here.
void* operator new(std::size_t size)
{
    ++allocations;
    // malloc(0) may return null, which would look like a failed allocation; asking for one byte
    // keeps a zero-sized request apart from that.
    if (void* memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}
// Libraries allocate with the non-throwing form too; it must pair with the replaced delete.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    ++allocations;
    return std::malloc(size ? size : 1);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

struct LabelCase {
    const char* name;
    const char* pattern;
    const char* label;
    bool matches;
    // The test library finds this by argument-dependent lookup and prints a failing row by its
    // name instead of its raw bytes.
    friend void PrintTo(const LabelCase& c, std::ostream* out) { *out << c.name; }
};

class LabelPatternMatch : public testing::TestWithParam<LabelCase> {};

TEST_P(LabelPatternMatch, MatchesWholeLabels)
{
    auto pattern = LabelPattern::compile(GetParam().pattern);
    ASSERT_TRUE(pattern) << pattern.error();
    EXPECT_EQ(pattern->matches(GetParam().label), GetParam().matches)
        << "pattern " << GetParam().pattern << ", label " << GetParam().label;
}

// A pattern has to cover the label from end to end. With "*a*b" and "xxaxxab" the first star takes
// "xx" and the second "xxa"; with "xxaxxbx" the final "x" is left over. A "?" takes one code
// point, so the two bytes C3 A9 count as one character. The lambda at the end makes each row's
// name a test name, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, LabelPatternMatch, testing::Values(
    LabelCase { "exact", "main", "main", true },
    LabelCase { "case_sensitive", "main", "Main", false },
    LabelCase { "longer_label", "main", "main2", false },
    LabelCase { "prefix_of_pattern", "main", "mai", false },
    LabelCase { "star_matches_nothing", "zorva-battle-*", "zorva-battle-", true },
    LabelCase { "star_matches_run", "zorva-battle-*", "zorva-battle-42", true },
    LabelCase { "prefix_without_dash", "zorva-battle-*", "zorva-battle", false },
    LabelCase { "star_crosses_separator", "private-*", "private-a/b", true },
    LabelCase { "stars_backtrack", "*a*b", "xxaxxab", true },
    LabelCase { "stars_need_tail", "*a*b", "xxaxxbx", false },
    LabelCase { "lone_star_empty", "*", "", true },
    LabelCase { "empty_pattern", "", "", true },
    LabelCase { "empty_pattern_label", "", "a", false },
    LabelCase { "question_one", "w?", "w1", true },
    LabelCase { "question_not_none", "w?", "w", false },
    LabelCase { "question_not_two", "w?", "w12", false },
    LabelCase { "question_one_code_point", "?", "\xC3\xA9", true },
    LabelCase { "class_member", "[abc]", "b", true },
    LabelCase { "class_non_member", "[abc]", "d", false },
    LabelCase { "class_range", "w[0-9]", "w7", true },
    LabelCase { "class_range_outside", "w[0-9]", "wx", false },
    LabelCase { "negated_class", "[!abc]", "d", true },
    LabelCase { "negated_class_member", "[!abc]", "a", false },
    LabelCase { "bracket_first_in_class", "[]]", "]", true },
    LabelCase { "bracket_first_in_negated", "[!]]", "]", false },
    LabelCase { "dash_last_in_class", "[a-]", "-", true },
    LabelCase { "slash_is_backslash", "a/b", "a\\b", true },
    LabelCase { "backslash_is_slash", "a\\b", "a/b", true },
    LabelCase { "class_slash_is_backslash", "a[/]b", "a\\b", true },
    LabelCase { "other_characters_literal", "a.b", "axb", false },
    // A byte that starts no well-formed sequence is one character of its own: an overlong form of
    // "/" is no separator, and each of its bytes takes one "?".
    LabelCase { "overlong_slash_is_no_separator", "a/b", "a\xC0\xAF" "b", false },
    LabelCase { "ill_formed_bytes_count_alone", "a??b", "a\xC0\xAF" "b", true },
    LabelCase { "truncated_sequence_counts_alone", "a??", "a\xE2\x82", true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LabelPattern, RefusesAnUnclosedClass)
{
    // In "a[!]" the bracket right after "!" is a member of the class, as in the row "[!]]", so
    // nothing closes it.
    for (const char* text : { "[abc", "main[", "a[!]" }) {
        auto pattern = LabelPattern::compile(text);
        ASSERT_FALSE(pattern) << text;
        EXPECT_NE(pattern.error().find(text), std::string::npos);
    }
}

LabelPattern label(const char* text)
{
    // Takes the value without looking for an error, so only patterns known to compile may be
    // passed.
    return *LabelPattern::compile(text);
}

// Builds an entry for local callers. Either list can admit a call: "by_webview" below leaves the
// windows empty and is reached through the webview label alone.
AccessEntry local_entry(std::vector<LabelPattern> windows, std::vector<LabelPattern> webviews = {})
{
    AccessEntry entry;
    entry.context = AccessContext::Local;
    entry.windows = std::move(windows);
    entry.webviews = std::move(webviews);
    return entry;
}

AccessEntry remote_entry(const char* host, std::vector<LabelPattern> windows)
{
    // Only scheme and host are set, which leaves the other parts of the address open: "/x/y?q#f"
    // and port 8443 are both admitted further down, while "http" is not.
    web_url::UrlPatternInit init;
    init.protocol = "https";
    init.hostname = host;
    AccessEntry entry;
    entry.context = AccessContext::Remote;
    entry.url_pattern = std::move(*web_url::UrlPattern::create(init));
    entry.url_pattern_source = std::string("https://") + host;
    entry.windows = std::move(windows);
    return entry;
}

ResolvedAccess hand_made_access()
{
    ResolvedAccess access;
    access.has_app_manifest = true;
    auto& speak = access.allowed["tts_speak"];
    // Two entries under one key are alternatives. The remote one names "main" alone, the local one
    // also "zorva-battle-*", so a battle window may speak from a local page but not from the
    // remote host.
    speak.push_back(remote_entry("app.zorva.test", { label("main") }));
    speak.push_back(local_entry({ label("main"), label("zorva-battle-*") }));
    access.allowed["plugin:app|name"].push_back(local_entry({ label("main") }));
    access.allowed["by_webview"].push_back(local_entry({}, { label("panel-*") }));
    access.allowed["vetoed"].push_back(local_entry({ label("main") }));
    // The denied entry names "nobody", yet the table expects "main" to be refused: a key found
    // among the denied ones is refused even when its entry lists other labels.
    access.denied["vetoed"].push_back(local_entry({ label("nobody") }));
    return access;
}

struct AccessCase {
    const char* name;
    const char* key;
    const char* window;
    const char* webview;
    const char* frame; // "local", "" (no address) or a remote address
    bool admitted;
    friend void PrintTo(const AccessCase& c, std::ostream* out) { *out << c.name; }
};

class AccessCheckTable : public testing::TestWithParam<AccessCase> {
protected:
    static inline ResolvedAccess access = hand_made_access();
};

TEST_P(AccessCheckTable, AdmitsWhatTheEntriesName)
{
    AccessCheck check(access);
    const auto& call = GetParam();
    // Starts as neither local nor with an address. Text that does not parse, such as "not a url",
    // leaves it so, and the call is refused.
    CallOrigin origin;
    if (std::string_view(call.frame) == "local")
        origin.local = true;
    else if (auto url = web_url::parse(call.frame))
        origin.url = std::move(*url);
    EXPECT_EQ(check.admits(call.key, call.window, call.webview, origin), call.admitted);
}

// Rows that differ from an admitted one in a single point show which point decides: "http" for
// "https", "Main" for "main", "tts_speakx" for "tts_speak". For "by_webview", window "other" with
// webview "panel-3" passes and the swapped pair does not, so a webview pattern is not tried on
// window labels.
INSTANTIATE_TEST_SUITE_P(Table, AccessCheckTable, testing::Values(
    AccessCase { "local_main", "tts_speak", "main", "main", "local", true },
    AccessCase { "local_battle", "tts_speak", "zorva-battle-1", "zorva-battle-1", "local", true },
    AccessCase { "remote_main_any_path", "tts_speak", "main", "main", "https://app.zorva.test/x/y?q#f", true },
    AccessCase { "remote_battle_refused", "tts_speak", "zorva-battle-1", "zorva-battle-1", "https://app.zorva.test/", false },
    AccessCase { "remote_other_host", "tts_speak", "main", "main", "https://evil.test/", false },
    AccessCase { "remote_plain_http", "tts_speak", "main", "main", "http://app.zorva.test/", false },
    AccessCase { "unparsable_origin", "tts_speak", "main", "main", "not a url", false },
    AccessCase { "unknown_key", "tts_speakx", "main", "main", "local", false },
    AccessCase { "key_case", "TTS_SPEAK", "main", "main", "local", false },
    AccessCase { "label_case", "tts_speak", "Main", "Main", "local", false },
    AccessCase { "default_window_label", "tts_speak", "zorva-game", "zorva-game", "local", false },
    AccessCase { "core_key", "plugin:app|name", "main", "main", "local", true },
    AccessCase { "core_key_remote", "plugin:app|name", "main", "main", "https://app.zorva.test/", false },
    AccessCase { "webview_pattern", "by_webview", "other", "panel-3", "local", true },
    AccessCase { "webview_pattern_miss", "by_webview", "panel-3", "other", "local", false },
    AccessCase { "denied_key", "vetoed", "main", "main", "local", false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AccessCheck, WithoutAnAppManifestOnlyCoreKeysAreChecked)
{
    auto access = hand_made_access();
    access.has_app_manifest = false;
    AccessCheck check(access);
    CallOrigin remote; // no address at all
    EXPECT_TRUE(check.admits("anything", "zorva-game", "zorva-game", remote));
    // Core keys still need an entry: this call is local and comes from "main", but the table holds
    // nothing for "plugin:window|close".
    EXPECT_FALSE(check.admits("plugin:window|close", "main", "main", CallOrigin { .local = true }));
}

TEST(AccessCheck, AdmittingAllocatesNothing)
{
    auto access = hand_made_access();
    AccessCheck check(access);
    // Both origins are built before counting starts, because parsing an address may allocate.
    CallOrigin remote { .local = false, .url = web_url::parse("https://app.zorva.test/learn?x=1").value() };
    CallOrigin local { .local = true };
    std::size_t before = allocations;
    auto counted = std::make_unique<int>(1); // the counter is live
    // Without this step, a counter that never moved would let the test pass for nothing.
    ASSERT_EQ(allocations, before + 1);
    before = allocations;
    // One remote call, one local call admitted by its window label alone and one refusal are
    // measured together. The answer goes into a bool first, so no test macro runs between the two
    // readings of the counter.
    bool admitted = check.admits("tts_speak", "main", "main", remote) && check.admits("tts_speak", "zorva-battle-3", "x", local)
        && !check.admits("tts_speak", "zorva-game", "zorva-game", remote);
    EXPECT_EQ(allocations, before);
    EXPECT_TRUE(admitted);
}

// The rule that turns the origin recorded for a calling document into the check's input.
struct RecordedOriginCase {
    const char* name;
    const char* recorded;
    const char* remote; // the address the check matches, or null when no remote entry can match
    bool local;
    friend void PrintTo(const RecordedOriginCase& c, std::ostream* out) { *out << c.name; }
};

class RecordedOrigin : public testing::TestWithParam<RecordedOriginCase> {};

TEST_P(RecordedOrigin, BecomesTheCheckInput)
{
    const auto& recorded = GetParam();
    CallOrigin const origin = call_origin_of_document(recorded.recorded);
    EXPECT_EQ(origin.local, recorded.local);
    if (recorded.remote) {
        ASSERT_TRUE(origin.url);
        EXPECT_EQ(origin.url->href(), recorded.remote);
    } else {
        EXPECT_FALSE(origin.url) << origin.url->href();
    }

    // What the rule gives decides as expected against entries of both kinds.
    auto const access = hand_made_access();
    AccessCheck check(access);
    EXPECT_EQ(check.admits("tts_speak", "main", "main", origin),
              recorded.local || (recorded.remote && std::string_view(recorded.remote).starts_with("https://app.")));
}

INSTANTIATE_TEST_SUITE_P(Table, RecordedOrigin, testing::Values(
    RecordedOriginCase { "https_origin", "https://app.zorva.test", "https://app.zorva.test/", false },
    RecordedOriginCase { "https_origin_with_port", "https://app.zorva.test:8443", "https://app.zorva.test:8443/", false },
    RecordedOriginCase { "ip_origin", "https://127.0.0.1:47443", "https://127.0.0.1:47443/", false },
    RecordedOriginCase { "other_host", "https://evil.test", "https://evil.test/", false },
    RecordedOriginCase { "plain_http", "http://app.zorva.test", "http://app.zorva.test/", false },
    RecordedOriginCase { "local", "zorva-app://localhost", nullptr, true },
    RecordedOriginCase { "opaque", "null", nullptr, false },
    RecordedOriginCase { "empty", "", nullptr, false },
    RecordedOriginCase { "local_scheme_other_host", "zorva-app://app.zorva.test", nullptr, false },
    RecordedOriginCase { "local_scheme_with_path", "zorva-app://localhost/index.html", nullptr, false },
    RecordedOriginCase { "local_scheme_case", "ZORVA-APP://localhost", nullptr, false },
    RecordedOriginCase { "address_with_path", "https://app.zorva.test/learn", nullptr, false },
    RecordedOriginCase { "address_with_slash", "https://app.zorva.test/", nullptr, false },
    RecordedOriginCase { "address_with_query", "https://app.zorva.test?x=1", nullptr, false },
    RecordedOriginCase { "user_information", "https://app.zorva.test@evil.test", nullptr, false },
    RecordedOriginCase { "default_port_spelled_out", "https://app.zorva.test:443", nullptr, false },
    RecordedOriginCase { "upper_case_host", "https://APP.zorva.test", nullptr, false },
    RecordedOriginCase { "blank_around", " https://app.zorva.test", nullptr, false },
    RecordedOriginCase { "file_scheme", "file://", nullptr, false },
    RecordedOriginCase { "data_address", "data:text/html,x", nullptr, false },
    RecordedOriginCase { "about_blank", "about:blank", nullptr, false },
    RecordedOriginCase { "garbage", "not an origin", nullptr, false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AccessCheck, RefusalText)
{
    EXPECT_EQ(AccessCheck::refusal_text("plugin:window|close"), "Command plugin:window|close not allowed by ACL");
}

} // namespace
