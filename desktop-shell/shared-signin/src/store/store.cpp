#include <shared_signin/store.h>

#include <text/unicode.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace shared_signin {

namespace {

// The folder and its files hold nothing secret, but nobody else has a reason to see or touch them.
constexpr mode_t folder_mode = 0700;
constexpr mode_t file_mode = 0600;

std::optional<std::string_view> environment_value(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string_view { value };
}

// The folder a path names, also when it is written with a trailing separator.
fs::path folder_of(const fs::path& dir)
{
    if (!dir.has_filename() && dir.has_parent_path())
        return dir.parent_path();
    return dir;
}

// A folder inside a directory that every user may write into (a shared temporary folder, which
// carries the sticky bit) could have been put there by another user before us, possibly as a
// symbolic link into someone's files. There only a real folder of our own is used; elsewhere the
// folder is used as it is.
bool folder_is_trusted(const fs::path& dir)
{
    fs::path folder = folder_of(dir);
    fs::path parent = folder.parent_path();
    if (parent.empty())
        parent = ".";
    struct stat parent_status {};
    if (::stat(parent.c_str(), &parent_status) != 0)
        return false;
    bool shared = (parent_status.st_mode & S_ISVTX) && (parent_status.st_mode & S_IWOTH);
    if (!shared)
        return true;
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0)
        return false;
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid();
}

// Creates the folder with all missing parents; only the folder itself gets owner-only rights,
// since the parents may be shared places such as the temporary folder.
bool ensure_folder(const fs::path& dir)
{
    fs::path folder = folder_of(dir);
    if (folder.has_parent_path()) {
        std::error_code ignored;
        fs::create_directories(folder.parent_path(), ignored);
    }
    if (::mkdir(folder.c_str(), folder_mode) != 0 && errno != EEXIST)
        return false;
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return false;
    return folder_is_trusted(dir);
}

