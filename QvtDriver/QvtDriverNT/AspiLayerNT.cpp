/*
 * Answers ASPI request blocks by copying each block from the sender into a bounded local copy,
 * dispatching on its command byte through a table of handlers, and writing the copy back, with
 * every outcome in the status byte. The adapter and target table the handlers consult is rebuilt
 * on an adapter inquiry for adapter 0: every letter from C to Z is asked for its SCSI address, and
 * those drives whose INQUIRY reports a CD-ROM type are kept. SCSI commands go to the target's
 * drive path as direct pass-throughs, with the sender's data buffer locked and mapped meanwhile.
 * The unit operations match a unit's path, target and LUN on this driver's own port against the
 * letters' addresses, and the change event is swapped and signalled under its own spin lock.
 */
#include "QvtDriver/QvtDriverNT/AspiLayerNT.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <utility>

#include "Platform/Kernel/Interlocked.h"
#include "Platform/Kernel/ObjectManager.h"
#include "Platform/Kernel/UserMemory.h"
#include "Platform/Kernel/Process.h"
#include "QvtDriver/QvtDriverNT/ImpersonationContext.h"
#include "QvtDriver/QvtDriverNT/LogicalUnit.h"
#include "QvtDriver/QvtDriverNT/MapperFacade.h"
#include "Base/LittleEndian.h"
#include "Base/ScsiCodes.h"
#include "Shared/DriverAPI/AspiSrb.h"

namespace Qvt {
namespace {

// The peripheral device type compared with the low five bits of INQUIRY byte 0, and the only type
// the table lists.
constexpr uint8_t kCdromType = 5;
constexpr uint8_t kAdapterScsiId = 7;
// Reported in byte 3 of an adapter inquiry's unique area.
constexpr uint8_t kTargetsPerAdapter = 32;
// Reported in bytes 4 to 7 of an adapter inquiry's unique area.
constexpr uint32_t kLargestTransfer = 0x10000;
// Written unchanged into every disk information answer.
constexpr uint8_t kDriveFlags = 2;
// The adapters the constructor makes room for, and the least room a target array grows to.
constexpr uint32_t kInitialRoom = 3;
// What a pass-through answers when it was not carried out for a reason the
// status table does not name.
constexpr uint8_t kTargetStatusNotCarried = 0x22;
// The timeout given to every pass-through, for INQUIRY and sender commands alike.
constexpr uint32_t kPassThroughSeconds = 4;
// The size of the sense area behind each pass-through, and the cap on sense bytes asked for and
// returned.
constexpr uint32_t kSenseRoom = 32;
// Both the INQUIRY allocation length in the CDB and the data length of the transfer, so the two
// agree.
constexpr uint8_t kInquiryLength = 36;
// An adapter whose alignment is coarser than this has no drive the layer
// can serve: its aligned INQUIRY buffer would not be worth its memory.
constexpr uint32_t kLargestAlignmentMask = 0xFFFFF;
// The bits of a sender's address that its buffer's token keeps.
constexpr uint32_t kTokenAddressBits = 0xFFFF;

// A direct pass-through with its sense area behind it.
struct SPassThrough {
    Nt::SCSI_PASS_THROUGH_DIRECT request;
    // SenseInfoOffset points here, and the whole struct is both input and output of the control
    // request, so the system can write sense bytes into it.
    uint8_t sense[kSenseRoom];
};

// The block is zeroed first so ScsiStatus and the sense bytes start at zero; the sense length is
// capped at kSenseRoom, so a request for 40 bytes asks for 32. The CDB is copied to the full size
// of the Cdb field whatever cdbLength says, so cdb must point at that many bytes.
void FillPassThrough(SPassThrough& pt, const Nt::SCSI_ADDRESS& address, uint8_t cdbLength, uint8_t senseLength,
                     uint8_t dataIn, uint32_t length, void* data, const uint8_t* cdb)
{
    pt = {};
    pt.request.Length = sizeof(Nt::SCSI_PASS_THROUGH_DIRECT);
    pt.request.PathId = address.PathId;
    pt.request.TargetId = address.TargetId;
    pt.request.Lun = address.Lun;
    pt.request.CdbLength = cdbLength;
    pt.request.SenseInfoLength = std::min<uint8_t>(senseLength, kSenseRoom);
    pt.request.DataIn = dataIn;
    pt.request.DataTransferLength = length;
    pt.request.TimeOutValue = kPassThroughSeconds;
    pt.request.DataBuffer = data;
    // The offset is from the start of the pass-through block, which holds only because request is
    // the struct's first field.
    pt.request.SenseInfoOffset = offsetof(SPassThrough, sense);
    std::memcpy(pt.request.Cdb, cdb, sizeof(pt.request.Cdb));
}

// All four fields must agree; the Length field is not compared.
bool SameAddress(const Nt::SCSI_ADDRESS& a, const Nt::SCSI_ADDRESS& b)
{
    return a.PortNumber == b.PortNumber && a.PathId == b.PathId && a.TargetId == b.TargetId && a.Lun == b.Lun;
}

// A buffer of the sender's, locked and mapped for as long as the object
// lives.
class CLockedUserBuffer {
public:
    CLockedUserBuffer() = default;
    // Unlocks only when Lock stored a handle; a failure there has no caller to return to.
    ~CLockedUserBuffer()
    {
        if (mHandle != nullptr)
            IgnoreError(CQvtMapperFacade::Instance()->UnlockBuffer(mHandle), "a destructor has nobody to tell");
    }
    CLockedUserBuffer(const CLockedUserBuffer&) = delete;
    CLockedUserBuffer& operator=(const CLockedUserBuffer&) = delete;

