/*
 * Drives zorva::startup_ticket_handoff against an in-memory vault and a local platform server, and
 * checks the address it returns, the line it prints and what it leaves in the vault. Each test
 * first builds a SigninWorld, which resets the server's script and log and puts the test vault in
 * place, and then scripts replies before calling the hand-off. A successful run reads the record
 * under the device lock, trades its refresh token at /api/auth/refresh, stores the rotated one and
 * gets a ticket from /api/sso/ticket. The table covers the ways this can stop early, and the
 * single tests after it look at the requests, the off switch, the sign-out stamp and a held lock.
 */
#include <gtest/gtest.h>

#include <shared_signin/store.h>
#include <shared_signin/url.h>
#include <zorva/build_config.h>

#include "window_main.h"
#include "signin/signin_settings.h"
#include "signin/startup_handoff.h"
#include "test_signin_support.h"

namespace {

using namespace zorva::signin_testing;
using zorva::testing::ScopedEnv;

constexpr std::string_view fresh_access = "fresh-access-0123456789";
constexpr std::string_view rotated_refresh = "rotated-refresh-0123456789";
constexpr std::string_view issued_ticket = "startup-ticket-0123456789";

std::string refresh_body(std::string_view refresh = rotated_refresh)
{
    return window_shell::Json { { "token", fresh_access }, { "refreshToken", refresh } }.dump();
}

// What the credential store holds after the step.
enum class Entry { Untouched, StoredUnchanged, Deleted, Rotated };

// One row of the table. A path without an entry in `answers` has no scripted reply:
// ticket_unavailable scripts only the refresh and expects "offline" from the ticket step.
struct StartupCase {
    std::string name;
    bool record_stored;
    shared_signin::MemoryVault::Faults faults;
    std::vector<std::pair<std::string, std::pair<int, std::string>>> answers;
    std::optional<std::string> word; // none: the hand-off succeeds
    Entry entry;
};

class StartupOutcomes : public ::testing::TestWithParam<StartupCase> {
protected:
    SigninWorld world;
};

TEST_P(StartupOutcomes, LeaveTheStoreAsTheOutcomeSays)
{
    auto const& test = GetParam();
    if (test.record_stored)
        world.store_record();
    world.vault().set_faults(test.faults);
    for (auto const& [path, reply] : test.answers)
        answer(path, reply.first, reply.second);
    auto const& start_url = zorva::panel_url();
    // Taken after the record is placed, so the Untouched branch counts only the stores the
    // hand-off adds.
    auto stores_before = world.vault().calls().stores;

    std::string address;
    std::vector<std::string> lines;
    std::string written;
    {
        // The inner scope restores stderr before the checks run. Lines and text are copied out
        // first because the capture's temporary file closes with it.
        StderrCapture capture;
        address = zorva::startup_ticket_handoff(start_url);
        lines = capture.signin_lines();
        written = capture.text();
    }

    if (test.word) {
        // Every early stop returns the start address unchanged, so the window still has a page to
        // open.
        EXPECT_EQ(address, start_url);
        EXPECT_EQ(lines, std::vector<std::string> { "start: own sign-in (" + *test.word + ")" });
    } else {
        // The address is on the build's platform origin, although the requests went to the local
        // server that SigninWorld set as the HTTP origin.
        EXPECT_EQ(address, shared_signin::sso_session_url(issued_ticket, shared_signin::next_path_from_url(start_url), zorva::build::platform_origin));
        EXPECT_EQ(lines, std::vector<std::string> { "start: shared session \u2192 ticket hand-off" });
    }
    // Searches the whole captured text rather than the prefixed lines, so a token printed by any
    // other message fails the row too.
    for (std::string_view secret : { fresh_access, rotated_refresh, issued_ticket, stored_refresh_token })
        EXPECT_EQ(written.find(secret), std::string::npos) << secret;
    EXPECT_EQ(written.find("/api/sso/session"), std::string::npos);
    // The lock file must be gone after failed outcomes as well as after a success.
    EXPECT_FALSE(std::filesystem::exists(world.dir() / "device.lock"));

    // Clears the row's faults before the test looks at the vault itself, so that they apply to the
    // hand-off alone.
    world.vault().set_faults({});
    auto stored = world.stored();
    switch (test.entry) {
    case Entry::Untouched:
        EXPECT_EQ(world.vault().calls().stores, stores_before);
        EXPECT_EQ(world.vault().calls().deletes, 0);
        // Holds for both Untouched rows: no_record had nothing to begin with, and store_unreadable
        // must keep the record it could not read.
        EXPECT_EQ(stored.has_value(), test.record_stored);
        EXPECT_TRUE(platform().log().empty()) << "no web call before a record is read";
        break;
    case Entry::StoredUnchanged:
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->refresh_token, stored_refresh_token);
        break;
    case Entry::Deleted:
        // Looks at the raw secret because stored() is also empty for a secret that does not parse,
        // which would pass for a deletion.
        EXPECT_FALSE(world.vault().secret(zorva::signin_entry_names()).has_value());
        break;
    case Entry::Rotated:
        ASSERT_TRUE(stored.has_value());
        // The refresh reply carries no user, so the user id has to be carried over from the old
        // record.
        EXPECT_EQ(stored->user_id, stored_user);
        EXPECT_EQ(stored->refresh_token, rotated_refresh);
        break;
    }
}

