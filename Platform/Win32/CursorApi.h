// The mouse cursor's screen position, which the random pool stirs in while a
// user moves the mouse over a wizard. The Win32 stand-in knows no screen: the
// user-interface layer installs a provider that answers for it, and without
// one the cursor stands at (0, 0).
#pragma once

#include "Base/Win32Types.h"

namespace Qvt::Win32 {

struct POINT {
    LONG x;
    LONG y;
};
static_assert(sizeof(POINT) == 8);

// The cursor's position in screen coordinates; (0, 0) while no provider is
// installed. Fails only for a null point (last error ERROR_NOACCESS).
BOOL GetCursorPos(POINT* point);

// Answers GetCursorPos; called on the caller's thread, so it must be safe to
// call from any thread that stirs a pool.
using CursorPosProvider = POINT (*)();

// Installs `provider` (null removes it) and returns the one it replaces.
CursorPosProvider SetCursorPosProvider(CursorPosProvider provider);

} // namespace Qvt::Win32
