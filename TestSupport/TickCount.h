// A fixed or stepping tick count for tests (the Win32 stand-in's seam).
#pragma once

#include "Platform/Win32/Win32Time.h"

namespace Qvt::test {

// While alive, the tick count answers `first`, then advances `step`
// milliseconds at each reading (0: stays fixed).
class ScopedTickCount {
public:
    explicit ScopedTickCount(Win32::DWORD first, Win32::DWORD step = 0)
    {
        Win32::SetTickCountForTest(first, step);
    }
    ~ScopedTickCount() { Win32::ResetTickCountForTest(); }
    ScopedTickCount(const ScopedTickCount&) = delete;
    ScopedTickCount& operator=(const ScopedTickCount&) = delete;
};

} // namespace Qvt::test
