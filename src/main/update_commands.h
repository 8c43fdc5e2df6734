#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "update_slot.h"

// The page-driven self-update: the page hands over a new installer in base64 pieces, the
// application writes it into a folder of its own and starts it. The commands keep the download in
// progress in the UpdateSlot state.
namespace window_shell {
class CommandCall;
}

namespace zorva {

// Synchronous bodies; they run on the main thread and answer the call before they return.
void update_begin_command(window_shell::CommandCall& call);
void update_chunk_command(window_shell::CommandCall& call);
void update_install_command(window_shell::CommandCall& call);

enum class InstallerLaunch { ThroughCmd, Itself, ThroughXdgOpen };
// How an installer is started, chosen by the ending of its file name in ASCII lower case.
InstallerLaunch installer_launch_for(const std::filesystem::path& path);

// The progress a chunk reports: -1 without a total, else received / total in whole percent
// (halves away from zero), at most 100.
std::int32_t download_percent(std::uint64_t received, std::uint64_t total);

// The progress event's payload: compact JSON with the members received, total, percent in order.
std::string update_progress_json(std::uint64_t received, std::uint64_t total);

}
