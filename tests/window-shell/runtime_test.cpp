#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>

#include <window_shell/runtime.h>

using window_shell::Runtime;

namespace {

TEST(Runtime, BlockingJobsDoNotWaitForEachOther)
{
    // Twenty jobs that each wait for all the others can only end if each has a thread of its own.
    Runtime runtime;
    constexpr int jobs = 20;
    std::latch all_started(jobs);
    std::vector<std::future<int>> results;
    for (int index = 0; index < jobs; ++index) {
        results.push_back(runtime.spawn_blocking([&all_started, index] {
            all_started.arrive_and_wait();
            return index;
        }));
    }
    for (int index = 0; index < jobs; ++index)
        EXPECT_EQ(results[index].get(), index);
}

TEST(Runtime, AnExceptionReachesTheAwaitingTask)
{
    Runtime runtime;
    auto result = runtime.spawn_blocking([]() -> int { throw std::runtime_error("vault gone"); });
    try {
        result.get();
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "vault gone");
    }
}

TEST(Runtime, WorkersCanAwaitTheBlockingPool)
{
    Runtime runtime;
    std::promise<int> answer;
    auto answered = answer.get_future();
    runtime.spawn([&] { answer.set_value(runtime.spawn_blocking([] { return 42; }).get()); });
    EXPECT_EQ(answered.get(), 42);
}

TEST(Runtime, DestructorFinishesQueuedWork)
{
    std::atomic<int> done = 0;
    {
        Runtime runtime;
        for (int index = 0; index < 100; ++index)
            runtime.spawn([&done] { ++done; });
        for (int index = 0; index < 10; ++index)
            (void)runtime.spawn_blocking([&done] { ++done; });
    }
    EXPECT_EQ(done, 110);
}

TEST(Runtime, AThrowingTaskLeavesTheWorkersServing)
{
    Runtime runtime;
    for (int index = 0; index < 16; ++index)
        runtime.spawn([] { throw std::runtime_error("task failed"); });
    std::promise<void> served;
    auto future = served.get_future();
    runtime.spawn([&served] { served.set_value(); });
    future.get();
}

} // namespace
