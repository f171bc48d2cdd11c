// The console's single-instance rule. Unless the user's option
// "TrueIfSingleInstance" is off, a console takes the named mutex of the
// console's instance (waiting 250 ms) and holds it for its life; a console
// that cannot take it is a second start: it wakes the running console (whose
// window the shared block names) and ends without making its form.
//
// Whether a second start went to another user, to a console that has gone,
// or to one whose user-interface thread does not answer within 5000 ms, it
// ends at once; only a console that took the wake-up is also brought to the
// front, a second later.
#pragma once

#include "Base/Win32Types.h"

namespace Qvt {

class IConsoleCore;

// The wait for the running console's answer to the wake-up.
inline constexpr Win32::DWORD kWakeUpTimeoutMilliseconds = 5000;
// The pause before the woken console is brought to the front.
inline constexpr Win32::DWORD kWakeUpPauseMilliseconds = 1000;

// True when this process may run; `instanceMutex` then holds the mutex when
// this process took it (null when the option is off). False for a second
// start, after waking the first.
bool CheckSingleInstance(IConsoleCore& core, Win32::HANDLE& instanceMutex);

// Releases and closes a mutex that CheckSingleInstance took (null: nothing).
void ReleaseSingleInstance(IConsoleCore& core, Win32::HANDLE instanceMutex);

} // namespace Qvt
