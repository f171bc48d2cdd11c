// The driver's entry and unload. The entry builds the driver's global state
// in a fixed order (the Parameters path, the factories, the platform
// factory, the singleton set and its seven singletons) and only then
// registers with the SCSI port. Any failure, and any exception that reaches
// the entry, undoes what was built in reverse order: no pool, thread, hook
// or timer survives a failed load. The unload undoes a successful one the
// same way, and gives the device-control entry back.
#pragma once

#include "Platform/Kernel/IoManager.h"

namespace Qvt {

// 0, or STATUS_DRIVER_INTERNAL_ERROR on any failure.
Nt::NTSTATUS DriverEntry(Nt::PDRIVER_OBJECT driverObject, Nt::PUNICODE_STRING registryPath);
void DriverUnload(Nt::PDRIVER_OBJECT driverObject);

} // namespace Qvt
