// The Win32 tick count: milliseconds since the machine started, cut to 32
// bits so that it wraps about every 49.7 days as the platform's does. Time
// spent suspended counts, as it does there.
#pragma once

#include "Platform/Win32/Win32Types.h"

namespace Qvt::Win32 {

DWORD GetTickCount();

// Test seam: from now on GetTickCount answers `first`, then advances `step`
// milliseconds at each reading (step 0 keeps it fixed), wrapping at 32 bits.
// Tests use Qvt::test::ScopedTickCount (TestSupport/TickCount.h).
void SetTickCountForTest(DWORD first, DWORD step);
// Back to the machine's clock.
void ResetTickCountForTest();

} // namespace Qvt::Win32
