#include <shared_signin/store.h>

#include "signin_test_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

namespace signin = shared_signin;
using signin_test::read_file;
using signin_test::TemporaryFolder;

constexpr int process_count = 16;

pid_t spawn_helper(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), SIGNIN_TEST_HELPER);
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

// Waits for every child and answers how many ended with exit code 0.
int wait_for_all(const std::vector<pid_t>& children)
{
    int succeeded = 0;
    for (pid_t child : children) {
        int status = 0;
        if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            ++succeeded;
    }
    return succeeded;
}

TEST(DeviceLockAcrossProcesses, NeverHasTwoHolders)
{
    // Each holder creates a witness file exclusively while it holds the lock; a second holder
    // at the same moment would find the file and fail.
    TemporaryFolder folder;
    std::string dir = (folder / "signin").string();
    std::string witness = (folder / "witness").string();
    std::vector<pid_t> children;
    for (int i = 0; i < process_count; ++i)
        children.push_back(spawn_helper({ "lock-stress", dir, witness, "200" }));
    EXPECT_EQ(wait_for_all(children), process_count);
    EXPECT_FALSE(std::filesystem::exists(folder / "signin/device.lock"));
}

TEST(SignoutAcrossProcesses, EverySignoutGetsALargerMarker)
{
    TemporaryFolder folder;
    std::string dir = (folder / "signin").string();
    std::string log = (folder / "markers.log").string();
    std::vector<pid_t> children;
    for (int i = 0; i < process_count; ++i)
        children.push_back(spawn_helper({ "signout", dir, log }));
    ASSERT_EQ(wait_for_all(children), process_count);

    // Each sign-out noted the marker it found under the lock; the marker it wrote is the next
    // line's value, and the last one's is the marker that stands now.
    std::vector<signin::TimeStamp> found;
    std::istringstream lines { read_file(log) };
    for (signin::TimeStamp value; lines >> value;)
        found.push_back(value);
    ASSERT_EQ(found.size(), static_cast<std::size_t>(process_count));
    std::vector<signin::TimeStamp> written(found.begin() + 1, found.end());
    written.push_back(signin::read_signed_out_at(dir));
    EXPECT_EQ(found.front(), 0);
    for (std::size_t i = 1; i < written.size(); ++i)
        EXPECT_GT(written[i], written[i - 1]) << "sign-out " << i;
}

} // namespace
