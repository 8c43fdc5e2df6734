/*
 * Batches tasks behind a single idle source: post() schedules a wake-up only when none is pending,
 * and run_queued() takes everything queued at once. The mutex guards the queue and both flags, and
 * is never held while a task runs.
 */
#include "main_door_queue.h"

#include <glib.h>

namespace window_shell::gtk {

namespace {

using DoorRef = std::shared_ptr<MainDoorQueue>;

} // namespace

bool MainDoorQueue::post(std::move_only_function<void()> task)
{
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return false;
    m_tasks.push_back(std::move(task));
    if (m_wake_pending)
        return true;
    m_wake_pending = true;
    // The idle source keeps the door alive until it has run or its context is gone.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<DoorRef*>(data))->run_queued();
            return G_SOURCE_REMOVE;
        },
        new DoorRef(shared_from_this()),
        [](gpointer data) { delete static_cast<DoorRef*>(data); });
    return true;
}

void MainDoorQueue::run_queued()
{
    std::deque<std::move_only_function<void()>> tasks;
    {
        std::lock_guard lock(m_mutex);
        // Cleared in the same locked step as the swap, so a task posted while this batch runs
        // schedules a new wake-up instead of being stranded.
        m_wake_pending = false;
        tasks.swap(m_tasks);
    }
    for (auto& task : tasks)
        task();
}

void MainDoorQueue::close()
{
    std::deque<std::move_only_function<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        dropped.swap(m_tasks);
    }
}

} // namespace window_shell::gtk
