// CQvtDriverSingletons9x: the Windows 9x build's driver-object holder. It
// makes the portable driver objects as the NT build's set does, and after
// them the file-system hook context; it destroys the context after them.
#pragma once

#include "QvtDriver/QvtDriverNT/DriverSingletons.h"

namespace Qvt {

class CQvtDriverSingletons9x : public CQvtDriverSingletons {
public:
    // Create-once into the set's slot (CQvtDriverSingletons::Instance()).
    static CErrorState CreateInstance();

    // On a failure destroys everything again and answers it.
    CErrorState CreateAll() override;
    void DestroyAll() override;
};

} // namespace Qvt
