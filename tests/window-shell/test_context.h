#pragma once

#include <gtest/gtest.h>

#include <window_shell/testing.h>

#include "test_app_context.h"

namespace window_shell::test {

inline constexpr const char* panel_page = "https://app.zorva.example/learn?x=1";
// The origins the engine gives the documents of a local page and of the panel page, which the
// bridge's calls carry.
inline constexpr const char* local_document = "zorva-app://localhost";
inline constexpr const char* panel_document = "https://app.zorva.example";

// A context whose access admits `keys` from local pages and from https pages of any subdomain
// of zorva.example, in the windows `main` and `zorva-battle-*`.
inline AppContext test_context(const std::vector<std::string>& keys)
{
    auto access = testing::allow(keys, { "main", "zorva-battle-*" }, "https://*.zorva.example");
    EXPECT_TRUE(access) << access.error();
    return zorva_test::app_context({ .identifier = "ir.zorva.desktop.test",
        .package = zorva_test::TestPackage { "zorva", "1.4.2" },
        .access = access.value_or(ResolvedAccess {}) });
}

// "ok" for a success, the error text otherwise.
template <class T>
std::string text_of(const Result<T>& result)
{
    return result ? "ok" : result.error();
}

inline WindowSpec spec(std::string label, std::string url = panel_page)
{
    WindowSpec window;
    window.label = std::move(label);
    window.address = ExternalUrl { std::move(url) };
    return window;
}

} // namespace window_shell::test