    // Mapped stays null when Lock is never called, as for a zero-length transfer.
    CErrorState Lock(QvtUserPtr32 pointer, uint32_t length)
    {
        return CQvtMapperFacade::Instance()->LockUserBuffer(pointer, length, &mHandle, &mMapped);
    }
    uint8_t* Mapped() const { return mMapped; }

private:
    QvtLockHandle* mHandle = nullptr;
    uint8_t* mMapped = nullptr;
};

} // namespace

// The local copy of a request block: the first bytes of the sender's
// block, as many as any command reads or writes, and the length the sender
// registered, which bounds the sense bytes written back.
struct CQvtAspiLayerNT::SRequest {
    // Enough to reach the end of the sense area with kSenseRoom bytes in it.
    static constexpr uint32_t kCopyLimit = AspiExecScsi::kSenseArea + kSenseRoom;

    // The sender's registered block length, clamped to 32 bits; handlers test fields against it,
    // not against copied.
    uint32_t length = 0; // registered
    // The bytes read from and written back to the sender: the smaller of length and kCopyLimit.
    uint32_t copied = 0;
    uint8_t bytes[kCopyLimit] = {};

    uint8_t Command() const { return bytes[AspiSrbHeader::kCommand]; }
    uint8_t Adapter() const { return bytes[AspiSrbHeader::kAdapter]; }
    void SetStatus(uint8_t status) { bytes[AspiSrbHeader::kStatus] = status; }
    uint8_t Status() const { return bytes[AspiSrbHeader::kStatus]; }
};

// The length 12 counts the six characters of the path in bytes, leaving out the terminating zero;
// the maximum is the whole 14-byte array.
CQvtAspiLayerNT::CDrivePath::CDrivePath(char letter)
    : mText{u'\\', u'?', u'?', u'\\', static_cast<Nt::WCHAR>(letter), u':', 0},
      mView{12, sizeof(mText), mText}
{
}

CQvtAspiLayerNT::CQvtAspiLayerNT()
{
    // Both locks are ready before any method can run, including the destructor if sizing fails.
    Nt::KeInitializeSpinLock(&mEventLock);
    Nt::KeInitializeSpinLock(&mKeptLock);
    if (IsntError()) // the base's notice lock
        SetErrorState(mAdapters.SetSize(kInitialRoom));
}

// The event is dropped first; emptying the table also closes the kept path.
CQvtAspiLayerNT::~CQvtAspiLayerNT()
{
    ReleaseChangeEvent();
    EmptyTable();
}

CErrorState CQvtAspiLayerNT::Initialize()
{
    return {};
}

// The unit operations.

CErrorState CQvtAspiLayerNT::FindUnitDrive(CQvtLogicalUnit& unit, uint8_t* letter)
{
    // Cleared first, so a caller sees 0 whenever no letter matched.
    if (letter != nullptr)
        *letter = 0;
    // When this is -1 no letter can match, since a port byte widened to 32 bits lies between 0 and
    // 255.
    const int32_t ownPort = FindOwnPortNumber();
    for (char candidate = kFirstLetter; candidate <= kLastLetter; ++candidate) {
        const CDrivePath path(candidate);
        Nt::SCSI_ADDRESS address{};
        if (SendIoctlToPath(path.View(), Nt::IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &address, sizeof(address)).IsError())
            continue;
        if (static_cast<int32_t>(address.PortNumber) != ownPort || address.PathId != unit.PathId() ||
            address.TargetId != unit.TargetId() || address.Lun != unit.Lun())
            continue;
        Nt::PDEVICE_OBJECT device = nullptr;
        if (GetDeviceOfPath(path.View(), device).IsntError()) {
            // The pointer is a cache: the unit does not hold the device.
            unit.SetDriveDevice(device);
            DereferenceDevice(device);
            if (letter != nullptr)
                *letter = static_cast<uint8_t>(candidate);
        }
        // The first matching letter ends the search even when its device could not be taken.
        break;
    }
    // Success is judged by the unit's cached device, so one cached by an earlier call counts as
    // found even when no letter matched now.
    if (unit.DriveDevice() == nullptr)
        return CErrorState(eQvtError_DriverObject);
    return {};
}

CErrorState CQvtAspiLayerNT::FindUnitDevice(CQvtLogicalUnit* unit)
{
    return FindUnitDrive(*unit, nullptr);
}

CErrorState CQvtAspiLayerNT::ForgetUnitDevice(CQvtLogicalUnit* unit)
{
    unit->SetDriveDevice(nullptr);
    return {};
}

CErrorState CQvtAspiLayerNT::GetUnitDriveLetter(CQvtLogicalUnit* unit, uint8_t& letter)
{
    return FindUnitDrive(*unit, &letter);
}

CErrorState CQvtAspiLayerNT::EjectUnitMedium(CQvtLogicalUnit* unit)
{
    uint8_t letter = 0;
    CErrorState result = FindUnitDrive(*unit, &letter);
    if (result.IsError())
        return result;
    // Success with letter 0 happens when only a device cached earlier made FindUnitDrive succeed.
    if (letter == 0)
        return CErrorState(eQvtError_DriverObject);
    result = SendIoctlToPath(CDrivePath(static_cast<char>(letter)).View(), Nt::IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0,
                             nullptr, 0);
    // An empty drive counts as ejected.
    if (result.SystemError() == static_cast<uint32_t>(Nt::STATUS_NO_MEDIA_IN_DEVICE))
        return {};
    return result;
}

CErrorState CQvtAspiLayerNT::GetBytesPerSector(char driveLetter, uint32_t* bytesPerSector)
{
    Nt::DISK_GEOMETRY geometry{};
    const CErrorState result = SendIoctlToPath(CDrivePath(driveLetter).View(),
                                               Nt::IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry,
                                               sizeof(geometry));
    // The output is written only on success.
    if (result.IsntError())
        *bytesPerSector = geometry.BytesPerSector;
    return result;
}

// Cached once found; while it is -1 every call searches again, and two threads searching at once
// store the same port.
int32_t CQvtAspiLayerNT::FindOwnPortNumber()
{
    const int32_t known = mOwnPortNumber.load();
    if (known != -1)
        return known;
    const Nt::ULONG count = SystemScsiPortCount();
    // Ports above 255 are never tried, which keeps the name to three digits.
    for (Nt::ULONG port = 0; port < count && port <= 0xFF; ++port) {
        // "\Device\ScsiPort" and up to three digits.
        Nt::WCHAR text[20] = u"\\Device\\ScsiPort";
        uint16_t characters = 16;
        if (port >= 100)
            text[characters++] = static_cast<Nt::WCHAR>(u'0' + port / 100);
        if (port >= 10)
            text[characters++] = static_cast<Nt::WCHAR>(u'0' + port / 10 % 10);
        // Port 123 gives hundreds 1, tens 123/10%10 = 2 and units 3: nineteen characters, 38 bytes
        // of length, inside the 40-byte array.
        text[characters++] = static_cast<Nt::WCHAR>(u'0' + port % 10);
        const Nt::UNICODE_STRING path{static_cast<Nt::USHORT>(characters * 2), sizeof(text), text};
        Nt::PDEVICE_OBJECT device = nullptr;
        if (GetDeviceOfPath(path, device).IsError())
            continue;
        // The port is this driver's when its device belongs to this driver's object.
        const bool own = device->DriverObject == OwnDriverObject();
        // The reference is dropped before the answer is used, so no path returns holding it.
        DereferenceDevice(device);
        if (own) {
            mOwnPortNumber.store(static_cast<int32_t>(port));
            return static_cast<int32_t>(port);
        }
    }
    return -1;
}

// The change event.

CErrorState CQvtAspiLayerNT::SetChangeEvent(Nt::HANDLE event)
{
    // Any earlier event is dropped first, so a handle that fails to reference leaves none
    // registered; a null handle only clears.
    ReleaseChangeEvent();
    if (event == nullptr)
        return {};
    Nt::PVOID object = nullptr;
    const Nt::NTSTATUS status =
        Nt::ObReferenceObjectByHandle(event, Nt::SYNCHRONIZE, *Nt::ExEventObjectType, Nt::UserMode, &object, nullptr);
    if (!Nt::NT_SUCCESS(status))
        return CErrorState(eQvtError_DriverObject, static_cast<uint32_t>(status));
    Nt::KIRQL irql;
    Nt::KeAcquireSpinLock(&mEventLock, &irql);
    // Only the swap happens under the lock; the displaced event is dereferenced after it is
    // released.
    Nt::PKEVENT previous = std::exchange(mChangeEvent, static_cast<Nt::PKEVENT>(object));
    Nt::KeReleaseSpinLock(&mEventLock, irql);
    // Two senders racing: the one that came second keeps its event.
    if (previous != nullptr)
        Nt::ObDereferenceObject(previous);
    return {};
}

// The event is taken out under the lock and dereferenced outside it, so a concurrent signal sees
// either the event or null.
void CQvtAspiLayerNT::ReleaseChangeEvent()
{
    Nt::KIRQL irql;
    Nt::KeAcquireSpinLock(&mEventLock, &irql);
    Nt::PKEVENT event = std::exchange(mChangeEvent, nullptr);
    Nt::KeReleaseSpinLock(&mEventLock, irql);
    if (event != nullptr)
        Nt::ObDereferenceObject(event);
}

void CQvtAspiLayerNT::SignalChangeEvent()
{
    // Under the lock, so that a release cannot drop the event meanwhile.
    Nt::KIRQL irql;
    Nt::KeAcquireSpinLock(&mEventLock, &irql);
    if (mChangeEvent != nullptr)
        Nt::KeSetEvent(mChangeEvent, Nt::IO_NO_INCREMENT, Nt::FALSE);
    Nt::KeReleaseSpinLock(&mEventLock, irql);
}

// The table.

void CQvtAspiLayerNT::EmptyTable()
{
    // The kept path goes with the table, so the next request opens its drive afresh.
    CloseKeptPath();
    // The adapter array keeps its size for AddDrive to reuse; only each adapter's targets are
    // released and its counts zeroed.
    for (uint32_t i = 0; i < mAdapters.Size(); ++i) {
        mAdapters[i].targets.Release();
        mAdapters[i].targetCount = 0;
        mAdapters[i].alignmentMask = 0;
    }
    mAdapterCount = 0;
}

void CQvtAspiLayerNT::RescanTable()
{
    EmptyTable();
    // A drive reached by two letters is listed once, under the earlier letter, since Listed
    // rejects the second.
    for (char letter = kFirstLetter; letter <= kLastLetter; ++letter) {
        Nt::SCSI_ADDRESS address{};
        if (SendIoctlToPath(CDrivePath(letter).View(), Nt::IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &address,
                            sizeof(address))
                .IsError())
            continue;
        if (!Listed(address))
            AddDrive(letter, address);
    }
}

bool CQvtAspiLayerNT::Listed(const Nt::SCSI_ADDRESS& address) const
{
    // A port at or past the adapter count has no entry and so no listed targets.
    if (address.PortNumber >= mAdapterCount)
        return false;
    const SAdapter& adapter = mAdapters[address.PortNumber];
    for (uint32_t i = 0; i < adapter.targetCount; ++i) {
        if (SameAddress(adapter.targets[i].address, address))
            return true;
    }
    return false;
}

uint32_t CQvtAspiLayerNT::QueryAlignmentMask(const Nt::UNICODE_STRING& path)
{
    // Asked in order: the SCSI capabilities, then the storage adapter descriptor, then
    // kDefaultAlignmentMask when both fail.
    Nt::IO_SCSI_CAPABILITIES capabilities{};
    if (SendIoctlToPath(path, Nt::IOCTL_SCSI_GET_CAPABILITIES, nullptr, 0, &capabilities, sizeof(capabilities))
            .IsntError())
        return capabilities.AlignmentMask;
    Nt::STORAGE_PROPERTY_QUERY query{Nt::StorageAdapterProperty, Nt::PropertyStandardQuery, {0}};
    Nt::STORAGE_ADAPTER_DESCRIPTOR descriptor{};
    if (SendIoctlToPath(path, Nt::IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), &descriptor,
                        sizeof(descriptor))
            .IsntError())
        return descriptor.AlignmentMask;
    return kDefaultAlignmentMask;
}

