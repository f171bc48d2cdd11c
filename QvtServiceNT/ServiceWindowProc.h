// The procedure of the service's hidden window: it answers pings, and when
// the system ends a session or goes down it flushes the virtual disks and
// has the driver release every unit's medium (the units keep their saved
// image records and come back at the driver's next start); when the system
// asks to suspend, it flushes the virtual disks and unmounts the units the
// suspend option selects. Each handling makes a driver interface of its own
// and destroys it again; it runs on the window's thread and blocks it for
// as long as it lasts.
#pragma once

#include <cstdint>
#include <functional>

#include "Base/ErrorState.h"
#include "Platform/Messages/MessageTypes.h"
#include "QvtServiceNT/QvtServiceSeams.h"
#include "QvtServiceNT/SuspendOption.h"

namespace Qvt {

// The pause before the log-off work, which lets the system's own end of the
// session go first.
inline constexpr Win32::DWORD kQvtEndSessionPause = 3000;
// A driver that answers busy to the flush pass is asked again this often,
// this far apart.
inline constexpr int kQvtBusyRetries = 3;
inline constexpr Win32::DWORD kQvtBusyRetryPause = 100;

class CQvtServiceWindowProc {
public:
    explicit CQvtServiceWindowProc(SQvtServiceSeams seams) : mSeams(std::move(seams)) {}

    // The registered message's id, answered first; 0 matches nothing.
    void SetRegisteredMessage(Win32::UINT id) { mRegisteredMessage = id; }

    // ServiceWindowProc: the registered message 0, WM_ENDSESSION 0,
    // WM_POWERBROADCAST 1 (a suspend is never refused), WM_HOTKEY 0, the
    // ping 1, anything else the default procedure's answer.
    Win32::LRESULT operator()(Win32::HWND window, Win32::UINT message, Win32::WPARAM wParam, Win32::LPARAM lParam);

    // The session ends: flush, then every unit releases its medium. Nothing
    // without a driver.
    void HandleEndSession();
    // A query to suspend (handled once until the suspend happens or the
    // query fails) runs UnmountForSuspend with the option's action.
    void HandlePowerBroadcast(Win32::WPARAM event);
    // Flush every disk unit (whatever the action), then unmount the units
    // the action selects (without force).
    void UnmountForSuspend(uint32_t action);
    // Flushes the volume of every disk unit the driver lists, whether or not
    // it holds a medium; CD units are left alone. The list and each query
    // are made under the driver mutex, a flush never is.
    void FlushVirtualDisks(IQvtDriverAPI* driver, Win32::HANDLE mutex);
    // Opens the volume "\\?\X:" for reading and writing and flushes it;
    // every failure is passed over.
    static void FlushDrive(char letter);

    bool SuspendHandled() const { return mSuspendHandled; }

private:
    // Runs a driver command; a busy driver is asked again.
    CErrorState WithBusyRetry(const std::function<CErrorState()>& command);

    SQvtServiceSeams mSeams;
    Win32::UINT mRegisteredMessage = 0;
    bool mSuspendHandled = false;
};

} // namespace Qvt
