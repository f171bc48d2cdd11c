#include "Platform/Kernel/Storage/ClassDevice.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "Base/ScsiCodes.h"
#include "Platform/Kernel/Process.h"
#include "Platform/Kernel/ScsiPortHost.h"
#include "Platform/Kernel/Storage/StorageStack.h"
#include "Platform/Kernel/UserMemory.h"
#include "Platform/Kernel/ZwFile.h"
#include "Platform/Log/SystemLog.h"
#include "Platform/Win32/VolumeApi.h"

namespace Nt::Host {
namespace {

using Qvt::kSenseNotReady;
using Qvt::kSenseMediumError;
using Qvt::kSenseIllegalRequest;
using Qvt::kSenseUnitAttention;
using Qvt::kSenseDataProtect;
using Qvt::kAscMediumNotPresent;
constexpr UCHAR kAscRemovalPrevented = Qvt::kAscMediumRemovalPrevented;

// How long a lock waits for files of the drive view that are closing.
constexpr int kFilesClosingChecks = 10;
constexpr int kFilesClosingMilliseconds = 50;

// Unit attentions a class command waits out before it gives up.
constexpr int kAttentionRetries = 4;

// The geometry every removable unit reports: 64 heads of 32 sectors.
constexpr ULONG kTracksPerCylinder = 64;
constexpr ULONG kSectorsPerTrack = 32;

// Whether a command a program passes through only asks what the unit is
// and whether it is ready: anyone who may open the unit may send it. Every
// other command (one that reads the medium, of any size, or changes the
// unit) is for the unit's owner and root.
bool AsksAboutUnit(std::span<const UCHAR> cdb, UCHAR dataIn)
{
    if (dataIn == SCSI_IOCTL_DATA_OUT)
        return false;
    switch (cdb[0]) {
    case Qvt::eScsiOp_TestUnitReady:
    case Qvt::eScsiOp_RequestSense:
    case Qvt::eScsiOp_Inquiry:
    case Qvt::eScsiOp_ModeSense6:
    case Qvt::eScsiOp_ReadCapacity:
    case Qvt::eScsiOp_GetConfiguration:
    case Qvt::eScsiOp_GetEventStatus:
    case Qvt::eScsiOp_ModeSense10:
    case Qvt::eScsiOp_ReportLuns:
    case Qvt::eScsiOp_MechanismStatus:
        return true;
    default:
        return false;
    }
}

// Room for the copy of a pass-through's outgoing data: the thread's own,
// kept from one request to the next, since fresh room of a megabyte costs
// a page fault per page each time, more than the write's encryption. Taken
// while in use, so that a request the thread serves meanwhile gets room
// of its own.
class CBounceBuffer {
public:
    CBounceBuffer() = default;
    CBounceBuffer(const CBounceBuffer&) = delete;
    CBounceBuffer& operator=(const CBounceBuffer&) = delete;
    ~CBounceBuffer()
    {
        if (mRoom && (!tKept || tKeptSize < mSize)) {
            tKept = std::move(mRoom);
            tKeptSize = mSize;
        }
    }

