/*
 * Keeps driver objects, device records, device names and symbolic links in one process-wide
 * manager guarded by a single mutex, and builds each IRP as a packet holding its one stack
 * location, a completion flag and a notification event. Host requests build a packet on their own
 * stack and pass it to IoCallDriver, which runs the driver's dispatch routine and checks the
 * pending and completion rules; on STATUS_PENDING the sender waits on the packet's event, which
 * IoCompleteRequest sets. Device records count opens and references, so a deleted device's record
 * stays until the last of them is closed.
 */
#include "Platform/Kernel/IoManager.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Kernel/BugCheck.h"
#include "Platform/Kernel/KernelText.h"
#include "Platform/Kernel/KernelThread.h"
#include "Platform/Kernel/Process.h"
#include "Platform/Kernel/UserMemory.h"
#include "Platform/Kernel/ZwFile.h"

namespace Nt {
namespace {

// Names compare without regard to case; the names the kernel gives are ASCII.
std::u16string Folded(std::u16string_view name)
{
    // Only A to Z are lowered; any other character stays as it is, so non-ASCII names that differ
    // only in case stay distinct.
    std::u16string folded(name);
    for (char16_t& c : folded) {
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return folded;
}

struct SDriverRecord {
    DRIVER_OBJECT object{};
    std::u16string name;
};

// A device lives until it is deleted and its last open has closed.
struct SDeviceRecord {
    DEVICE_OBJECT object{};
    std::u16string folded; // empty for an unnamed device
    std::unique_ptr<uint64_t[]> extension;
    // opens counts host opens and kernel references together; a record is erased only once deleted
    // is set and opens is 0, whichever happens last.
    uint32_t opens = 0;
    bool deleted = false;
};

// An IRP with its one stack location and what the host keeps about it.
struct SIrpPacket {
    static constexpr uint32_t kMagic = 0x50524941; // "AIRP"

    // The IRP is the packet's first member (asserted below), so the PIRP handed to drivers
    // converts back to its packet in PacketOf.
    IRP irp{};
    IO_STACK_LOCATION stack{};
    uint32_t magic = kMagic;
    // Atomic because a driver may complete the IRP on another thread while IoCallDriver reads the
    // flag in the sender's thread.
    std::atomic<bool> completed{false};
    KEVENT done;

    SIrpPacket()
    {
        irp.CurrentStackLocation = &stack;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
    }
};

static_assert(offsetof(SIrpPacket, irp) == 0);

SIrpPacket& PacketOf(PIRP irp)
{
    // The magic is read through the cast before anything else in the packet is used; a mismatch
    // stops the kernel instead of returning.
    SIrpPacket* packet = reinterpret_cast<SIrpPacket*>(irp);
    if (packet->magic != SIrpPacket::kMagic)
        StopKernel(DRIVER_VERIFIER_IOMANAGER_VIOLATION, "IRP_NOT_FROM_IO_MANAGER", "IRP %p", static_cast<void*>(irp));
    return *packet;
}

class CIoManager {
public:
    static CIoManager& Instance()
    {
        static CIoManager* manager = new CIoManager; // lives as long as any thread may send
        return *manager;
    }

    PDRIVER_OBJECT CreateDriver(PCWSTR serviceName)
    {
        // The record is built before the lock is taken; Length counts bytes without the terminator
        // and MaximumLength adds the two bytes of the terminator the string keeps, so service Foo
        // gives "\Driver\Foo", 11 characters, Length 22 and MaximumLength 24.
        auto record = std::make_unique<SDriverRecord>();
        record->name = u"\\Driver\\";
        record->name += serviceName;
        record->object.DriverName.Buffer = record->name.data();
        record->object.DriverName.Length = static_cast<USHORT>(record->name.size() * 2);
        record->object.DriverName.MaximumLength = static_cast<USHORT>(record->name.size() * 2 + 2);
        PDRIVER_OBJECT driver = &record->object;
        std::lock_guard lock(mMutex);
        mDrivers.emplace(driver, std::move(record));
        return driver;
    }

    void DeleteDriver(PDRIVER_OBJECT driver)
    {
        std::lock_guard lock(mMutex);
        // Each IoDeleteDevice unlinks its device from DeviceObject, so a non-null head means a
        // device of this driver was never deleted.
        if (driver->DeviceObject != nullptr)
            StopKernel(DRIVER_VERIFIER_IOMANAGER_VIOLATION, "DRIVER_LEFT_DEVICES",
                       "driver object %p deleted while it still has devices", static_cast<void*>(driver));
        mDrivers.erase(driver);
    }

    NTSTATUS CreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING name, DEVICE_TYPE type,
                          ULONG characteristics, PDEVICE_OBJECT* device)
    {
        *device = nullptr;
        auto record = std::make_unique<SDeviceRecord>();
        if (name != nullptr && name->Length != 0)
            record->folded = Folded(detail::View(*name));
        // Rounds the size up to whole 8-byte words and adds one spare word, all zeroed by the
        // value-initialising new[]; for example 12 bytes gives (12+7)/8+1 = 3 words, and size 0
        // still allocates one word but hands out a null extension.
        record->extension.reset(new uint64_t[(extensionSize + 7) / 8 + 1]());
        record->object.DriverObject = driver;
        record->object.DeviceExtension = extensionSize != 0 ? record->extension.get() : nullptr;
        record->object.DeviceType = type;
        record->object.Characteristics = characteristics;
        record->object.Flags = DO_DEVICE_INITIALIZING;

        std::lock_guard lock(mMutex);
        // A new name may match neither a device name nor a link name, since FindLocked resolves
        // links first and would hide a device named like a link; on a clash the record is freed
        // here and *device stays null.
        if (!record->folded.empty() && (mNamed.count(record->folded) || mLinks.count(record->folded)))
            return STATUS_OBJECT_NAME_COLLISION;
        PDEVICE_OBJECT object = &record->object;
        object->NextDevice = driver->DeviceObject;
        driver->DeviceObject = object;
        if (!record->folded.empty())
            mNamed.emplace(record->folded, object);
        mDevices.emplace(object, std::move(record));
        *device = object;
        return STATUS_SUCCESS;
    }

    void DeleteDevice(PDEVICE_OBJECT device)
    {
        std::lock_guard lock(mMutex);
        const auto found = mDevices.find(device);
        if (found == mDevices.end() || found->second->deleted)
            StopKernel(DRIVER_VERIFIER_IOMANAGER_VIOLATION, "DEVICE_NOT_LIVE", "IoDeleteDevice of %p",
                       static_cast<void*>(device));
        SDeviceRecord& record = *found->second;
        // Walks the driver's list to the pointer that refers to this device and splices it out;
        // CreateDevice put every device in its driver's list.
        PDEVICE_OBJECT* link = &device->DriverObject->DeviceObject;
        while (*link != device)
            link = &(*link)->NextDevice;
        *link = device->NextDevice;
        // The name goes at once, so no later open finds the device, while opens already made keep
        // the record until they close.
        if (!record.folded.empty())
            mNamed.erase(record.folded);
        record.deleted = true;
        if (record.opens == 0)
            mDevices.erase(found);
    }

    NTSTATUS CreateLink(PUNICODE_STRING link, PUNICODE_STRING target)
    {
        // The target is stored folded but unresolved and is looked up only when the link is used,
        // so a link may be created before its device exists.
        std::u16string folded = Folded(detail::View(*link));
        std::lock_guard lock(mMutex);
        if (mLinks.count(folded) || mNamed.count(folded))
            return STATUS_OBJECT_NAME_COLLISION;
        mLinks.emplace(std::move(folded), Folded(detail::View(*target)));
        return STATUS_SUCCESS;
    }

    NTSTATUS DeleteLink(PUNICODE_STRING link)
    {
        std::lock_guard lock(mMutex);
        return mLinks.erase(Folded(detail::View(*link))) != 0 ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
    }

    PDEVICE_OBJECT Find(std::u16string_view name)
    {
        std::lock_guard lock(mMutex);
        return FindLocked(name);
    }

    // The device of a new open, counted as open; null when there is none.
    PDEVICE_OBJECT Open(std::u16string_view name)
    {
        std::lock_guard lock(mMutex);
        // The lookup and the count happen under one lock, so a concurrent DeleteDevice cannot
        // erase the record between them.
        PDEVICE_OBJECT device = FindLocked(name);
        if (device != nullptr)
            ++mDevices.at(device)->opens;
        return device;
    }

    void Close(PDEVICE_OBJECT device)
    {
        std::lock_guard lock(mMutex);
        const auto found = mDevices.find(device);
        // Erasure needs both a zero count and an earlier IoDeleteDevice, so closing an open on a
        // live device only lowers the count.
        if (--found->second->opens == 0 && found->second->deleted)
            mDevices.erase(found);
    }

    bool IsLive(PDEVICE_OBJECT device)
    {
        std::lock_guard lock(mMutex);
        const auto found = mDevices.find(device);
        // False both for a device whose record is already erased and for one that is deleted but
        // still held open.
        return found != mDevices.end() && !found->second->deleted;
    }

    void Reference(PDEVICE_OBJECT device)
    {
        std::lock_guard lock(mMutex);
        // Counted exactly as an open, so DereferenceDevice, which goes through Close, balances it;
        // at() throws for a device that has no record.
        ++mDevices.at(device)->opens;
    }

    CONFIGURATION_INFORMATION& Configuration() { return mConfiguration; }

private:
    PDEVICE_OBJECT FindLocked(std::u16string_view name)
    {
        // Resolves at most one link: a link's name is replaced by its target before the device
        // lookup, so a link whose target is another link finds nothing.
        std::u16string folded = Folded(name);
        if (const auto link = mLinks.find(folded); link != mLinks.end())
            folded = link->second;
        const auto found = mNamed.find(folded);
        return found == mNamed.end() ? nullptr : found->second;
    }

    std::mutex mMutex;
    std::unordered_map<PDRIVER_OBJECT, std::unique_ptr<SDriverRecord>> mDrivers;
    std::unordered_map<PDEVICE_OBJECT, std::unique_ptr<SDeviceRecord>> mDevices;
    std::map<std::u16string, PDEVICE_OBJECT> mNamed;
    std::map<std::u16string, std::u16string> mLinks;
    CONFIGURATION_INFORMATION mConfiguration{};
};

// Sends the packet's IRP to the device in `processId`'s name and waits for
// it; the request's final status.
NTSTATUS SendAndWait(PDEVICE_OBJECT device, SIrpPacket& packet, ULONG processId,
                     const Host::CUserBufferTable* userBuffers = nullptr,
                     const std::function<void()>* onPending = nullptr)
{
    RequireBelowDispatch("an I/O request of the host");
    // Both scopes last until the function returns, so they cover the dispatch call in this thread
    // and the wait after it.
    Host::CProcessScope process(processId);
    Host::CUserBufferScope buffers(userBuffers);
    NTSTATUS status = IoCallDriver(device, &packet.irp);
    // Only a pending answer needs the wait, since IoCallDriver stops the kernel on any other
    // answer for an IRP that was not completed; after the wait the status is taken from IoStatus
    // rather than from the dispatch answer.
    if (status == STATUS_PENDING) {
        // Both a null pointer and an empty std::function skip the call.
        if (onPending != nullptr && *onPending)
            (*onPending)();
        KeWaitForSingleObject(&packet.done, Executive, KernelMode, FALSE, nullptr);
        status = packet.irp.IoStatus.Status;
    }
    return status;
}

// The file rights generic rights stand for.
ACCESS_MASK FileRights(ACCESS_MASK access)
{
    // GENERIC_ALL grants only the read and write sets, and GENERIC_EXECUTE is removed without
    // adding anything; for example GENERIC_READ alone gives FILE_GENERIC_READ.
    if (access & GENERIC_ALL)
        access |= FILE_GENERIC_READ | FILE_GENERIC_WRITE;
    if (access & GENERIC_READ)
        access |= FILE_GENERIC_READ;
    if (access & GENERIC_WRITE)
        access |= FILE_GENERIC_WRITE;
    return access & ~(GENERIC_ALL | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE);
}

} // namespace

PCONFIGURATION_INFORMATION IoGetConfigurationInformation()
{
    return &CIoManager::Instance().Configuration();
}

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driverObject, ULONG deviceExtensionSize, PUNICODE_STRING deviceName,
                        DEVICE_TYPE deviceType, ULONG deviceCharacteristics, BOOLEAN, PDEVICE_OBJECT* deviceObject)
{
    RequireBelowDispatch("IoCreateDevice");
    return CIoManager::Instance().CreateDevice(driverObject, deviceExtensionSize, deviceName, deviceType,
                                               deviceCharacteristics, deviceObject);
}

