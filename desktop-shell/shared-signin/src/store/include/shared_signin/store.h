#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include <sys/types.h>

// The sign-in folder that the maker's desktop applications share: the folder rule, the wall
// clock in milliseconds, the device lock that serialises every change of the shared record,
// and the sign-out marker. The applications meet only through these files and the credential
// store, so the names and formats here must not change.
namespace shared_signin {

// Milliseconds since 1970-01-01 00:00 UTC.
using TimeStamp = std::int64_t;

inline constexpr std::string_view device_lock_file_name = "device.lock";
inline constexpr std::string_view signed_out_marker_file_name = "signed-out-at";

// A lock file whose last write is more than this long ago belongs to a holder that is gone.
inline constexpr std::chrono::seconds device_lock_stale_after { 20 };
inline constexpr std::chrono::milliseconds device_lock_poll_interval { 40 };

// The wall clock; 0 when it is set before 1970.
[[nodiscard]] TimeStamp now_unix_ms();

// ZORVA_SIGNIN_DIR when set and not empty; otherwise "zorva-signin-" and the 8-digit hash of HOME
// under XDG_RUNTIME_DIR (when set and not empty) or the temporary folder. Reads the environment
// on every call; creates nothing.
[[nodiscard]] std::filesystem::path signin_dir();

// The newest sign-out stamp in the folder; 0 when the marker is missing or unreadable.
[[nodiscard]] TimeStamp read_signed_out_at(const std::filesystem::path& dir);

// Moves the marker to the larger of the wall clock and its previous value plus 1, so it grows
// with every write. Failures are ignored. Call it only while holding the device lock.
void write_signed_out_at(const std::filesystem::path& dir);

enum class DeviceLockError {
    Busy, // another holder kept a fresh lock for the whole wait
    Io,   // the folder or the lock file could not be created
};

// Proof that the caller holds the device lock; the lock is released when the guard is
// destroyed (or by release()), on every exit path of the holder.
class DeviceLockGuard {
public:
    DeviceLockGuard(DeviceLockGuard&& other) noexcept;
    DeviceLockGuard& operator=(DeviceLockGuard&& other) noexcept;
    DeviceLockGuard(const DeviceLockGuard&) = delete;
    DeviceLockGuard& operator=(const DeviceLockGuard&) = delete;
    ~DeviceLockGuard();

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    [[nodiscard]] bool held() const { return m_held; }

    // Removes the lock file, but only while it is still the file this guard created: a holder
    // whose lock went stale and was taken over must not free the new holder's lock.
    void release();

private:
    friend std::expected<DeviceLockGuard, DeviceLockError> acquire_device_lock(
        const std::filesystem::path& dir, std::chrono::nanoseconds wait);

    struct FileIdentity {
        dev_t device;
        ino_t inode;
        std::timespec last_write;
    };

    DeviceLockGuard(std::filesystem::path path, FileIdentity identity);

    std::filesystem::path m_path;
    FileIdentity m_identity {};
    bool m_held { false };
};

// Takes the device lock of the folder, creating the folder when missing. A fresh lock held by
// someone else is retried every 40 ms until `wait` has passed; a stale one is removed at once.
// Removing a stale lock and releasing one run under a flock on the folder, so a lock created
// meanwhile by another taker is never removed. Blocks the calling thread.
[[nodiscard]] std::expected<DeviceLockGuard, DeviceLockError> acquire_device_lock(
    const std::filesystem::path& dir, std::chrono::nanoseconds wait);

namespace detail {

// The folder-name hash of a HOME value (none: HOME unset or not UTF-8).
[[nodiscard]] std::uint32_t home_name_hash(std::optional<std::string_view> home);

// Whether a lock last written at `last_write` is stale at `now` (both wall-clock times).
[[nodiscard]] bool lock_is_stale(std::timespec last_write, std::timespec now);

} // namespace detail

} // namespace shared_signin
