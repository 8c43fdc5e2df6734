/*
 * Tracks whether the event loop is running or gone and releases the enlisted waiters when it ends.
 * One mutex covers both the state and the list, so a waiter still enlisted at the end is abandoned
 * and a later one is refused.
 */
#include "main_door.h"

namespace window_shell::detail {

void MainDoor::loop_started()
{
    std::lock_guard lock(m_mutex);
    m_state = LoopState::Running;
}

void MainDoor::loop_ended()
{
    std::lock_guard lock(m_mutex);
    m_state = LoopState::Gone;
    for (auto* pending : m_pending)
        pending->abandon();
}

bool MainDoor::loop_gone() const
{
    std::lock_guard lock(m_mutex);
    return m_state == LoopState::Gone;
}

bool MainDoor::loop_running() const
{
    std::lock_guard lock(m_mutex);
    return m_state == LoopState::Running;
}

Result<> MainDoor::post(std::move_only_function<void()> task)
{
    // The mutex is already released when the backend is called.
    if (loop_gone() || !m_backend.post(std::move(task)))
        return failure(std::string(loop_ended_text));
    return {};
}

bool MainDoor::enlist(Pending* pending)
{
    std::lock_guard lock(m_mutex);
    if (m_state == LoopState::Gone)
        return false;
    m_pending.insert(pending);
    return true;
}

void MainDoor::delist(Pending* pending)
{
    std::lock_guard lock(m_mutex);
    m_pending.erase(pending);
}

} // namespace window_shell::detail
