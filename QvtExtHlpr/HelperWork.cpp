/*
 * Runs posted work one item at a time, in posting order, each from a zero-delay timer shot of the
 * event loop. Post only appends and schedules RunNext; RunNext reports the item's code to its
 * window and schedules the next item.
 */
#include "QvtExtHlpr/HelperWork.h"

#include <QTimer>

#include "Platform/Messages/WindowApi.h"
#include "Shared/ExtHlpr/CoExtHlpr.h"

namespace Qvt {

void CHelperWork::Post(Work work, Win32::DWORD window, Win32::DWORD record)
{
    mItems.push_back({std::move(work), window, record});
    QTimer::singleShot(0, [this] { RunNext(); });
}

void CHelperWork::RunNext()
{
    // A timer shot that fires inside a running item's nested loop returns here, and the running
    // item schedules the next one when it ends.
    if (mRunning || mItems.empty())
        return;
    mRunning = true;
    SItem item = std::move(mItems.front());
    mItems.pop_front();
    const int32_t code = item.work();
    // A caller that has gone leaves the message undelivered; nothing waits.
    Win32::PostMessageA(Win32::ULongToHwnd(item.window), WM_QVT_HELPER_DONE,
                        static_cast<Win32::WPARAM>(static_cast<uint32_t>(code)), static_cast<Win32::LPARAM>(item.record));
    mRunning = false;
    if (!mItems.empty())
        QTimer::singleShot(0, [this] { RunNext(); });
    else if (onIdle)
        onIdle();
}

} // namespace Qvt