    UCHAR* Take(size_t bytes)
    {
        if (tKept && tKeptSize >= bytes) {
            mRoom = std::move(tKept);
            mSize = tKeptSize;
        } else {
            mRoom = std::make_unique_for_overwrite<UCHAR[]>(bytes);
            mSize = bytes;
        }
        return mRoom.get();
    }
    bool Taken() const { return mRoom != nullptr; }

private:
    static thread_local std::unique_ptr<UCHAR[]> tKept;
    static thread_local size_t tKeptSize;
    std::unique_ptr<UCHAR[]> mRoom;
    size_t mSize = 0;
};
thread_local std::unique_ptr<UCHAR[]> CBounceBuffer::tKept;
thread_local size_t CBounceBuffer::tKeptSize = 0;

UNICODE_STRING Counted(std::u16string& text)
{
    UNICODE_STRING counted;
    counted.Buffer = text.data();
    counted.Length = static_cast<USHORT>(text.size() * 2);
    counted.MaximumLength = static_cast<USHORT>(text.size() * 2 + 2);
    return counted;
}

std::u16string Widened(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// A user's command that failed, in the log: the unit, the command block,
// the statuses and the sense data (key, additional code and qualifier).
void LogFailedCommand(ULONG port, UCHAR target, char letter, std::span<const UCHAR> cdb, UCHAR srbStatus,
                      const SClassCommand& outcome)
{
    std::string block;
    for (const UCHAR byte : cdb) {
        char hex[4];
        std::snprintf(hex, sizeof hex, block.empty() ? "%02X" : " %02X", byte);
        block += hex;
    }
    char sense[64] = "no sense data";
    if (outcome.senseLength > 13)
        std::snprintf(sense, sizeof sense, "sense key %X ASC %02X ASCQ %02X", outcome.sense[2] & 0x0F,
                      outcome.sense[12], outcome.sense[13]);
    std::string unit = "port " + std::to_string(port) + " target " + std::to_string(target);
    if (letter != 0)
        unit += std::string(" (") + letter + ":)";
    Qvt::Log::LogLine(Qvt::Log::ELevel::Warning,
                      "unit %s: command %s failed (SRB status 0x%02X, SCSI status 0x%02X, NT status 0x%08X), %s",
                      unit.c_str(), block.c_str(), static_cast<unsigned>(srbStatus), static_cast<unsigned>(outcome.scsiStatus),
                      static_cast<unsigned>(outcome.status), sense);
}

UCHAR SenseKey(const SClassCommand& command)
{
    return command.senseLength > 2 ? command.sense[2] & 0x0F : 0;
}

UCHAR SenseCode(const SClassCommand& command)
{
    return command.senseLength > 12 ? command.sense[12] : 0;
}

// The status of a CHECK CONDITION of a class command.
NTSTATUS StatusOfSense(const SClassCommand& command)
{
    switch (SenseKey(command)) {
    case kSenseNotReady:
        return SenseCode(command) == kAscMediumNotPresent ? STATUS_NO_MEDIA_IN_DEVICE : STATUS_DEVICE_NOT_READY;
    case kSenseMediumError:
        return STATUS_DEVICE_DATA_ERROR;
    case kSenseIllegalRequest:
        return SenseCode(command) == kAscRemovalPrevented ? STATUS_DEVICE_BUSY : STATUS_INVALID_DEVICE_REQUEST;
    case kSenseDataProtect:
        return STATUS_MEDIA_WRITE_PROTECTED;
    default:
        return STATUS_IO_DEVICE_ERROR;
    }
}

// What the port's answer means for a request that reached the unit or not.
NTSTATUS StatusOfDelivery(UCHAR srbStatus, UCHAR scsiStatus)
{
    switch (SRB_STATUS(srbStatus)) {
    case SRB_STATUS_SUCCESS:
    case SRB_STATUS_DATA_OVERRUN:
        return STATUS_SUCCESS;
    case SRB_STATUS_SELECTION_TIMEOUT:
    case SRB_STATUS_NO_DEVICE:
        return STATUS_NO_SUCH_DEVICE;
    case SRB_STATUS_TIMEOUT:
    case SRB_STATUS_COMMAND_TIMEOUT:
        return STATUS_IO_TIMEOUT;
    case SRB_STATUS_ERROR:
        // The unit answered with a status of its own (CHECK CONDITION).
        return scsiStatus != SCSISTAT_GOOD ? STATUS_SUCCESS : STATUS_IO_DEVICE_ERROR;
    default:
        return STATUS_IO_DEVICE_ERROR;
    }
}

void Put32(UCHAR* bytes, ULONG value)
{
    bytes[0] = static_cast<UCHAR>(value >> 24);
    bytes[1] = static_cast<UCHAR>(value >> 16);
    bytes[2] = static_cast<UCHAR>(value >> 8);
    bytes[3] = static_cast<UCHAR>(value);
}

ULONG Get32(const UCHAR* bytes)
{
    return static_cast<ULONG>(bytes[0]) << 24 | static_cast<ULONG>(bytes[1]) << 16 |
           static_cast<ULONG>(bytes[2]) << 8 | bytes[3];
}

bool HasDataAccess(ACCESS_MASK access)
{
    return access & (FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA);
}

} // namespace

CClassDevice::CClassDevice(ULONG port, UCHAR target, char letter) : mPort(port), mTarget(target), mLetter(letter)
{
    if (letter != 0)
        mLinkName = Widened(std::string("\\??\\") + letter + ":");
}

bool CClassDevice::Present() const
{
    std::lock_guard lock(mMutex);
    return mDevice != nullptr;
}

bool CClassDevice::IsCdrom() const
{
    std::lock_guard lock(mMutex);
    return mCdrom;
}

NTSTATUS CClassDevice::Arrive(PDRIVER_OBJECT driver, bool cdrom, ULONG number)
{
    std::lock_guard lock(mMutex);
    if (mDevice != nullptr)
        return STATUS_SUCCESS;
    mDeviceName = Widened((cdrom ? "\\Device\\CdRom" : "\\Device\\Harddisk") + std::to_string(number));
    UNICODE_STRING name = Counted(mDeviceName);
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = IoCreateDevice(driver, sizeof(CClassDevice*), &name, cdrom ? FILE_DEVICE_CD_ROM : FILE_DEVICE_DISK,
                                     FILE_REMOVABLE_MEDIA, FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    *static_cast<CClassDevice**>(device->DeviceExtension) = this;
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    if (!mLinkName.empty()) {
        UNICODE_STRING link = Counted(mLinkName);
        status = IoCreateSymbolicLink(&link, &name);
        if (!NT_SUCCESS(status)) {
            IoDeleteDevice(device);
            return status;
        }
        mLinked = true;
    }
    mDevice = device;
    mCdrom = cdrom;
    mMedia = EMedia::Unknown;
    mRecordDue = true;
    return STATUS_SUCCESS;
}

void CClassDevice::Leave()
{
    std::lock_guard lock(mMutex);
    if (mDevice == nullptr)
        return;
    if (mLinked) {
        UNICODE_STRING link = Counted(mLinkName);
        IoDeleteSymbolicLink(&link);
        mLinked = false;
    }
    // Requests already under way end against this object, which stays.
    IoDeleteDevice(std::exchange(mDevice, nullptr));
    mOpens.clear();
    mLockedBy = nullptr;
    mPrevents = 0;
    mMedia = EMedia::Unknown;
}

NTSTATUS CClassDevice::Dispatch(PIRP irp)
{
    const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = STATUS_SUCCESS;
    ULONG_PTR information = 0;
    switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
        status = Create(stack);
        break;
    case IRP_MJ_CLOSE:
        Close(stack);
        break;
    case IRP_MJ_FLUSH_BUFFERS:
        status = Flush(stack->FileObject);
        break;
    case IRP_MJ_DEVICE_CONTROL:
    case IRP_MJ_FILE_SYSTEM_CONTROL:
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

NTSTATUS CClassDevice::Create(PIO_STACK_LOCATION stack)
{
    std::lock_guard lock(mMutex);
    const bool dataAccess = HasDataAccess(stack->FileObject->GrantedAccess);
    // A locked volume lets nobody else in to its data.
    if (mLockedBy != nullptr && dataAccess)
        return STATUS_ACCESS_DENIED;
    mOpens[stack->FileObject] = SOpen{dataAccess, false, 0};
    return STATUS_SUCCESS;
}

void CClassDevice::Close(PIO_STACK_LOCATION stack)
{
    bool allow = false;
    {
        std::lock_guard lock(mMutex);
        const auto found = mOpens.find(stack->FileObject);
        if (found == mOpens.end())
            return;
        // What the open prevented is allowed again when it closes.
        if (found->second.prevents != 0) {
            mPrevents -= found->second.prevents;
            allow = mPrevents == 0;
        }
        if (mLockedBy == stack->FileObject)
            mLockedBy = nullptr;
        mOpens.erase(found);
    }
    if (allow)
        SetPrevention(false);
}

bool CClassDevice::OpenIsMounted(PFILE_OBJECT file) const
{
    std::lock_guard lock(mMutex);
    const auto found = mOpens.find(file);
    return found != mOpens.end() && !found->second.dismounted;
}

// What the class drivers send a unit when its volume is flushed: the
// miniport answers SRB_FUNCTION_FLUSH once the unit's data are where they
// belong. A flush the unit took is added to the volume's flush record.
// The volume's file system writes what it holds first, as a file system
// does when its volume is flushed, unless the flush is its own: a flush
// answers success only when both did their part.
NTSTATUS CClassDevice::Flush(PFILE_OBJECT file)
{
    bool viewsOwn = false;
    {
        std::lock_guard lock(mMutex);
        const auto found = mOpens.find(file);
        if (found == mOpens.end() || found->second.dismounted)
            return STATUS_VOLUME_DISMOUNTED;
        viewsOwn = found->second.view;
    }
    const bool viewFlushed = mLetter == 0 || viewsOwn || AskVolumeView(mLetter, EVolumeViewRequest::Flush);
    const NTSTATUS status = FlushUnit();
    return NT_SUCCESS(status) && !viewFlushed ? STATUS_IO_DEVICE_ERROR : status;
}

NTSTATUS CClassDevice::FlushUnit()
{
    SScsiRequest request;
    request.function = SRB_FUNCTION_FLUSH;
    request.targetId = mTarget;
    request.processId = CurrentProcessId();
    CScsiRequest* submitted = SubmitScsiRequest(mPort, request);
    if (submitted == nullptr)
        return STATUS_NO_SUCH_DEVICE;
    const SScsiAnswer answer = FinishScsiRequest(submitted);
    if (SRB_STATUS(answer.srbStatus) != SRB_STATUS_SUCCESS) {
        const NTSTATUS status = StatusOfDelivery(answer.srbStatus, answer.scsiStatus);
        return NT_SUCCESS(status) ? STATUS_IO_DEVICE_ERROR : status;
    }
    if (mLetter != 0)
        Qvt::Win32::RecordVolumeFlush(mLetter);
    return STATUS_SUCCESS;
}

NTSTATUS CClassDevice::Control(PIRP irp, ULONG_PTR& information)
{
    const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    PVOID buffer = irp->AssociatedIrp.SystemBuffer;
    PFILE_OBJECT file = stack->FileObject;
    if (!OpenIsMounted(file))
        return STATUS_VOLUME_DISMOUNTED;
    switch (code) {
    case IOCTL_SCSI_GET_ADDRESS:
        return GetAddress(buffer, outputLength, information);
    case IOCTL_SCSI_GET_CAPABILITIES:
        return GetCapabilities(buffer, outputLength, information);
    case IOCTL_STORAGE_QUERY_PROPERTY:
        return QueryProperty(buffer, inputLength, outputLength, information);
    case IOCTL_DISK_GET_DRIVE_GEOMETRY:
        return GetGeometry(buffer, outputLength, information);
    case IOCTL_SCSI_PASS_THROUGH:
        return PassThrough(buffer, inputLength, outputLength, false, irp->RequestorMode, information);
    case IOCTL_SCSI_PASS_THROUGH_DIRECT:
        return PassThrough(buffer, inputLength, outputLength, true, irp->RequestorMode, information);
    case IOCTL_STORAGE_EJECT_MEDIA:
        return Eject(file, irp->RequestorMode == KernelMode);
    case IOCTL_STORAGE_MEDIA_REMOVAL:
    case IOCTL_DISK_MEDIA_REMOVAL:
        return MediaRemoval(file, buffer, inputLength);
    case FSCTL_LOCK_VOLUME:
        return LockVolume(file);
    case FSCTL_UNLOCK_VOLUME:
        return UnlockVolume(file);
    case FSCTL_DISMOUNT_VOLUME:
        return DismountVolume(file);
    case FSCTL_QVT_ATTACH_VIEW:
        return AttachView(file);
    default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
}

NTSTATUS CClassDevice::GetAddress(PVOID buffer, ULONG outputLength, ULONG_PTR& information) const
{
    if (outputLength < sizeof(SCSI_ADDRESS))
        return STATUS_BUFFER_TOO_SMALL;
    const SCSI_ADDRESS address{sizeof(SCSI_ADDRESS), static_cast<UCHAR>(mPort), 0, mTarget, 0};
    std::memcpy(buffer, &address, sizeof address);
    information = sizeof address;
    return STATUS_SUCCESS;
}

NTSTATUS CClassDevice::GetCapabilities(PVOID buffer, ULONG outputLength, ULONG_PTR& information) const
{
    if (outputLength < sizeof(IO_SCSI_CAPABILITIES))
        return STATUS_BUFFER_TOO_SMALL;
    IO_SCSI_CAPABILITIES capabilities{};
    capabilities.Length = sizeof capabilities;
    capabilities.MaximumTransferLength = LargestTransfer();
    capabilities.MaximumPhysicalPages = ScsiPortConfiguration(mPort).NumberOfPhysicalBreaks;
    capabilities.AlignmentMask = AlignmentMask();
    std::memcpy(buffer, &capabilities, sizeof capabilities);
    information = sizeof capabilities;
    return STATUS_SUCCESS;
}

NTSTATUS CClassDevice::QueryProperty(PVOID buffer, ULONG inputLength, ULONG outputLength,
                                     ULONG_PTR& information) const
{
    STORAGE_PROPERTY_QUERY query{};
    if (inputLength < offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters))
        return STATUS_INVALID_PARAMETER;
    std::memcpy(&query, buffer, std::min<size_t>(inputLength, sizeof query));
    if (query.PropertyId != StorageAdapterProperty)
        return STATUS_NOT_SUPPORTED;
    if (query.QueryType == PropertyExistsQuery)
        return STATUS_SUCCESS;
    if (query.QueryType != PropertyStandardQuery)
        return STATUS_INVALID_PARAMETER;
    if (outputLength < sizeof(STORAGE_ADAPTER_DESCRIPTOR))
        return STATUS_BUFFER_TOO_SMALL;
    STORAGE_ADAPTER_DESCRIPTOR descriptor{};
    descriptor.Version = sizeof descriptor;
    descriptor.Size = sizeof descriptor;
    descriptor.MaximumTransferLength = LargestTransfer();
    descriptor.MaximumPhysicalPages = ScsiPortConfiguration(mPort).NumberOfPhysicalBreaks;
    descriptor.AlignmentMask = AlignmentMask();
    descriptor.BusType = BusTypeScsi;
    std::memcpy(buffer, &descriptor, sizeof descriptor);
    information = sizeof descriptor;
    return STATUS_SUCCESS;
}

NTSTATUS CClassDevice::GetGeometry(PVOID buffer, ULONG outputLength, ULONG_PTR& information)
{
    if (outputLength < sizeof(DISK_GEOMETRY))
        return STATUS_BUFFER_TOO_SMALL;
    ULONG lastBlock = 0;
    ULONG blockLength = 0;
    if (const NTSTATUS status = ReadCapacity(lastBlock, blockLength); !NT_SUCCESS(status))
        return status;
    DISK_GEOMETRY geometry{};
    geometry.MediaType = RemovableMedia;
    geometry.TracksPerCylinder = kTracksPerCylinder;
    geometry.SectorsPerTrack = kSectorsPerTrack;
    geometry.BytesPerSector = blockLength;
    geometry.Cylinders.QuadPart =
        static_cast<LONGLONG>((static_cast<uint64_t>(lastBlock) + 1) / (kTracksPerCylinder * kSectorsPerTrack));
    std::memcpy(buffer, &geometry, sizeof geometry);
    information = sizeof geometry;
    return STATUS_SUCCESS;
}

NTSTATUS CClassDevice::PassThrough(PVOID buffer, ULONG inputLength, ULONG outputLength, bool direct,
                                   KPROCESSOR_MODE requestorMode, ULONG_PTR& information)
{
    // Both records share their head; they differ in where the data is.
    static_assert(offsetof(SCSI_PASS_THROUGH, DataTransferLength) ==
                  offsetof(SCSI_PASS_THROUGH_DIRECT, DataTransferLength));
    const ULONG recordSize = direct ? sizeof(SCSI_PASS_THROUGH_DIRECT) : sizeof(SCSI_PASS_THROUGH);
    if (inputLength < recordSize)
        return STATUS_INVALID_PARAMETER;
    if (outputLength < recordSize)
        return STATUS_BUFFER_TOO_SMALL;
    SCSI_PASS_THROUGH plain{};
    SCSI_PASS_THROUGH_DIRECT record{};
    if (direct) {
        std::memcpy(&record, buffer, sizeof record);
    } else {
        std::memcpy(&plain, buffer, sizeof plain);
        std::memcpy(&record, &plain, offsetof(SCSI_PASS_THROUGH, DataBufferOffset));
        record.SenseInfoOffset = plain.SenseInfoOffset;
        std::memcpy(record.Cdb, plain.Cdb, sizeof record.Cdb);
    }
    const ULONG systemLength = std::max(inputLength, outputLength);
    // A block transfer longer than the adapter takes goes in pieces.
    const std::vector<STransferPiece> pieces =
        record.DataTransferLength > MaximumTransferLength() && record.DataTransferLength <= LargestTransfer()
            ? CutTransfer(std::span(record.Cdb, std::min<size_t>(record.CdbLength, sizeof record.Cdb)),
                          record.DataTransferLength, MaximumTransferLength())
            : std::vector<STransferPiece>{};
    const bool inPieces = !pieces.empty();
    if (record.Length != recordSize || record.CdbLength == 0 || record.CdbLength > sizeof record.Cdb ||
        (record.DataTransferLength > MaximumTransferLength() && !inPieces) ||
        record.DataIn > SCSI_IOCTL_DATA_UNSPECIFIED)
        return STATUS_INVALID_PARAMETER;
    const std::span<const UCHAR> cdb(record.Cdb, record.CdbLength);
    if (record.SenseInfoLength != 0 && (record.SenseInfoOffset < recordSize ||
                                        static_cast<uint64_t>(record.SenseInfoOffset) + record.SenseInfoLength >
                                            outputLength))
        return STATUS_INVALID_PARAMETER;
    if (!AsksAboutUnit(std::span(record.Cdb, record.CdbLength), record.DataIn) && !MayChangeUnit())
        return STATUS_ACCESS_DENIED;

    // SYNCHRONIZE CACHE takes the unit's flush road: answered once the
    // unit's data are where they belong, and recorded as a flush.
    if (record.CdbLength != 0 &&
        (record.Cdb[0] == Qvt::eScsiOp_SynchronizeCache10 || record.Cdb[0] == Qvt::eScsiOp_SynchronizeCache16)) {
        const NTSTATUS flushed = FlushUnit();
        if (!NT_SUCCESS(flushed))
            return flushed;
        auto* head = static_cast<SCSI_PASS_THROUGH_DIRECT*>(buffer);
        head->ScsiStatus = 0;
        head->SenseInfoLength = 0;
        head->DataTransferLength = 0;
        information = std::min<ULONG_PTR>(recordSize, outputLength);
        return STATUS_SUCCESS;
    }

    UCHAR* data = nullptr;
    if (record.DataTransferLength != 0) {
        if (direct) {
            if (record.DataBuffer == nullptr ||
                (reinterpret_cast<ULONG_PTR>(record.DataBuffer) & AlignmentMask()) != 0)
                return STATUS_INVALID_PARAMETER;
            data = static_cast<UCHAR*>(
                RequestDataAddress(requestorMode, record.DataBuffer, record.DataTransferLength));
            if (data == nullptr)
                return STATUS_ACCESS_VIOLATION;
        } else {
            const ULONG room = record.DataIn == SCSI_IOCTL_DATA_OUT ? inputLength : systemLength;
            if (plain.DataBufferOffset < recordSize ||
                static_cast<uint64_t>(plain.DataBufferOffset) + record.DataTransferLength > room)
                return STATUS_INVALID_PARAMETER;
            data = static_cast<UCHAR*>(buffer) + plain.DataBufferOffset;
        }
    }
    ULONG flags = SRB_FLAGS_NO_DATA_TRANSFER;
    if (data != nullptr) {
        flags = record.DataIn == SCSI_IOCTL_DATA_IN    ? SRB_FLAGS_DATA_IN
                : record.DataIn == SCSI_IOCTL_DATA_OUT ? SRB_FLAGS_DATA_OUT
                                                       : SRB_FLAGS_DATA_IN | SRB_FLAGS_DATA_OUT;
    }

    // Data that goes to the unit from a direct record's buffer reaches it as
    // a copy taken here, once: the sender's memory (a share of a peer's) may
    // change while the unit reads it, and a unit that parses what it gets (a
    // mode parameter list) must see one list. The copy keeps the adapter's
    // alignment; what the unit writes into it goes back.
    CBounceBuffer bounce;
    UCHAR* const given = data;
    if (direct && data != nullptr && (flags & SRB_FLAGS_DATA_OUT)) {
        UCHAR* const room = bounce.Take(size_t{record.DataTransferLength} + AlignmentMask());
        const auto place = reinterpret_cast<ULONG_PTR>(room);
        data = room + ((AlignmentMask() + 1 - (place & AlignmentMask())) & AlignmentMask());
        std::memcpy(data, given, record.DataTransferLength);
    }

    const SClassCommand command = data != nullptr && inPieces
                                      ? ExecuteTransfer(cdb, pieces, flags, data)
                                      : Execute(cdb, flags, data, record.DataTransferLength);
    if (bounce.Taken() && (flags & SRB_FLAGS_DATA_IN))
        std::memcpy(given, data, record.DataTransferLength);
    if (!NT_SUCCESS(command.status))
        return command.status;
    const UCHAR senseLength = std::min(command.senseLength, record.SenseInfoLength);
    if (senseLength != 0)
        std::memcpy(static_cast<UCHAR*>(buffer) + record.SenseInfoOffset, command.sense, senseLength);

    // The record goes back with the unit's status and the lengths it used.
    auto* head = static_cast<SCSI_PASS_THROUGH_DIRECT*>(buffer);
    head->ScsiStatus = command.scsiStatus;
    head->SenseInfoLength = senseLength;
    head->DataTransferLength = command.transferred;
    ULONG_PTR returned = recordSize;
    if (senseLength != 0)
        returned = std::max<ULONG_PTR>(returned, record.SenseInfoOffset + senseLength);
    if (!direct && data != nullptr && record.DataIn != SCSI_IOCTL_DATA_OUT)
        returned = std::max<ULONG_PTR>(returned, plain.DataBufferOffset + command.transferred);
    information = std::min<ULONG_PTR>(returned, outputLength);
    return STATUS_SUCCESS;
}

bool CClassDevice::MayChangeUnit() const
{
    const ULONG process = CurrentProcessId();
    ULONG owner = 0;
    if (process == kSystemProcessId || !ScsiPortUnitOwner(mPort, mTarget, owner))
        return true;
    SCredentials credentials;
    return ProcessCredentials(process, credentials) && (credentials.uid == 0 || credentials.uid == owner);
}

NTSTATUS CClassDevice::Eject(PFILE_OBJECT file, bool driversOwn)
{
    if (!MayChangeUnit())
        return STATUS_ACCESS_DENIED;
    {
        std::lock_guard lock(mMutex);
        if (mPrevents != 0 || (mLockedBy != nullptr && mLockedBy != file) || mFilesOpen || OthersHaveData(file))
            return STATUS_DEVICE_BUSY;
    }
    // The volume's file system lets go before its medium leaves. The
    // driver's own eject waits for no view: the view is asked, and the
    // driver, which tries again, finds it gone or forces the medium out.
    if (mLetter != 0 &&
        !AskVolumeView(mLetter, driversOwn ? EVolumeViewRequest::DetachNoWait : EVolumeViewRequest::Detach))
        return STATUS_DEVICE_BUSY;
    // The eject goes to the unit with or without a medium, as the class
    // drivers send it (an empty drive opens its tray); only a medium that
    // leaves is told.
    bool present = false;
    if (!TestReady(present))
        return STATUS_IO_DEVICE_ERROR;
    const UCHAR eject[6] = {Qvt::eScsiOp_StartStopUnit, 0, 0, 0, 0x02, 0};
    const NTSTATUS status = Command(eject, SRB_FLAGS_NO_DATA_TRANSFER, nullptr, 0);
    if (NT_SUCCESS(status) && present) {
        NoteMedia(EMedia::Absent);
        if (mLetter != 0) {
            Qvt::Win32::SVolumeRecord empty;
            empty.cdrom = IsCdrom();
            Qvt::Win32::WriteVolumeRecord(mLetter, empty);
            NoteVolumeRecord(mLetter);
            SendDeviceNotice(false, 1u << (mLetter - 'A'), kNoticeMedia);
        }
    }
    return status;
}

NTSTATUS CClassDevice::MediaRemoval(PFILE_OBJECT file, PVOID buffer, ULONG inputLength)
{
    if (inputLength < sizeof(PREVENT_MEDIA_REMOVAL))
        return STATUS_INVALID_PARAMETER;
    const bool prevent = static_cast<const PREVENT_MEDIA_REMOVAL*>(buffer)->PreventMediaRemoval != 0;
    // Allowing removal again only undoes what the same open prevented.
    if (prevent && !MayChangeUnit())
        return STATUS_ACCESS_DENIED;
    bool send = false;
    {
        std::lock_guard lock(mMutex);
        const auto found = mOpens.find(file);
        if (found == mOpens.end())
            return STATUS_NO_SUCH_DEVICE; // the unit went meanwhile
        SOpen& open = found->second;
        if (prevent) {
            ++open.prevents;
            send = ++mPrevents == 1;
        } else if (open.prevents != 0) {
            --open.prevents;
            send = --mPrevents == 0;
        }
    }
    return send ? SetPrevention(prevent) : STATUS_SUCCESS;
}

NTSTATUS CClassDevice::LockVolume(PFILE_OBJECT file)
{
    if (!MayChangeUnit())
        return STATUS_ACCESS_DENIED;
    // A file of the drive view that a program has just closed reaches the
    // view a moment after the close: the lock gives such files that moment.
    for (int check = 0;; ++check) {
        std::unique_lock lock(mMutex);
        if (mLockedBy == file)
            return STATUS_SUCCESS;
        if (mLockedBy != nullptr || (mFilesOpen && check == kFilesClosingChecks))
            return STATUS_ACCESS_DENIED;
        if (!mFilesOpen)
            break;
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(kFilesClosingMilliseconds));
    }
    // The volume's file system writes what it holds before the lock is
    // granted, as a file system flushes when its volume is locked. A view
    // still starting has opened the unit before it could name its opens a
    // view's, and answers the flush only once it has: other opens are
    // counted after the answer, so that its own never refuse the lock.
    if (mLetter != 0 && !AskVolumeView(mLetter, EVolumeViewRequest::Flush))
        return STATUS_ACCESS_DENIED;
    std::lock_guard lock(mMutex);
    if (mLockedBy != nullptr || mFilesOpen || OthersHaveData(file))
        return STATUS_ACCESS_DENIED;
    mLockedBy = file;
    return STATUS_SUCCESS;
}

bool CClassDevice::OthersHaveData(PFILE_OBJECT file) const
{
    for (const auto& [other, open] : mOpens) {
        if (other != file && open.dataAccess && !open.dismounted && !open.view)
            return true;
    }
    return false;
}

NTSTATUS CClassDevice::AttachView(PFILE_OBJECT file)
{
    if (!MayChangeUnit())
        return STATUS_ACCESS_DENIED;
    std::lock_guard lock(mMutex);
    const auto found = mOpens.find(file);
    if (found == mOpens.end())
        return STATUS_NO_SUCH_DEVICE;
    found->second.view = true;
    return STATUS_SUCCESS;
}

NTSTATUS CClassDevice::UnlockVolume(PFILE_OBJECT file)
{
    std::lock_guard lock(mMutex);
    if (mLockedBy != file)
        return STATUS_NOT_LOCKED;
    mLockedBy = nullptr;
    return STATUS_SUCCESS;
}

NTSTATUS CClassDevice::DismountVolume(PFILE_OBJECT file)
{
    if (!MayChangeUnit())
        return STATUS_ACCESS_DENIED;
    // The volume's file system flushes what it holds and lets go first;
    // anyone still inside its folder then gets EIO.
    if (mLetter != 0)
        AskVolumeView(mLetter, EVolumeViewRequest::Detach);
    std::lock_guard lock(mMutex);
    for (auto& [other, open] : mOpens) {
        if (other != file)
            open.dismounted = true;
    }
    // The files the volume had open are gone with it.
    mFilesOpen = false;
    return STATUS_SUCCESS;
}

CScsiRequest* CClassDevice::Submit(std::span<const UCHAR> cdb, ULONG srbFlags, void* data, ULONG length,
                                   SScsiRequestGroup* group) const
{
    SScsiRequest request;
    request.targetId = mTarget;
    request.cdbLength = static_cast<UCHAR>(cdb.size());
    std::copy(cdb.begin(), cdb.end(), request.cdb);
    request.srbFlags = srbFlags;
    request.data = data;
    request.dataLength = data != nullptr ? length : 0;
    request.senseLength = sizeof SClassCommand::sense;
    request.processId = CurrentProcessId();
    request.group = group;
    return SubmitScsiRequest(mPort, request);
}

SClassCommand CClassDevice::Finish(CScsiRequest* submitted, std::span<const UCHAR> cdb, bool logFailure) const
{
    SClassCommand outcome;
    if (submitted == nullptr) {
        outcome.status = STATUS_NO_SUCH_DEVICE;
        return outcome;
    }
    const SScsiAnswer answer = FinishScsiRequest(submitted);
    outcome.status = StatusOfDelivery(answer.srbStatus, answer.scsiStatus);
    outcome.scsiStatus = answer.scsiStatus;
    outcome.transferred = SRB_STATUS(answer.srbStatus) == SRB_STATUS_ERROR ? 0 : answer.dataLength;
    outcome.senseLength = std::min<UCHAR>(answer.senseLength, sizeof outcome.sense);
    std::memcpy(outcome.sense, answer.sense, outcome.senseLength);
    // The media polls of the system's own are no user's failures.
    if (logFailure && SRB_STATUS(answer.srbStatus) != SRB_STATUS_SUCCESS && CurrentProcessId() != kSystemProcessId)
        LogFailedCommand(mPort, mTarget, mLetter, cdb, answer.srbStatus, outcome);
    return outcome;
}

SClassCommand CClassDevice::Execute(std::span<const UCHAR> cdb, ULONG srbFlags, void* data, ULONG length) const
{
    return Finish(Submit(cdb, srbFlags, data, length), cdb);
}

SClassCommand CClassDevice::ExecuteTransfer(std::span<const UCHAR> cdb, std::span<const STransferPiece> pieces,
                                            ULONG srbFlags, UCHAR* data) const
{
    // The pieces wait at the port together, so that it starts each as the
    // one before it ends; it runs them in the order they were sent, and ends
    // those after a piece that failed or moved less than it asked without
    // sending them. A write's last piece goes first, so that a range past
    // the medium's end or a unit attention fails it before any block is
    // written; then the others in order.
    const bool write = IsWriteTransfer(cdb);
    const auto pieceCdb = [&](const STransferPiece& piece) { return std::span<const UCHAR>(piece.cdb, cdb.size()); };
    const size_t last = pieces.size() - 1;
    std::vector<size_t> order(pieces.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = write ? (i + last) % pieces.size() : i;
    SScsiRequestGroup group;
    std::vector<CScsiRequest*> submitted(pieces.size());
    for (const size_t i : order)
        submitted[i] = Submit(pieceCdb(pieces[i]), srbFlags, data + pieces[i].offset, pieces[i].length, &group);
    // Every piece is answered before the command is: none is left holding
    // the caller's data. The pieces the port ended unsent after a failure
    // are no failures of their own for the log.
    const auto whole = [&](size_t i, const SClassCommand& answer) {
        return NT_SUCCESS(answer.status) && answer.scsiStatus == SCSISTAT_GOOD &&
               answer.transferred == pieces[i].length;
    };
    std::vector<SClassCommand> answers(pieces.size());
    bool failed = false;
    for (const size_t i : order) {
        answers[i] = Finish(submitted[i], pieceCdb(pieces[i]), !failed);
        failed = failed || !whole(i, answers[i]);
    }

    // The whole command ends with the first piece that fails or moves less
    // than it asked: its status and sense are the command's, and the bytes
    // moved up to it its count; a write whose last piece failed wrote
    // nothing.
    if (write && !whole(last, answers[last])) {
        SClassCommand tail = answers[last];
        tail.transferred = 0;
        return tail;
    }
    ULONG transferred = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (!whole(i, answers[i])) {
            SClassCommand first = answers[i];
            first.transferred = transferred + answers[i].transferred;
            return first;
        }
        transferred += answers[i].transferred;
    }
    SClassCommand done;
    done.transferred = transferred;
    return done;
}

NTSTATUS CClassDevice::Command(std::span<const UCHAR> cdb, ULONG srbFlags, void* data, ULONG length,
                               ULONG* transferred)
{
    for (int attempt = 0;; ++attempt) {
        const SClassCommand command = Execute(cdb, srbFlags, data, length);
        if (!NT_SUCCESS(command.status))
            return command.status;
        if (command.scsiStatus == SCSISTAT_GOOD) {
            if (transferred != nullptr)
                *transferred = command.transferred;
            return STATUS_SUCCESS;
        }
        if (command.scsiStatus != SCSISTAT_CHECK_CONDITION)
            return STATUS_IO_DEVICE_ERROR;
        if (SenseKey(command) != kSenseUnitAttention || attempt == kAttentionRetries)
            return StatusOfSense(command);
    }
}

NTSTATUS CClassDevice::ReadCapacity(ULONG& lastBlock, ULONG& blockLength)
{
    const UCHAR cdb[10] = {Qvt::eScsiOp_ReadCapacity};
    UCHAR answer[8] = {};
    ULONG transferred = 0;
    if (const NTSTATUS status = Command(cdb, SRB_FLAGS_DATA_IN, answer, sizeof answer, &transferred);
        !NT_SUCCESS(status))
        return status;
    lastBlock = Get32(answer);
    blockLength = Get32(answer + 4);
    if (transferred < sizeof answer || blockLength == 0 || blockLength % 512 != 0)
        return STATUS_IO_DEVICE_ERROR;
    return STATUS_SUCCESS;
}

// Reads whole blocks around the bytes asked for, each transfer no longer
// than the adapter takes.
NTSTATUS CClassDevice::ReadBytes(uint64_t offset, std::span<uint8_t> buffer, ULONG blockLength)
{
    const ULONG blocksPerTransfer = std::max<ULONG>(1, std::min<ULONG>(MaximumTransferLength(), 0x10000) / blockLength);
    std::vector<uint8_t> blocks(static_cast<size_t>(blocksPerTransfer) * blockLength);
    size_t done = 0;
    while (done < buffer.size()) {
        const uint64_t at = offset + done;
        const uint64_t lba = at / blockLength;
        const size_t skip = static_cast<size_t>(at % blockLength);
        const size_t wanted = buffer.size() - done;
        const ULONG count = static_cast<ULONG>(
            std::min<uint64_t>(blocksPerTransfer, (skip + wanted + blockLength - 1) / blockLength));
        UCHAR cdb[10] = {Qvt::eScsiOp_Read10};
        Put32(cdb + 2, static_cast<ULONG>(lba));
        cdb[7] = static_cast<UCHAR>(count >> 8);
        cdb[8] = static_cast<UCHAR>(count);
        ULONG transferred = 0;
        const ULONG length = count * blockLength;
        if (const NTSTATUS status = Command(cdb, SRB_FLAGS_DATA_IN, blocks.data(), length, &transferred);
            !NT_SUCCESS(status))
            return status;
        if (transferred != length)
            return STATUS_DEVICE_DATA_ERROR;
        const size_t taken = std::min<size_t>(wanted, length - skip);
        std::memcpy(buffer.data() + done, blocks.data() + skip, taken);
        done += taken;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CClassDevice::SetPrevention(bool prevent)
{
    const UCHAR cdb[6] = {Qvt::eScsiOp_PreventAllow, 0, 0, 0, static_cast<UCHAR>(prevent ? 1 : 0), 0};
    return Command(cdb, SRB_FLAGS_NO_DATA_TRANSFER, nullptr, 0);
}

// TEST UNIT READY: false when the unit could not say.
bool CClassDevice::TestReady(bool& present)
{
    const UCHAR cdb[6] = {Qvt::eScsiOp_TestUnitReady};
    const NTSTATUS status = Command(cdb, SRB_FLAGS_NO_DATA_TRANSFER, nullptr, 0);
    present = NT_SUCCESS(status);
    return NT_SUCCESS(status) || status == STATUS_NO_MEDIA_IN_DEVICE || status == STATUS_DEVICE_NOT_READY;
}

ULONG CClassDevice::MaximumTransferLength() const
{
    return ScsiPortConfiguration(mPort).MaximumTransferLength;
}

ULONG CClassDevice::LargestTransfer() const
{
    return std::max(MaximumTransferLength(), kLargestClassTransfer);
}

ULONG CClassDevice::AlignmentMask() const
{
    return ScsiPortConfiguration(mPort).AlignmentMask;
}

void CClassDevice::NoteMedia(EMedia media)
{
    std::lock_guard lock(mMutex);
    mMedia = media;
}

CClassDevice::EMediaChange CClassDevice::PollMedia()
{
    bool present = false;
    bool replaced = false;
    if (IsCdrom()) {
        // The media class, polled: byte 4 the event, byte 5 bit 1 a medium.
        const UCHAR cdb[10] = {Qvt::eScsiOp_GetEventStatus, 0x01, 0, 0, 0x10, 0, 0, 0, 8, 0};
        UCHAR answer[8] = {};
        ULONG transferred = 0;
        const NTSTATUS status = Command(cdb, SRB_FLAGS_DATA_IN, answer, sizeof answer, &transferred);
        if (!NT_SUCCESS(status) || transferred < sizeof answer || answer[2] != 4)
            return EMediaChange::None;
        present = answer[5] & 0x02;
        replaced = present && (answer[4] & 0x0F) == 2;
    } else {
        const UCHAR cdb[6] = {Qvt::eScsiOp_TestUnitReady};
        const SClassCommand first = Execute(cdb, SRB_FLAGS_NO_DATA_TRANSFER, nullptr, 0);
        if (!NT_SUCCESS(first.status))
            return EMediaChange::None;
        if (first.scsiStatus == SCSISTAT_GOOD) {
            present = true;
        } else if (first.scsiStatus == SCSISTAT_CHECK_CONDITION && SenseKey(first) == kSenseUnitAttention) {
            // The medium may have changed: ask again.
            replaced = true;
            if (!TestReady(present))
                return EMediaChange::None;
        } else if (first.scsiStatus != SCSISTAT_CHECK_CONDITION || SenseKey(first) != kSenseNotReady) {
            return EMediaChange::None;
        }
    }
    std::lock_guard lock(mMutex);
    if (mDevice == nullptr)
        return EMediaChange::None;
    const EMedia before = mMedia;
    mMedia = present ? EMedia::Present : EMedia::Absent;
    if (before == EMedia::Unknown)
        return EMediaChange::None;
    if (before == mMedia)
        return present && replaced ? EMediaChange::Replaced : EMediaChange::None;
    return present ? EMediaChange::Arrived : EMediaChange::Left;
}

NTSTATUS CClassDevice::VolumeInformation(SVolumeInformation& information)
{
    ULONG lastBlock = 0;
    ULONG blockLength = 0;
    if (const NTSTATUS status = ReadCapacity(lastBlock, blockLength); !NT_SUCCESS(status))
        return status;
    const uint64_t bytes = (static_cast<uint64_t>(lastBlock) + 1) * blockLength;
    return ReadVolumeInformation(
        [&](uint64_t offset, std::span<uint8_t> buffer) { return ReadBytes(offset, buffer, blockLength); }, bytes,
        information);
}

bool CClassDevice::HasMedium() const
{
    std::lock_guard lock(mMutex);
    return mMedia == EMedia::Present;
}

bool CClassDevice::TakeRecordDue()
{
    std::lock_guard lock(mMutex);
    return std::exchange(mRecordDue, false);
}

void CClassDevice::SetFilesOpen(bool open)
{
    std::lock_guard lock(mMutex);
    mFilesOpen = open;
}

} // namespace Nt::Host
