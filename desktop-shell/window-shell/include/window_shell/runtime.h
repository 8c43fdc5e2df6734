#pragma once

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace window_shell {

// Worker threads for asynchronous commands and a separate, growing pool for blocking work, so a
// task waiting on a lock, a credential store or the network never starves the command bridge.
class Runtime {
public:
    Runtime();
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
        submit_blocking([task = std::move(task)]() mutable { task(); });
        return future;
    }

private:
    void submit_blocking(std::move_only_function<void()> job);

    struct Pools;
    std::unique_ptr<Pools> m_pools;
};

} // namespace window_shell
