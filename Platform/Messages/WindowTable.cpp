#include "Platform/Messages/WindowTable.h"

namespace Qvt::Messages {
namespace {

// The sender of the message whose procedure runs on this thread; 0 outside
// one.
thread_local pid_t tMessageSender = 0;

} // namespace

LRESULT CWindow::Call(UINT message, WPARAM wParam, LPARAM lParam, pid_t sender) const
{
    // A procedure may send or pump in turn: the outer sender is back when
    // the inner call returns.
    const pid_t outer = std::exchange(tMessageSender, sender);
    const LRESULT result = procedure(Handle(), message, wParam, lParam);
    tMessageSender = outer;
    return result;
}

pid_t CurrentMessageSender()
{
    return tMessageSender;
}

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
