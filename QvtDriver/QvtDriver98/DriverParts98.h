// The pieces the Windows 9x build of the driver is made of, named once for
// the system that loads it: the two factories every build names
// (DriverParts.h) and the Windows 9x ones: the file-system hook context, and
// the pair that installs and removes the hook on the module loader's
// module-free service. A piece the build does not name makes the entry fail
// with -99995; tests name doubles.
#pragma once

#include "QvtDriver/QvtDriverNT/DriverParts.h"

namespace Qvt {

class CQvtFileSystemHookContext;

struct SQvtDriver98Parts : SQvtDriverParts {
    CQvtFileSystemHookContext* (*newFileSystemHookContext)() = nullptr;
    // The unload hook: installed when the miniport's registration data is
    // filled; removed on the road the system takes when it frees the
    // driver's module.
    CErrorState (*installUnloadHook)() = nullptr;
    void (*removeUnloadHook)() = nullptr;
};

// The build's own pieces.
SQvtDriver98Parts Driver98Parts();

// The pieces in force; setting them also sets the portable ones.
const SQvtDriver98Parts& Driver98PartsInForce();
void SetDriver98Parts(const SQvtDriver98Parts& parts);

} // namespace Qvt
