// The process's error mode: which failures the system would settle with a
// prompt of its own (a drive without a disc, a file it cannot open) and
// which it leaves to the program. No such prompt exists here, so the mode is
// only kept, for the callers that set it around a call and restore it.
#pragma once

#include "Base/Win32Types.h"

namespace Qvt::Win32 {

inline constexpr UINT SEM_FAILCRITICALERRORS = 0x0001;
inline constexpr UINT SEM_NOGPFAULTERRORBOX = 0x0002;
inline constexpr UINT SEM_NOALIGNMENTFAULTEXCEPT = 0x0004;
inline constexpr UINT SEM_NOOPENFILEERRORBOX = 0x8000;

// Sets the mode; answers the one it replaces. Process-wide, thread-safe.
UINT SetErrorMode(UINT mode);

} // namespace Qvt::Win32
