// Window-message types and constants under the platform's own names and
// values: handles, parameters, the system's session, power and device
// messages and the volume record that travels with a device notice.
#pragma once

#include <cstdint>

#include "Base/Win32Types.h"

namespace Qvt::Win32 {

// A window handle is a 32-bit number carried in a pointer, as on the
// platform. 0 is no window.
struct HWND__;
using HWND = HWND__*;

// Message parameters and answers are pointer-sized, as in the 64-bit API.
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using DWORD_PTR = uintptr_t;
using PDWORD_PTR = DWORD_PTR*;

inline DWORD HandleToULong(HWND window)
{
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(window));
}

inline HWND ULongToHwnd(DWORD value)
{
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
}

// Sends and posts to this handle go to every top-level window.
inline const HWND HWND_BROADCAST = reinterpret_cast<HWND>(uintptr_t{0xFFFF});

inline constexpr UINT WM_QUERYENDSESSION = 0x0011;
inline constexpr UINT WM_ENDSESSION = 0x0016;
inline constexpr UINT WM_POWERBROADCAST = 0x0218;
inline constexpr UINT WM_DEVICECHANGE = 0x0219;
inline constexpr UINT WM_HOTKEY = 0x0312;

// lParam of WM_QUERYENDSESSION and WM_ENDSESSION when the user logs off
// (0 when the machine shuts down).
inline constexpr LPARAM ENDSESSION_LOGOFF = 0x80000000;

// wParam of WM_POWERBROADCAST.
inline constexpr WPARAM PBT_APMQUERYSUSPEND = 0;
inline constexpr WPARAM PBT_APMQUERYSUSPENDFAILED = 2;
inline constexpr WPARAM PBT_APMSUSPEND = 4;
inline constexpr WPARAM PBT_APMRESUMECRITICAL = 6;
inline constexpr WPARAM PBT_APMRESUMESUSPEND = 7;
// The answer of a window that refuses a suspend.
inline constexpr LRESULT BROADCAST_QUERY_DENY = 0x424D5144;

// wParam of WM_DEVICECHANGE; lParam then points to a DEV_BROADCAST_HDR.
inline constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
inline constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;
inline constexpr DWORD DBT_DEVTYP_VOLUME = 2;
// Volume flags: the change concerns the medium of the drive, not the drive.
inline constexpr WORD DBTF_MEDIA = 0x0001;
inline constexpr WORD DBTF_NET = 0x0002;

struct DEV_BROADCAST_HDR {
    DWORD dbch_size; // of the whole record
    DWORD dbch_devicetype;
    DWORD dbch_reserved;
};
static_assert(sizeof(DEV_BROADCAST_HDR) == 12);

struct DEV_BROADCAST_VOLUME {
    DWORD dbcv_size;
    DWORD dbcv_devicetype; // DBT_DEVTYP_VOLUME
    DWORD dbcv_reserved;
    DWORD dbcv_unitmask; // bit 0 drive A:, bit 25 drive Z:
    WORD dbcv_flags;
};
static_assert(sizeof(DEV_BROADCAST_VOLUME) == 20);

// SendMessageTimeoutA flags: a waiting sender always keeps serving sends to
// its own windows, as with SMTO_NORMAL.
inline constexpr UINT SMTO_NORMAL = 0x0000;

} // namespace Qvt::Win32
