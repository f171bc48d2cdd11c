// Threads: the run-time library's _beginthreadex. Its handle is a waitable
// object that is signalled when the thread has ended; a wait on it joins the
// system thread, so after the wait nothing of the thread is left running.
// Closing the handle without a wait lets the thread end on its own.
#pragma once

#include <cstdint>

#include "Base/Win32Types.h"

namespace Qvt::Win32 {

using ThreadStartRoutine = unsigned (*)(void* argument);

// Starts a thread running `start(argument)`; a stack size of 0 is the
// default. Answers the thread's handle as an integer, or 0 with the last error
// set. Suspended creation is not supported (ERROR_INVALID_PARAMETER).
uintptr_t _beginthreadex(SECURITY_ATTRIBUTES* security, unsigned stackSize, ThreadStartRoutine start,
                         void* argument, unsigned initFlag, unsigned* threadId);

} // namespace Qvt::Win32