bool CQvtAspiLayerNT::IsCdromDrive(const Nt::UNICODE_STRING& path, const Nt::SCSI_ADDRESS& address, uint32_t mask)
{
    // A mask this coarse is rejected before anything is allocated.
    if (mask > kLargestAlignmentMask)
        return false;
    // The answer goes to an address the mask allows, inside an area large
    // enough for the answer at any such address.
    const std::size_t areaSize = std::size_t{mask} + kInquiryLength;
    auto* area = static_cast<uint8_t*>(AllocateMemory(areaSize));
    if (area == nullptr)
        return false;
    const uintptr_t start = reinterpret_cast<uintptr_t>(area);
    uint8_t* answer = area + (((start + mask) & ~uintptr_t{mask}) - start);
    // Zeroed so an answer shorter than asked leaves type 0 in byte 0, which never matches
    // kCdromType.
    std::memset(area, 0, areaSize);

    // A six-byte INQUIRY with the allocation length in byte 4; the array is 16 bytes because
    // FillPassThrough copies a full CDB.
    const uint8_t cdb[16] = {eScsiOp_Inquiry, 0, 0, 0, kInquiryLength, 0};
    SPassThrough pt;
    // No sense bytes are asked for; only the SCSI status and the type byte decide.
    FillPassThrough(pt, address, 6, 0, Nt::SCSI_IOCTL_DATA_IN, kInquiryLength, answer, cdb);
    const bool cdrom = SendIoctlToPath(path, Nt::IOCTL_SCSI_PASS_THROUGH_DIRECT, &pt, sizeof(pt), &pt, sizeof(pt))
                           .IsntError() &&
                       pt.request.ScsiStatus == 0 && (answer[0] & 0x1F) == kCdromType;
    // Freed with the same size it was allocated with.
    FreeMemory(area, areaSize);
    return cdrom;
}

