#include "Platform/Messages/WindowTable.h"

namespace Qvt::Messages {

void CWindowTable::Add(const std::shared_ptr<CWindow>& window)
{
    std::lock_guard lock(mLock);
    mWindows[{window->folder, window->handle}] = window;
}

void CWindowTable::Remove(const CWindow& window)
{
    std::lock_guard lock(mLock);
    mWindows.erase({window.folder, window.handle});
}

std::shared_ptr<CWindow> CWindowTable::Find(const std::string& folder, uint32_t handle)
{
    std::lock_guard lock(mLock);
    const auto found = mWindows.find({folder, handle});
    if (found == mWindows.end() || found->second->destroyed)
        return nullptr;
    return found->second;
}

} // namespace Qvt::Messages
