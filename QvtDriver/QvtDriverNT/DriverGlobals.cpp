/*
 * Holds the driver's globals in file-scope variables. The adapter extension and the port device
 * are read and written with atomics; the extension is claimed once by a compare-exchange. The
 * device-control hook is swapped in and out of the driver object's entry atomically. The
 * Parameters path lives in static storage: the static-initialiser table builds it at entry,
 * SetDriverGlobals fills it, and the exit list destroys it, while ClearDriverGlobals resets the
 * other globals.
 */
#include "QvtDriver/QvtDriverNT/DriverGlobals.h"

#include <new>

#include "Platform/Kernel/Interlocked.h"
#include "QvtDriver/QvtDriverNT/ExitList.h"

namespace Qvt {
namespace {

Nt::PDRIVER_OBJECT gDriverObject = nullptr;
Nt::PVOID gAdapterDeviceExtension = nullptr;
Nt::PDEVICE_OBJECT gPortDeviceObject = nullptr;
Nt::PDRIVER_DISPATCH gInstalledHook = nullptr;
Nt::PDRIVER_DISPATCH gSavedDeviceControl = nullptr;

// The Parameters path lives in static storage, made by the static
// initialiser and released through the exit list.
alignas(CQvtCountedString) unsigned char gParametersStorage[sizeof(CQvtCountedString)];
CQvtCountedString* gParametersPath = nullptr;

void DestroyParametersPath()
{
    if (gParametersPath != nullptr) {
        gParametersPath->~CQvtCountedString();
        gParametersPath = nullptr;
    }
}

void ConstructParametersPath()
{
    // Constructed in place in gParametersStorage, and its destruction is queued on the exit list.
    gParametersPath = new (gParametersStorage) CQvtCountedString();
    // A path string whose release could not be registered is released at
    // once: the entry then fails at its next step.
    if (!RegisterExitCallback(&DestroyParametersPath))
        DestroyParametersPath();
}

using StaticInitializer = void (*)();
constexpr int kStaticInitializerSlots = 4;
// Four slots, of which only the first is filled; the runner skips the null ones.
constinit StaticInitializer gStaticInitializers[kStaticInitializerSlots] = {&ConstructParametersPath};

Nt::PDRIVER_DISPATCH* DeviceControlEntry()
{
    // Dereferences gDriverObject, so it needs SetDriverGlobals to have run first.
    return &gDriverObject->MajorFunction[Nt::IRP_MJ_DEVICE_CONTROL];
}

} // namespace

Nt::PDRIVER_OBJECT DriverObject()
{
    return gDriverObject;
}

CQvtCountedString* ParametersPath()
{
    return gParametersPath;
}

Nt::PVOID AdapterDeviceExtension()
{
    return __atomic_load_n(&gAdapterDeviceExtension, __ATOMIC_ACQUIRE);
}

bool ClaimAdapterDeviceExtension(Nt::PVOID deviceExtension)
{
    // Succeeds only while the slot is null: a second claim, even with the same extension, returns
    // false.
    return Nt::InterlockedCompareExchangePointer(&gAdapterDeviceExtension, deviceExtension, nullptr) == nullptr;
}

Nt::PDEVICE_OBJECT PortDeviceObject()
{
    return __atomic_load_n(&gPortDeviceObject, __ATOMIC_ACQUIRE);
}

void SetPortDeviceObject(Nt::PDEVICE_OBJECT deviceObject)
{
    __atomic_store_n(&gPortDeviceObject, deviceObject, __ATOMIC_RELEASE);
}

void InstallDeviceControlHook(Nt::PDRIVER_DISPATCH hook)
{
    // The replaced routine is kept so that RemoveDeviceControlHook can restore it.
    gInstalledHook = hook;
    gSavedDeviceControl = __atomic_exchange_n(DeviceControlEntry(), hook, __ATOMIC_SEQ_CST);
}

Nt::PDRIVER_DISPATCH SavedDeviceControl()
{
    return gSavedDeviceControl;
}

void RemoveDeviceControlHook()
{
    if (gInstalledHook == nullptr)
        return;
    Nt::PDRIVER_DISPATCH expected = gInstalledHook;
    // Restores the saved routine only if the entry still holds this hook; if something else
    // replaced it since, the entry is left as it is. The globals are cleared in either case.
    __atomic_compare_exchange_n(DeviceControlEntry(), &expected, gSavedDeviceControl, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    gInstalledHook = nullptr;
    gSavedDeviceControl = nullptr;
}

namespace detail {

void RunStaticInitializers()
{
    for (StaticInitializer initializer : gStaticInitializers) {
        if (initializer != nullptr)
            initializer();
    }
}

CErrorState SetDriverGlobals(Nt::PDRIVER_OBJECT driverObject, const Nt::UNICODE_STRING& registryPath)
{
    // Null means the initialiser has not run or the path was already destroyed, and either case is
    // reported as out of memory.
    if (gParametersPath == nullptr)
        return CErrorState(eQvtError_OutOfMemory);
    if (gParametersPath->IsError())
        return gParametersPath->ErrorState();
    // The driver object is kept before the path is filled, so ClearDriverGlobals resets it even
    // when a later step fails.
    gDriverObject = driverObject;
    CErrorState error = gParametersPath->Assign(registryPath);
    if (error.IsntError())
        error = gParametersPath->AppendWide(u"\\Parameters");
    return error;
}

void ClearDriverGlobals()
{
    gDriverObject = nullptr;
    // The Parameters path is not touched here; the exit list releases it.
    __atomic_store_n(&gAdapterDeviceExtension, nullptr, __ATOMIC_RELEASE);
    SetPortDeviceObject(nullptr);
    gInstalledHook = nullptr;
    gSavedDeviceControl = nullptr;
}

} // namespace detail

} // namespace Qvt
