// CQvtMountService9x: the Windows 9x build's mount service. Its work runs
// on the service's worker as it is, with no sender to impersonate: the
// system has no process identity to give (the current-process query answers
// 0xFFFFFFFF). It adds the two registry operations of the service, on keys
// under the VMM's HKEY_CURRENT_USER root, which nothing in the driver calls.
#pragma once

#include "QvtDriver/QvtDriverNT/MountService.h"
#include "Shared/Common/QvtString.h"

namespace Qvt {

class CQvtMountService9x : public CQvtMountService {
public:
    static constexpr uint32_t kNoProcess = 0xFFFFFFFF;
    // The longest value the registry read takes, in bytes.
    static constexpr uint32_t kRegistryValueRoom = 256;

    CQvtMountService9x() = default;

    // The value as a text of at most 256 bytes: -99976 with the registry's
    // error (234 for a longer value); -99998 without memory.
    CErrorState ReadRegistryValue(const char* keyPath, const char* valueName, CString& value);
    // -99976 with the registry's error.
    CErrorState DeleteRegistryKey(const char* keyPath);

protected:
    uint32_t GetRequesterProcessId() override { return kNoProcess; }
};

} // namespace Qvt
