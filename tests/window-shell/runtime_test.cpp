/*
 * Checks how the runtime's workers and blocking threads run, fail and shut down, and how a job is
 * tied to its continuation. Most tests start work that can end only if the promised behaviour
 * holds, then wait on a future or latch. Some of these waits are bounded and fail by timeout; the
 * others would hang. The ContinuedJob tests leave the pool out and drive one job by hand through
 * calls, moves and destruction.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <string>
#include <vector>

#include <window_shell/runtime.h>

#include "continued_job.h"

using window_shell::Runtime;
using window_shell::detail::ContinuedJob;
namespace detail = window_shell::detail;

namespace {

TEST(Runtime, BlockingJobsDoNotWaitForEachOther)
{
    // Twenty jobs that each wait for all the others can only end if each has a thread of its own.
    Runtime runtime;
    constexpr int jobs = 20;
    // The count must equal the number of jobs. With one thread too few, the latch never opens and
    // the test hangs.
    std::latch all_started(jobs);
    std::vector<std::future<int>> results;
    for (int index = 0; index < jobs; ++index) {
        results.push_back(runtime.spawn_blocking([&all_started, index] {
            all_started.arrive_and_wait();
            return index;
        }));
    }
    // Waiting for every future also keeps the latch alive until no job uses it.
    for (int index = 0; index < jobs; ++index)
        EXPECT_EQ(results[index].get(), index);
}

TEST(Runtime, AnExceptionReachesTheAwaitingTask)
{
    Runtime runtime;
    // The exception is stored in the future and thrown again by get(), on the thread that asks.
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
    // The worker blocks in get() until a blocking job ends, which works because that job doesn't
    // need the waiting worker.
    runtime.spawn([&] { answer.set_value(runtime.spawn_blocking([] { return 42; }).get()); });
    EXPECT_EQ(answered.get(), 42);
}

TEST(Runtime, DestructorFinishesQueuedWork)
{
    std::atomic<int> done = 0;
    {
        // The inner scope ends the runtime before the count is read: 100 tasks and 10 blocking
        // jobs make 110. Dropping a job's future doesn't cancel it.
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
    // If each throw cost a worker, a pool of up to sixteen would have nobody left for the last
    // task.
    for (int index = 0; index < 16; ++index)
        runtime.spawn([] { throw std::runtime_error("task failed"); });
    std::promise<void> served;
    auto future = served.get_future();
    runtime.spawn([&served] { served.set_value(); });
    future.get();
}

TEST(Runtime, ContinuedJobsHoldNoWorker)
{
    // Two workers start twelve jobs that cannot end yet; a later task still runs at once.
    Runtime runtime(2);
    constexpr int jobs = 12;
    std::promise<void> release;
    // Shared, so that each job can hold its own copy and all of them wake on one release.
    std::shared_future<void> released = release.get_future().share();
    std::latch all_continued(jobs);
    // No job returns -1, so a slot that was never written fails the final check.
    std::vector<int> results(jobs, -1);
    for (int index = 0; index < jobs; ++index) {
        runtime.spawn([&, index] {
            runtime.spawn_blocking_then([released, index] {
                released.wait();
                return index;
            }, [&, index](std::future<int> result) {
                // Each continuation writes its own element, so no lock is needed. The write comes
                // before the countdown, which makes it visible to the thread that waits on the
                // latch.
                results[index] = result.get();
                all_continued.count_down();
            });
        });
    }
    std::promise<void> served;
    auto future = served.get_future();
    runtime.spawn([&served] { served.set_value(); });
    // All twelve jobs are still held back here. EXPECT lets the test go on to release them even
    // after a timeout.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);

    release.set_value();
    all_continued.wait();
    for (int index = 0; index < jobs; ++index)
        EXPECT_EQ(results[index], index);
}

TEST(Runtime, AThrowingJobReachesItsContinuation)
{
    Runtime runtime;
    std::promise<std::string> seen;
    // The continuation gets a future that is already finished, so the job's exception appears only
    // when it calls get().
    runtime.spawn_blocking_then([]() -> int { throw std::runtime_error("vault gone"); }, [&seen](std::future<int> result) {
        try {
            result.get();
            seen.set_value("no exception");
        } catch (const std::runtime_error& error) {
            seen.set_value(error.what());
        }
    });
    EXPECT_EQ(seen.get_future().get(), "vault gone");
}

TEST(Runtime, AContinuationMayDropTheRuntime)
{
    // The last handle on the application, and with it the runtime, may go with a continuation.
    auto runtime = std::make_shared<Runtime>();
    std::promise<void> ended;
    auto future = ended.get_future();
    // Taken before the handle moves into the closure; it must not be used once the continuation
    // has reset that handle.
    auto* pool = runtime.get();
    pool->spawn_blocking_then([] { return 1; }, [runtime = std::move(runtime), &ended](std::future<int>) mutable {
        // This was the last handle, so the runtime is destroyed inside its own continuation. The
        // promise is set afterwards, so the wait below succeeds only if the destructor returned.
        runtime.reset();
        ended.set_value();
    });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// The job the pool runs for spawn_blocking_then, on its own: its step runs exactly once, after the
// work, also when the pool lets the job go unrun.
TEST(ContinuedJob, RunsItsStepOnceAfterTheWork)
{
    std::vector<std::string> steps;
    {
        // The step runs when the job is destroyed, so the scope must close before the order is
        // checked.
        ContinuedJob job([&steps] { steps.push_back("work"); }, [&steps] { steps.push_back("then"); });
        job();
    }
    EXPECT_EQ(steps, (std::vector<std::string> { "work", "then" }));
}

TEST(ContinuedJob, AJobLetGoUnrunStillTakesItsStepWithABrokenPromise)
{
    std::packaged_task<int()> task([] { return 1; });
    // The future has to be taken before the task is moved into the job.
    auto result = task.get_future();
    std::string seen;
    int steps = 0;
    {
        ContinuedJob job([task = std::move(task)]() mutable { task(); }, [&] {
            ++steps;
            try {
                // The promise breaks only when the packaged task is destroyed. If the job still
                // held its work at this point, get() would block forever.
                result.get();
                seen = "a result";
            } catch (const std::future_error& error) {
                seen = error.code() == std::future_errc::broken_promise ? "broken promise" : error.what();
            }
        });
        // Both the moved-from and the new job end with this scope, yet the step must run once, not
        // twice.
        ContinuedJob moved(std::move(job));
    }
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(seen, "broken promise");
}

TEST(ContinuedJob, WorkThatThrowsStillTakesItsStep)
{
    int steps = 0;
    std::move_only_function<void()> pooled = ContinuedJob([] { throw std::runtime_error("work failed"); }, [&steps] { ++steps; });
    // The exception stops here and doesn't reach the test. The job is passed without being given
    // up, so its step is still pending.
    detail::run_reporting(pooled);
    EXPECT_EQ(steps, 0) << "the step waits for the job to go";
    // Clearing the wrapper destroys the job, and that takes the step.
    pooled = nullptr;
    EXPECT_EQ(steps, 1);
}

} // namespace