void CQvtAspiLayerNT::AddDrive(char letter, const Nt::SCSI_ADDRESS& address)
{
    const CDrivePath path(letter);
    const uint32_t mask = QueryAlignmentMask(path.View());
    if (!IsCdromDrive(path.View(), address, mask))
        return;
    // The adapter count is a byte: port 255 would need 256 adapters.
    if (address.PortNumber == 0xFF)
        return;
    // Growing to port + 1 adapters makes lower ports without drives into adapters with no targets.
    if (address.PortNumber >= mAdapterCount) {
        const uint32_t count = address.PortNumber + 1u;
        if (mAdapters.Size() < count && mAdapters.SetSize(count).IsError())
            return;
        mAdapterCount = static_cast<uint8_t>(count);
    }
    SAdapter& adapter = mAdapters[address.PortNumber];
    // A full target array grows to one more than its count, and to at least kInitialRoom: size 3
    // with 3 targets becomes 4.
    if (adapter.targets.Size() <= adapter.targetCount &&
        adapter.targets.SetSize(std::max<uint32_t>(adapter.targetCount + 1u, kInitialRoom)).IsError())
        return;
    STarget& target = adapter.targets[adapter.targetCount++];
    target.letter = static_cast<uint8_t>(letter);
    target.deviceType = kCdromType;
    target.address = address;
    target.alignmentMask = mask;
    // The adapter's mask is the coarsest of its targets', which the adapter inquiry reports.
    adapter.alignmentMask = std::max(adapter.alignmentMask, mask);
}

