#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <unistd.h>

#include "temporary_folder.h"

namespace zorva::testing {

// Sets or removes one environment variable for the life of the object, then puts it back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value)
        : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

using TempDir = zorva_test::TemporaryFolder;

}

#include <web_url/url.h>
#include <window_shell/testing.h>

#include "dispatch.h"
#include "window_main.h"
#include "test_app_context.h"

namespace zorva::testing {

// The panel's host as the URL parser gives it, for addresses built in tests.
inline std::string panel_host()
{
    auto const& panel = panel_address();
    return panel ? std::string(panel->hostname()) : std::string();
}

inline std::string upper(std::string text)
{
    for (char& c : text)
        c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return text;
}

// The calling document of a local page, as the bridge knows it: by its origin.
inline std::string local_frame()
{
    return std::string(window_shell::local_origin);
}

// A context whose access data admit `keys` from the local page in every window, so calls reach
// the application's handler and the command bodies do their own checks.
inline window_shell::AppContext context_admitting(const std::vector<std::string>& keys)
{
    return zorva_test::app_context({ .identifier = "ir.zorva.desktop.programming",
        .product_name = "Zorva-programming",
        .access = window_shell::testing::allow(keys, { "*" }, "").value_or(window_shell::ResolvedAccess {}) });
}

// Opens a plain window from the test thread, as the setup step or a command would.
inline void open_test_window(window_shell::testing::Harness& harness, const std::string& label, const std::string& url)
{
    window_shell::WindowSpec spec;
    spec.label = label;
    spec.address = window_shell::ExternalUrl { url };
    (void)harness.app().create_window(std::move(spec));
}

}
