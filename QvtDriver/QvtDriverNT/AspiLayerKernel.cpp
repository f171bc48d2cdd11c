// The ASPI layer's kernel routines: a drive path opened for its attributes
// only and kept open for its sender's next request, one control request sent
// on it, and the device behind it.
#include "QvtDriver/QvtDriverNT/AspiLayerNT.h"

#include <cstring>
#include <utility>

#include "Platform/Kernel/Process.h"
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
    const auto send = [&](Nt::HANDLE handle) {
        // The request completes before the call returns, so no event is
        // needed to wait for it.
        Nt::IO_STATUS_BLOCK io{};
        return Nt::ZwDeviceIoControlFile(handle, nullptr, nullptr, nullptr, &io, controlCode, input, inputLength,
                                         output, outputLength);
    };
    // What an open answers once the drive behind it has gone or its volume
    // was dismounted: a new open of the path reaches what it leads to now.
    const auto gone = [](Nt::NTSTATUS status) {
        return status == Nt::STATUS_NO_SUCH_DEVICE || status == Nt::STATUS_DEVICE_DOES_NOT_EXIST ||
               status == Nt::STATUS_VOLUME_DISMOUNTED;
    };
    Nt::HANDLE handle = TakeKeptPath(path);
    Nt::NTSTATUS status = Nt::STATUS_NO_SUCH_DEVICE;
    if (handle != nullptr) {
        status = send(handle);
        if (gone(status)) {
            // The request did not reach a drive: it goes to the one the
            // path leads to now.
            Nt::ZwClose(handle);
            handle = nullptr;
        }
    }
    if (handle == nullptr) {
        status = OpenPath(path, handle);
        if (Nt::NT_SUCCESS(status))
            status = send(handle);
    }
    if (handle != nullptr) {
        if (gone(status))
            Nt::ZwClose(handle);
        else
            KeepPath(path, handle);
    }
    if (status != Nt::STATUS_SUCCESS)
        return CErrorState(eQvtError_DriverIop, static_cast<uint32_t>(status));
    return {};
}

Nt::HANDLE CQvtAspiLayerNT::TakeKeptPath(const Nt::UNICODE_STRING& path)
{
    const uint32_t sender = Nt::Host::CurrentProcessId();
    Nt::HANDLE handle = nullptr;
    Nt::KIRQL irql;
    Nt::KeAcquireSpinLock(&mKeptLock, &irql);
    if (mKept.handle != nullptr && mKept.processId == sender && mKept.length == path.Length &&
        std::memcmp(mKept.text, path.Buffer, path.Length) == 0)
        handle = std::exchange(mKept.handle, nullptr);
    Nt::KeReleaseSpinLock(&mKeptLock, irql);
    return handle;
}

void CQvtAspiLayerNT::KeepPath(const Nt::UNICODE_STRING& path, Nt::HANDLE handle)
{
    if (path.Length > sizeof(mKept.text)) {
        Nt::ZwClose(handle);
        return;
    }
    SKeptPath kept;
    std::memcpy(kept.text, path.Buffer, path.Length);
    kept.length = path.Length;
    kept.processId = Nt::Host::CurrentProcessId();
    kept.handle = handle;
    Nt::KIRQL irql;
    Nt::KeAcquireSpinLock(&mKeptLock, &irql);
    std::swap(kept, mKept);
    Nt::KeReleaseSpinLock(&mKeptLock, irql);
    if (kept.handle != nullptr)
        Nt::ZwClose(kept.handle);
}

void CQvtAspiLayerNT::CloseKeptPath()
{
    Nt::KIRQL irql;
    Nt::KeAcquireSpinLock(&mKeptLock, &irql);
    const Nt::HANDLE handle = std::exchange(mKept.handle, nullptr);
    Nt::KeReleaseSpinLock(&mKeptLock, irql);
    if (handle != nullptr)
        Nt::ZwClose(handle);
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
