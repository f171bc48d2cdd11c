// The Windows 9x build's entry and unload. The entry keeps the driver's
// fixed parameters path, registers with the I/O supervisor, makes the
// driver's singletons in order (the implementation, cipher, compression,
// image and platform factories, the driver-object holder and, through it,
// the driver objects) and registers the miniport with the Windows 9x port;
// a failure undoes everything, hooks included, and answers the failing
// code (the status when the code is 0). The unload takes the road the
// system takes when it frees the driver's module (the hooks come off),
// then undoes the rest as the NT build's unload does; units keep their
// saved records.
#pragma once

#include "Platform/Kernel/IoManager.h"
#include "Platform/Win9x/Ios.h"

namespace Qvt {

// `argument2` goes to the port unchanged; the parameters path is
// "\Registry\Machine\System\CurrentControlSet\Services\Velarquintos\Parameters"
// whatever key the system loaded the driver from.
Nt::NTSTATUS DriverEntry(Nt::PDRIVER_OBJECT driverObject, Nt::PUNICODE_STRING argument2);
void DriverUnload(Nt::PDRIVER_OBJECT driverObject);

// The packet the entry registers with the I/O supervisor, and the linkage
// block it names.
const W9x::DRIVER_REGISTRATION_PACKET& DriverRegistrationPacket();
const W9x::IOS_LINKAGE_BLOCK& IosLinkageBlock();

} // namespace Qvt