// The dispatcher.

CErrorState CQvtAspiLayerNT::ExecuteAspiRequest(QvtUserPtr32 requestBlock)
{
    const Nt::PVOID block = Nt::UserAddress(requestBlock);
    SRequest request;
    const Nt::SIZE_T length = Nt::UserBufferLength(block);
    // The block must reach the status byte, or there is nowhere to answer.
    if (length <= AspiSrbHeader::kStatus)
        return CErrorState(eQvtError_MemoryOperation, static_cast<uint32_t>(Nt::STATUS_ACCESS_VIOLATION));
    request.length = static_cast<uint32_t>(std::min<Nt::SIZE_T>(length, UINT32_MAX));
    // A 10-byte block copies 10 bytes; any block longer than kCopyLimit copies kCopyLimit.
    request.copied = std::min<uint32_t>(request.length, SRequest::kCopyLimit);
    Nt::NTSTATUS status = Nt::ReadUserMemory(request.bytes, block, request.copied);
    if (!Nt::NT_SUCCESS(status))
        return CErrorState(eQvtError_MemoryOperation, static_cast<uint32_t>(status));

    request.SetStatus(SS_PENDING);
    // A request arriving while another runs is answered busy without dispatch; the decrement below
    // balances both branches.
    if (Nt::InterlockedIncrement(&mBusy) > 1) {
        request.SetStatus(SS_ASPI_IS_BUSY);
    } else {
        // With the sender's rights: a real drive's node decides by them who
        // reaches the drive. A sender the host cannot act for is refused.
        const uint32_t sender = Nt::Host::CurrentProcessId();
        // Requests from the system process run under its own rights, without impersonation.
        if (sender == Nt::kSystemProcessId) {
            Dispatch(request);
        } else {
            CQvtImpersonationContext context;
            const CErrorState impersonated = context.RunImpersonated(sender, [&] {
                Dispatch(request);
                return CErrorState();
            });
            // When impersonation itself fails the block answers SS_ERR, whatever Dispatch may have
            // set.
            if (impersonated.IsError())
                request.SetStatus(SS_ERR);
        }
    }
    Nt::InterlockedDecrement(&mBusy);

    // Exactly the copied bytes go back, so bytes past kCopyLimit in the sender's block are never
    // touched.
    status = Nt::WriteUserMemory(block, request.bytes, request.copied);
    if (!Nt::NT_SUCCESS(status))
        return CErrorState(eQvtError_MemoryOperation, static_cast<uint32_t>(status));
    return {};
}

