/*
 * Keeps the loop state and the waiters that call() enlists before posting and delists after its
 * wait, so the loop's end can release them all.
 */
#include "main_door_calls.h"

namespace window_shell::detail {

void MainDoorCalls::loop_started()
{
    std::lock_guard lock(m_mutex);
    m_state = LoopState::Running;
}

void MainDoorCalls::loop_ended()
{
    std::lock_guard lock(m_mutex);
    m_state = LoopState::Gone;
    // abandon() runs under m_mutex, so it must not call enlist or delist, which take the same
    // mutex. Holding it also keeps a waiter from being delisted and freed during this walk.
    for (auto* pending : m_pending)
        pending->abandon();
}

bool MainDoorCalls::loop_gone() const
{
    std::lock_guard lock(m_mutex);
    return m_state == LoopState::Gone;
}

bool MainDoorCalls::loop_running() const
{
    std::lock_guard lock(m_mutex);
    return m_state == LoopState::Running;
}

Result<> MainDoorCalls::post(std::move_only_function<void()> task)
{
    if (loop_gone() || !m_backend.post(std::move(task)))
        return failure(std::string(loop_ended_text));
    return {};
}

bool MainDoorCalls::enlist(Pending* pending)
{
    std::lock_guard lock(m_mutex);
    if (m_state == LoopState::Gone)
        return false;
    m_pending.insert(pending);
    return true;
}

void MainDoorCalls::delist(Pending* pending)
{
    std::lock_guard lock(m_mutex);
    m_pending.erase(pending);
}

} // namespace window_shell::detail
