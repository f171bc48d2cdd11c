// The system's notices, which Windows broadcast to every top-level window and
// which here an administrator (qvtmsg) or a test sends: log-off, shutdown,
// suspend and resume, and the storage stand-in's volume arrivals and
// removals.
#pragma once

#include "Platform/Messages/MessageTypes.h"

namespace Qvt::Messages {

using Win32::DWORD;
using Win32::WORD;

// Each window gets this long to answer a notice: the service's log-off work
// alone lasts over 3000 ms.
inline constexpr DWORD kNoticeTimeout = 20000;

struct NoticeOutcome {
    DWORD windows = 0;  // windows that answered the question
    DWORD refusals = 0; // of those, the ones that refused
};

// WM_QUERYENDSESSION (lParam ENDSESSION_LOGOFF), then WM_ENDSESSION with the
// same lParam and wParam 1, or 0 when a window answered the question with 0.
NoticeOutcome SendLogOffNotice();
// The same with lParam 0.
NoticeOutcome SendShutdownNotice();
// WM_POWERBROADCAST PBT_APMQUERYSUSPEND, then PBT_APMSUSPEND, or
// PBT_APMQUERYSUSPENDFAILED when a window answered BROADCAST_QUERY_DENY.
NoticeOutcome SendSuspendNotice();
// WM_POWERBROADCAST PBT_APMRESUMESUSPEND; windows counts the answers.
NoticeOutcome SendResumeNotice();

enum class VolumeChange { Arrival, Removal };

// Posts WM_DEVICECHANGE (DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE) with
// a volume record of the drives in `unitMask` to every top-level window.
// `flags` holds DBTF_MEDIA when a medium came or went rather than a drive.
Win32::BOOL BroadcastDeviceChange(VolumeChange change, DWORD unitMask, WORD flags);

} // namespace Qvt::Messages
