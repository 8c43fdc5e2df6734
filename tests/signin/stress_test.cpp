#include <shared_signin/store.h>

#include "child_process.h"
#include "signin_test_support.h"
#include "takeover_race.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

namespace signin = shared_signin;
using signin_test::read_file;
using signin_test::TemporaryFolder;

constexpr int process_count = 16;
constexpr int takeover_racers = 32;
constexpr int takeover_rounds = 100;

using Helpers = std::vector<std::optional<zorva_test::ChildProcess>>;

// A helper process, its output on the test's own streams; none when it could not be started.
std::optional<zorva_test::ChildProcess> start_helper(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), SIGNIN_TEST_HELPER);
    auto started = zorva_test::ChildProcess::start(arguments, { .out = zorva_test::to_parent, .err = zorva_test::to_parent });
    if (!started)
        return std::nullopt;
    return std::move(*started);
}

// Waits for every child and answers how many ended with exit code 0.
int wait_for_all(Helpers& children)
{
    int succeeded = 0;
    for (auto& child : children) {
        if (child && child->wait() == 0)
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
    Helpers children;
    for (int i = 0; i < process_count; ++i)
        children.push_back(start_helper({ "lock-stress", dir, witness, "200" }));
    EXPECT_EQ(wait_for_all(children), process_count);
    EXPECT_FALSE(std::filesystem::exists(folder / "signin/device.lock"));
}

// The race state in a file that the racer processes map too.
class SharedTakeoverRace {
public:
    explicit SharedTakeoverRace(const std::filesystem::path& path)
        : m_path(path)
    {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, sizeof(signin_test::TakeoverRace)) != 0)
            return;
        void* memory = ::mmap(nullptr, sizeof(signin_test::TakeoverRace), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (memory != MAP_FAILED)
            m_race = new (memory) signin_test::TakeoverRace;
    }
    SharedTakeoverRace(const SharedTakeoverRace&) = delete;
    SharedTakeoverRace& operator=(const SharedTakeoverRace&) = delete;
    ~SharedTakeoverRace()
    {
        if (m_race != nullptr)
            ::munmap(m_race, sizeof(signin_test::TakeoverRace));
    }

    [[nodiscard]] signin_test::TakeoverRace* get() const { return m_race; }
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
    signin_test::TakeoverRace* m_race { nullptr };
};

TEST(DeviceLockAcrossProcesses, StaleLockTakenOverByOneRacerAtATime)
{
    TemporaryFolder folder;
    std::filesystem::path dir = folder / "signin";
    std::filesystem::create_directories(dir);
    SharedTakeoverRace race { folder / "race" };
    ASSERT_NE(race.get(), nullptr);
    signin_test::takeover_race_init(*race.get(), takeover_racers, true);

    Helpers children;
    for (int i = 0; i < takeover_racers; ++i)
        children.push_back(start_helper({ "takeover-race", dir.string(), (folder / "witness").string(),
            race.path().string(), std::to_string(takeover_rounds) }));
    if (std::ranges::any_of(children, [](const auto& child) { return !child.has_value(); })) {
        // The rounds cannot start without every racer; the started ones wait at the first one.
        for (auto& child : children)
            if (child)
                child->stop(SIGKILL);
        FAIL() << "a racer process could not be started";
    }

    auto tally = signin_test::takeover_race_coordinate(*race.get(), dir, takeover_rounds);
    EXPECT_EQ(wait_for_all(children), takeover_racers);
    EXPECT_EQ(tally.rounds_with_overlap, 0);
    EXPECT_EQ(tally.rounds_taken, takeover_rounds);
    signin_test::takeover_race_destroy(*race.get());
}

TEST(DeviceLockAcrossThreads, StaleLockTakenOverByOneRacerAtATime)
{
    TemporaryFolder folder;
    std::filesystem::path dir = folder / "signin";
    std::filesystem::create_directories(dir);
    signin_test::TakeoverRace race;
    signin_test::takeover_race_init(race, takeover_racers, false);

    std::vector<std::thread> racers;
    for (int i = 0; i < takeover_racers; ++i)
        racers.emplace_back([&] { signin_test::takeover_race_run(race, dir, folder / "witness", takeover_rounds); });
    auto tally = signin_test::takeover_race_coordinate(race, dir, takeover_rounds);
    for (auto& racer : racers)
        racer.join();
    EXPECT_EQ(tally.rounds_with_overlap, 0);
    EXPECT_EQ(tally.rounds_taken, takeover_rounds);
    signin_test::takeover_race_destroy(race);
}

TEST(SignoutAcrossProcesses, EverySignoutGetsALargerMarker)
{
    TemporaryFolder folder;
    std::string dir = (folder / "signin").string();
    std::string log = (folder / "markers.log").string();
    Helpers children;
    for (int i = 0; i < process_count; ++i)
        children.push_back(start_helper({ "signout", dir, log }));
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
