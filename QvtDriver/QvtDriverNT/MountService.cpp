/*
 * Carries out control commands against the driver's logical units. Queue members copy a command's
 * arguments into a heap work item and hand it to a worker thread that is started on first use. On
 * that thread, RunWorkItem dispatches by work type, frees the item's key, mount info and buffer
 * lock, completes the request and deletes the item. The immediate members (device info, list,
 * eject, load, audio end) run in the caller's thread. CD sector reads go to the unit as an
 * internal SRB held in mRead; reads that time out wait in mAbandoned until the unit signals them.
 */
#include "QvtDriver/QvtDriverNT/MountService.h"

#include <cstring>
#include <utility>

#include "Base/LittleEndian.h"
#include "Base/ScsiCodes.h"
#include "QvtDriver/QvtDriverNT/CdromUnit.h"
#include "QvtDriver/QvtDriverNT/ImageChain.h"
#include "QvtDriver/QvtDriverNT/LogicalUnit.h"
#include "QvtDriver/QvtDriverNT/MapperFacade.h"
#include "QvtDriver/QvtDriverNT/Medium.h"
#include "QvtDriver/QvtDriverNT/PlatformFactory.h"
#include "QvtDriver/QvtDriverNT/SrbExtension.h"
#include "QvtDriver/QvtDriverNT/UnitTable.h"
#include "Shared/Common/QvtSync.h"
#include "Shared/Image/QvtDeviceMountInfo.h"

namespace Qvt {
namespace {

// These status values travel with the error as its detail for a refused mount and a refused open.
constexpr uint32_t kStatusDeviceAlreadyAttached = 0xC0000038;
constexpr uint32_t kStatusAccessDenied = 0xC0000022;

// The size of the sense buffer each internal read carries; it is cleared before every reuse.
constexpr uint8_t kSenseLength = 18;
// The service's CD reads feed the audio player, so they ask for CD-DA
// sectors: a data track refuses them, as a drive does, instead of being
// played as noise.
constexpr uint8_t kExpectedSectorCdda = 1 << 2; // bits 2 to 4 of byte 1
constexpr uint8_t kUserData = 0x10;             // byte 9

CQvtUnitTable& Units()
{
    return *CQvtUnitTable::Instance();
}

// A missing address, or a unit of the wrong kind, is reported as an invalid argument.
CErrorState NoSuchUnit()
{
    return CErrorState(eQvtError_InvalidArgument);
}

// A unit that holds another user's medium, as an image file of that user
// answers: the open is refused.
CErrorState AccessDenied()
{
    return CErrorState(eQvtError_FileOpen, kStatusAccessDenied);
}

// Only a memory disk or an image without a cipher leaves a saved record: a
// record holds no key, so an encrypted image could not come back from it.
bool KeepsImageRecord(const CQvtMedium& medium)
{
    const CQvtDeviceMountInfo* info = medium.MountInfo();
    if (info == nullptr)
        return false;
    if (info->IsMemDiskImageType())
        return true;
    // A file image keeps a record only when its cipher algorithm is 0; any other image kind keeps
    // none.
    if (info->IsFileDiskImageType() || info->IsFileCdromImageType())
        return static_cast<const CQvtFileDeviceMountInfo*>(info)->CipherAlgorithm() == 0;
    return false;
}

} // namespace

// A READ CD request the service sends a CD unit itself: the SRB, its sense
// buffer and extension, the semaphore the unit releases when it ends, and,
// once it timed out, the sender's buffer that the unit may still write.
struct CQvtMountService::SInternalRead : CHeapObject {
    // Builds the fixed part of a READ CD request once: a 12-byte CDB with opcode, expected sector
    // type and user-data selection. The sense buffer and extension pointers refer into this same
    // object.
    SInternalRead()
    {
        std::memset(&srb, 0, sizeof srb);
        std::memset(sense, 0, sizeof sense);
        std::memset(&extension, 0, sizeof extension);
        srb.Length = sizeof srb;
        srb.Function = Nt::SRB_FUNCTION_EXECUTE_SCSI;
        srb.CdbLength = 12;
        srb.SenseInfoBufferLength = kSenseLength;
        srb.SenseInfoBuffer = sense;
        srb.SrbExtension = &extension;
        srb.Cdb[0] = eScsiOp_ReadCd;
        srb.Cdb[1] = kExpectedSectorCdda;
        srb.Cdb[9] = kUserData;
    }

