// A fixed or stepping tick count for tests (the POSIX helpers' seam, which
// the Win32 stand-in's GetTickCount and GetSystemTickCount both read).
#pragma once

#include <cstdint>

#include "Platform/Posix/TickCount.h"

namespace Qvt::test {

// While alive, the tick count answers `first`, then advances `step`
// milliseconds at each reading (0: stays fixed).
class ScopedTickCount {
public:
    explicit ScopedTickCount(uint32_t first, uint32_t step = 0)
    {
        Posix::SetTickCountForTest(first, step);
    }
    ~ScopedTickCount() { Posix::ResetTickCountForTest(); }
    ScopedTickCount(const ScopedTickCount&) = delete;
    ScopedTickCount& operator=(const ScopedTickCount&) = delete;
};

} // namespace Qvt::test
