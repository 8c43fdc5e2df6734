#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace window_shell::gtk {

// The lower layer of the door to the main thread, under the shell's MainDoorCalls: tasks from any
// thread queue here and run, in order, from the default GLib main context. Shared by the backend
// and by pending page replies, so a reply that arrives after the backend is gone finds the door
// closed instead of a dangling backend.
class MainDoorQueue : public std::enable_shared_from_this<MainDoorQueue> {
public:
    static std::shared_ptr<MainDoorQueue> create() { return std::shared_ptr<MainDoorQueue>(new MainDoorQueue); }

    // False once the door is closed; the task is then dropped.
    bool post(std::move_only_function<void()> task);
    bool is_main_thread() const { return std::this_thread::get_id() == m_main_thread; }
    // Refuses further tasks and drops those still queued, outside the lock: dropping one may post.
    void close();

private:
    MainDoorQueue() : m_main_thread(std::this_thread::get_id()) {}
    void run_queued();

    const std::thread::id m_main_thread;
    std::mutex m_mutex;
    std::deque<std::move_only_function<void()>> m_tasks;
    bool m_wake_pending = false;
    bool m_closed = false;
};

} // namespace window_shell::gtk