const std::pair<std::string, std::pair<int, std::string>> refresh_ok { "/api/auth/refresh", { 200, refresh_body() } };
const std::pair<std::string, std::pair<int, std::string>> ticket_ok {
    "/api/sso/ticket", { 200, window_shell::Json { { "ticket", issued_ticket } }.dump() }
};

// Only a refusal deletes the record: 401 from the refresh, or 403 from the ticket even though the
// refresh had just succeeded. A 500 or a body with a missing or non-string token is "offline" and
// keeps the old record. The 15-character "rotated-0123456" is not accepted for storage, so that
// row ends as "no-vault" with the old token in place. In ticket_unavailable the rotated token
// stays stored although no ticket came.
INSTANTIATE_TEST_SUITE_P(Rows, StartupOutcomes,
    ::testing::ValuesIn(std::vector<StartupCase> {
        { "no_record", false, {}, {}, "no-record", Entry::Untouched },
        { "store_unreadable", true, { .read = true }, {}, "no-vault", Entry::Untouched },
        { "refresh_unavailable", true, {}, { { "/api/auth/refresh", { 500, "" } } }, "offline", Entry::StoredUnchanged },
        { "refresh_without_refresh_token", true, {}, { { "/api/auth/refresh", { 200, R"({"token":"fresh-access-0123456789"})" } } },
            "offline", Entry::StoredUnchanged },
        { "refresh_with_number_token", true, {}, { { "/api/auth/refresh", { 200, R"({"token":5,"refreshToken":"rotated-refresh-0123456789"})" } } },
            "offline", Entry::StoredUnchanged },
        { "refresh_refused", true, {}, { { "/api/auth/refresh", { 401, "" } } }, "refused", Entry::Deleted },
        { "rotated_token_too_short", true, {}, { { "/api/auth/refresh", { 200, refresh_body("rotated-0123456") } } },
            "no-vault", Entry::StoredUnchanged },
        { "rotated_record_not_stored", true, { .store = true }, { refresh_ok }, "no-vault", Entry::StoredUnchanged },
        { "ticket_refused", true, {}, { refresh_ok, { "/api/sso/ticket", { 403, "" } } }, "refused", Entry::Deleted },
        { "ticket_unavailable", true, {}, { refresh_ok }, "offline", Entry::Rotated },
        { "hand_off", true, {}, { refresh_ok, ticket_ok }, std::nullopt, Entry::Rotated },
    }),
    [](auto const& info) { return info.param.name; });

// The application hands the package the build's settings: the record's entry under the build's
// service, the build's platform and, only where the build names one, its test certificate.
TEST(SigninSettings, AreTheBuilds)
{
    auto const settings = zorva::build_signin_settings();
    EXPECT_EQ(settings.vault_service, zorva::build::signin_vault_service);
    EXPECT_EQ(settings.http.origin, zorva::build::platform_origin);
    EXPECT_EQ(settings.http.ca_file, zorva::build::test_cert);
    // The entry name is spelled out here because a different one would address another vault
    // entry, and records already stored would no longer be found.
    EXPECT_EQ(zorva::signin_entry_names(),
        (shared_signin::VaultEntryNames { std::string(zorva::build::signin_vault_service), "shared" }));
}

