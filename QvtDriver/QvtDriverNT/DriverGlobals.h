// The driver's globals, one each for the life of the driver: its driver
// object, the path of its "Parameters" key, the device extension of the one
// adapter it serves, the port device whose control requests it takes, and
// its place in the driver object's device-control dispatch entry. Set during
// the driver entry and the adapter's find, read without locks afterwards;
// cleared again by a failed load and by the unload.
#pragma once

#include "Base/ErrorState.h"
#include "Platform/Kernel/IoManager.h"
#include "QvtDriver/QvtDriverNT/CountedString.h"

namespace Qvt {

Nt::PDRIVER_OBJECT DriverObject();

// The registry path handed to the driver entry followed by "\Parameters";
// every registry access of the driver starts from it. Exists from the first
// step of the entry on (null before, and when it could not be made).
CQvtCountedString* ParametersPath();

// The device extension of the adapter the port offered first (null until
// then). Claiming succeeds only for the first extension offered.
Nt::PVOID AdapterDeviceExtension();
bool ClaimAdapterDeviceExtension(Nt::PVOID deviceExtension);

// The port device whose control requests the driver intercepts.
Nt::PDEVICE_OBJECT PortDeviceObject();
void SetPortDeviceObject(Nt::PDEVICE_OBJECT deviceObject);

// Puts `hook` into the driver object's device-control entry in one atomic
// exchange, keeping the routine it replaces; once only.
void InstallDeviceControlHook(Nt::PDRIVER_DISPATCH hook);
// The routine the hook replaced (null before the hook is installed).
Nt::PDRIVER_DISPATCH SavedDeviceControl();
// Gives the entry back to the saved routine, when the hook is still there.
void RemoveDeviceControlHook();

namespace detail {

// The entry's first steps: keep the driver object and make the Parameters
// path (-99998, or the string's own error). Undone by ClearDriverGlobals and
// the exit list.
CErrorState SetDriverGlobals(Nt::PDRIVER_OBJECT driverObject, const Nt::UNICODE_STRING& registryPath);
void ClearDriverGlobals();
// Runs the static-initialiser table.
void RunStaticInitializers();

} // namespace detail

} // namespace Qvt
