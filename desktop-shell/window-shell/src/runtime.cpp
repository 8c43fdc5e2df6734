#include <window_shell/runtime.h>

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
            run(job);
            job = nullptr; // its captures go while the queue is unlocked
            lock.lock();
        }
    }

    static void run(std::move_only_function<void()>& job)
    {
        // A job that throws must not take the thread, and with it the process, down.
        try {
            job();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "window shell: a runtime task ended with an exception: %s\n", error.what());
        } catch (...) {
            std::fputs("window shell: a runtime task ended with an exception\n", stderr);
        }
    }

    std::shared_ptr<Queue> m_queue;
    std::vector<std::thread> m_threads; // guarded by the queue's mutex
    const std::size_t m_max_threads;
};

std::size_t worker_count()
{
    std::size_t hardware = std::thread::hardware_concurrency();
    return std::max<std::size_t>(2, std::min<std::size_t>(8, hardware));
}

// Blocking jobs wait on locks, the credential store and the network; enough threads that a
// queue of them never holds up another.
constexpr std::size_t max_blocking_threads = 64;

} // namespace

struct Runtime::Pools {
    // The workers go first: their tasks may still hand work to the blocking pool.
    Pool blocking { max_blocking_threads };
    Pool workers { worker_count() };
};

Runtime::Runtime() : m_pools(std::make_unique<Pools>()) {}

Runtime::~Runtime() = default;

void Runtime::spawn(std::move_only_function<void()> task)
{
    m_pools->workers.submit(std::move(task));
}

void Runtime::submit_blocking(std::move_only_function<void()> job)
{
    m_pools->blocking.submit(std::move(job));
}

} // namespace window_shell