void CQvtAspiLayerNT::Dispatch(SRequest& request)
{
    struct SCommand {
        uint8_t command;
        // The end of the last field the command reads or writes.
        uint32_t minimumLength;
        void (CQvtAspiLayerNT::*handler)(SRequest&);
    };
    static constexpr SCommand kCommands[] = {
        {SC_HA_INQUIRY, AspiHaInquiry::kUnique + 8, &CQvtAspiLayerNT::HostAdapterInquiry},
        {SC_GET_DEV_TYPE, AspiDeviceType::kDeviceType + 1, &CQvtAspiLayerNT::GetDeviceType},
        {SC_EXEC_SCSI_CMD, AspiExecScsi::kSenseArea, &CQvtAspiLayerNT::ExecuteScsiCommand},
        {SC_GET_DISK_INFO, AspiDiskInfo::kSectors + 1, &CQvtAspiLayerNT::GetDiskInfo},
    };
    const uint8_t command = request.Command();
    const SCommand* row = std::find_if(std::begin(kCommands), std::end(kCommands),
                                       [command](const SCommand& c) { return c.command == command; });
    // Unknown commands answer SS_INVALID_CMD; a registered length short of the command's fields
    // answers SS_INVALID_SRB without running it.
    if (row == std::end(kCommands))
        request.SetStatus(SS_INVALID_CMD);
    else if (request.length < row->minimumLength)
        request.SetStatus(SS_INVALID_SRB);
    else
        (this->*row->handler)(request);
}

// Counts bytes up to the highest nonzero one: 0 gives 0, 15 gives 1, 0x1FF gives 2.
uint8_t CQvtAspiLayerNT::MaskByteCount(uint32_t mask)
{
    uint8_t bytes = 0;
    for (; mask != 0; mask >>= 8)
        ++bytes;
    return bytes;
}