TEST(StartupHandOff, RotatesWithTheStoredTokenAndAsksATicketWithTheFreshAccess)
{
    SigninWorld world;
    world.store_record();
    answer(refresh_ok.first, 200, refresh_ok.second.second);
    answer(ticket_ok.first, 200, ticket_ok.second.second);
    auto address = zorva::startup_ticket_handoff(zorva::panel_url());

    // The panel address's path and query travel as one encoded value. Its own "&" becomes %26, so
    // "sv" stays part of `next` instead of turning into a separate parameter.
    EXPECT_TRUE(address.find("&next=%2Fapp%2Fprogramming%3Fstandalone%3D1%26sv%3D1.0.0.8") != std::string::npos) << address;
    auto refreshes = platform().requests_to("/api/auth/refresh");
    ASSERT_EQ(refreshes.size(), 1u);
    // The server logs the body as a string, so it is parsed a second time to reach the token.
    EXPECT_EQ(window_shell::Json::parse(refreshes[0]["body"].get<std::string>())["refreshToken"], stored_refresh_token);
    auto tickets = platform().requests_to("/api/sso/ticket");
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_EQ(zorva_test::logged_header(tickets[0], "Authorization"), "Bearer " + std::string(fresh_access));
}

TEST(StartupHandOff, RefusalLeavesNoRecordForTheNextStart)
{
    SigninWorld world;
    world.store_record();
    answer("/api/auth/refresh", 401, "");
    StderrCapture capture;
    (void)zorva::startup_ticket_handoff(zorva::panel_url());
    (void)zorva::startup_ticket_handoff(zorva::panel_url());
    // Both starts are captured together: the first is refused and deletes the record, so the
    // second stops at "no-record". The request count of 1 below confirms that it never reached the
    // platform.
    EXPECT_EQ(capture.signin_lines(), (std::vector<std::string> { "start: own sign-in (refused)", "start: own sign-in (no-record)" }));
    EXPECT_EQ(platform().requests_to("/api/auth/refresh").size(), 1u);
}

TEST(StartupHandOff, SwitchOffDoesNothingButItsLine)
{
    SigninWorld world;
    world.store_record();
    // Gives the hand-off a marker it could pick up, so a seen stamp still at 0 shows that the
    // switch is tested before the marker is read.
    world.write_marker("1700000000000");
    // The tab and the space around the 0 must not keep it from counting as off.
    ScopedEnv off("ZORVA_SHARED_SIGNIN", "\t0 ");
    StderrCapture capture;
    EXPECT_EQ(zorva::startup_ticket_handoff("https://deep.example/x"), "https://deep.example/x");
    EXPECT_EQ(capture.text(), "[zorva-signin] start: off\n");
    EXPECT_EQ(zorva::last_seen_signout_stamp.load(), 0);
    EXPECT_EQ(world.vault().calls().reads, 0);
    EXPECT_FALSE(std::filesystem::exists(world.dir() / "device.lock"));
    EXPECT_TRUE(platform().log().empty());
}

TEST(StartupHandOff, TakesTheMarkerFoundAtStartAsSeen)
{
    SigninWorld world;
    // Starts from a value other than 0, so the 0 expected below can only come from the hand-off
    // itself.
    zorva::note_signout_stamp(5);
    (void)zorva::startup_ticket_handoff(zorva::panel_url());
    EXPECT_EQ(zorva::last_seen_signout_stamp.load(), 0) << "no marker counts as 0";

    world.write_marker("1700000000123");
    (void)zorva::startup_ticket_handoff(zorva::panel_url());
    EXPECT_EQ(zorva::last_seen_signout_stamp.load(), 1700000000123);
}

TEST(StartupHandOff, LockHeldElsewhereIsBusyWithoutReadingTheStore)
{
    SigninWorld world;
    world.store_record();
    // `lock` stays in scope to the end of the test, so the hand-off finds the device lock taken
    // for its whole call.
    auto lock = shared_signin::acquire_device_lock(world.dir(), std::chrono::seconds(1));
    ASSERT_TRUE(lock.has_value());
    StderrCapture capture;
    EXPECT_EQ(zorva::startup_ticket_handoff(zorva::panel_url()), zorva::panel_url());
    EXPECT_EQ(capture.signin_lines(), std::vector<std::string> { "start: own sign-in (busy)" });
    // Zero reads show that the lock comes before the vault: without it, two holders could spend
    // the same stored token.
    EXPECT_EQ(world.vault().calls().reads, 0);
}

}
