/*
 * Turns a WM_DEVICECHANGE message into a device-tree action. It reads the record by copying it,
 * header first, so that a short record or one of another type is never read as a volume.
 */
#include "QvtMainUI/DeviceNotices.h"

#include <cstring>

namespace Qvt {

using namespace Win32;

SDeviceNotice ReadDeviceNotice(WPARAM event, LPARAM record)
{
    SDeviceNotice notice;
    if ((event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) || record == 0)
        return notice;
    DEV_BROADCAST_HDR header;
    // The header alone is copied first, to check the type and the stated size before the larger
    // volume record is read.
    std::memcpy(&header, reinterpret_cast<const void*>(record), sizeof header);
    if (header.dbch_devicetype != DBT_DEVTYP_VOLUME || header.dbch_size < sizeof(DEV_BROADCAST_VOLUME))
        return notice;
    DEV_BROADCAST_VOLUME volume;
    std::memcpy(&volume, reinterpret_cast<const void*>(record), sizeof volume);
    if ((volume.dbcv_flags & DBTF_MEDIA) == 0) {
        notice.action = SDeviceNotice::EAction::Rescan;
        return notice;
    }
    notice.action = SDeviceNotice::EAction::RefreshDrives;
    // Only bits 0 to 25 map to letters: a mask of 0x5 gives "AC".
    for (int drive = 0; drive < 26; ++drive)
        if (volume.dbcv_unitmask & (DWORD{1} << drive))
            notice.letters += static_cast<char>('A' + drive);
    return notice;
}

} // namespace Qvt
