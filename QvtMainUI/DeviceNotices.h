// What a WM_DEVICECHANGE notice asks of the device tree: nothing, a refresh
// of the drives whose media came or went, or a rescan when a volume itself
// came or went. The notice is outside input: a notice of another kind, a
// record of another device type or one shorter than a volume record asks
// nothing, and mask bits past Z are ignored.
#pragma once

#include <string>

#include "Platform/Messages/MessageTypes.h"

namespace Qvt {

struct SDeviceNotice {
    enum class EAction { None, RefreshDrives, Rescan };
    EAction action = EAction::None;
    std::string letters; // RefreshDrives: the drives 'A' to 'Z' the notice names, in order
};

// `record` is the notice's lParam: a DEV_BROADCAST_HDR whose size counts the
// whole record, or null.
SDeviceNotice ReadDeviceNotice(Win32::WPARAM event, Win32::LPARAM record);

} // namespace Qvt
