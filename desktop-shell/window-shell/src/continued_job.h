#pragma once

#include <functional>
#include <memory>

namespace window_shell::detail {

// Blocking work and the step that follows it, as one job of the blocking pool. The step runs
// exactly once: after the work, or, when the job is destroyed without running, once the work is
// let go. Whoever waits on the work's outcome is told either way.
class ContinuedJob {
public:
    // An empty `then` is no step.
    ContinuedJob(std::move_only_function<void()> work, std::move_only_function<void()> then);
    ContinuedJob(ContinuedJob&&) noexcept = default;
    ContinuedJob& operator=(ContinuedJob&&) = delete;
    ~ContinuedJob();

    void operator()();

private:
    struct Steps {
        std::move_only_function<void()> work;
        std::move_only_function<void()> then;
    };

    void finish() noexcept;

    std::unique_ptr<Steps> m_steps;
};

// Runs a task of the runtime; an exception it ends with is reported on the standard error stream
// and goes no further, so it never takes a thread, and with it the process, down.
void run_reporting(std::move_only_function<void()>& task) noexcept;

} // namespace window_shell::detail
