#include "signout_watch.h"

#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include <shared_signin/store.h>
#include <web_url/url.h>

#include "process_end.h"
#include "signin_switch.h"

namespace zorva {

std::atomic<std::int64_t> last_seen_signout_stamp { 0 };

namespace {

constexpr auto watch_interval = std::chrono::seconds(1) + std::chrono::nanoseconds(500'000'000);

bool window_answers(const window_shell::Window& main)
{
    return main.url().has_value();
}

}

void note_signout_stamp(std::int64_t stamp)
{
    (void)last_seen_signout_stamp.exchange(stamp);
}

bool check_signed_out_elsewhere(const window_shell::Window& main, const std::string& start_url)
{
    // 1, 2. The folder is computed afresh, from the environment of this moment.
    std::int64_t marker = shared_signin::read_signed_out_at(shared_signin::signin_dir());
    std::int64_t seen = last_seen_signout_stamp.load();

    // 3. A marker already seen (equal counts as seen) changes nothing.
    if (marker <= seen)
        return window_answers(main);

    // 4. The comparison and the store are separate steps: two triggers may both act on one marker,
    //    which only clears and navigates twice.
    note_signout_stamp(marker);
    signin_log("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
    (void)main.clear_all_browsing_data();
    auto address = web_url::parse(start_url);
    if (!address)
        return window_answers(main);
    return main.navigate(address->href()).has_value();
}

void signout_watch_thread_body(window_shell::Window main, std::string start_url)
{
    do {
        std::this_thread::sleep_for(watch_interval);
    } while (check_signed_out_elsewhere(main, start_url));
}

void main_window_focus_hook(const window_shell::Window& main, const std::string& start_url,
                            const window_shell::WindowEvent& event)
{
    if (event.kind != window_shell::WindowEvent::Kind::FocusChanged || !event.focused)
        return;
    (void)check_signed_out_elsewhere(main, start_url);
}

void attach_signout_watch(const window_shell::Window& main, const std::string& start_url)
{
    if (!shared_signin_enabled())
        return;
    // Each trigger holds its own handle and its own copy of the start address.
    (void)main.on_window_event([main, start_url](const window_shell::WindowEvent& event) {
        main_window_focus_hook(main, start_url, event);
    });
    try {
        std::thread(signout_watch_thread_body, main, start_url).detach();
    } catch (const std::system_error&) {
        die_unrecoverable("failed to spawn thread");
    }
}

}