void write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::optional<std::string> read_whole_file(const fs::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string content;
    char buffer[256];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (count == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return content;
}

// The marker's text: white space around an optional sign and decimal digits that fit 64 bits.
std::optional<TimeStamp> parse_marker(std::string_view text)
{
    if (!unicode::is_valid_utf8(text))
        return std::nullopt;
    text = unicode::trim_white_space(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // from_chars would take a second sign; the marker has at most one.
        if (text.empty() || text.front() == '-')
            return std::nullopt;
    }
    TimeStamp value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc {} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::timespec wall_clock_now()
{
    std::timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

// Judging a lock file and removing it by name are two steps. Every taker that removes a stale lock
// and every holder that releases its own does both under an exclusive flock on the folder, so no
// other of them can remove or replace the file in between: the file removed is the file judged,
// never a fresh lock created meanwhile. A flock is tied to one open of the folder, so it also
// separates threads of one process. Where the folder cannot be locked the step runs unguarded.
class FolderRemovalLock {
public:
    explicit FolderRemovalLock(const fs::path& folder)
        : m_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (m_fd < 0)
            return;
        while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) { }
    }
    FolderRemovalLock(const FolderRemovalLock&) = delete;
    FolderRemovalLock& operator=(const FolderRemovalLock&) = delete;
    ~FolderRemovalLock()
    {
        // Closing the only descriptor of this open also drops the flock.
        if (m_fd >= 0)
            ::close(m_fd);
    }

private:
    int m_fd;
};

// Removes the lock file when it is stale now. True when the creation can be tried again at once
// (removed, or already gone); false when the file stands fresh or cannot be removed.
bool remove_stale_lock(const fs::path& path)
{
    FolderRemovalLock guard { path.parent_path() };
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return errno == ENOENT;
    if (!detail::lock_is_stale(status.st_mtim, wall_clock_now()))
        return false;
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

} // namespace

TimeStamp now_unix_ms()
{
    std::timespec now = wall_clock_now();
    if (now.tv_sec < 0)
        return 0;
    return static_cast<TimeStamp>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

namespace detail {

std::uint32_t home_name_hash(std::optional<std::string_view> home)
{
    // The low 32 bits of 64-bit FNV-1a: the offset basis and prime cut to 32 bits give the
    // same value, which every application of the maker derives the folder name from.
    std::uint32_t hash = 0x84222325u;
    if (!home || !unicode::is_valid_utf8(*home))
        return hash;
    for (unsigned char byte : *home) {
        hash ^= byte;
        hash *= 435u;
    }
    return hash;
}

bool lock_is_stale(std::timespec last_write, std::timespec now)
{
    constexpr long long nanoseconds_per_second = 1'000'000'000;
    constexpr long long limit_seconds = device_lock_stale_after.count();
    long long seconds = static_cast<long long>(now.tv_sec) - static_cast<long long>(last_write.tv_sec);
    // Decide far-off times on the seconds alone, so the exact sum below cannot overflow.
    if (seconds > limit_seconds + 1)
        return true;
    if (seconds < limit_seconds - 1)
        return false;
    long long age = seconds * nanoseconds_per_second + (now.tv_nsec - last_write.tv_nsec);
    return age > limit_seconds * nanoseconds_per_second;
}

} // namespace detail

fs::path signin_dir()
{
    // 1. An explicit folder is used exactly as given.
    if (auto explicit_dir = environment_value("ZORVA_SIGNIN_DIR"); explicit_dir && !explicit_dir->empty())
        return fs::path { std::string { *explicit_dir } };

    // 2. Otherwise the user's runtime folder, else the temporary folder.
    fs::path base;
    if (auto runtime = environment_value("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
        base = std::string { *runtime };
    } else {
        std::error_code error;
        base = fs::temp_directory_path(error);
        if (error)
            base = "/tmp";
    }

    // 3. and 4. One folder per user, named after a hash of the home folder.
    char name[32];
    std::snprintf(name, sizeof name, "zorva-signin-%08x", static_cast<unsigned>(detail::home_name_hash(environment_value("HOME"))));
    return base / name;
}

TimeStamp read_signed_out_at(const fs::path& dir)
{
    if (!folder_is_trusted(dir))
        return 0;
    auto text = read_whole_file(dir / signed_out_marker_file_name);
    if (!text)
        return 0;
    return parse_marker(*text).value_or(0);
}

void write_signed_out_at(const fs::path& dir)
{
    if (!ensure_folder(dir))
        return;

    // The marker grows by at least 1 with every write, even when the clock stands still or was
    // set back, so every watcher sees each sign-out as new.
    TimeStamp previous = read_signed_out_at(dir);
    TimeStamp next = previous == std::numeric_limits<TimeStamp>::max() ? previous : previous + 1;
    TimeStamp stamp = std::max(now_unix_ms(), next);

    // Not following a link keeps a planted link from redirecting the truncating write.
    fs::path path = dir / signed_out_marker_file_name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, file_mode);
    if (fd < 0)
        return;
    write_all(fd, std::to_string(stamp) + "\n");
    ::close(fd);
}

DeviceLockGuard::DeviceLockGuard(fs::path path, FileIdentity identity)
    : m_path(std::move(path))
    , m_identity(identity)
    , m_held(true)
{
}

DeviceLockGuard::DeviceLockGuard(DeviceLockGuard&& other) noexcept
    : m_path(std::move(other.m_path))
    , m_identity(other.m_identity)
    , m_held(std::exchange(other.m_held, false))
{
}

DeviceLockGuard& DeviceLockGuard::operator=(DeviceLockGuard&& other) noexcept
{
    if (this != &other) {
        release();
        m_path = std::move(other.m_path);
        m_identity = other.m_identity;
        m_held = std::exchange(other.m_held, false);
    }
    return *this;
}

DeviceLockGuard::~DeviceLockGuard()
{
    release();
}

void DeviceLockGuard::release()
{
    if (!m_held)
        return;
    m_held = false;
    // A holder that kept the lock past the stale limit may have lost it to another process;
    // the file at the path is then that process's lock and stays. The same device, inode and
    // last-write time identify our own file (a reused inode number comes with a newer time).
    FolderRemovalLock guard { m_path.parent_path() };
    struct stat status {};
    if (::lstat(m_path.c_str(), &status) != 0)
        return;
    if (status.st_dev != m_identity.device || status.st_ino != m_identity.inode
        || status.st_mtim.tv_sec != m_identity.last_write.tv_sec
        || status.st_mtim.tv_nsec != m_identity.last_write.tv_nsec)
        return;
    ::unlink(m_path.c_str());
}

std::expected<DeviceLockGuard, DeviceLockError> acquire_device_lock(const fs::path& dir, std::chrono::nanoseconds wait)
{
    // 1. The folder must exist (and, in a shared place, be our own).
    if (!ensure_folder(dir))
        return std::unexpected(DeviceLockError::Io);

    // 2. The wait is measured on a clock that wall-clock changes cannot move.
    auto start = std::chrono::steady_clock::now();
    fs::path path = dir / device_lock_file_name;

    for (;;) {
        // 3. The exclusive creation is the one atomic step: only one process can win it.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, file_mode);
        if (fd >= 0) {
            // 4. The content is informative only; a failed write still leaves the lock taken.
            write_all(fd, std::to_string(::getpid()) + "\n");
            struct stat status {};
            ::fstat(fd, &status);
            ::close(fd);
            return DeviceLockGuard { path, { status.st_dev, status.st_ino, status.st_mtim } };
        }
        if (errno == EINTR)
            continue;
        // 7. Anything but an existing file is a failure of the folder or the file system.
        if (errno != EEXIST)
            return std::unexpected(DeviceLockError::Io);

        // 5. A stale lock is removed and the creation tried again without sleeping. A stale
        //    file that cannot be removed falls through to the wait, or it would be retried
        //    without pause for ever. The first look needs no flock: it only spares a fresh
        //    lock's poll the flock; the removal judges again under it.
        struct stat status {};
        if (::lstat(path.c_str(), &status) == 0 && detail::lock_is_stale(status.st_mtim, wall_clock_now())
            && remove_stale_lock(path))
            continue;

        // 6. A fresh lock: give up once the wait has passed, else poll again.
        if (std::chrono::steady_clock::now() - start >= wait)
            return std::unexpected(DeviceLockError::Busy);
        std::this_thread::sleep_for(device_lock_poll_interval);
    }
}

} // namespace shared_signin
