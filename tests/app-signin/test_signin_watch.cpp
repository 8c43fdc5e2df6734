/*
 * Checks how the application reacts when a sign-out marker written by someone else turns up in the
 * sign-in folder. A marker newer than zorva::last_seen_signout_stamp makes the check clear the
 * main window's browsing data and navigate it to the start address. The fixture opens that window
 * in a test harness whose backend logs its operations, so most tests compare the log with
 * acted_log(). The same reaction is then reached through the focus hook and the watcher thread.
 */
#include <gtest/gtest.h>

#include <future>

#include <window_shell/testing.h>

#include "signin/signout_watch.h"
#include "test_appcore_support.h"
#include "test_signin_support.h"

namespace {

using namespace zorva::signin_testing;
using namespace zorva::testing;
using window_shell::WindowEvent;
using window_shell::testing::Harness;

constexpr std::string_view elsewhere_line = "signed out elsewhere: clearing this app's cookies and showing the sign-in wall";

// A main window on a deep-linked start address, so a return to the panel address would show.
class SignedOutElsewhere : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(harness.built()) << harness.build_error();
        open_test_window(harness, "main", start_url);
        // Moves the page away from the start address, as a user would, and leaves start_url as the
        // deep link the navigation must return to.
        harness.backend().set_url("main", "https://" + panel_host() + "/app/lesson/3");
        // Opening the window may leave entries of its own, and the tests compare the whole log.
        harness.backend().clear_log();
    }

    // Looks the window up by label on each call and dereferences the result, so "main" must still
    // be open.
    window_shell::Window main() { return *harness.app().get_window("main"); }
    bool check() { return zorva::check_signed_out_elsewhere(main(), start_url); }
    std::vector<std::string> acted_log() const
    {
        // The order matters: the data is cleared before the navigation, so the start page loads
        // without the old session.
        return { "clear_browsing_data main", "navigate main " + start_url };
    }

    // Declared before the harness and so destroyed after it, which keeps the test folder and vault
    // in place while the window exists.
    SigninWorld world;
    std::string start_url = "https://" + panel_host() + "/app/programming/deep?x=1";
    Harness harness { context_admitting({}) };
};

struct MarkerCase {
    std::string name;
    std::optional<std::string> marker;
    std::int64_t seen;
    bool acts;
};

class Markers : public SignedOutElsewhere, public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(Markers, ActOnlyWhenNewerThanTheSeenStamp)
{
    auto const& test = GetParam();
    if (test.marker)
        world.write_marker(*test.marker);
    zorva::note_signout_stamp(test.seen);

    StderrCapture capture;
    // True means that the window still answers, not that anything was done, so it is expected for
    // every row.
    EXPECT_TRUE(check());
    if (test.acts) {
        EXPECT_EQ(capture.signin_lines(), std::vector<std::string> { std::string(elsewhere_line) });
        EXPECT_EQ(harness.backend().log(), acted_log());
        EXPECT_EQ(zorva::last_seen_signout_stamp.load(), std::stoll(*test.marker));
    } else {
        EXPECT_TRUE(capture.signin_lines().empty());
        EXPECT_TRUE(harness.backend().log().empty());
        // An older or unreadable marker must not move the seen stamp, least of all backwards.
        EXPECT_EQ(zorva::last_seen_signout_stamp.load(), test.seen);
    }
}

// The comparison is strict: with 1700000000000 seen, a marker of 1700000000001 acts and an equal
// one does not. "soon" yields no stamp, so it behaves like a missing marker.
INSTANTIATE_TEST_SUITE_P(Cases, Markers,
    ::testing::ValuesIn(std::vector<MarkerCase> {
        { "no_marker", std::nullopt, 0, false },
        { "equal", "1700000000000", 1700000000000, false },
        { "older", "1699999999999", 1700000000000, false },
        { "not_a_number", "soon", 0, false },
        { "newer", "1700000000001", 1700000000000, true },
        { "first_ever", "1", 0, true },
    }),
    [](auto const& info) { return info.param.name; });

TEST_F(SignedOutElsewhere, LaterChecksStayQuietUntilTheMarkerGrows)
{
    world.write_marker("1700000000000");
    EXPECT_TRUE(check());
    harness.backend().clear_log();
    // The first check recorded 1700000000000 as seen, so the unchanged marker is no longer newer.
    // The later one, 50 higher, acts again.
    EXPECT_TRUE(check());
    EXPECT_TRUE(harness.backend().log().empty());
    world.write_marker("1700000000050");
    EXPECT_TRUE(check());
    EXPECT_EQ(harness.backend().log(), acted_log());
}

TEST_F(SignedOutElsewhere, AnswersFalseOnceTheWindowNoLongerAnswers)
{
    // There is no marker yet, so this false comes from the window's failure to give its address
    // alone.
    harness.backend().fail("url", "web view gone");
    EXPECT_FALSE(check());
    harness.backend().clear_failure("url");

    world.write_marker("1700000000000");
    harness.backend().fail("navigate", "refused");
    EXPECT_FALSE(check());

    // A failed clearing is ignored; the navigation still decides.
    world.write_marker("1700000000001");
    // The marker just written is one higher than the last, so this check acts whether or not the
    // failed navigation recorded its stamp.
    harness.backend().clear_failure("navigate");
    harness.backend().fail("clear_browsing_data", "busy");
    EXPECT_TRUE(check());
}

TEST_F(SignedOutElsewhere, AnUnparsableStartAddressIsNotNavigatedTo)
{
    world.write_marker("1700000000000");
    EXPECT_TRUE(zorva::check_signed_out_elsewhere(main(), "not an address"));
    // The browsing data is still cleared; only the navigation is left out, and the check still
    // answers true.
    EXPECT_EQ(harness.backend().log(), std::vector<std::string> { "clear_browsing_data main" });
}

struct FocusCase {
    std::string name;
    WindowEvent event;
    bool acts;
};

class FocusHook : public SignedOutElsewhere, public ::testing::WithParamInterface<FocusCase> {};

TEST_P(FocusHook, ChecksOnlyWhenTheFocusIsGained)
{
    world.write_marker("1700000000000");
    zorva::main_window_focus_hook(main(), start_url, GetParam().event);
    EXPECT_EQ(harness.backend().log(), GetParam().acts ? acted_log() : std::vector<std::string> {});
}

// "moved" carries true as well, so a hook that looked at the flag without the event kind would
// fail that row.
INSTANTIATE_TEST_SUITE_P(Events, FocusHook,
    ::testing::ValuesIn(std::vector<FocusCase> {
        { "focus_gained", { WindowEvent::Kind::FocusChanged, true }, true },
        { "focus_lost", { WindowEvent::Kind::FocusChanged, false }, false },
        { "moved", { WindowEvent::Kind::Moved, true }, false },
        { "resized", { WindowEvent::Kind::Resized, false }, false },
    }),
    [](auto const& info) { return info.param.name; });

TEST_F(SignedOutElsewhere, WatcherActsWithinItsIntervalAndEndsWithTheWindow)
{
    // std::async copies the window handle and the address into the thread. The future's destructor
    // waits for the thread, so the test cannot finish while the watcher runs.
    auto watcher = std::async(std::launch::async, zorva::signout_watch_thread_body, main(), start_url);
    world.write_marker("1700000000000");
    auto acted = [&] { return harness.backend().log() == acted_log(); };
    // Polls for up to 200 × 50 ms, about 10 s, and stops as soon as the log matches.
    for (int i = 0; i < 200 && !acted(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(acted());

    (void)main().close();
    // Closing the window is the only stop signal given; the watcher has to notice it by itself.
    EXPECT_EQ(watcher.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}