    Nt::SCSI_REQUEST_BLOCK srb;
    uint8_t sense[kSenseLength];
    QvtSrbExtension extension;
    CSemaphore done;
    QvtLockHandle* bufferLock = nullptr;
    SInternalRead* next = nullptr;
};

// Frees the key as secret memory and the mount info as plain memory, then nulls both pointers so
// the arguments no longer name freed blocks.
void FreeMountArguments(SQvtMountArguments& arguments)
{
    FreeSecretMemory(arguments.key, arguments.keyLength);
    FreeMemory(arguments.mountInfo, arguments.mountInfoLength);
    arguments.key = nullptr;
    arguments.mountInfo = nullptr;
}

// One internal read is prepared up front. A semaphore error, then a worker error, becomes the
// service's construction error, checked in that order.
CQvtMountService::CQvtMountService()
{
    mRead = new SInternalRead;
    if (mRead == nullptr)
        SetError(eQvtError_OutOfMemory, 0);
    else if (mRead->done.IsError())
        SetErrorState(mRead->done);
    else if (mWorker.IsError())
        SetErrorState(mWorker);
}

// The worker stops before the read is deleted, so no queued task runs against freed state.
CQvtMountService::~CQvtMountService()
{
    StopWorker();
    delete mRead;
    // The units went with the unit table before the service: none holds a
    // request any more.
    CollectAbandonedReads(true);
}

void CQvtMountService::StopWorker()
{
    if (mWorker.IsRunning())
        mWorker.Stop();
}

// Starts the worker on first use with kWorkerTaskSlots slots. It then stamps the item with this
// service, its work type, the request and the sender's process id, all recorded at queue time.
CErrorState CQvtMountService::QueueWork(QvtMountWorkItem* item, uint32_t workType, const QvtControlRequest& request)
{
    if (!mWorker.IsRunning()) {
        const CErrorState started = mWorker.Start(kWorkerTaskSlots);
        if (started.IsError())
            return started;
    }
    item->service = this;
    item->workType = workType;
    item->requesterProcessId = GetRequesterProcessId();
    item->request = request;
    return mWorker.QueueTask(&CQvtMountService::WorkerTask, item);
}

// pending is true exactly when the worker accepted the item; RunWorkItem then owns it and
// completes the request. On failure only the item struct is deleted, and its key, mount info and
// lock stay with the caller.
CErrorState CQvtMountService::Queue(QvtMountWorkItem* item, uint32_t workType, const QvtControlRequest& request,
                                    bool& pending)
{
    pending = false;
    const CErrorState result = QueueWork(item, workType, request);
    pending = result.IsntError();
    if (!pending)
        delete item; // the locks stay the caller's
    return result;
}

// Each Queue member clears pending first, so a failed allocation reports the request as not
// pending.
CErrorState CQvtMountService::QueueSetCounts(const QvtControlRequest& request, uint32_t diskCount, uint32_t cdCount,
                                             bool& pending)
{
    pending = false;
    auto* item = new QvtMountWorkItem;
    if (item == nullptr)
        return CErrorState(eQvtError_OutOfMemory);
    item->diskCount = diskCount;
    item->cdCount = cdCount;
    return Queue(item, eQvtMountWork_SetCounts, request, pending);
}

CErrorState CQvtMountService::QueueDeleteSurplus(const QvtControlRequest& request, bool& pending)
{
    pending = false;
    auto* item = new QvtMountWorkItem;
    if (item == nullptr)
        return CErrorState(eQvtError_OutOfMemory);
    return Queue(item, eQvtMountWork_DeleteSurplus, request, pending);
}

CErrorState CQvtMountService::QueueMount(const QvtControlRequest& request, const SQvtMountArguments& arguments,
                                         bool& pending)
{
    pending = false;
    auto* item = new QvtMountWorkItem;
    if (item == nullptr)
        return CErrorState(eQvtError_OutOfMemory);
    // The argument struct is copied pointers and all; once queued, its key and mount info are
    // freed by RunWorkItem, not by the caller.
    item->mount = arguments;
    return Queue(item, eQvtMountWork_Mount, request, pending);
}

CErrorState CQvtMountService::QueueUnmount(const QvtControlRequest& request, QvtUnitAddress address, uint8_t force,
                                           bool forgetImageInfo, bool& pending)
{
    pending = false;
    auto* item = new QvtMountWorkItem;
    if (item == nullptr)
        return CErrorState(eQvtError_OutOfMemory);
    item->unmountAddress = address;
    item->force = force;
    item->forgetImageInfo = forgetImageInfo;
    return Queue(item, eQvtMountWork_Unmount, request, pending);
}

CErrorState CQvtMountService::QueueReadCdSectors(const QvtControlRequest& request,
                                                 const SQvtReadCdArguments& arguments, bool& pending)
{
    pending = false;
    auto* item = new QvtMountWorkItem;
    if (item == nullptr)
        return CErrorState(eQvtError_OutOfMemory);
    // These arguments carry the sender's locked buffer. Once queued, its lock goes to
    // ReleaseItemBuffers or to an abandoned read.
    item->read = arguments;
    return Queue(item, eQvtMountWork_ReadCdSectors, request, pending);
}

void CQvtMountService::WorkerTask(void* data)
{
    auto* item = static_cast<QvtMountWorkItem*>(data);
    item->service->RunWorkItem(item);
}

// An unknown work type fails as an invalid argument but still reaches the release and completion
// below.
void CQvtMountService::RunWorkItem(QvtMountWorkItem* item)
{
    CErrorState result;
    switch (item->workType) {
    case eQvtMountWork_SetCounts:
        result = DoSetCounts(*item);
        break;
    case eQvtMountWork_DeleteSurplus:
        result = DoDeleteSurplus(*item);
        break;
    case eQvtMountWork_Mount:
        result = DoMount(*item);
        break;
    case eQvtMountWork_Unmount:
        result = DoUnmount(*item);
        break;
    case eQvtMountWork_ReadCdSectors:
        result = DoReadCdSectors(*item);
        break;
    case eQvtMountWork_Unsupported:
        result = DoUnsupported(*item);
        break;
    default:
        result = CErrorState(eQvtError_InvalidArgument);
        break;
    }
    // Also after work that never ran (a sender that could not be
    // impersonated): every copy and lock the item holds goes back.
    ReleaseItemBuffers(*item);
    // The result is stored in the item's copy of the request before its completion callback runs;
    // the item is deleted only after the callback returns.
    item->request.result = result;
    item->request.completion(item->request);
    delete item;
}

// bufferLock is nulled after the unlock, so the lock is released once. A lock already handed to an
// abandoned read is null here and is skipped.
void CQvtMountService::ReleaseItemBuffers(QvtMountWorkItem& item)
{
    FreeMountArguments(item.mount);
    if (item.read.bufferLock != nullptr)
        IgnoreError(CQvtMapperFacade::Instance()->UnlockBuffer(item.read.bufferLock),
                    "the work is finished; nobody is left to tell");
    item.read.bufferLock = nullptr;
}

// Changing the device counts needs the sender's right over the whole table, as deleting gone units
// does.
CErrorState CQvtMountService::DoSetCounts(QvtMountWorkItem& item)
{
    if (!MayChangeUnitTable(item.requesterProcessId))
        return AccessDenied();
    return Units().SetDeviceCounts(item.diskCount, item.cdCount);
}

CErrorState CQvtMountService::DoDeleteSurplus(QvtMountWorkItem& item)
{
    if (!MayChangeUnitTable(item.requesterProcessId))
        return AccessDenied();
    return Units().DeleteGoneUnits();
}

CErrorState CQvtMountService::DoMount(QvtMountWorkItem& item)
{
    CQvtLogicalUnit* unit = Units().FindUnit(item.mount.address, false);
    if (unit == nullptr)
        return NoSuchUnit();
    // Attaching over a medium would lose the one in the drive with its open
    // files; the sender unmounts first, when the medium is the sender's to
    // take away.
    if (unit->HoldsMedium())
        return MayChangeUnit(*unit, item.requesterProcessId)
                   ? CErrorState(eQvtError_InvalidArgument, kStatusDeviceAlreadyAttached)
                   : AccessDenied();
    // The image chain builds the medium from key and mount info. If the unit then refuses it, the
    // medium is deleted here.
    CQvtMedium* medium = nullptr;
    CErrorState result = CQvtPlatformFactory::Instance()->ImageChain().Open(
        item.mount.key, item.mount.keyLength, item.mount.mountInfo, item.mount.mountInfoLength, &medium, false);
    if (result.IsError())
        return result;
    result = unit->AttachMedium(medium, KeepsImageRecord(*medium));
    if (result.IsError())
        delete medium;
    return result;
}

CErrorState CQvtMountService::DoUnmount(QvtMountWorkItem& item)
{
    // A single address must name an existing unit; kQvtAllUnits walks every unit instead.
    if (item.unmountAddress != kQvtAllUnits) {
        CQvtLogicalUnit* unit = Units().FindUnit(item.unmountAddress, false);
        if (unit == nullptr)
            return NoSuchUnit();
        if (!MayChangeUnit(*unit, item.requesterProcessId))
            return AccessDenied();
        return unit->ReleaseMedium(item.force != 0, item.forgetImageInfo);
    }
    // Every unit the sender may change: a user's own, all of them for root.
    CErrorState result;
    const uint32_t count = Units().CountUnits(false);
    // Every permitted unit is released even after a failure, and the result is the last error
    // seen. With unit 1 of 0, 1 and 2 failing, unit 1's error is returned.
    for (uint32_t index = 0; index < count; ++index) {
        CQvtLogicalUnit* unit = Units().GetUnitByIndex(index, false);
        if (unit == nullptr || !MayChangeUnit(*unit, item.requesterProcessId))
            continue;
        const CErrorState released = unit->ReleaseMedium(item.force != 0, item.forgetImageInfo);
        if (released.IsError())
            result = released;
    }
    return result;
}

// Walks the chain through a pointer to each link, so a node is unlinked without tracking its
// predecessor. A node goes when all is set or a zero-time wait finds it done; its lock is released
// before it is freed.
void CQvtMountService::CollectAbandonedReads(bool all)
{
    SInternalRead** link = &mAbandoned;
    while (SInternalRead* read = *link) {
        if (all || read->done.Wait(0)) {
            *link = read->next;
            if (read->bufferLock != nullptr)
                IgnoreError(CQvtMapperFacade::Instance()->UnlockBuffer(read->bufferLock),
                            "the abandoned read is freed; nobody waits for it");
            delete read;
        } else {
            link = &read->next;
        }
    }
}

// Only a CD unit the sender may change is read; the unit learns the sender's process id before
// receiving the request.
CErrorState CQvtMountService::DoReadCdSectors(QvtMountWorkItem& item)
{
    const SQvtReadCdArguments& arguments = item.read;
    CQvtLogicalUnit* unit = Units().FindUnit(arguments.address, false);
    if (unit == nullptr || unit->GetUnitKind() != CQvtLogicalUnit::eUnitKind_Cdrom)
        return NoSuchUnit();
    // The medium's sectors are its owner's to read (and root's).
    if (!MayChangeUnit(*unit, item.requesterProcessId))
        return AccessDenied();
    unit->SetRequesterProcessId(item.requesterProcessId);

    // Finished abandoned reads are freed first. mRead is rebuilt when an earlier timeout moved it
    // to the chain.
    CollectAbandonedReads(false);
    if (mRead == nullptr) {
        mRead = new SInternalRead;
        if (mRead == nullptr)
            return CErrorState(eQvtError_OutOfMemory);
        if (mRead->done.IsError()) {
            const CErrorState error = mRead->done.ErrorState();
            delete mRead;
            mRead = nullptr;
            return error;
        }
    }
    SInternalRead& read = *mRead;
    Nt::SCSI_REQUEST_BLOCK& srb = read.srb;
    // Only per-read fields are reset here: sense, statuses, address, buffer, length, start and
    // count. The CDB's fixed bytes stay as built.
    std::memset(read.sense, 0, sizeof read.sense);
    srb.SrbStatus = 0;
    srb.ScsiStatus = 0;
    srb.PathId = UnitPathId(arguments.address);
    srb.TargetId = UnitTargetId(arguments.address);
    srb.Lun = UnitLun(arguments.address);
    srb.SenseInfoBufferLength = kSenseLength;
    srb.DataBuffer = arguments.buffer;
    // The length is sector size times count in 32 bits; for example, 2352 × 10 = 23520 bytes.
    srb.DataTransferLength = arguments.bytesPerSector * arguments.sectorCount;
    // The start LBA is stored big-endian in CDB bytes 2 to 5 and the 24-bit sector count in bytes
    // 6 to 8, as READ CD carries them.
    StoreBE32(&srb.Cdb[2], arguments.firstSector);
    StoreBE24(&srb.Cdb[6], arguments.sectorCount);
    std::memset(&read.extension, 0, sizeof read.extension);
    // Marks the request as the service's own and names the semaphore the unit releases when the
    // request ends.
    read.extension.InternalRequest = 1;
    read.extension.CompletionEvent = &read.done;

    unit->ExecuteSrb(&srb);
    if (!read.done.Wait(kInternalReadTimeout)) {
        // The unit still holds the request and may yet write the sender's
        // buffer: both stay until it lets them go, and the next read gets a
        // request of its own.
        read.bufferLock = std::exchange(item.read.bufferLock, nullptr);
        read.next = mAbandoned;
        mAbandoned = mRead;
        mRead = nullptr;
        return CErrorState(eQvtError_FileRead);
    }
    // A request that ended with any status but success, such as a data track refusing CD-DA
    // sectors, is reported as a read error.
    if (srb.SrbStatus != Nt::SRB_STATUS_SUCCESS)
        return CErrorState(eQvtError_FileRead);
    return {};
}

CErrorState CQvtMountService::DoUnsupported(QvtMountWorkItem&)
{
    return CErrorState(eQvtError_NotImplemented);
}

// Answers yes for every unit and sender; each ownership check in this service goes through it, as
// table checks go through MayChangeUnitTable.
bool CQvtMountService::MayChangeUnit(CQvtLogicalUnit&, uint32_t)
{
    return true;
}

bool CQvtMountService::MayChangeUnitTable(uint32_t)
{
    return true;
}

CErrorState CQvtMountService::FillDeviceInfo(QvtUnitAddress address, QvtDeviceInfo& info, bool& filled)
{
    // filled becomes true once the address and image are written, so a failed drive-letter query
    // still returns a filled record along with its error.
    filled = false;
    CQvtLogicalUnit* unit = Units().FindUnit(address, false);
    if (unit == nullptr)
        return NoSuchUnit();
    StoreLE32(info.bytes + QvtDeviceInfo::kAddress, address);
    // Which image another user's unit holds is that user's to know.
    unit->DescribeImage(info, MayChangeUnit(*unit, GetRequesterProcessId()));
    filled = true;
    uint8_t letter = 0;
    const CErrorState result = unit->GetDriveLetterInfo(letter);
    // The letter byte is written even when the query fails; it stays 0 unless GetDriveLetterInfo
    // set it.
    info.bytes[QvtDeviceInfo::kDriveLetter] = letter;
    return result;
}

CErrorState CQvtMountService::FillDeviceList(QvtDeviceListEntry* entries, uint32_t capacity, uint32_t& count)
{
    // The whole list must fit: with 4 units and capacity 3, nothing is written and count stays 0.
    count = 0;
    const uint32_t present = Units().CountUnits(false);
    if (present > capacity)
        return CErrorState(eQvtError_BufferTooSmall);
    for (uint32_t index = 0; index < present; ++index) {
        CQvtLogicalUnit* unit = Units().GetUnitByIndex(index, false);
        // A missing index ends the walk early; count then holds only the entries written.
        if (unit == nullptr)
            break;
        const uint32_t flags = unit->Flags();
        QvtDeviceListEntry& entry = entries[count++];
        // The address is rebuilt from path, target and lun; each flag byte is 1 or 0.
        StoreLE32(entry.bytes + QvtDeviceListEntry::kAddress,
                  MakeUnitAddress(unit->PathId(), unit->TargetId(), unit->Lun()));
        StoreLE32(entry.bytes + QvtDeviceListEntry::kUnitKind, unit->GetUnitKind());
        entry.bytes[QvtDeviceListEntry::kImageAttached] = (flags & CQvtLogicalUnit::kImageAttached) != 0 ? 1 : 0;
        entry.bytes[QvtDeviceListEntry::kMediumInDrive] = (flags & CQvtLogicalUnit::kMediumInDrive) != 0 ? 1 : 0;
    }
    return {};
}

// Any nonzero force byte forces the eject; eject and load both need the sender's right over the
// unit.
CErrorState CQvtMountService::EjectUnit(QvtUnitAddress address, uint8_t force)
{
    CQvtLogicalUnit* unit = Units().FindUnit(address, false);
    if (unit == nullptr)
        return NoSuchUnit();
    if (!MayChangeUnit(*unit, GetRequesterProcessId()))
        return AccessDenied();
    return unit->EjectThroughSystem(force != 0);
}

CErrorState CQvtMountService::LoadUnitMedium(QvtUnitAddress address)
{
    CQvtLogicalUnit* unit = Units().FindUnit(address, false);
    if (unit == nullptr)
        return NoSuchUnit();
    if (!MayChangeUnit(*unit, GetRequesterProcessId()))
        return AccessDenied();
    return unit->LoadMedium();
}

// Tells a CD unit that audio play has ended; any other address or unit kind is an invalid
// argument.
CErrorState CQvtMountService::FinishAudioPlay(QvtUnitAddress address)
{
    CQvtLogicalUnit* unit = Units().FindUnit(address, false);
    if (unit == nullptr || unit->GetUnitKind() != CQvtLogicalUnit::eUnitKind_Cdrom)
        return NoSuchUnit();
    // Every unit of CD kind is a CD unit.
    static_cast<CQvtCdromUnit*>(unit)->AudioPlayFinished();
    return {};
}

} // namespace Qvt
