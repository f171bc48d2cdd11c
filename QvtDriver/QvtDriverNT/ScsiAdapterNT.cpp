/*
 * Adjusts the common adapter for the NT port. After the base fills the registration record, the
 * adapter-control callback and the Isa interface type are set over it, and the interface type is
 * recorded as a volatile registry value. A successful find remembers the port's device object.
 * Each override calls the base first and only adds to its result.
 */
#include "QvtDriver/QvtDriverNT/ScsiAdapterNT.h"

#include "Platform/Kernel/ZwRegistry.h"
#include "QvtDriver/QvtDriverNT/AdapterFacade.h"
#include "QvtDriver/QvtDriverNT/CountedString.h"
#include "QvtDriver/QvtDriverNT/DriverGlobals.h"
#include "QvtDriver/QvtDriverNT/RegKey.h"

namespace Qvt {

CErrorState CQvtScsiAdapterNT::FillInitData(Nt::HW_INITIALIZATION_DATA& record)
{
    // The base's error is kept and returned, but the two fields below are set in every case.
    const CErrorState error = CQvtScsiAdapter::FillInitData(record);
    record.HwAdapterControl = &CQvtAdapterFacade::HwAdapterControl;
    record.AdapterInterfaceType = Nt::Isa;
    return error;
}

CErrorState CQvtScsiAdapterNT::RegisterPnpInterface(Nt::INTERFACE_TYPE interfaceType)
{
    CQvtCountedString path;
    CErrorState error = path.ErrorState();
    if (error.IsntError())
        error = path.Assign(ParametersPath()->View());
    if (error.IsError())
        return error;

    // The Parameters key is opened with non-volatile options and closed again before the volatile
    // subkey under it is opened for writing.
    CQvtRegKey key;
    Nt::NTSTATUS status = key.Open(path.View(), kNoRelativeName, true, Nt::REG_OPTION_NON_VOLATILE, Nt::KEY_READ,
                                   Nt::OBJ_CASE_INSENSITIVE);
    if (!Nt::NT_SUCCESS(status))
        return RegistryError(status);
    key.Close();
    status = key.Open(path.View(), u"PnpInterface", true, Nt::REG_OPTION_VOLATILE, Nt::KEY_READ | Nt::KEY_SET_VALUE,
                      Nt::OBJ_CASE_INSENSITIVE);
    if (!Nt::NT_SUCCESS(status))
        return RegistryError(status);

    // The value's name: the interface type in decimal.
    Nt::WCHAR digits[12];
    // The name is built backwards from a terminator in the last slot; a 32-bit value has at most
    // 10 digits, so 12 slots suffice. Type 15 gives '5', then '1', so the name reads "15".
    Nt::WCHAR* name = digits + 11;
    *name = 0;
    uint32_t type = static_cast<uint32_t>(interfaceType);
    do {
        *--name = static_cast<Nt::WCHAR>(u'0' + type % 10);
        type /= 10;
    } while (type != 0);
    CQvtCountedString valueName(name);
    if (valueName.IsError())
        return valueName.ErrorState();
    status = key.SetDword(valueName.View(), 1);
    return Nt::NT_SUCCESS(status) ? CErrorState() : RegistryError(status);
}

Nt::ULONG CQvtScsiAdapterNT::FindAdapter(Nt::PVOID deviceExtension, Nt::PVOID context, Nt::PVOID busInformation,
                                         Nt::PCHAR argumentString, Nt::PPORT_CONFIGURATION_INFORMATION config,
                                         Nt::PBOOLEAN again)
{
    const Nt::ULONG answer =
        CQvtScsiAdapter::FindAdapter(deviceExtension, context, busInformation, argumentString, config, again);
    // The port made its adapter device just before it offered the adapter.
    if (answer == Nt::SP_RETURN_FOUND)
        SetPortDeviceObject(DriverObject()->DeviceObject);
    return answer;
}

} // namespace Qvt
