// The sealed memory file a large request travels in between the web process and the UI process:
// what one side writes the other reads back whole, and a file that could still change under the
// reader is refused.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "sealed_request.h"

namespace {

using window_shell::gtk::SealedReadError;
using window_shell::gtk::sealed_request_file;

constexpr std::size_t no_limit = std::size_t { 1 } << 40;
auto const unreadable = std::unexpected(SealedReadError::Unreadable);

auto read_sealed_request_file(int fd, std::size_t limit = no_limit)
{
    return window_shell::gtk::read_sealed_request_file(fd, limit);
}

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

std::string pattern(std::size_t length)
{
    std::string text(length, '\0');
    for (std::size_t index = 0; index < length; ++index)
        text[index] = static_cast<char>(index * 131 + index / 4096);
    return text;
}

// A memory file holding `text` with only the given seals.
int memory_file(const std::string& text, int seals)
{
    int fd = ::memfd_create("test-request", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    if (seals) {
        EXPECT_EQ(::fcntl(fd, F_ADD_SEALS, seals), 0);
    }
    return fd;
}

TEST(SealedRequest, WhatIsWrittenIsReadBackWhole)
{
    for (std::size_t length : { std::size_t { 0 }, std::size_t { 1 }, std::size_t { 65537 }, std::size_t { 3 } << 20 }) {
        auto const text = pattern(length);
        Descriptor file(sealed_request_file(text));
        ASSERT_GE(file.get(), 0) << length;
        EXPECT_EQ(read_sealed_request_file(file.get()), text) << length;
        // The reader does not move the file's offset, so a second reading sees the same.
        EXPECT_EQ(read_sealed_request_file(file.get()), text) << length;
    }
}

TEST(SealedRequest, TheWrittenFileCannotBeChanged)
{
    Descriptor file(sealed_request_file("{\"cmd\":\"c\"}"));
    ASSERT_GE(file.get(), 0);
    EXPECT_LT(::write(file.get(), "x", 1), 0);
    EXPECT_NE(::ftruncate(file.get(), 1), 0);
    EXPECT_TRUE(::fcntl(file.get(), F_GET_SEALS) & F_SEAL_SEAL);
    EXPECT_EQ(read_sealed_request_file(file.get()), "{\"cmd\":\"c\"}");
}

TEST(SealedRequest, FilesThatCouldChangeAreRefused)
{
    auto const text = pattern(100);
    Descriptor unsealed(memory_file(text, 0));
    EXPECT_EQ(read_sealed_request_file(unsealed.get()), unreadable);
    Descriptor may_grow(memory_file(text, F_SEAL_SHRINK | F_SEAL_WRITE));
    EXPECT_EQ(read_sealed_request_file(may_grow.get()), unreadable);
    Descriptor may_be_written(memory_file(text, F_SEAL_SHRINK | F_SEAL_GROW));
    EXPECT_EQ(read_sealed_request_file(may_be_written.get()), unreadable);

    // A memory file that never allowed sealing, and an ordinary file, which has no seals at all.
    Descriptor not_sealable(::memfd_create("test-request", MFD_CLOEXEC));
    ASSERT_EQ(::write(not_sealable.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    EXPECT_EQ(read_sealed_request_file(not_sealable.get()), unreadable);
    char path[] = "/tmp/zorva-sealed-request-XXXXXX";
    Descriptor ordinary(::mkstemp(path));
    ASSERT_GE(ordinary.get(), 0);
    ::unlink(path);
    ASSERT_EQ(::write(ordinary.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    EXPECT_EQ(read_sealed_request_file(ordinary.get()), unreadable);
}

TEST(SealedRequest, AFilePastTheLimitIsRefusedUnread)
{
    auto const text = pattern(4096);
    Descriptor file(sealed_request_file(text));
    ASSERT_GE(file.get(), 0);
    EXPECT_EQ(read_sealed_request_file(file.get(), 4096), text);
    EXPECT_EQ(read_sealed_request_file(file.get(), 4095), std::unexpected(SealedReadError::TooLarge));
    EXPECT_EQ(read_sealed_request_file(file.get(), 0), std::unexpected(SealedReadError::TooLarge));

    // The limit is told from the file's length alone: a sparse gigabyte costs nothing to refuse.
    Descriptor huge(::memfd_create("test-request", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    ASSERT_EQ(::ftruncate(huge.get(), off_t { 1 } << 30), 0);
    ASSERT_EQ(::fcntl(huge.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL), 0);
    EXPECT_EQ(read_sealed_request_file(huge.get(), std::size_t { 64 } << 20), std::unexpected(SealedReadError::TooLarge));

    // A file that could still change is unreadable whatever its length.
    Descriptor unsealed(memory_file(text, 0));
    EXPECT_EQ(read_sealed_request_file(unsealed.get(), 1), unreadable);
}

TEST(SealedRequest, WhatIsNoFileIsRefused)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    Descriptor reading(ends[0]);
    Descriptor writing(ends[1]);
    EXPECT_EQ(read_sealed_request_file(reading.get()), unreadable);
    EXPECT_EQ(read_sealed_request_file(-1), unreadable);
}

} // namespace
