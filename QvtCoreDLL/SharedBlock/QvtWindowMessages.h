// The window messages the programs of the system exchange: the system-wide
// registered message that announces changed options, a changed skin or a
// changed image list, and the private messages that ping a program and wake
// the running console.
#pragma once

#include <cstdint>

namespace Qvt {

// Registered by name (no "Global\" prefix); broadcast to all top-level
// windows, giving up after kQvtBroadcastTimeout ms per window.
inline constexpr char kQvtRegisteredMessageName[] = "__E49B96F7B09EC89CF4A70B78504204527F5DEFF7__";
inline constexpr uint32_t kQvtBroadcastTimeout = 5000;

// The registered message's wParam; lParam 0 unless said.
inline constexpr uint32_t QVT_NOTIFY_OPTIONS_CHANGED = 0x10000;    // the console saved the options
inline constexpr uint32_t QVT_NOTIFY_SKIN_CHANGED = 0x10001;       // lParam: the new skin id
inline constexpr uint32_t QVT_NOTIFY_IMAGE_LIST_CHANGED = 0x10003; // the image database changed

// Private messages, wParam and lParam 0.
inline constexpr uint32_t WM_QVT_PING = 0x8100;    // the console's and the service's windows answer 1
inline constexpr uint32_t WM_QVT_RESTORE = 0x8200; // a second start asks the running console to show itself

} // namespace Qvt
