/*
 * Sends the system notices as broadcasts. Log-off, shutdown and suspend go in two rounds: a
 * question whose answers and refusals the callback counts, then the outcome message, whose wParam
 * depends on whether any window refused. Resume is one round, and a device change is posted rather
 * than sent.
 */
#include "Platform/Messages/Notices.h"

#include "Platform/Messages/MessageWindow.h"
#include "Platform/Messages/WindowApi.h"

namespace Qvt::Messages {
namespace {

using namespace Win32;

NoticeOutcome SendEndSession(LPARAM reason)
{
    NoticeOutcome outcome;
    BroadcastMessage(WM_QUERYENDSESSION, 0, reason, kNoticeTimeout, [&](HWND, LRESULT answer) {
        ++outcome.windows;
        // A window refuses the end of the session by answering 0; a window that fails or times out
        // counts neither as an answer nor as a refusal.
        if (answer == 0)
            ++outcome.refusals;
    });
    // The second round needs no answers, so it gets no callback; wParam is 1 only when no
    // answering window refused.
    BroadcastMessage(WM_ENDSESSION, outcome.refusals == 0 ? 1 : 0, reason, kNoticeTimeout, {});
    return outcome;
}

} // namespace

NoticeOutcome SendLogOffNotice()
{
    return SendEndSession(ENDSESSION_LOGOFF);
}

NoticeOutcome SendShutdownNotice()
{
    return SendEndSession(0);
}

NoticeOutcome SendSuspendNotice()
{
    NoticeOutcome outcome;
    BroadcastMessage(WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 0, kNoticeTimeout, [&](HWND, LRESULT answer) {
        ++outcome.windows;
        if (answer == BROADCAST_QUERY_DENY)
            ++outcome.refusals;
    });
    BroadcastMessage(WM_POWERBROADCAST, outcome.refusals == 0 ? PBT_APMSUSPEND : PBT_APMQUERYSUSPENDFAILED, 0,
                     kNoticeTimeout, {});
    return outcome;
}

NoticeOutcome SendResumeNotice()
{
    NoticeOutcome outcome;
    BroadcastMessage(WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0, kNoticeTimeout,
                     [&](HWND, LRESULT) { ++outcome.windows; });
    return outcome;
}

BOOL BroadcastDeviceChange(VolumeChange change, DWORD unitMask, WORD flags)
{
    DEV_BROADCAST_VOLUME volume{};
    volume.dbcv_size = sizeof volume;
    volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    volume.dbcv_unitmask = unitMask;
    volume.dbcv_flags = flags;
    const WPARAM event = change == VolumeChange::Arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
    return PostMessageA(HWND_BROADCAST, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(&volume));
}

} // namespace Qvt::Messages
