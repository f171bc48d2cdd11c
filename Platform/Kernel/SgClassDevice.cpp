/*
 * Gives each probed real optical drive an NT class device and a drive-letter link, and answers its
 * requests by turning them into SG_IO commands through SgPassThrough. StartSgDrives creates one
 * driver object whose dispatch entries (ServeWith) route through DispatchIrp to the CSgClassDevice
 * that Arrive stored in each device's extension. StopSgDrives calls Leave on each device and then
 * deletes the driver. The registry behind Drives() keeps the driver and the devices under one
 * mutex, so a start and a stop do not interleave. Device control answers address, capability,
 * property, geometry, eject and direct pass-through requests, and refuses every other code.
 */
#include "Platform/Kernel/SgClassDevice.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "Base/ScsiCodes.h"
#include "Platform/Kernel/ErrnoStatus.h"
#include "Platform/Kernel/ScsiPortHost.h"
#include "Platform/Kernel/StorageIoctl.h"
#include "Platform/Kernel/UserMemory.h"
#include "Platform/Text/DriveMap.h"

namespace Nt::Host {
namespace {

// The largest single transfer these devices report (64 KiB), used in both the capability answer
// and the adapter descriptor.
constexpr ULONG kMaximumTransfer = 0x10000;
// The SCSI status byte for CHECK CONDITION; sense data goes back to a pass-through caller only
// with this status.
constexpr UCHAR kCheckCondition = 0x02;

UNICODE_STRING Counted(std::u16string& text)
{
    return {static_cast<USHORT>(text.size() * 2), static_cast<USHORT>(text.size() * 2), text.data()};
}

// Prepends the lowest digit on each turn: 42 gives "2", then "4" in front, so "42". The do-while
// makes 0 come out as "0" rather than as an empty string.
std::u16string Decimal(ULONG value)
{
    std::u16string text;
    do {
        text.insert(text.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value != 0);
    return text;
}

// SCSI_IOCTL_DATA_UNSPECIFIED and any unknown value give None, with which SgPassThrough moves no
// data.
ESgDirection DirectionOf(UCHAR dataIn)
{
    switch (dataIn) {
    case SCSI_IOCTL_DATA_IN:
        return ESgDirection::In;
    case SCSI_IOCTL_DATA_OUT:
        return ESgDirection::Out;
    default:
        return ESgDirection::None;
    }
}

} // namespace

CSgClassDevice::CSgClassDevice(const SSgDrive& drive, char letter)
    : mDrive(drive), mLetter(letter), mLinkName(u"\\??\\" + std::u16string(1, static_cast<char16_t>(letter)) + u":")
{
}

// mDevice is set only after both the device and the link exist, so after any failure here Leave
// has nothing to undo.
NTSTATUS CSgClassDevice::Arrive(PDRIVER_OBJECT driver, ULONG number)
{
    // Apart from the class devices of the ports' units, which count their own.
    mDeviceName = u"\\Device\\SgCdRom" + Decimal(number);
    UNICODE_STRING name = Counted(mDeviceName);
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = IoCreateDevice(driver, sizeof(CSgClassDevice*), &name, FILE_DEVICE_CD_ROM, FILE_REMOVABLE_MEDIA,
                                     FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    *static_cast<CSgClassDevice**>(device->DeviceExtension) = this;
    // A device with this flag set is not opened by the I/O manager; clearing it before the link is
    // made means the letter works as soon as it resolves.
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    UNICODE_STRING link = Counted(mLinkName);
    status = IoCreateSymbolicLink(&link, &name);
    // A failed link must not leave an unnamed, unreachable device behind.
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(device);
        return status;
    }
    mDevice = device;
    return STATUS_SUCCESS;
}

void CSgClassDevice::Leave()
{
    // Covers a device that never arrived and a second Leave, since the exchange below resets
    // mDevice.
    if (mDevice == nullptr)
        return;
    UNICODE_STRING link = Counted(mLinkName);
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(std::exchange(mDevice, nullptr));
}

NTSTATUS CSgClassDevice::Dispatch(PIRP irp)
{
    const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = STATUS_SUCCESS;
    ULONG_PTR information = 0;
    switch (stack->MajorFunction) {
    // The node is opened only to test the caller's access and is closed at once; no state is kept
    // per open, which is why IRP_MJ_CLOSE has nothing to do.
    case IRP_MJ_CREATE: {
        // The caller's rights decide: the node opens as it would for them.
        const int fd = ::open(mDrive.node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            status = detail::StatusOfNodeOpen(errno);
        else
            ::close(fd);
        break;
    }
    case IRP_MJ_CLOSE:
        break;
    case IRP_MJ_DEVICE_CONTROL:
        status = Control(irp, information);
        break;
    default:
        status = STATUS_INVALID_DEVICE_REQUEST;
    }
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Works only for devices made by Arrive, because it relies on the back pointer Arrive put in the
// extension.
NTSTATUS CSgClassDevice::DispatchIrp(PDEVICE_OBJECT device, PIRP irp)
{
    return (*static_cast<CSgClassDevice**>(device->DeviceExtension))->Dispatch(irp);
}

void CSgClassDevice::ServeWith(PDRIVER_OBJECT driver)
{
    for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_DEVICE_CONTROL})
        driver->MajorFunction[major] = &CSgClassDevice::DispatchIrp;
}

// The returned status is the delivery's; the SCSI status and the sense stay in outcome for the
// caller to judge.
NTSTATUS CSgClassDevice::Command(const UCHAR* cdb, UCHAR cdbLength, ESgDirection direction, void* data, ULONG length,
                                 SSgOutcome& outcome) const
{
    outcome = SgPassThrough(mDrive, {cdb, cdbLength, direction, data, length});
    return outcome.status;
}

NTSTATUS CSgClassDevice::Control(PIRP irp, ULONG_PTR& information)
{
    const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    PVOID buffer = irp->AssociatedIrp.SystemBuffer;
    switch (code) {
    // Reports the drive's Linux address with the host number as the port, so a caller can match
    // the letter to a probed node.
    case IOCTL_SCSI_GET_ADDRESS: {
        if (outputLength < sizeof(SCSI_ADDRESS))
            return STATUS_BUFFER_TOO_SMALL;
        const SCSI_ADDRESS address{sizeof(SCSI_ADDRESS), mDrive.port, mDrive.pathId, mDrive.targetId, mDrive.lun};
        std::memcpy(buffer, &address, sizeof address);
        information = sizeof address;
        return STATUS_SUCCESS;
    }
    case IOCTL_SCSI_GET_CAPABILITIES: {
        // Only what sysfs says: without it the caller takes its default.
        if (!mDrive.alignmentMask)
            return STATUS_INVALID_DEVICE_REQUEST;
        // Reached only when sysfs gave a mask; the remaining capability fields stay zero.
        if (outputLength < sizeof(IO_SCSI_CAPABILITIES))
            return STATUS_BUFFER_TOO_SMALL;
        IO_SCSI_CAPABILITIES capabilities{};
        capabilities.Length = sizeof capabilities;
        capabilities.MaximumTransferLength = kMaximumTransfer;
        capabilities.AlignmentMask = *mDrive.alignmentMask;
        std::memcpy(buffer, &capabilities, sizeof capabilities);
        information = sizeof capabilities;
        return STATUS_SUCCESS;
    }
    case IOCTL_STORAGE_QUERY_PROPERTY: {
        STORAGE_PROPERTY_QUERY query{};
        // Only the head up to AdditionalParameters is read, so an input that ends there is enough.
        if (inputLength < offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters))
            return STATUS_INVALID_PARAMETER;
        std::memcpy(&query, buffer, offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters));
        // Only the standard adapter query is answered; an exists-query, any other property, or a
        // drive without a known mask are all refused the same way.
        if (query.PropertyId != StorageAdapterProperty || query.QueryType != PropertyStandardQuery ||
            !mDrive.alignmentMask)
            return STATUS_INVALID_DEVICE_REQUEST;
        STORAGE_ADAPTER_DESCRIPTOR descriptor{};
        descriptor.Version = descriptor.Size = sizeof descriptor;
        descriptor.MaximumTransferLength = kMaximumTransfer;
        descriptor.AlignmentMask = *mDrive.alignmentMask;
        descriptor.BusType = BusTypeAtapi;
        // A short output buffer receives a truncated descriptor instead of an error, and
        // information reports only the bytes that were copied.
        const ULONG copied = std::min<ULONG>(outputLength, sizeof descriptor);
        std::memcpy(buffer, &descriptor, copied);
        information = copied;
        return STATUS_SUCCESS;
    }
    case IOCTL_SCSI_PASS_THROUGH_DIRECT:
        return PassThrough(buffer, inputLength, outputLength, irp->RequestorMode, information);
    case IOCTL_DISK_GET_DRIVE_GEOMETRY: {
        if (outputLength < sizeof(DISK_GEOMETRY))
            return STATUS_BUFFER_TOO_SMALL;
        // READ CAPACITY(10) answers the last block address and the block length, each big-endian.
        const UCHAR cdb[10] = {Qvt::eScsiOp_ReadCapacity};
        UCHAR capacity[8] = {};
        SSgOutcome outcome;
        NTSTATUS status = Command(cdb, sizeof cdb, ESgDirection::In, capacity, sizeof capacity, outcome);
        // Any status other than GOOD counts as no medium here; unit attentions are not retried.
        if (NT_SUCCESS(status) && outcome.scsiStatus != 0)
            status = STATUS_NO_MEDIA_IN_DEVICE;
        if (!NT_SUCCESS(status))
            return status;
        DISK_GEOMETRY geometry{};
        const ULONG lastBlock = ULONG{capacity[0]} << 24 | ULONG{capacity[1]} << 16 | ULONG{capacity[2]} << 8 | capacity[3];
        // With one sector per track and one track per cylinder, Cylinders times BytesPerSector is
        // the capacity: 00 00 0F FF 00 00 08 00 gives last block 4095, so 4096 cylinders of 2048
        // bytes. The widening before adding one keeps a last block of 0xFFFFFFFF from wrapping to
        // 0.
        geometry.Cylinders.QuadPart = static_cast<LONGLONG>(lastBlock) + 1;
        geometry.MediaType = RemovableMedia;
        geometry.TracksPerCylinder = 1;
        geometry.SectorsPerTrack = 1;
        geometry.BytesPerSector =
            ULONG{capacity[4]} << 24 | ULONG{capacity[5]} << 16 | ULONG{capacity[6]} << 8 | capacity[7];
        std::memcpy(buffer, &geometry, sizeof geometry);
        information = sizeof geometry;
        return STATUS_SUCCESS;
    }
    case IOCTL_STORAGE_EJECT_MEDIA: {
        // START STOP UNIT with byte 4 set to 0x02 (LoEj set, Start clear) ejects the medium; no
        // data moves.
        const UCHAR cdb[6] = {Qvt::eScsiOp_StartStopUnit, 0, 0, 0, 0x02, 0};
        SSgOutcome outcome;
        const NTSTATUS status = Command(cdb, sizeof cdb, ESgDirection::None, nullptr, 0, outcome);
        if (!NT_SUCCESS(status) || outcome.scsiStatus == 0)
            return status;
        // Sense key, code: no medium (2/3A) or removal prevented (5/53/02).
        const UCHAR key = outcome.senseLength > 2 ? outcome.sense[2] & 0x0F : 0;
        // Fixed-format sense: the low nibble of byte 2 is the key and byte 12 is the additional
        // code; bytes the drive did not write count as 0.
        const UCHAR asc = outcome.senseLength > 12 ? outcome.sense[12] : 0;
        if (asc == 0x3A)
            return STATUS_NO_MEDIA_IN_DEVICE;
        if (key == 0x05 && asc == 0x53)
            return STATUS_DEVICE_BUSY;
        return STATUS_IO_DEVICE_ERROR;
    }
    default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
}

// The buffer must hold a whole record in both directions, because the status, the sense and the
// length are written back over the caller's record.
NTSTATUS CSgClassDevice::PassThrough(PVOID buffer, ULONG inputLength, ULONG outputLength,
                                     KPROCESSOR_MODE requestorMode, ULONG_PTR& information)
{
    SCSI_PASS_THROUGH_DIRECT record;
    if (inputLength < sizeof record || outputLength < sizeof record)
        return STATUS_INVALID_PARAMETER;
    std::memcpy(&record, buffer, sizeof record);
    // CDB lengths 1 to 16 pass here, but SgPassThrough answers STATUS_INVALID_PARAMETER below 6.
    // The 64-bit sum stops a large offset plus length from wrapping below outputLength. The sense
    // offset must lie past the record even when the sense length is 0.
    if (record.Length != sizeof record || record.CdbLength == 0 || record.CdbLength > 16 ||
        record.SenseInfoOffset < sizeof record || uint64_t{record.SenseInfoOffset} + record.SenseInfoLength > outputLength ||
        (record.DataTransferLength != 0 && record.DataBuffer == nullptr))
        return STATUS_INVALID_PARAMETER;
    void* data = nullptr;
    if (record.DataTransferLength != 0) {
        // Null means the range does not resolve for the requestor's mode.
        data = RequestDataAddress(requestorMode, record.DataBuffer, record.DataTransferLength);
        if (data == nullptr)
            return STATUS_ACCESS_VIOLATION;
    }
    SSgOutcome outcome;
    const NTSTATUS status =
        Command(record.Cdb, record.CdbLength, DirectionOf(record.DataIn), data, record.DataTransferLength, outcome);
    if (!NT_SUCCESS(status))
        return status;
    // Clipped to the room the caller gave: 18 sense bytes returned into room for 14 copies 14.
    const UCHAR sense = outcome.scsiStatus == kCheckCondition ? std::min(record.SenseInfoLength, outcome.senseLength) : 0;
    record.ScsiStatus = outcome.scsiStatus;
    record.SenseInfoLength = sense;
    record.DataTransferLength = outcome.transferred;
    auto* bytes = static_cast<UCHAR*>(buffer);
    std::memcpy(bytes, &record, sizeof record);
    std::memcpy(bytes + record.SenseInfoOffset, outcome.sense, sense);
    // The record always counts, and sense written past it extends the count to offset plus sense
    // length.
    information = std::max<ULONG>(sizeof record, record.SenseInfoOffset + sense);
    return STATUS_SUCCESS;
}

namespace {

// The mutex guards both the driver pointer and the device list.
struct SSgDrives {
    std::mutex mutex;
    PDRIVER_OBJECT driver = nullptr;
    std::vector<std::unique_ptr<CSgClassDevice>> devices;
};

SSgDrives& Drives()
{
    static SSgDrives* drives = new SSgDrives; // lives as long as any thread may open a drive
    return *drives;
}

// The lowest letter from D to Z that the drive map does not use and no existing link names; 0 when
// all are taken.
char FreeLetter()
{
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
        const std::u16string link = u"\\??\\" + std::u16string(1, static_cast<char16_t>(letter)) + u":";
        if (!Qvt::Text::IsDriveLetterMapped(letter) && FindDevice(link.c_str()) == nullptr)
            return letter;
    }
    return 0;
}

} // namespace

