#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

// The download in progress of the self-update, shared by the update commands as managed state.
namespace zorva {

struct PendingDownload {
    std::filesystem::path path;
    std::uint64_t total = 0;    // the size the page announced; 0 when it gave none
    std::uint64_t received = 0; // bytes appended so far
};

// The one download in progress, shared by the update commands. A holder that ends by an exception
// while it holds the lock leaves the slot poisoned: its download may be half changed, so every later
// lock is refused and the commands answer "state poisoned".
struct UpdateSlot {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept;
        Guard& operator=(Guard&&) = delete;
        ~Guard();
        std::optional<PendingDownload>& download() { return m_slot->m_download; }

    private:
        friend struct UpdateSlot;
        explicit Guard(UpdateSlot& slot);
        UpdateSlot* m_slot;
        std::unique_lock<std::mutex> m_lock;
        int m_exceptions_at_start;
    };

    // No value when an earlier holder ended abnormally.
    [[nodiscard]] std::optional<Guard> lock();

    // The private folder made in place of a shared update folder that is not ours, kept so that
    // later downloads of this process use it too. Apart from the download's lock: the folder is
    // prepared before that lock is taken.
    std::optional<std::filesystem::path> private_folder() const;
    void set_private_folder(std::filesystem::path folder);

private:
    std::mutex m_mutex;
    std::optional<PendingDownload> m_download;
    bool m_poisoned = false;

    mutable std::mutex m_folder_mutex;
    std::optional<std::filesystem::path> m_private_folder;
};

}
