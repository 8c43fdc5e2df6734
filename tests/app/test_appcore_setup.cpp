#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "offline_handler.h"
#include "offline_page.h"
#include "page_scripts.h"
#include "setup_app.h"
#include "test_appcore_support.h"
#include "update_commands.h"

namespace {

using window_shell::NavigationCompleted;
using window_shell::testing::Harness;
using window_shell::testing::TestWebView;
using namespace zorva::testing;

TEST(OfflineHandler, ReplacesFailedNavigationsOnly)
{
    TestWebView webview;
    // Title and address hold characters that are special in HTML. The expected pages are built
    // from the same raw strings, so the handler must pass them on without escaping them itself.
    zorva::install_offline_page_handler(webview, "Title & <co>", "https://host/app?a=1&b=2");
    EXPECT_EQ(webview.builtin_error_page_enabled(), false);
    ASSERT_EQ(webview.navigation_handler_count(), 1u);

    webview.fire_navigation_completed({ .is_success = true, .web_error_status = 0 });
    // Not each failure brings the page up: status 14 leaves the view as it is, while 12 and 0
    // below replace it.
    webview.fire_navigation_completed({ .is_success = false, .web_error_status = 14 });
    EXPECT_TRUE(webview.shown_html().empty());

    webview.fire_navigation_completed({ .is_success = false, .web_error_status = 12 });
    webview.fire_navigation_completed({ .is_success = false, .web_error_status = 0 });
    // Two failures give two pages, each with its own status, so the handler stays active after the
    // first.
    ASSERT_EQ(webview.shown_html().size(), 2u);
    EXPECT_EQ(webview.shown_html()[0], zorva::build_offline_page("Title & <co>", 12, "https://host/app?a=1&b=2"));
    EXPECT_EQ(webview.shown_html()[1], zorva::build_offline_page("Title & <co>", 0, "https://host/app?a=1&b=2"));
}

// The setup step on the testing backend, with a stand-in registry tool that answers 1065.
class SetupStep : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto reg = m_tools.path() / "reg";
        std::ofstream(reg) << "#!/bin/sh\nprintf '    Installer Language    REG_SZ    1065\\r\\n'\n";
        ::chmod(reg.c_str(), 0755);
    }

    // The harness runs the setup step while it is built. A failed build is reported with EXPECT,
    // since ASSERT cannot be used in a function that returns a value.
    std::unique_ptr<Harness> start(const std::string& start_url)
    {
        auto harness = std::make_unique<Harness>(context_admitting({}), zorva::dispatch_command,
                                                 zorva::make_setup_step("Title", start_url));
        EXPECT_TRUE(harness->built()) << harness->build_error();
        return harness;
    }

    // Order matters: m_path needs the folder's path, so m_tools is declared first. Members are
    // destroyed in reverse, which restores the environment before the folder goes.
    TempDir m_tools;
    ScopedEnv m_path { "PATH", m_tools.path().string() };
    ScopedEnv m_lang { "LC_ALL", "fa_IR.UTF-8" };
    // These cases are about the window and its page; the shared sign-in has tests of its own.
    ScopedEnv m_signin { "ZORVA_SHARED_SIGNIN", "0" };
};

TEST_F(SetupStep, OpensTheMainWindowOnTheStartAddressWithItsOfflinePage)
{
    auto start_url = "https://" + panel_host() + "/app/programming?x=1&y=2";
    auto harness = start(start_url);

    auto main = harness->backend().window("main");
    ASSERT_TRUE(main.has_value());
    EXPECT_EQ(std::get<window_shell::ExternalUrl>(main->spec.address).href, start_url);
    EXPECT_EQ(main->spec.title, "Title");
    EXPECT_EQ(main->spec.inner_size, (window_shell::LogicalSize { 1280, 800 }));
    EXPECT_EQ(main->spec.min_inner_size, (window_shell::LogicalSize { 480, 360 }));
    EXPECT_TRUE(main->spec.focused);
    EXPECT_EQ(main->spec.init_script, zorva::main_init_script(start_url, "fa"));
    // The setup step also leaves the update commands' shared state in the application.
    EXPECT_NE(harness->app().try_state<zorva::UpdateSlot>(), nullptr);

    // A window whose web process ended starts over at the start address, wherever it was.
    harness->backend().set_url("main", "https://" + panel_host() + "/app/lesson/3");
    harness->backend().clear_log();
    harness->backend().end_web_process("main");
    EXPECT_EQ(harness->backend().log(), std::vector<std::string> { "reload main " + start_url });

    // The window last stood on a lesson page, yet the offline page below is expected to carry the
    // start address.
    harness->backend().fire_navigation_completed("main", { .is_success = false, .web_error_status = 13 });
    harness->backend().with_webview("main", [&](TestWebView& webview) {
        EXPECT_EQ(webview.builtin_error_page_enabled(), false);
        ASSERT_EQ(webview.shown_html().size(), 1u);
        // The offline page carries the title of the user's language, not the one handed in.
        EXPECT_EQ(webview.shown_html()[0], zorva::build_offline_page(zorva::app_title(), 13, start_url));
    });
}

// The test for a web address is byte for byte lower case, so HTTPS in capitals opens the bundled
// page. The script still receives the address as given.
TEST_F(SetupStep, UpperCaseStartAddressOpensTheLocalPageWithoutOfflinePage)
{
    auto start_url = "HTTPS://" + upper(panel_host()) + "/app/programming";
    auto harness = start(start_url);

    auto main = harness->backend().window("main");
    ASSERT_TRUE(main.has_value());
    ASSERT_TRUE(std::holds_alternative<window_shell::LocalPage>(main->spec.address));
    EXPECT_EQ(std::get<window_shell::LocalPage>(main->spec.address).path, "index.html");
    // The restart address is the local page as well, so a restarted window does not jump to the
    // web address.
    ASSERT_TRUE(main->spec.restart_address.has_value());
    ASSERT_TRUE(std::holds_alternative<window_shell::LocalPage>(*main->spec.restart_address));
    EXPECT_EQ(std::get<window_shell::LocalPage>(*main->spec.restart_address).path, "index.html");
    EXPECT_EQ(main->spec.init_script, zorva::main_init_script(start_url, "fa"));
    harness->backend().with_webview("main", [](TestWebView& webview) {
        // No value means that the setting was never touched, unlike the false expected after the
        // handler is installed.
        EXPECT_FALSE(webview.builtin_error_page_enabled().has_value());
        EXPECT_EQ(webview.navigation_handler_count(), 0u);
    });
}

}
