// The ASPI layer's kernel routines: a drive path opened for its attributes
// only, one control request sent on it, and the device behind it.
#include "QvtDriver/QvtDriverNT/AspiLayerNT.h"

#include "Platform/Kernel/ZwDevice.h"
#include "Platform/Kernel/ZwFile.h"
#include "QvtDriver/QvtDriverNT/DriverGlobals.h"

namespace Qvt {
namespace {

Nt::NTSTATUS OpenPath(const Nt::UNICODE_STRING& path, Nt::HANDLE& handle)
{
    Nt::UNICODE_STRING name = path;
    Nt::OBJECT_ATTRIBUTES attributes;
    Nt::InitializeObjectAttributes(&attributes, &name, Nt::OBJ_CASE_INSENSITIVE | Nt::OBJ_KERNEL_HANDLE, nullptr,
                                   nullptr);
    Nt::IO_STATUS_BLOCK io{};
    return Nt::ZwCreateFile(&handle, Nt::FILE_READ_ATTRIBUTES, &attributes, &io, nullptr, Nt::FILE_ATTRIBUTE_NORMAL,
                            Nt::FILE_SHARE_READ | Nt::FILE_SHARE_WRITE | Nt::FILE_SHARE_DELETE, Nt::FILE_OPEN,
                            Nt::FILE_NON_DIRECTORY_FILE, nullptr, 0);
}

} // namespace

CErrorState CQvtAspiLayerNT::SendIoctlToPath(const Nt::UNICODE_STRING& path, Nt::ULONG controlCode,
                                             Nt::PVOID input, Nt::ULONG inputLength, Nt::PVOID output,
                                             Nt::ULONG outputLength)
{
    Nt::HANDLE handle = nullptr;
    Nt::NTSTATUS status = OpenPath(path, handle);
    if (Nt::NT_SUCCESS(status)) {
        // The request completes before the call returns, so no event is
        // needed to wait for it.
        Nt::IO_STATUS_BLOCK io{};
        status = Nt::ZwDeviceIoControlFile(handle, nullptr, nullptr, nullptr, &io, controlCode, input, inputLength,
                                           output, outputLength);
        Nt::ZwClose(handle);
    }
    if (status != Nt::STATUS_SUCCESS)
        return CErrorState(eQvtError_DriverIop, static_cast<uint32_t>(status));
    return {};
}

CErrorState CQvtAspiLayerNT::GetDeviceOfPath(const Nt::UNICODE_STRING& path, Nt::PDEVICE_OBJECT& device)
{
    device = nullptr;
    Nt::HANDLE handle = nullptr;
    Nt::NTSTATUS status = OpenPath(path, handle);
    if (Nt::NT_SUCCESS(status)) {
        Nt::PVOID file = nullptr;
        status = Nt::ObReferenceObjectByHandle(handle, Nt::FILE_READ_ATTRIBUTES, *Nt::IoFileObjectType, Nt::KernelMode,
                                               &file, nullptr);
        if (Nt::NT_SUCCESS(status)) {
            device = Nt::IoGetRelatedDeviceObject(static_cast<Nt::PFILE_OBJECT>(file));
            Nt::ObReferenceObject(device);
            Nt::ObDereferenceObject(file);
        }
        Nt::ZwClose(handle);
    }
    if (!Nt::NT_SUCCESS(status))
        return CErrorState(eQvtError_DriverObject, static_cast<uint32_t>(status));
    return {};
}

Nt::ULONG CQvtAspiLayerNT::SystemScsiPortCount()
{
    return Nt::IoGetConfigurationInformation()->ScsiPortCount;
}

Nt::PDRIVER_OBJECT CQvtAspiLayerNT::OwnDriverObject()
{
    return DriverObject();
}

} // namespace Qvt
