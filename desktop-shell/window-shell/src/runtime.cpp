#include <window_shell/runtime.h>

#include "continued_job.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace window_shell {

namespace detail {

ContinuedJob::ContinuedJob(std::move_only_function<void()> work, std::move_only_function<void()> then)
    : m_steps(std::make_unique<Steps>(std::move(work), std::move(then)))
{
}

ContinuedJob::~ContinuedJob()
{
    if (m_steps)
        finish();
}

void ContinuedJob::operator()()
{
    // Work that throws leaves the step to the destructor.
    m_steps->work();
    finish();
}

void ContinuedJob::finish() noexcept
{
    auto steps = std::move(m_steps);
    // The work's captures go first: a work dropped unrun thereby settles what the step reads.
    steps->work = nullptr;
    if (steps->then)
        run_reporting(steps->then);
}

void run_reporting(std::move_only_function<void()>& task) noexcept
{
    try {
        task();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "window shell: a runtime task ended with an exception: %s\n", error.what());
    } catch (...) {
        std::fputs("window shell: a runtime task ended with an exception\n", stderr);
    }
}

} // namespace detail

namespace {

// A pool that starts a thread only when a job finds none idle, up to its limit, and keeps the
// threads it started for reuse. The threads share the queue's ownership, so one of them may
// outlive the pool: the last handle on the application may be dropped by one of its own jobs.
class Pool {
public:
    explicit Pool(std::size_t max_threads) : m_queue(std::make_shared<Queue>()), m_max_threads(max_threads) {}

    ~Pool()
    {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(m_queue->mutex);
            m_queue->stopping = true;
            threads.swap(m_threads);
        }
        m_queue->wake.notify_all();
        for (auto& thread : threads) {
            if (thread.get_id() == std::this_thread::get_id())
                thread.detach();
            else
                thread.join();
        }
    }

    void submit(std::move_only_function<void()> job)
    {
        {
            std::lock_guard lock(m_queue->mutex);
            m_queue->jobs.push_back(std::move(job));
            if (m_queue->idle < m_queue->jobs.size() && m_threads.size() < m_max_threads) {
                m_threads.emplace_back([queue = m_queue] { work(*queue); });
                return;
            }
        }
        m_queue->wake.notify_one();
    }

private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::move_only_function<void()>> jobs;
        std::size_t idle = 0;
        bool stopping = false;
    };

    static void work(Queue& queue)
    {
        std::unique_lock lock(queue.mutex);
        while (true) {
            ++queue.idle;
            queue.wake.wait(lock, [&queue] { return queue.stopping || !queue.jobs.empty(); });
            --queue.idle;
            if (queue.jobs.empty())
                return; // stopping, and every queued job is done
            auto job = std::move(queue.jobs.front());
            queue.jobs.pop_front();
            lock.unlock();
            detail::run_reporting(job);
            job = nullptr; // its captures go while the queue is unlocked
            lock.lock();
        }
    }

    std::shared_ptr<Queue> m_queue;
    std::vector<std::thread> m_threads; // guarded by the queue's mutex
    const std::size_t m_max_threads;
};

std::size_t default_worker_count()
{
    std::size_t hardware = std::thread::hardware_concurrency();
    return std::max<std::size_t>(2, std::min<std::size_t>(8, hardware));
}

// Blocking jobs wait on locks, the credential store and the network; enough threads that a
// queue of them never holds up another.
constexpr std::size_t max_blocking_threads = 64;

} // namespace

struct Runtime::Pools {
    explicit Pools(std::size_t worker_threads) : workers(std::max<std::size_t>(1, worker_threads)) {}

    // The workers go first: their tasks may still hand work to the blocking pool.
    Pool blocking { max_blocking_threads };
    Pool workers;
};

Runtime::Runtime() : Runtime(default_worker_count()) {}

Runtime::Runtime(std::size_t worker_threads) : m_pools(std::make_unique<Pools>(worker_threads)) {}

Runtime::~Runtime() = default;

void Runtime::spawn(std::move_only_function<void()> task)
{
    m_pools->workers.submit(std::move(task));
}

void Runtime::submit_blocking(std::move_only_function<void()> work, std::move_only_function<void()> then)
{
    m_pools->blocking.submit(detail::ContinuedJob(std::move(work), std::move(then)));
}

} // namespace window_shell
