// Every granted key and a set of near misses, from every kind of window label and page origin,
// through the shell's real access check built from the compiled-in context, against a small
// model of the grant written here from scratch.

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <web_url/url.h>
#include <window_shell/access.h>
#include <zorva/build_config.h>

#include "context_fixture.h"
#include "expected_keys.h"

namespace zorva::config {
namespace {

using testing::compiled_context;

// Merges the two expected lists into one set, built on the first call and shared afterwards. A key
// present in both lists would be held once, so the size used in the final count is that of
// distinct keys.
const std::set<std::string, std::less<>>& granted_keys()
{
    static const std::set<std::string, std::less<>> keys = [] {
        std::set<std::string, std::less<>> all(std::begin(testing::expected_core_keys), std::end(testing::expected_core_keys));
        all.insert(std::begin(testing::expected_application_keys), std::end(testing::expected_application_keys));
        return all;
    }();
    return keys;
}

// Yields four candidates per granted key (itself, upper case, trailing space, trailing "s") plus
// eight fixed misses. Each granted key has to appear exactly once, because the test counts
// admissions: an altered form that happened to be granted too would raise that count.
std::vector<std::string> keys_to_try()
{
    std::vector<std::string> keys;
    for (const std::string& key : granted_keys()) {
        keys.push_back(key);
        std::string upper = key;
        // The lambda takes unsigned char because std::toupper is undefined for negative values
        // other than EOF.
        std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        keys.push_back(upper);
        keys.push_back(key + " ");
        keys.push_back(key + "s");
    }
    for (std::string_view miss : { "plugin:window|close", "plugin:window|set_size", "plugin:webview|create_webview_window",
                                    "zorva_unknown_command", "", "plugin:", "plugin:app|", "version" })
        keys.emplace_back(miss);
    return keys;
}

// Five of these are admitted: "main", and both the bare prefix and the "x" form of "zorva-battle-"
// and "private-". Changing that number means changing the factor 5 in the final count as well.
constexpr std::string_view labels[] = {
    "main", "Main", "zorva-battle-", "zorva-battle-x", "zorva-battle", "private-", "private-x", "private", "zorva-game", "",
};

// Matching is case-sensitive and the dash belongs to the prefix, so "Main", "private" and
// "zorva-battle" are refused while "private-" with nothing after it passes.
bool label_admitted(std::string_view label)
{
    return label == "main" || label.starts_with("zorva-battle-") || label.starts_with("private-");
}

// Local pages; the platform origin and the other service, whatever the path; https subdomains of
// the platform domain on the default port.
bool origin_admitted(bool local, const web_url::Url* url)
{
    // Has to come before the null test, since the local case carries no URL and would otherwise be
    // refused.
    if (local)
        return true;
    if (!url)
        return false;
    std::string const origin = url->origin();
    if (origin == zorva::build::platform_origin || origin == "https://" + std::string(zorva::build::service_host))
        return true;
    // The leading dot forces a label boundary. For a domain d.test, "learn.d.test" passes, but
    // "notd.test" and "d.test" itself do not match this rule.
    return url->scheme() == "https" && !url->port() && url->hostname().ends_with("." + std::string(zorva::build::platform_domain));
}

struct OriginCase {
    std::string name;
    bool local = false;
    std::string address; // empty for local pages and for a frame whose address did not parse
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// OriginCase.
void PrintTo(const OriginCase& origin_case, std::ostream* out)
{
    *out << origin_case.name;
}

// Rebuilds the address from the host name alone, so a port already in platform_origin is replaced
// instead of getting a second one after it. Relies on platform_origin being a parsable URL.
std::string platform_host_with_port(std::string_view port)
{
    auto const origin = web_url::parse(zorva::build::platform_origin);
    return "https://" + std::string(origin->hostname()) + ":" + std::string(port);
}

std::vector<OriginCase> origin_cases()
{
    std::string const platform(zorva::build::platform_origin);
    std::string const service = "https://" + std::string(zorva::build::service_host);
    std::string const domain(zorva::build::platform_domain);
    // Empty when the origin names no port. The cases below use it to avoid appending ":443" to an
    // address that already has a port, and to pick 8444 when 8443 is the platform's own port, so
    // that "other port" really differs.
    auto const platform_port = web_url::parse(platform)->port();
    return {
        { "local", true, "" },
        { "platform_root", false, platform + "/" },
        { "platform_path_query_fragment", false, platform + "/tutor/panel?lang=fa&x=1#section-2" },
        { "platform_deep_path", false, platform + "/a/b/c/index.html" },
        { "platform_default_port_spelled_out", false, platform_port ? platform + "/" : platform + ":443/" },
        { "service", false, service + "/" },
        { "service_path_query_fragment", false, service + "/game/1?debug#end" },
        { "subdomain", false, "https://learn." + domain + "/course" },
        { "nested_subdomain", false, "https://a.b." + domain + "/?q" },
        { "subdomain_other_port", false, "https://learn." + domain + ":8443/" },
        { "platform_domain_itself", false, "https://" + domain + "/" },
        { "lookalike_domain", false, "https://not" + domain + "/" },
        { "domain_as_subdomain_of_other", false, "https://" + domain + ".example.org/" },
        { "http_platform_host", false, "http" + platform.substr(platform.find(':')) + "/" },
        { "http_subdomain", false, "http://learn." + domain + "/" },
        { "other_domain", false, "https://example.org/" },
        { "platform_host_other_port", false, platform_host_with_port(platform_port == 8443 ? "8444" : "8443") + "/" },
        { "unparsed_frame_address", false, "" },
    };
}

class AccessMatrix : public ::testing::TestWithParam<OriginCase> { };

// Runs one origin against every candidate key and label. Disagreements are collected rather than
// asserted one by one, so a broad failure gives one readable report.
TEST_P(AccessMatrix, RealCheckAgreesWithTheModel)
{
    const OriginCase& origin_case = GetParam();
    window_shell::CallOrigin origin { .local = origin_case.local };
    // An empty address leaves the URL unset, which covers both the local page and the unparsed
    // frame; only the local flag tells them apart.
    if (!origin_case.address.empty()) {
        origin.url = web_url::parse(origin_case.address);
        // Stops here on a mistyped address, which would otherwise be tested silently as a frame
        // without a URL.
        ASSERT_TRUE(origin.url.has_value()) << origin_case.address;
    }
    window_shell::AccessCheck const check(compiled_context().access);

    std::vector<std::string> mismatches;
    std::size_t admitted = 0;
    for (const std::string& key : keys_to_try()) {
        for (std::string_view label : labels) {
            bool const expected = granted_keys().contains(key) && label_admitted(label) && origin_admitted(origin.local, origin.url ? &*origin.url : nullptr);
            // Both label arguments receive the same value, so the verdicts compared are for
            // matching pairs.
            bool const actual = check.admits(key, label, label, origin);
            admitted += actual;
            if (actual != expected) {
                std::ostringstream line;
                line << '"' << key << "\" in \"" << label << "\": " << (actual ? "admitted" : "refused");
                mismatches.push_back(line.str());
            }
        }
    }
    std::ostringstream first;
    // Lists at most 12 mismatches; the message still gives the full number.
    for (std::size_t i = 0; i < std::min<std::size_t>(mismatches.size(), 12); ++i)
        first << "\n  " << mismatches[i];
    EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " verdicts differ from the model for "
                                    << (origin_case.local ? "a local page" : origin_case.address) << ":" << first.str();
    // Keeps agreement from being empty: if the lists lost a key or an admitted label, model and
    // check could still agree. The 20 application keys alone account for 100 admissions.
    if (origin_admitted(origin.local, origin.url ? &*origin.url : nullptr)) {
        EXPECT_EQ(admitted, granted_keys().size() * 5) << "every granted key in each of the five admitted labels";
    }
}

// The case name becomes part of the test name, so names must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(AccessCheck, AccessMatrix, ::testing::ValuesIn(origin_cases()),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace zorva::config
