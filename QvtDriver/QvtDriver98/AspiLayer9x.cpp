/*
 * Finds the driver's own units among the I/O supervisor's device control blocks and reaches their
 * drives through them. FindUnitDevice walks the supervisor's block list, each request resuming
 * after the last block found, until IsOwnDevice accepts one. FindUnitDrive turns that block into a
 * drive index, which GetUnitDriveLetter and EjectUnitMedium then use. Every supervisor request
 * goes through Send and the linkage block that Initialize fills in, so no lookup succeeds before
 * Initialize. The change event is one VWIN32 handle held atomically: SetChangeEvent and
 * ReleaseChangeEvent swap it, and SignalChangeEvent reads it.
 */
#include "QvtDriver/QvtDriver98/AspiLayer9x.h"

#include <cstring>

#include "Platform/Kernel/UserMemory.h"
#include "Platform/Win9x/Vmm.h"
#include "QvtDriver/QvtDriver98/DriverEntry9x.h"
#include "QvtDriver/QvtDriverNT/LogicalUnit.h"

namespace Qvt {
namespace {

// kBlockDeviceRequest and the two eject codes go to DOS in EAX and CX through BlockDeviceRequest;
// kFlushAndDiscard is the mode EjectUnitMedium passes to _VolFlush.
constexpr uint32_t kBlockDeviceRequest = 0x440D;
constexpr uint16_t kEjectMedia = 0x0849;
constexpr uint16_t kEjectMediaExtended = 0x4849;
constexpr uint32_t kFlushAndDiscard = 1;

// Runs DOS's block-device request; the DOS error, 0 on success.
uint32_t BlockDeviceRequest(uint8_t drive, uint16_t cx)
{
    W9x::CLIENT_REGISTERS registers{};
    registers.Eax = kBlockDeviceRequest;
    // The drive goes one higher than its index: index 0 (A:) is sent as 1, and index 3 (D:) as 4.
    registers.Ebx = drive + 1u;
    registers.Ecx = cx;
    // Carry starts set, so the request counts as done only when the call clears it; while carry
    // stays set, EAX is returned as the DOS error.
    registers.EFlags = W9x::CF_MASK;
    W9x::Exec_VxD_Int(W9x::kDosInterrupt, registers);
    return (registers.EFlags & W9x::CF_MASK) != 0 ? static_cast<uint32_t>(registers.Eax) : 0;
}

} // namespace

CErrorState CQvtAspiLayer9x::Initialize()
{
    // A linkage block given to the constructor is kept, and only a null one is replaced by the
    // driver's own, so calling this again changes nothing.
    if (mLinkage == nullptr)
        mLinkage = &IosLinkageBlock();
    return {};
}

bool CQvtAspiLayer9x::IsOwnDevice(const W9x::DCB& dcb, uint8_t targetId, uint8_t lun)
{
    const W9x::DCB* device = &dcb;
    // A logical block is judged by the physical device it hangs on; a logical block without one is
    // never ours.
    if ((device->DCB_device_flags & W9x::DCB_DEV_LOGICAL) != 0) {
        device = device->DCB_physical_dcb;
        if (device == nullptr)
            return false;
    }
    // Both flags must be set, not just one: a physical, removable disk or CD-ROM on SCSI bus 0 at
    // the given target and LUN, whose vendor, product and revision fields match the driver's byte
    // for byte.
    constexpr uint32_t kPhysicalRemovable = W9x::DCB_DEV_PHYSICAL | W9x::DCB_DEV_REMOVABLE;
    return (device->DCB_device_flags & kPhysicalRemovable) == kPhysicalRemovable &&
           (device->DCB_device_type == W9x::DCB_TYPE_DISK || device->DCB_device_type == W9x::DCB_TYPE_CDROM) &&
           device->DCB_bus_type == W9x::DCB_BUS_SCSI && device->DCB_bus_number == 0 &&
           device->DCB_scsi_lun == lun && device->DCB_scsi_target_id == targetId &&
           std::memcmp(device->DCB_vendor_id, kVendor, sizeof kVendor) == 0 &&
           std::memcmp(device->DCB_product_id, kProduct, sizeof kProduct) == 0 &&
           std::memcmp(device->DCB_rev_level, kRevision, sizeof kRevision) == 0;
}

bool CQvtAspiLayer9x::Send(W9x::ISP_HEADER& request) const
{
    // Before Initialize, or with no service routine in the block, nothing is sent and the request
    // fails.
    if (mLinkage == nullptr || mLinkage->ServiceRoutine == nullptr)
        return false;
    mLinkage->ServiceRoutine(&request);
    // A Result of 0 is success; any other value makes the request count as unserved.
    return request.Result == 0;
}

CErrorState CQvtAspiLayer9x::FindUnitDevice(CQvtLogicalUnit* unit, W9x::DCB*& dcb)
{
    dcb = nullptr;
    W9x::ISP_GET_FRST_NXT_DCB_RECORD request{};
    // The search is narrowed to the unit's device type: CD-ROM for a CD unit, and disk for every
    // other kind.
    request.DeviceType =
        unit->GetUnitKind() == CQvtLogicalUnit::eUnitKind_Cdrom ? W9x::DCB_TYPE_CDROM : W9x::DCB_TYPE_DISK;
    for (;;) {
        // The header is set afresh each round, so no Result from the previous round carries over.
        request.Header = {W9x::ISP_GET_FRST_NXT_DCB, 0};
        // The walk ends in an error when the supervisor fails, or runs out of blocks (Found null),
        // before any block matches.
        if (!Send(request.Header) || request.Found == nullptr)
            return CErrorState(eQvtError_DriverObject);
        if (IsOwnDevice(*request.Found, unit->TargetId(), unit->Lun())) {
            dcb = request.Found;
            return {};
        }
        // Previous makes the next request resume after the block just rejected.
        request.Previous = request.Found;
    }
}

CErrorState CQvtAspiLayer9x::FindUnitDrive(CQvtLogicalUnit* unit, uint8_t& drive)
{
    drive = 0;
    W9x::DCB* dcb = nullptr;
    if (CErrorState error = FindUnitDevice(unit, dcb); error.IsError())
        return error;
    // A CD unit's own block carries its drive. A disk unit's drive is on the logical block chained
    // after its physical one, and that block is missing when the disk has no volume.
    const W9x::DCB* volume =
        unit->GetUnitKind() == CQvtLogicalUnit::eUnitKind_Cdrom ? dcb : dcb->DCB_next_logical_dcb;
    if (volume == nullptr)
        return CErrorState(eQvtError_InvalidArgument);
    drive = volume->DCB_drive_lttr_equiv;
    return {};
}

CErrorState CQvtAspiLayer9x::GetUnitDriveLetter(CQvtLogicalUnit* unit, uint8_t& letter)
{
    uint8_t drive = 0;
    CErrorState error = FindUnitDrive(unit, drive);
    // On success the index becomes a letter, so index 3 gives 'D'. On failure the letter is 0 and
    // the error is passed on.
    letter = error.IsntError() ? static_cast<uint8_t>('A' + drive) : 0;
    return error;
}

CErrorState CQvtAspiLayer9x::EjectUnitMedium(CQvtLogicalUnit* unit)
{
    uint8_t drive = 0;
    if (CErrorState error = FindUnitDrive(unit, drive); error.IsError())
        return error;
    // The volume's cached data is flushed and discarded before the eject.
    W9x::_VolFlush(drive, kFlushAndDiscard);
    if (BlockDeviceRequest(drive, kEjectMedia) == 0)
        return {};
    // A drive that does not know the category takes the extended one.
    if (const uint32_t error = BlockDeviceRequest(drive, kEjectMediaExtended); error != 0)
        return CErrorState(eQvtError_DriverObject, error);
    return {};
}

CErrorState CQvtAspiLayer9x::GetBytesPerSector(char driveLetter, uint32_t* bytesPerSector)
{
    *bytesPerSector = 0;
    // Only a to z is folded to upper case, so 'd' and 'D' both give drive index 3.
    const char upper = driveLetter >= 'a' && driveLetter <= 'z' ? static_cast<char>(driveLetter - 'a' + 'A')
                                                                  : driveLetter;
    W9x::ISP_GET_DCB_RECORD request{};
    request.Header = {W9x::ISP_GET_DCB, 0};
    request.Drive = static_cast<uint32_t>(upper - 'A');
    // When the request fails or finds no block for the drive, the size stays at 0.
    if (!Send(request.Header) || request.Dcb == nullptr)
        return CErrorState(eQvtError_InvalidArgument);
    *bytesPerSector = uint32_t{1} << request.Dcb->DCB_apparent_blk_shift;
    return {};
}

CErrorState CQvtAspiLayer9x::AnnounceUnitSetChange()
{
    W9x::DEVNODE root = 0;
    // Without the root devnode there is nothing to re-enumerate, and the change goes unannounced.
    if (W9x::_CONFIGMG_Locate_DevNode(&root, nullptr, 0) != W9x::CR_SUCCESS)
        return CErrorState(eQvtError_DriverObject);
    // What the re-enumeration answers changes nothing: the unit table's
    // waits give the system time to follow.
    W9x::_CONFIGMG_Reenumerate_DevNode(root, 0);
    return {};
}

CErrorState CQvtAspiLayer9x::SetChangeEvent(Nt::HANDLE event)
{
    // The event comes in as an Nt::HANDLE and is kept as the VxD handle value it carries.
    const auto handle = static_cast<W9x::VXDHANDLE>(reinterpret_cast<uintptr_t>(event));
    // The atomic swap closes each previous handle exactly once, even when two calls race, and a
    // held value of 0 is never closed.
    if (const W9x::VXDHANDLE previous = mEvent.exchange(handle); previous != 0)
        W9x::_VWIN32_CloseVxDHandle(previous);
    return {};
}

void CQvtAspiLayer9x::ReleaseChangeEvent()
{
    // This leaves 0 behind, so a later release, such as the destructor after Uninitialize, closes
    // nothing.
    if (const W9x::VXDHANDLE previous = mEvent.exchange(0); previous != 0)
        W9x::_VWIN32_CloseVxDHandle(previous);
}

void CQvtAspiLayer9x::SignalChangeEvent()
{
    // When no handle is held, the signal is dropped.
    if (const W9x::VXDHANDLE event = mEvent.load(); event != 0)
        W9x::_VWIN32_SetWin32Event(event);
}

CErrorState CQvtAspiLayer9x::ExecuteAspiRequest(QvtUserPtr32 requestBlock)
{
    // The command byte and the status byte after it.
    const Nt::PVOID block = Nt::UserAddress(requestBlock);
    uint8_t head[2];
    // The sender's registered length is checked before any access, so a block shorter than the
    // command and status bytes fails as an access violation rather than being read in part.
    if (Nt::UserBufferLength(block) < sizeof head)
        return CErrorState(eQvtError_MemoryOperation, static_cast<uint32_t>(Nt::STATUS_ACCESS_VIOLATION));
    Nt::NTSTATUS status = Nt::ReadUserMemory(head, block, sizeof head);
    if (Nt::NT_SUCCESS(status)) {
        // The command byte is written back as it was read; only the status byte changes, to the
        // one for a request that no manager served.
        head[1] = kStatusNoManager;
        status = Nt::WriteUserMemory(block, head, sizeof head);
    }
    // A failed read and a failed write both come out as a memory error that carries the NT status.
    if (!Nt::NT_SUCCESS(status))
        return CErrorState(eQvtError_MemoryOperation, static_cast<uint32_t>(status));
    return {};
}

} // namespace Qvt
