#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace window_shell {

// Worker threads for asynchronous commands and a separate, growing pool for blocking work, so a
// task waiting on a lock, a credential store or the network never starves the command bridge.
class Runtime {
public:
    // max(2, min(8, cores)) worker threads.
    Runtime();
    // A fixed number of worker threads (at least one), for tests that need a small pool.
    explicit Runtime(std::size_t worker_threads);
    ~Runtime(); // finishes queued work, then joins
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    void spawn(std::move_only_function<void()> task);

    // Runs `work` on the blocking pool. The future holds its result, or the exception it ended
    // with, so the awaiting task can tell a job that did not run to its end.
    template <class F>
    auto spawn_blocking(F work) -> std::future<std::invoke_result_t<F&>> {
        using R = std::invoke_result_t<F&>;
        std::packaged_task<R()> task(std::move(work));
        auto future = task.get_future();
        submit_blocking([task = std::move(task)]() mutable { task(); }, {});
        return future;
    }

    // Runs `work` on the blocking pool, then `then` on the same thread with the work's future,
    // ready by then: its result, or the exception it ended with (a broken promise when the pool let
    // it go unrun). Nothing waits in between, so a command answered from `then` holds no worker.
    template <class F, class Then>
    void spawn_blocking_then(F work, Then then) {
        using R = std::invoke_result_t<F&>;
        std::packaged_task<R()> task(std::move(work));
        auto future = task.get_future();
        submit_blocking([task = std::move(task)]() mutable { task(); },
                        [then = std::move(then), future = std::move(future)]() mutable { then(std::move(future)); });
    }

private:
    void submit_blocking(std::move_only_function<void()> work, std::move_only_function<void()> then);

    struct Pools;
    std::unique_ptr<Pools> m_pools;
};

} // namespace window_shell
