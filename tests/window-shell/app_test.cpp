/*
 * Drives the shell's app and window handles against a test backend that records what it is told
 * and can be made to fail on request. A harness runs the setup step and the event loop, with the
 * loop on a different thread from the test body, so operations called from a test cross to the
 * main thread and bring their results back. The tests act through the handles or raise events at
 * the backend, then read its window records and log. Once the loop has ended, operations are
 * answered with an error instead of waiting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include <window_shell/error_texts.h>

#include "test_context.h"

using namespace window_shell;
using window_shell::test::panel_page;
using window_shell::test::spec;
using window_shell::test::text_of;
using window_shell::test::test_context;
using window_shell::testing::Harness;
using window_shell::testing::HarnessOptions;

namespace {

// A harness whose setup step opens the main window.
HarnessOptions with_main_window()
{
    HarnessOptions options { .context = test_context({}) };
    // A failed window creation is passed on as the setup step's own failure, so a test does not go
    // on without its window.
    options.setup = [](App& app) -> Result<> {
        auto window = app.create_window(spec("main"));
        if (!window)
            return failure(window.error());
        return {};
    };
    return options;
}

TEST(Windows, OperationsOnTheMainThreadRunInPlace)
{
    HarnessOptions options = with_main_window();
    std::vector<std::string> outcomes;
    // An operation that queued its work and waited would wait for itself here, since the loop
    // cannot serve a request while this step occupies its thread.
    options.setup = [&outcomes](App& app) -> Result<> {
        auto window = app.create_window(spec("main"));
        if (!window)
            return failure(window.error());
        // The setup step runs on the main thread: every operation must answer at once.
        for (auto outcome : { window->maximize(), window->set_inner_size({ 1280, 800 }), window->center(),
                 window->set_decorations(false), window->set_fullscreen(true), window->set_focus(),
                 window->navigate("https://app.zorva.example/next") })
            outcomes.push_back(outcome ? "ok" : outcome.error());
        auto url = window->url();
        outcomes.push_back(url ? *url : url.error());
        return {};
    };
    Harness harness(std::move(options));
    ASSERT_TRUE(harness.built()) << harness.build_error();

    EXPECT_EQ(outcomes, (std::vector<std::string> { "ok", "ok", "ok", "ok", "ok", "ok", "ok",
                            "https://app.zorva.example/next" }));
    auto record = harness.backend().window("main");
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->maximized);
    EXPECT_TRUE(record->centred);
    EXPECT_FALSE(record->decorated);
    EXPECT_TRUE(record->fullscreen);
    EXPECT_TRUE(record->focused);
    EXPECT_EQ(record->inner_size, (LogicalSize { 1280, 800 }));
    // The braced list in the setup step is evaluated from left to right, which fixes this order.
    // Reading the address leaves no line of its own.
    EXPECT_EQ(harness.backend().log(), (std::vector<std::string> {
                                           "create main", "maximize main", "set_inner_size main 1280x800",
                                           "center main", "decorations_off main", "fullscreen_on main",
                                           "focus main", "navigate main https://app.zorva.example/next" }));
}

TEST(Windows, OperationsFromOtherThreadsHandTheirResultsBack)
{
    Harness harness(with_main_window());
    auto window = harness.app().get_window("main");
    ASSERT_TRUE(window);
    // Makes unmaximize fail from here on, so each thread sees both a success and an error come
    // back.
    harness.backend().fail("unmaximize", "no window manager");

    constexpr int threads = 8;
    // One slot per thread, sized beforehand: the threads write without a lock, and the slots are
    // read only after the joins.
    std::vector<std::string> urls(threads);
    std::vector<std::string> failures(threads);
    std::vector<std::thread> callers;
    for (int index = 0; index < threads; ++index) {
        // "index" is copied because the loop goes on changing it while the threads run.
        callers.emplace_back([&, index] {
            EXPECT_FALSE(harness.app().on_main_thread());
            EXPECT_TRUE(window->maximize());
            auto url = window->url();
            urls[index] = url ? *url : url.error();
            auto refused = window->unmaximize();
            failures[index] = refused ? "ok" : refused.error();
        });
    }
    for (auto& caller : callers)
        caller.join();
    for (int index = 0; index < threads; ++index) {
        EXPECT_EQ(urls[index], test::panel_page);
        EXPECT_EQ(failures[index], "no window manager");
    }
    EXPECT_TRUE(harness.backend().window("main")->maximized);
}

TEST(Windows, RuntimeTasksReachWindowsAndClearBrowsingData)
{
    Harness harness(with_main_window());
    auto app = harness.app();
    auto cleared = app.runtime().spawn_blocking([app] {
        return app.get_window("main")->clear_all_browsing_data();
    });
    // get() waits for the task, so the count below is read after the clearing.
    EXPECT_TRUE(cleared.get());
    EXPECT_EQ(harness.backend().window("main")->browsing_data_clears, 1u);
}

TEST(Windows, LabelsAreUnique)
{
    Harness harness(with_main_window());
    auto second = harness.app().create_window(spec("main"));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "a window labelled `main` already exists");

    // Racing creators: exactly one of them gets the label.
    std::atomic<int> created = 0;
    // The label has to be claimed in one step: if creators could look first and claim later, two
    // of the eight might both find it free. One success plus "main" gives the two windows counted
    // at the end.
    std::vector<std::thread> creators;
    for (int index = 0; index < 8; ++index)
        creators.emplace_back([&] { created += harness.app().create_window(spec("zorva-battle-1")).has_value(); });
    for (auto& creator : creators)
        creator.join();
    EXPECT_EQ(created, 1);
    EXPECT_EQ(harness.app().windows().size(), 2u);
}

// Asked past the core, the backend's own record of windows answers in the shell's words.
TEST(Windows, TheBackendAnswersWithTheShellsTexts)
{
    Harness harness(with_main_window());
    EXPECT_EQ(text_of(harness.backend().create_window(spec("main"))), window_exists_text("main"));
    EXPECT_EQ(text_of(harness.backend().navigate("nowhere", "https://app.zorva.example/")), no_window_text("nowhere"));
}

TEST(Windows, AFailedCreationFreesTheLabel)
{
    Harness harness(with_main_window());
    harness.backend().fail("create_window", "no display");
    auto refused = harness.app().create_window(spec("private-1"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "no display");
    // A label held during the attempt must be given back; otherwise the retry below would be
    // refused as a duplicate.
    EXPECT_FALSE(harness.app().get_window("private-1"));

    harness.backend().clear_failure("create_window");
    EXPECT_TRUE(harness.app().create_window(spec("private-1")));
}

TEST(Windows, AClosedWindowIsGone)
{
    Harness harness(with_main_window());
    // Copies the handle out, so it can still be used after the window is closed and has to answer
    // with an error then.
    auto window = *harness.app().get_window("main");
    ASSERT_TRUE(window.close());
    EXPECT_FALSE(harness.app().get_window("main"));
    for (auto outcome : { window.show(), window.maximize(), window.clear_all_browsing_data(),
             window.with_webview([](WebView&) {}), window.on_window_event([](const WindowEvent&) {}) })
        EXPECT_EQ(text_of(outcome), "the window `main` is gone");
    // Asked separately, since its result carries a text and the braced list above needs one common
    // type.
    EXPECT_EQ(text_of(window.url()), "the window `main` is gone");

    // The label may be used again.
    EXPECT_TRUE(harness.app().create_window(spec("main")));
}

TEST(Windows, EventHandlersRunOnTheMainThread)
{
    Harness harness(with_main_window());
    auto window = *harness.app().get_window("main");
    // Filled by the handler on the main thread and read here without a lock, so the test relies on
    // fire_window_event returning only after the handlers have run.
    std::vector<std::string> seen;
    std::atomic<bool> on_main = true;
    ASSERT_TRUE(window.on_window_event([&, app = harness.app()](const WindowEvent& event) {
        // Once false it stays false, so a single call on a wrong thread is enough to fail the
        // test.
        on_main = on_main && app.on_main_thread();
        seen.push_back(event.kind == WindowEvent::Kind::FocusChanged ? (event.focused ? "gained" : "lost")
                                                                     : "other");
    }));
    harness.backend().fire_window_event("main", { WindowEvent::Kind::FocusChanged, true });
    harness.backend().fire_window_event("main", { WindowEvent::Kind::FocusChanged, false });
    // The handler still hears of the destruction, which gives "other"; only then is the window
    // dropped.
    harness.backend().fire_window_event("main", { WindowEvent::Kind::Destroyed, false });
    // Gone now: later events reach nobody.
    harness.backend().fire_window_event("main", { WindowEvent::Kind::FocusChanged, true });
    EXPECT_EQ(seen, (std::vector<std::string> { "gained", "lost", "other" }));
    EXPECT_TRUE(on_main);
    EXPECT_FALSE(harness.app().get_window("main"));
}

TEST(Windows, WebViewStepsRunOnTheMainThread)
{
    Harness harness(with_main_window());
    auto window = *harness.app().get_window("main");
    std::vector<std::int32_t> failures;
    ASSERT_TRUE(window.with_webview([&failures](WebView& webview) {
        webview.set_builtin_error_page_enabled(false);
        // The handler is called after this step is over, so it works on the view it is handed and
        // not on the step's "webview" reference.
        webview.add_navigation_completed_handler([&failures](WebView& view, const NavigationCompleted& navigation) {
            if (!navigation.is_success) {
                failures.push_back(navigation.web_error_status);
                view.navigate_to_string("<p>offline</p>");
            }
        });
    }));
    harness.backend().fire_navigation_completed("main", { .is_success = false, .web_error_status = 12 });
    // A success must add neither a status nor a page, which leaves the single 12 and one shown
    // page.
    harness.backend().fire_navigation_completed("main", { .is_success = true, .web_error_status = 0 });
    EXPECT_EQ(failures, (std::vector<std::int32_t> { 12 }));
    harness.backend().with_webview("main", [](window_shell::testing::TestWebView& webview) {
        EXPECT_EQ(webview.builtin_error_page_enabled(), false);
        EXPECT_EQ(webview.navigation_handler_count(), 1u);
        EXPECT_EQ(webview.shown_html(), (std::vector<std::string> { "<p>offline</p>" }));
    });
}

TEST(Windows, EndedWebProcessLoadsTheRestartAddressOrTheCurrentPageAgain)
{
    HarnessOptions options { .context = test_context({}) };
    options.setup = [](App& app) -> Result<> {
        auto main = spec("main", "https://app.zorva.example/session?ticket=once");
        // With a restart address set, the opening address and the ticket in it must not be loaded
        // a second time.
        main.restart_address = ExternalUrl { panel_page };
        if (auto window = app.create_window(main); !window)
            return failure(window.error());
        if (auto window = app.create_window(spec("zorva-battle-1")); !window)
            return failure(window.error());
        return {};
    };
    Harness harness(std::move(options));
    // Moves the window away from the address it was created with, to show that the current page is
    // loaded again and not the first one.
    harness.backend().set_url("zorva-battle-1", "https://app.zorva.example/learn/2");
    harness.backend().clear_log();

    harness.backend().end_web_process("main");
    harness.backend().end_web_process("zorva-battle-1");
    EXPECT_EQ(harness.backend().log(), (std::vector<std::string> {
        std::string("reload main ") + panel_page, "reload zorva-battle-1 https://app.zorva.example/learn/2" }));
    EXPECT_EQ(*harness.app().get_window("main")->url(), panel_page);

    // A closed window has no process to end.
    ASSERT_TRUE(harness.app().get_window("zorva-battle-1")->close());
    // Cleared again, so that an entry made by the close cannot be taken for a reload.
    harness.backend().clear_log();
    harness.backend().end_web_process("zorva-battle-1");
    EXPECT_TRUE(harness.backend().log().empty());
}

TEST(Events, EmitReachesEveryWindow)
{
    Harness harness(with_main_window());
    ASSERT_TRUE(harness.app().create_window(spec("zorva-battle-1")));
    ASSERT_TRUE(harness.app().create_window(spec("private-2")));
    // The nested pairs become a JSON object, because each inner list starts with a text and holds
    // two values. The "&&" in the expected script makes it do nothing on a page that lacks the
    // shell object.
    ASSERT_TRUE(harness.app().emit("zorva://update-progress", { { "received", 5 }, { "total", 10 } }));
    for (const char* label : { "main", "zorva-battle-1", "private-2" }) {
        EXPECT_EQ(harness.backend().window(label)->scripts,
            (std::vector<std::string> { "window.__ZORVA_SHELL__&&window.__ZORVA_SHELL__.__emit("
                                        "\"zorva://update-progress\",{\"received\":5,\"total\":10})" }))
            << label;
    }
}

TEST(Events, EmitOfTextThatIsNotUtf8StillReachesThePage)
{
    Harness harness(with_main_window());
    // The byte FF occurs in no UTF-8 text, and the JSON library throws by default when it has to
    // write it. The page gets U+FFFD, the bytes EF BF BD, instead.
    ASSERT_TRUE(harness.app().emit("e", std::string("\xff")));
    EXPECT_EQ(harness.backend().window("main")->scripts.at(0),
        "window.__ZORVA_SHELL__&&window.__ZORVA_SHELL__.__emit(\"e\",\"\xEF\xBF\xBD\")");
}

struct Counter {
    int value = 0;
};

TEST(State, RegisteredOnceAndFoundByType)
{
    Harness harness(with_main_window());
    EXPECT_EQ(harness.app().try_state<Counter>(), nullptr);
    auto first = std::make_shared<Counter>(Counter { 1 });
    harness.app().manage(first);
    // A second object of the same type is ignored. The check below compares pointers, so it would
    // also fail if a copy had been stored.
    harness.app().manage(std::make_shared<Counter>(Counter { 2 }));
    EXPECT_EQ(harness.app().try_state<Counter>(), first);
}

TEST(Lifecycle, ExitFromAnotherThreadEndsTheLoopWithItsCode)
{
    Harness harness(with_main_window());
    std::thread([app = harness.app()] { app.exit(7); }).join();
    EXPECT_EQ(harness.wait_for_exit(), 7);
    // Whatever still asks for the main thread is told the loop is gone.
    auto window = harness.app().get_window("main");
    EXPECT_FALSE(window);
    EXPECT_EQ(text_of(harness.app().emit("e", nullptr)), "the event loop has ended");
    EXPECT_EQ(text_of(harness.app().post([] {})), "the event loop has ended");
}

TEST(Lifecycle, AWaitingCallerIsAnsweredWhenTheLoopEnds)
{
    Harness harness(with_main_window());
    auto window = *harness.app().get_window("main");
    std::latch release(1);
    // Keeps the main thread busy, so the request made next has to wait in the queue.
    ASSERT_TRUE(harness.app().post([&release] { release.wait(); }));

    std::string outcome;
    std::thread caller([&] { outcome = text_of(window.maximize()); });
    while (harness.backend().queued() < 1)
        std::this_thread::yield();
    // The order matters: the loop is told to stop while the main thread is still blocked, and only
    // then is it released. Released first, it could run the queued maximize before the stop.
    harness.backend().stop(0);
    release.count_down();
    caller.join();
    EXPECT_EQ(outcome, "the event loop has ended");
    // The request is dropped and not run late: a caller told of a failure must not find the work
    // done.
    EXPECT_FALSE(harness.backend().window("main")->maximized);
}

TEST(Lifecycle, ExitAfterTheLoopEndsTheProcess)
{
    // In this style the child process runs the test binary afresh instead of going on from a fork,
    // which suits a program with running threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The loop is stopped with 0 but the process exits with 3: with no loop left to carry the
    // code, exit() has to end the process itself.
    EXPECT_EXIT(
        {
            Harness harness(with_main_window());
            harness.backend().stop(0);
            harness.wait_for_exit();
            harness.app().exit(3);
        },
        ::testing::ExitedWithCode(3), "");
}

TEST(Lifecycle, AFailedSetupStepEndsTheProcessWithItsMessage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    HarnessOptions options = with_main_window();
    options.setup = [](App&) -> Result<> { return failure("the main window cannot be built"); };
    // A failed setup step ends the whole process instead of being reported through built(), so it
    // needs a child process; the text is searched for in the child's error output.
    EXPECT_EXIT({ Harness harness(std::move(options)); }, ::testing::ExitedWithCode(1),
        "setup step failed: the main window cannot be built");
}

TEST(Lifecycle, ABackendThatCannotStartFailsTheBuild)
{
    HarnessOptions options = with_main_window();
    // Runs before the backend starts. Unlike a failed setup step, this failure leaves the process
    // alive and comes back from the build, with the backend's text after a fixed introduction.
    options.prepare = [](window_shell::testing::TestBackend& backend) { backend.fail("start", "no display"); };
    Harness harness(std::move(options));
    EXPECT_FALSE(harness.built());
    EXPECT_EQ(harness.build_error(), "the window shell's backend could not start: no display");
}

TEST(Lifecycle, ABuilderWithoutBackendFails)
{
    // Uses the builder directly, so that no harness supplies a backend.
    auto built = Builder(test_context({})).build();
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), "the application has no window-shell backend");
}

} // namespace
