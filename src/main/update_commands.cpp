#include "update_commands.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <os/process.h>
#include <text/unicode.h>
#include <window_shell/app.h>
#include <window_shell/command.h>

#include "chunk_base64.h"
#include "installer_name.h"
#include "window_main.h"

namespace zorva {

namespace {

namespace fs = std::filesystem;
using window_shell::CommandCall;
using window_shell::Result;

constexpr std::string_view update_folder_name = "zorva-update";
constexpr std::string_view update_progress_event = "zorva://update-progress";
constexpr auto exit_delay = std::chrono::milliseconds(900);

std::string os_error_text(int error)
{
    return std::error_code(error, std::system_category()).message() + " (os error " + std::to_string(error) + ")";
}

// A path as text for the page: byte sequences that are not UTF-8 become U+FFFD.
std::string path_text(const fs::path& path)
{
    return unicode::replace_ill_formed(path.native());
}

std::string ascii_lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower;
}

// A file descriptor closed with the object.
class OpenFile {
public:
    explicit OpenFile(int fd) : m_fd(fd) {}
    OpenFile(OpenFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    OpenFile& operator=(OpenFile&&) = delete;
    ~OpenFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

struct UpdateFolder {
    fs::path path;
    OpenFile fd;
};

// Opens `folder` when it is a real folder of this user's, and leaves it owner-only (a sticky or
// group bit would let others keep or plant files in it). No value when it is a link, no folder,
// someone else's or closed to us: such a folder is never used.
Result<std::optional<OpenFile>> open_own_folder(const fs::path& folder)
{
    OpenFile fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ELOOP || errno == ENOTDIR || errno == EACCES)
            return std::nullopt;
        return window_shell::failure(os_error_text(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return window_shell::failure(os_error_text(errno));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return std::nullopt;
    if ((info.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0)
        return window_shell::failure(os_error_text(errno));
    return std::optional<OpenFile>(std::move(fd));
}

// A folder only this process made, beside the shared one; kept in the slot for later downloads.
Result<UpdateFolder> private_update_folder(UpdateSlot& slot, const fs::path& temp)
{
    if (auto kept = slot.private_folder(); kept && kept->parent_path() == temp) {
        auto opened = open_own_folder(*kept);
        if (opened && *opened)
            return UpdateFolder { *kept, std::move(**opened) };
    }
    std::string pattern = (temp / update_folder_name).native() + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        return window_shell::failure(os_error_text(errno));
    fs::path folder = pattern;
    auto opened = open_own_folder(folder);
    if (!opened)
        return std::unexpected(opened.error());
    if (!*opened)
        return window_shell::failure("the update folder " + path_text(folder) + " was replaced");
    slot.set_private_folder(folder);
    return UpdateFolder { std::move(folder), std::move(**opened) };
}

// The temporary directory is shared by every user of the machine, and the installer is written to,
// and later started from, the update folder: it must be this user's alone. Another user may have
// made a folder of that name first, or put a link or a file there; a private folder then takes its
// place, so nobody can block the update nor steer where the installer lands.
Result<UpdateFolder> prepare_update_folder(UpdateSlot& slot)
{
    std::error_code error;
    auto temp = fs::temp_directory_path(error);
    if (error)
        return window_shell::failure(os_error_text(error.value()));
    auto folder = temp / update_folder_name;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return window_shell::failure(os_error_text(errno));
    auto opened = open_own_folder(folder);
    if (!opened)
        return std::unexpected(opened.error());
    if (*opened)
        return UpdateFolder { std::move(folder), std::move(**opened) };
    return private_update_folder(slot, temp);
}

// The file is made anew, never reused: whatever has that name (a file someone planted while the
// folder was open to others, a hard link, a symbolic link) goes first, and the exclusive create
// makes sure the file written is the one made here.
Result<> create_fresh_file(const UpdateFolder& folder, const std::string& name)
{
    if (::unlinkat(folder.fd.get(), name.c_str(), 0) != 0 && errno != ENOENT)
        return window_shell::failure(os_error_text(errno));
    int fd = ::openat(folder.fd.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return window_shell::failure(os_error_text(errno));
    ::close(fd);
    return {};
}

// Checked on the open file, so what is checked is what is written or started: a regular file of
// this user's that has no other name anyone could reach it by.
Result<> check_own_file(const fs::path& path, const struct stat& info)
{
    auto refused = [&](std::string_view why) { return window_shell::failure("the download file " + path_text(path) + " " + std::string(why)); };
    if (!S_ISREG(info.st_mode))
        return refused("is not a regular file");
    if (info.st_uid != ::geteuid())
        return refused("belongs to another user");
    if (info.st_nlink == 0)
        return refused("was removed");
    if (info.st_nlink > 1)
        return refused("has other names");
    return {};
}

// Opens the download without following a link and without waiting on a special file.
Result<std::pair<OpenFile, struct stat>> open_download(const fs::path& path, int flags)
{
    OpenFile file(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0)
        return window_shell::failure(os_error_text(errno));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return window_shell::failure(os_error_text(errno));
    return std::pair<OpenFile, struct stat>(std::move(file), info);
}

Result<> append_to_file(const fs::path& path, std::string_view bytes)
{
    auto opened = open_download(path, O_WRONLY | O_APPEND);
    if (!opened)
        return std::unexpected(opened.error());
    auto const& [file, info] = *opened;
    if (auto own = check_own_file(path, info); !own)
        return own;
    while (!bytes.empty()) {
        ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return window_shell::failure(os_error_text(errno));
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// The page's download arrives without any execute permission, so an AppImage could never start
// as it is; its owner gets the permission right before the start.
Result<> make_owner_executable(const OpenFile& file, const struct stat& info)
{
    if (::fchmod(file.get(), (info.st_mode & 07777) | S_IXUSR) != 0)
        return window_shell::failure(os_error_text(errno));
    return {};
}

Result<> start_installer(const fs::path& path, const OpenFile& file, const struct stat& info)
{
    os::ProcessSpec spec;
    switch (installer_launch_for(path)) {
    case InstallerLaunch::ThroughCmd:
        spec = { "cmd", { "/C", "start", "", path.string(), "/S", "/UPDATE", "/R" } };
        break;
    case InstallerLaunch::Itself:
        if (auto executable = make_owner_executable(file, info); !executable)
            return executable;
        spec = { path.string(), {} };
        break;
    case InstallerLaunch::ThroughXdgOpen:
        spec = { "xdg-open", { path.string() } };
        break;
    }
    spec.input = os::Stdio::Inherit;
    spec.output = os::Stdio::Null;
    spec.error = os::Stdio::Null;
    return os::spawn_detached(spec);
}

// Gives the installer a moment to start before the application ends, so it can replace it.
void delayed_exit_thread_body(window_shell::App app)
{
    std::this_thread::sleep_for(exit_delay);
    app.exit(0);
}

void start_delayed_exit(const window_shell::App& app)
{
    try {
        std::thread(delayed_exit_thread_body, app).detach();
    } catch (const std::system_error& error) {
        die_unrecoverable(std::string("failed to spawn thread: ") + error.what());
    }
}

}

InstallerLaunch installer_launch_for(const fs::path& path)
{
    auto name = ascii_lower(path.filename().native());
    if (name.size() > 3 && (name.ends_with(".exe") || name.ends_with(".msi")))
        return InstallerLaunch::ThroughCmd;
    if (name.size() >= 9 && name.ends_with(".appimage"))
        return InstallerLaunch::Itself;
    return InstallerLaunch::ThroughXdgOpen;
}

std::int32_t download_percent(std::uint64_t received, std::uint64_t total)
{
    if (total == 0)
        return -1;
    double percent = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
    return static_cast<std::int32_t>(std::min(percent, 100.0));
}

std::string update_progress_json(std::uint64_t received, std::uint64_t total)
{
    // Written by hand: the page sees the members in this order, which a Json object would sort.
    return "{\"received\":" + std::to_string(received) + ",\"total\":" + std::to_string(total)
        + ",\"percent\":" + std::to_string(download_percent(received, total)) + "}";
}

void update_begin_command(CommandCall& call)
{
    // 1. The slot first, then the arguments in their order.
    auto slot = call.state<UpdateSlot>("slot");
    if (!slot)
        return call.reject(slot.error());
    auto filename = call.text("filename");
    if (!filename)
        return call.reject(filename.error());
    auto total = call.optional_u64("total");
    if (!total)
        return call.reject(total.error());

    // 2-6. A name the page cannot steer outside the update folder, of a kind we know how to start.
    auto name = clean_installer_name(*filename);
    if (!has_installer_name_length(name))
        return call.reject("bad installer name");
    if (!has_installer_kind(name))
        return call.reject("unsupported installer kind");

    // 7-8. A new empty file, in place of anything an earlier download or anyone else left there.
    auto folder = prepare_update_folder(**slot);
    if (!folder)
        return call.reject(folder.error());
    auto path = folder->path / name;
    if (auto created = create_fresh_file(*folder, name); !created)
        return call.reject(created.error());

    // 9. The new download replaces any earlier one; the earlier file stays where it is.
    {
        auto guard = (*slot)->lock();
        if (!guard)
            return call.reject("state poisoned");
        guard->download() = PendingDownload { path, total->value_or(0), 0 };
    }
    call.resolve(path_text(path));
}

void update_chunk_command(CommandCall& call)
{
    auto slot = call.state<UpdateSlot>("slot");
    if (!slot)
        return call.reject(slot.error());
    auto data = call.text("data");
    if (!data)
        return call.reject(data.error());
    auto bytes = decode_chunk_base64(*data);
    if (!bytes)
        return call.reject("bad base64");

    std::uint64_t received = 0;
    std::uint64_t total = 0;
    {
        auto guard = (*slot)->lock();
        if (!guard)
            return call.reject("state poisoned");
        auto& download = guard->download();
        if (!download)
            return call.reject("no download in progress");
        // A failed write leaves `received` as it was, so install sees the file does not match it.
        if (auto appended = append_to_file(download->path, *bytes); !appended)
            return call.reject(appended.error());
        download->received += bytes->size();
        received = download->received;
        total = download->total;
    }

    // The event goes out after the lock is released; a page that cannot hear it changes nothing.
    (void)call.app().emit_json_text(update_progress_event, update_progress_json(received, total));
    call.resolve(received);
}

void update_install_command(CommandCall& call)
{
    auto slot = call.state<UpdateSlot>("slot");
    if (!slot)
        return call.reject(slot.error());
    PendingDownload download;
    {
        auto guard = (*slot)->lock();
        if (!guard)
            return call.reject("state poisoned");
        if (!guard->download())
            return call.reject("no download in progress");
        download = *guard->download();
    }

    // Only the file this process made and wrote is started; then it must hold exactly what
    // arrived, and what arrived must be what was announced.
    auto opened = open_download(download.path, O_RDONLY);
    if (!opened || !S_ISREG(opened->second.st_mode))
        return call.reject("incomplete download");
    auto const& [file, info] = *opened;
    if (auto own = check_own_file(download.path, info); !own)
        return call.reject(own.error());
    auto size = static_cast<std::uint64_t>(info.st_size);
    if (size == 0 || size != download.received)
        return call.reject("incomplete download");
    if (download.total != 0 && download.total != download.received)
        return call.reject("size mismatch");

    if (auto started = start_installer(download.path, file, info); !started)
        return call.reject("Failed to start installer: " + started.error());
    start_delayed_exit(call.app());
    call.resolve(path_text(download.path));
}

}
