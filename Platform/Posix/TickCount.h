// The machine's millisecond tick count: milliseconds since it started, time
// spent suspended included, cut to 32 bits so that it wraps about every 49.7
// days. The Win32 stand-in's GetTickCount and the common layer's
// GetSystemTickCount both read it, so that one test clock serves both.
#pragma once

#include <cstdint>

namespace Qvt::Posix {

uint32_t TickCount();

// Test seam: from now on TickCount answers `first`, then advances `step`
// milliseconds at each reading (step 0 keeps it fixed), wrapping at 32 bits.
// Tests use Qvt::test::ScopedTickCount (TestSupport/TickCount.h).
void SetTickCountForTest(uint32_t first, uint32_t step);
// Back to the machine's clock.
void ResetTickCountForTest();

} // namespace Qvt::Posix
