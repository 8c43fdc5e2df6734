#include "update_slot.h"

#include <exception>
#include <utility>

namespace zorva {

UpdateSlot::Guard::Guard(UpdateSlot& slot)
    : m_slot(&slot)
    , m_lock(slot.m_mutex)
    , m_exceptions_at_start(std::uncaught_exceptions())
{
}

UpdateSlot::Guard::Guard(Guard&& other) noexcept
    : m_slot(std::exchange(other.m_slot, nullptr))
    , m_lock(std::move(other.m_lock))
    , m_exceptions_at_start(other.m_exceptions_at_start)
{
}

UpdateSlot::Guard::~Guard()
{
    // Leaving by an exception means the download may be half changed; nobody may trust it again.
    if (m_slot != nullptr && std::uncaught_exceptions() > m_exceptions_at_start)
        m_slot->m_poisoned = true;
}

std::optional<UpdateSlot::Guard> UpdateSlot::lock()
{
    Guard guard(*this);
    if (m_poisoned)
        return std::nullopt;
    return std::optional<Guard>(std::move(guard));
}

std::optional<std::filesystem::path> UpdateSlot::private_folder() const
{
    std::lock_guard lock(m_folder_mutex);
    return m_private_folder;
}

void UpdateSlot::set_private_folder(std::filesystem::path folder)
{
    std::lock_guard lock(m_folder_mutex);
    m_private_folder = std::move(folder);
}

}