void IoDeleteDevice(PDEVICE_OBJECT deviceObject)
{
    RequireBelowDispatch("IoDeleteDevice");
    CIoManager::Instance().DeleteDevice(deviceObject);
}

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING symbolicLinkName, PUNICODE_STRING deviceName)
{
    RequireBelowDispatch("IoCreateSymbolicLink");
    return CIoManager::Instance().CreateLink(symbolicLinkName, deviceName);
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING symbolicLinkName)
{
    RequireBelowDispatch("IoDeleteSymbolicLink");
    return CIoManager::Instance().DeleteLink(symbolicLinkName);
}

NTSTATUS IoCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    SIrpPacket& packet = PacketOf(irp);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    stack->DeviceObject = deviceObject;
    // Read atomically with acquire ordering, because the dispatch table may be filled in by
    // another thread.
    const PDRIVER_DISPATCH routine =
        __atomic_load_n(&deviceObject->DriverObject->MajorFunction[stack->MajorFunction], __ATOMIC_ACQUIRE);
    // With no dispatch entry the IRP is completed here, so its packet's event is set just as for a
    // driver that failed the request.
    if (routine == nullptr) {
        irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const NTSTATUS status = routine(deviceObject, irp);
    if (status == STATUS_PENDING) {
        if ((stack->Control & SL_PENDING_RETURNED) == 0)
            StopKernel(DRIVER_VERIFIER_IOMANAGER_VIOLATION, "IRP_PENDING_NOT_MARKED",
                       "STATUS_PENDING answered for IRP %p (major function 0x%02X) without IoMarkIrpPending",
                       static_cast<void*>(irp), stack->MajorFunction);
    } else if (!packet.completed.load()) {
        StopKernel(DRIVER_VERIFIER_IOMANAGER_VIOLATION, "IRP_NOT_COMPLETED",
                   "status 0x%08X answered for IRP %p (major function 0x%02X) that was not completed",
                   static_cast<unsigned>(status), static_cast<void*>(irp), stack->MajorFunction);
    }
    return status;
}

