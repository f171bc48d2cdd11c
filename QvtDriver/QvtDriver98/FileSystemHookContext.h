// CQvtFileSystemHookContext: the Windows 9x build's hook on the file
// system's call chain, through which the driver's own buffers reach the
// file system as the memory manager's. The driver-object holder makes it
// after the portable objects and destroys it after them; its start
// (Initialize) does nothing; the hook entry reaches it through Instance().
// The build names its maker among its parts (DriverParts98.h).
#pragma once

#include "QvtDriver/QvtDriverNT/DriverComponent.h"

namespace Qvt {

class CQvtFileSystemHookContext : public CQvtDriverComponent {
public:
    static CQvtFileSystemHookContext* Instance() { return sInstance; }
    // Create-once through the build's maker: -99995 when it names none.
    static CErrorState CreateInstance();
    static void DestroyInstance();

    // Puts the hook on the chain: -99990 when it cannot be installed.
    virtual CErrorState InstallHook() = 0;
    // Takes it off the chain when it is on.
    virtual void RemoveHook() = 0;

private:
    static inline CQvtFileSystemHookContext* sInstance = nullptr;
};

} // namespace Qvt
