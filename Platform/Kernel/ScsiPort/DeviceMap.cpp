// The port's entry in the registry's device map: HKLM
// "HARDWARE\DEVICEMAP\Scsi\Scsi Port <N>", volatile, with the driver's
// service name as "Driver"; written while the adapter registers and deleted
// when it goes. Runs below dispatch level without the port's lock: nothing
// else touches the entry.
#include "Platform/Kernel/ScsiPort/Port.h"

#include <string_view>

#include "Platform/Kernel/ObjectManager.h"
#include "Platform/Kernel/ZwRegistry.h"

namespace Nt::detail {
namespace {

NTSTATUS CreateVolatileKey(std::u16string& path, ACCESS_MASK access, HANDLE* key)
{
    UNICODE_STRING name = Counted(path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    return ZwCreateKey(key, access, &attributes, 0, nullptr, REG_OPTION_VOLATILE, nullptr);
}

} // namespace

NTSTATUS CScsiPort::WriteDeviceMap()
{
    static const char16_t* const kParents[] = {u"\\Registry\\Machine\\HARDWARE",
                                               u"\\Registry\\Machine\\HARDWARE\\DEVICEMAP",
                                               u"\\Registry\\Machine\\HARDWARE\\DEVICEMAP\\Scsi"};
    for (const char16_t* parent : kParents) {
        std::u16string path = parent;
        HANDLE key = nullptr;
        const NTSTATUS status = CreateVolatileKey(path, KEY_READ, &key);
        if (!NT_SUCCESS(status))
            return status;
        ZwClose(key);
    }
    HANDLE key = nullptr;
    NTSTATUS status = CreateVolatileKey(mDeviceMapKey, KEY_READ | KEY_SET_VALUE, &key);
    if (!NT_SUCCESS(status))
        return status;
    mDeviceMapWritten = true;
    const std::u16string_view driverName(mDriver->DriverName.Buffer, mDriver->DriverName.Length / 2);
    std::u16string service(driverName.substr(driverName.find_last_of(u'\\') + 1));
    std::u16string valueName = u"Driver";
    UNICODE_STRING value = Counted(valueName);
    status = ZwSetValueKey(key, &value, 0, REG_SZ, service.data(),
                           static_cast<ULONG>((service.size() + 1) * sizeof(char16_t)));
    ZwClose(key);
    return status;
}

void CScsiPort::DeleteDeviceMap()
{
    UNICODE_STRING name = Counted(mDeviceMapKey);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    if (NT_SUCCESS(ZwOpenKey(&key, DELETE, &attributes))) {
        ZwDeleteKey(key);
        ZwClose(key);
    }
}

} // namespace Nt::detail