void CQvtAspiLayerNT::HostAdapterInquiry(SRequest& request)
{
    const uint8_t adapter = request.Adapter();
    // Only an inquiry for adapter 0 rebuilds the table; the others read the table as the last
    // rebuild left it.
    if (adapter == 0)
        RescanTable();
    if (adapter >= mAdapterCount) {
        // An empty table after a rebuild means no adapters at all; otherwise the number is out of
        // range.
        request.SetStatus(adapter == 0 ? SS_NO_ADAPTERS : SS_INVALID_HA);
        return;
    }
    uint8_t* bytes = request.bytes;
    bytes[AspiHaInquiry::kAdapterCount] = mAdapterCount;
    bytes[AspiHaInquiry::kScsiId] = kAdapterScsiId;
    std::memcpy(bytes + AspiHaInquiry::kManagerId, kManagerId, AspiHaInquiry::kIdSize);
    uint8_t* unique = bytes + AspiHaInquiry::kUnique;
    // Unique bytes 0 and 1 hold the alignment byte count little-endian, byte 2 is zero, byte 3 the
    // targets and bytes 4 to 7 the largest transfer.
    StoreLE16(unique, MaskByteCount(mAdapters[adapter].alignmentMask));
    unique[2] = 0;
    unique[3] = kTargetsPerAdapter;
    StoreLE32(unique + 4, kLargestTransfer);
    request.SetStatus(SS_COMP);
}

// Sets the failing status itself, so a caller given null only returns.
const CQvtAspiLayerNT::STarget* CQvtAspiLayerNT::FindTarget(SRequest& request, uint8_t target, uint8_t lun) const
{
    const uint8_t adapter = request.Adapter();
    if (adapter >= mAdapterCount) {
        request.SetStatus(SS_INVALID_HA);
        return nullptr;
    }
    // The ASPI adapter number is matched as the port number with path 0, so a drive listed on
    // another path of its port is not found here.
    const Nt::SCSI_ADDRESS address{0, adapter, 0, target, lun};
    const SAdapter& entry = mAdapters[adapter];
    for (uint32_t i = 0; i < entry.targetCount; ++i) {
        if (SameAddress(entry.targets[i].address, address))
            return &entry.targets[i];
    }
    request.SetStatus(SS_NO_DEVICE);
    return nullptr;
}

void CQvtAspiLayerNT::GetDeviceType(SRequest& request)
{
    uint8_t* bytes = request.bytes;
    const STarget* target = FindTarget(request, bytes[AspiDeviceType::kTarget], bytes[AspiDeviceType::kLun]);
    if (target == nullptr)
        return;
    bytes[AspiDeviceType::kDeviceType] = target->deviceType;
    request.SetStatus(SS_COMP);
}

void CQvtAspiLayerNT::GetDiskInfo(SRequest& request)
{
    uint8_t* bytes = request.bytes;
    const STarget* target = FindTarget(request, bytes[AspiDiskInfo::kTarget], bytes[AspiDiskInfo::kLun]);
    if (target == nullptr)
        return;
    bytes[AspiDiskInfo::kDriveFlags] = kDriveFlags;
    // The letter as a drive number from A: C gives 2.
    bytes[AspiDiskInfo::kDriveInfo] = static_cast<uint8_t>(target->letter - 'A');
    bytes[AspiDiskInfo::kHeads] = 0;
    bytes[AspiDiskInfo::kSectors] = 0;
    request.SetStatus(SS_COMP);
}

// Statuses not named here all answer SS_ERR.
uint8_t CQvtAspiLayerNT::StatusOfUnsentPassThrough(Nt::NTSTATUS status)
{
    switch (static_cast<uint32_t>(status)) {
    case static_cast<uint32_t>(Nt::STATUS_TIMEOUT):
    case static_cast<uint32_t>(Nt::STATUS_IO_TIMEOUT):
        return SS_TIMEOUT;
    case static_cast<uint32_t>(Nt::STATUS_INVALID_PARAMETER):
        return SS_INVALID_SRB;
    case static_cast<uint32_t>(Nt::STATUS_NO_SUCH_DEVICE):
    case static_cast<uint32_t>(Nt::STATUS_INVALID_DEVICE_REQUEST):
    case static_cast<uint32_t>(Nt::STATUS_DEVICE_DOES_NOT_EXIST):
        return SS_NO_DEVICE;
    case static_cast<uint32_t>(Nt::STATUS_INSUFFICIENT_RESOURCES):
        return SS_INSUFFICIENT_RESOURCES;
    default:
        return SS_ERR;
    }
}

