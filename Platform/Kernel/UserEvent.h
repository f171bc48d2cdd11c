// Events that user processes hand to a driver by handle. A process's event
// travels to the host as an eventfd; the host enters it in the process's
// handle table as an event object, which a driver references by that handle
// (ObReferenceObjectByHandle with *ExEventObjectType) and signals with
// KeSetEvent, which the process sees on its eventfd.
#pragma once

#include "Platform/Kernel/NtTypes.h"

namespace Nt::Host {

// A handle in the process's table for an event over a duplicate of
// `eventFd`; null for a process that is not running or a descriptor that
// cannot be duplicated.
HANDLE InsertEventHandle(ULONG processId, int eventFd);
// The same under the handle value the process chose; false when it is taken.
bool InsertEventHandleAs(ULONG processId, HANDLE handle, int eventFd);

} // namespace Nt::Host
