#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Chooses the main window's first address at start: when another of the maker's applications
// left a shared sign-in, the platform's session hand-over address, so the application starts
// signed in; otherwise the start address itself.
namespace zorva {

// Why a start goes without the hand-off.
enum class StartupSigninOutcome : std::uint8_t {
    NoRecord, // no valid shared record is stored
    Refused,  // the service refused the refresh or the ticket; the entry has been deleted
    Offline,  // the refresh or the ticket call failed otherwise
    Busy,     // the device lock was not taken
    NoVault,  // the credential store failed, or the rotated record could not be built or stored
};

// "no-record", "refused", "offline", "busy" or "no-vault".
[[nodiscard]] std::string_view startup_signin_outcome_word(StartupSigninOutcome outcome);

// Runs once on the main thread before the main window exists. Never fails: every failure gives
// back a copy of start_url. Writes one progress line and records the sign-out marker found at
// start as seen.
[[nodiscard]] std::string startup_ticket_handoff(const std::string& start_url);

}