void CQvtAspiLayerNT::ExecuteScsiCommand(SRequest& request)
{
    uint8_t* bytes = request.bytes;
    const STarget* target = FindTarget(request, bytes[AspiExecScsi::kTarget], bytes[AspiExecScsi::kLun]);
    if (target == nullptr)
        return;
    const QvtUserPtr32 buffer = LoadLE32(bytes + AspiExecScsi::kBufferPointer);
    const uint32_t length = LoadLE32(bytes + AspiExecScsi::kBufferLength);
    // The token keeps the low 16 bits of the sender's address, and only
    // those can be tested.
    if ((buffer & target->alignmentMask & kTokenAddressBits) != 0) {
        request.SetStatus(SS_BUFFER_ALIGN);
        return;
    }

    CLockedUserBuffer data;
    CErrorState result;
    // A zero length locks nothing, so the pass-through carries a null data pointer.
    if (length != 0)
        result = data.Lock(buffer, length);
    SPassThrough pt;
    if (result.IsntError()) {
        const uint8_t flags = bytes[AspiSrbHeader::kFlags];
        // When both direction flags are set, in wins.
        const uint8_t direction = (flags & SRB_DIR_IN)    ? Nt::SCSI_IOCTL_DATA_IN
                                  : (flags & SRB_DIR_OUT) ? Nt::SCSI_IOCTL_DATA_OUT
                                                          : Nt::SCSI_IOCTL_DATA_UNSPECIFIED;
        FillPassThrough(pt, target->address, bytes[AspiExecScsi::kCdbLength], bytes[AspiExecScsi::kSenseLength],
                        direction, length, data.Mapped(), bytes + AspiExecScsi::kCdb);
        const CDrivePath path(static_cast<char>(target->letter));
        // The same block is input and output, so ScsiStatus, SenseInfoLength and
        // DataTransferLength come back in pt.
        result = SendIoctlToPath(path.View(), Nt::IOCTL_SCSI_PASS_THROUGH_DIRECT, &pt, sizeof(pt), &pt, sizeof(pt));
    } else {
        // A mapping that failed is a failure of the system, not of the block.
        result.SetError(eQvtError_DriverIop, static_cast<uint32_t>(Nt::STATUS_UNSUCCESSFUL));
    }

    if (result.IsError()) {
        const uint8_t status = StatusOfUnsentPassThrough(static_cast<Nt::NTSTATUS>(result.SystemError()));
        // The target status is set only when no more specific ASPI status applies.
        if (status == SS_ERR)
            bytes[AspiExecScsi::kTargetStatus] = kTargetStatusNotCarried;
        request.SetStatus(status);
        return;
    }
    if (pt.request.ScsiStatus != 0) {
        bytes[AspiExecScsi::kTargetStatus] = pt.request.ScsiStatus;
        // As many sense bytes as asked for, returned, and the block holds.
        const uint32_t room = request.length - AspiExecScsi::kSenseArea;
        // Asked 18, returned 14, room 100 gives 14; kSenseRoom keeps the copy inside the local
        // bytes, whose limit is kSenseArea + kSenseRoom.
        const uint32_t count = std::min({uint32_t{bytes[AspiExecScsi::kSenseLength]},
                                         uint32_t{pt.request.SenseInfoLength}, kSenseRoom, room});
        std::memcpy(bytes + AspiExecScsi::kSenseArea, pt.sense, count);
        bytes[AspiExecScsi::kSenseLength] = static_cast<uint8_t>(count);
        request.SetStatus(SS_ERR);
        return;
    }
    bytes[AspiExecScsi::kTargetStatus] = 0;
    // The length actually transferred replaces the length the sender asked for.
    StoreLE32(bytes + AspiExecScsi::kBufferLength, pt.request.DataTransferLength);
    request.SetStatus(SS_COMP);
}

} // namespace Qvt
