#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <window_shell/backend.h>
#include <window_shell/error_texts.h>
#include <window_shell/result.h>

namespace window_shell::detail {

// The door to the main thread has two layers. This is the upper one, the shell's: work from the
// main thread runs in place; work from any other thread goes through the backend's post(), the
// lower layer that queues it on the event loop (MainDoorQueue in the GTK backend), and the caller
// waits for its result. When the loop ends, every caller still waiting is answered with an error,
// so no thread hangs on a loop that is gone.
class MainDoorCalls {
public:
    explicit MainDoorCalls(Backend& backend) : m_backend(backend) {}

    void loop_started();
    // Fails every call still waiting; later calls fail at once.
    void loop_ended();
    bool loop_gone() const;
    bool loop_running() const;
    bool on_main() const { return m_backend.is_main_thread(); }

    [[nodiscard]] Result<> post(std::move_only_function<void()> task);

    template <class T>
    [[nodiscard]] Result<T> call(std::move_only_function<Result<T>()> operation)
    {
        if (on_main())
            return operation();
        auto waiter = std::make_shared<Waiter<T>>();
        if (!enlist(waiter.get()))
            return failure(std::string(loop_ended_text));
        if (!m_backend.post(Task<T> { waiter, std::move(operation) }))
            waiter->settle(failure(std::string(loop_ended_text)));
        auto result = waiter->wait();
        delist(waiter.get());
        return result;
    }

private:
    struct Pending {
        virtual ~Pending() = default;
        virtual void abandon() = 0;
    };

    template <class T>
    struct Waiter final : Pending {
        std::mutex mutex;
        std::condition_variable settled;
        std::optional<Result<T>> result;

        // The first answer wins; later ones (a task destroyed after it ran) are ignored.
        void settle(Result<T> value)
        {
            {
                std::lock_guard lock(mutex);
                if (result)
                    return;
                result = std::move(value);
            }
            settled.notify_all();
        }
        Result<T> wait()
        {
            std::unique_lock lock(mutex);
            settled.wait(lock, [this] { return result.has_value(); });
            return std::move(*result);
        }
        void abandon() override { settle(failure(std::string(loop_ended_text))); }
    };

    // Posted to the loop. A task the loop destroys without running answers its waiter too.
    template <class T>
    struct Task {
        std::shared_ptr<Waiter<T>> waiter;
        std::move_only_function<Result<T>()> operation;

        Task(std::shared_ptr<Waiter<T>> w, std::move_only_function<Result<T>()> op)
            : waiter(std::move(w)), operation(std::move(op)) {}
        Task(Task&&) noexcept = default;
        ~Task()
        {
            if (waiter)
                waiter->abandon();
        }
        void operator()()
        {
            waiter->settle(operation());
        }
    };

    bool enlist(Pending* pending);
    void delist(Pending* pending);

    enum class LoopState { NotStarted, Running, Gone };

    Backend& m_backend;
    mutable std::mutex m_mutex;
    LoopState m_state = LoopState::NotStarted;
    std::set<Pending*> m_pending;
};

} // namespace window_shell::detail