// The port base is set first, even with no drives or an existing driver: drives on hosts 0 and 2
// give base 3.
ULONG StartSgDrives(const std::vector<SSgDrive>& drives)
{
    SSgDrives& own = Drives();
    std::lock_guard lock(own.mutex);
    ULONG base = 0;
    for (const SSgDrive& drive : drives)
        base = std::max<ULONG>(base, drive.port + 1u);
    SetScsiPortBase(base);
    // A second start while a driver exists adds nothing and answers 0.
    if (drives.empty() || own.driver != nullptr)
        return 0;
    own.driver = CreateDriverObject(u"QvtSgCd");
    if (own.driver == nullptr)
        return 0;
    CSgClassDevice::ServeWith(own.driver);
    for (const SSgDrive& drive : drives) {
        // Letters follow probe order; once they run out, the remaining drives get no device.
        const char letter = FreeLetter();
        if (letter == 0)
            break;
        auto device = std::make_unique<CSgClassDevice>(drive, letter);
        // Devices are numbered by how many have arrived, so the names stay contiguous. A device
        // whose arrival failed is destroyed here, and since it made no link, its letter is offered
        // to the next drive.
        if (NT_SUCCESS(device->Arrive(own.driver, static_cast<ULONG>(own.devices.size()))))
            own.devices.push_back(std::move(device));
    }
    return static_cast<ULONG>(own.devices.size());
}

ULONG StartRealDrives()
{
    return StartSgDrives(ProbeSgDrives(ConfiguredSgNodes()));
}

void StopSgDrives()
{
    SSgDrives& own = Drives();
    std::lock_guard lock(own.mutex);
    // Links and device objects are removed before clear() destroys the objects; the driver object
    // is deleted only after its devices are gone.
    for (const auto& device : own.devices)
        device->Leave();
    own.devices.clear();
    SetScsiPortBase(0);
    if (own.driver != nullptr)
        DeleteDriverObject(std::exchange(own.driver, nullptr));
}

} // namespace Nt::Host
