#include "sealed_request.h"

#include <cerrno>
#include <cstdint>
#include <exception>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace window_shell::gtk {

namespace {

// Fixed length and content; F_SEAL_SEAL, added by the writer, keeps anyone from loosening them.
constexpr int fixed_seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Reads up to `length` bytes from the start of the file; answers how many it got.
std::size_t read_at_start(int fd, char* data, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        ssize_t got = ::pread(fd, data + done, length - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

} // namespace

int sealed_request_file(std::string_view bytes)
{
    FileDescriptor file(::memfd_create("zorva-bridge-request", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (file.get() < 0 || !write_all(file.get(), bytes))
        return -1;
    if (::fcntl(file.get(), F_ADD_SEALS, fixed_seals | F_SEAL_SEAL) != 0)
        return -1;
    return file.release();
}

std::expected<std::string, SealedReadError> read_sealed_request_file(int fd, std::size_t limit)
{
    auto const unreadable = std::unexpected(SealedReadError::Unreadable);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0)
        return unreadable;
    int const seals = ::fcntl(fd, F_GET_SEALS);
    if (seals < 0 || (seals & fixed_seals) != fixed_seals)
        return unreadable;
    // The seals fix the length, so a file within the limit now stays within it.
    if (static_cast<std::uintmax_t>(info.st_size) > limit)
        return std::unexpected(SealedReadError::TooLarge);
    auto const length = static_cast<std::size_t>(info.st_size);
    std::string text;
    try {
        // Filled straight from the file, without clearing the memory first.
        text.resize_and_overwrite(length, [fd](char* data, std::size_t size) { return read_at_start(fd, data, size); });
    } catch (const std::exception&) {
        return unreadable;
    }
    if (text.size() != length)
        return unreadable;
    return text;
}

} // namespace window_shell::gtk
