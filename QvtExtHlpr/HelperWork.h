// The helper's asynchronous work: one queue on the user-interface thread,
// run in order, one item at a time, from the event loop (a modal dialog's
// too, without starting the next item inside it). When an item ends, its
// result code goes to the caller's window as WM_QVT_HELPER_DONE with the
// caller's record.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "Base/Win32Types.h"

namespace Qvt {

class CHelperWork {
public:
    using Work = std::function<int32_t()>;

    void Post(Work work, Win32::DWORD window, Win32::DWORD record);
    bool Idle() const { return !mRunning && mItems.empty(); }
    // Runs whenever the queue has run dry.
    std::function<void()> onIdle;

private:
    struct SItem {
        Work work;
        Win32::DWORD window;
        Win32::DWORD record;
    };
    void RunNext();

    std::deque<SItem> mItems;
    bool mRunning = false;
};

} // namespace Qvt