void IoCompleteRequest(PIRP irp, CCHAR)
{
    SIrpPacket& packet = PacketOf(irp);
    // exchange sets the flag and answers its old value, so a second completion, even one from
    // another thread, sees true and stops the kernel.
    if (packet.completed.exchange(true))
        StopKernel(MULTIPLE_IRP_COMPLETE_REQUESTS, "MULTIPLE_IRP_COMPLETE_REQUESTS", "IRP %p completed twice",
                   static_cast<void*>(irp));
    irp->PendingReturned = (packet.stack.Control & SL_PENDING_RETURNED) != 0;
    // A notification event stays set, so a completion that comes before the sender begins to wait
    // is not lost.
    KeSetEvent(&packet.done, IO_NO_INCREMENT, FALSE);
}

} // namespace Nt

namespace Nt::Host {

PDRIVER_OBJECT CreateDriverObject(PCWSTR serviceName)
{
    return CIoManager::Instance().CreateDriver(serviceName);
}

void DeleteDriverObject(PDRIVER_OBJECT driverObject)
{
    CIoManager::Instance().DeleteDriver(driverObject);
}

PDEVICE_OBJECT FindDevice(PCWSTR name)
{
    return CIoManager::Instance().Find(name);
}

NTSTATUS OpenDevice(PCWSTR name, ACCESS_MASK desiredAccess, ULONG processId, PFILE_OBJECT* fileObject)
{
    *fileObject = nullptr;
    // The open is counted before IRP_MJ_CREATE is sent, which keeps the device record alive during
    // the request; a failed create gives the count back through Close.
    PDEVICE_OBJECT device = CIoManager::Instance().Open(name);
    if (device == nullptr)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    auto file = std::make_unique<FILE_OBJECT>(FILE_OBJECT{device, FileRights(desiredAccess), processId});
    SIrpPacket packet;
    packet.stack.MajorFunction = IRP_MJ_CREATE;
    packet.stack.FileObject = file.get();
    packet.irp.RequestorMode = UserMode;
    const NTSTATUS status = SendAndWait(device, packet, processId);
    if (!NT_SUCCESS(status)) {
        CIoManager::Instance().Close(device);
        return status;
    }
    *fileObject = file.release();
    return STATUS_SUCCESS;
}

void CloseDevice(PFILE_OBJECT fileObject)
{
    // Takes ownership of the file object, which is freed on return; a device already deleted gets
    // no IRP_MJ_CLOSE, but the open's count is still given back.
    std::unique_ptr<FILE_OBJECT> file(fileObject);
    PDEVICE_OBJECT device = file->DeviceObject;
    if (CIoManager::Instance().IsLive(device)) {
        SIrpPacket packet;
        packet.stack.MajorFunction = IRP_MJ_CLOSE;
        packet.stack.FileObject = file.get();
        packet.irp.RequestorMode = UserMode;
        SendAndWait(device, packet, file->ProcessId);
    }
    CIoManager::Instance().Close(device);
}

NTSTATUS DeviceIoControl(PFILE_OBJECT fileObject, ULONG controlCode, const void* input, ULONG inputLength,
                         void* output, ULONG outputLength, ULONG* returned, const CUserBufferTable* userBuffers,
                         KPROCESSOR_MODE requestorMode, const std::function<void()>* onPending)
{
    *returned = 0;
    // The low two bits are the buffering method and bits 14 and 15 the required access; for
    // example CTL_CODE(FILE_DEVICE_DISK, 1, METHOD_BUFFERED, FILE_READ_ACCESS) is 0x74004, which
    // gives required 1, so a user-mode open needs FILE_READ_DATA.
    if ((controlCode & 3) != METHOD_BUFFERED)
        return STATUS_INVALID_PARAMETER;
    const ULONG required = controlCode >> 14 & 3;
    if (requestorMode == UserMode &&
        (((required & FILE_READ_ACCESS) && !(fileObject->GrantedAccess & FILE_READ_DATA)) ||
         ((required & FILE_WRITE_ACCESS) && !(fileObject->GrantedAccess & FILE_WRITE_DATA))))
        return STATUS_ACCESS_DENIED;
    if (!CIoManager::Instance().IsLive(fileObject->DeviceObject))
        return STATUS_NO_SUCH_DEVICE;

    // One buffer serves both directions and is sized for the larger length: the input is copied
    // into its start, and the output is read back from the same bytes, so 16 bytes in and 64 out
    // give 64 bytes.
    std::vector<uint8_t> systemBuffer(std::max(inputLength, outputLength));
    if (inputLength != 0)
        std::memcpy(systemBuffer.data(), input, inputLength);
    SIrpPacket packet;
    packet.irp.AssociatedIrp.SystemBuffer = systemBuffer.empty() ? nullptr : systemBuffer.data();
    packet.irp.RequestorMode = requestorMode;
    // The top 16 bits are the device type; only codes of type FILE_DEVICE_FILE_SYSTEM travel as
    // file-system control.
    packet.stack.MajorFunction =
        (controlCode >> 16) == FILE_DEVICE_FILE_SYSTEM ? IRP_MJ_FILE_SYSTEM_CONTROL : IRP_MJ_DEVICE_CONTROL;
    packet.stack.FileObject = fileObject;
    packet.stack.Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    packet.stack.Parameters.DeviceIoControl.InputBufferLength = inputLength;
    packet.stack.Parameters.DeviceIoControl.IoControlCode = controlCode;
    const NTSTATUS status =
        SendAndWait(fileObject->DeviceObject, packet, fileObject->ProcessId, userBuffers, onPending);
    // STATUS_BUFFER_OVERFLOW still returns data; the bytes copied are Information capped at
    // outputLength, so Information 100 with outputLength 64 copies 64.
    if (NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW) {
        const ULONG copied = static_cast<ULONG>(std::min<ULONG_PTR>(packet.irp.IoStatus.Information, outputLength));
        if (copied != 0)
            std::memcpy(output, systemBuffer.data(), copied);
        *returned = copied;
    }
    return status;
}

NTSTATUS FlushBuffers(PFILE_OBJECT fileObject, KPROCESSOR_MODE requestorMode)
{
    // Only user-mode callers are checked, and they need FILE_WRITE_DATA on the open.
    if (requestorMode == UserMode && !(fileObject->GrantedAccess & FILE_WRITE_DATA))
        return STATUS_ACCESS_DENIED;
    if (!CIoManager::Instance().IsLive(fileObject->DeviceObject))
        return STATUS_NO_SUCH_DEVICE;
    SIrpPacket packet;
    packet.irp.RequestorMode = requestorMode;
    packet.stack.MajorFunction = IRP_MJ_FLUSH_BUFFERS;
    packet.stack.FileObject = fileObject;
    return SendAndWait(fileObject->DeviceObject, packet, fileObject->ProcessId);
}

// Each call must be balanced by one DereferenceDevice, which goes through the same Close path as
// an open and may erase the record of a deleted device.
void ReferenceDevice(PDEVICE_OBJECT deviceObject)
{
    CIoManager::Instance().Reference(deviceObject);
}

void DereferenceDevice(PDEVICE_OBJECT deviceObject)
{
    CIoManager::Instance().Close(deviceObject);
}

bool IsDeviceLive(PDEVICE_OBJECT deviceObject)
{
    return CIoManager::Instance().IsLive(deviceObject);
}

} // namespace Nt::Host
