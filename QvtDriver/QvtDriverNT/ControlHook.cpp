/*
 * Runs driver commands that arrive as a device-control buffer: an SRB_IO_CONTROL header followed
 * by a command block. HandleRequest checks the block's magic, and DispatchControlRequest admits
 * one command at a time through mBusy, except ASPI. RunCommand finds the command's table entry,
 * locks the request buffer and calls the handler at the same index in kHandlers. A handler that
 * sets `pending` keeps the lock and the busy count until CompleteControlRequest writes the result
 * and completes the IRP; otherwise the result is written at once.
 */
#include "QvtDriver/QvtDriverNT/ControlHook.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "Base/LittleEndian.h"
#include "Base/QvtMemory.h"
#include "Platform/Kernel/Interlocked.h"
#include "Platform/Kernel/UserMemory.h"
#include "QvtDriver/QvtDriverNT/MapperFacade.h"
#include "QvtDriver/QvtDriverNT/MountFacade.h"
#include "Shared/DriverAPI/DriverCommands.h"
#include "Shared/DriverAPI/SrbIoControl.h"

namespace Qvt {
namespace {

// The bus has 32 targets on one path with one LUN: no more units than that.
constexpr uint32_t kMaximumUnits = 32;

CQvtMountFacade& MountService()
{
    return *CQvtMountFacade::Instance();
}

CQvtMapperFacade& Mapper()
{
    return *CQvtMapperFacade::Instance();
}

// The command block starts right after the SRB_IO_CONTROL header.
uint8_t* CommandBlock(uint8_t* buffer)
{
    return buffer + SrbIoControl::kSize;
}

// The result code and the system error go little-endian at their header offsets, for the sender to
// read back.
void WriteResult(uint8_t* block, const CErrorState& result)
{
    StoreLE32(block + DriverCommandHeader::kResultCodeOffset, static_cast<uint32_t>(result.ErrorCode()));
    StoreLE32(block + DriverCommandHeader::kSystemErrorOffset, result.SystemError());
}

// A buffer of the sender's that a command holds locked; the lock goes when
// the command did not hand it on.
struct SLockedUser {
    // Non-null only while a lock is held; Unlock tests it, so unlocking twice, or unlocking a
    // buffer never locked, does nothing.
    QvtLockHandle* handle = nullptr;
    uint8_t* mapped = nullptr;
    uint32_t length = 0;
    // Set for secret buffers, so the unlock goes through UnlockWiped with the mapped address and
    // length.
    bool wipe = false;

    CErrorState Lock(QvtUserPtr32 pointer, uint32_t bytes)
    {
        // The length is kept even if the lock fails, since a wiped unlock needs it.
        length = bytes;
        return Mapper().LockUserBuffer(pointer, bytes, &handle, &mapped);
    }
    void Unlock()
    {
        if (handle == nullptr)
            return;
        if (wipe)
            IgnoreError(Mapper().UnlockWiped(handle, mapped, length),
                        "the request is finished; nobody is left to tell");
        else
            IgnoreError(Mapper().UnlockBuffer(handle), "the request is finished; nobody is left to tell");
        // Cleared so that a repeated Unlock is a no-op.
        handle = nullptr;
        mapped = nullptr;
    }
};

// A copy of a buffer of the sender's in the driver's memory (`secret`: in
// secret memory, and the sender's bytes wiped once copied, as the host's
// copy of a key must not stay); null and the failure when the buffer cannot
// be locked or memory runs out.
CErrorState CaptureUserBuffer(QvtUserPtr32 pointer, uint32_t length, bool secret, uint8_t*& copy)
{
    // `copy` stays null when the lock or the allocation fails. A zero length still locks and
    // allocates, and only the memcpy is skipped.
    copy = nullptr;
    SLockedUser locked;
    locked.wipe = secret;
    CErrorState result = locked.Lock(pointer, length);
    if (result.IsntError()) {
        copy = static_cast<uint8_t*>(secret ? AllocateSecretMemory(length) : AllocateMemory(length));
        if (copy == nullptr)
            result = CErrorState(eQvtError_OutOfMemory);
        else if (length != 0)
            std::memcpy(copy, locked.mapped, length);
    }
    // The sender's buffer is unlocked, and wiped for secrets, on every path; the caller owns and
    // frees `copy`.
    locked.Unlock();
    return result;
}

} // namespace

// A command block: its bytes in the request's system buffer and the length
// the frame gives it, at least the command's table size.
class CQvtControlHook::CBlock {
public:
    CBlock(uint8_t* bytes, uint32_t length) : mBytes(bytes), mLength(length) {}

    uint32_t Length() const { return mLength; }
    uint8_t Byte(uint32_t offset) const { return mBytes[offset]; }
    uint32_t U32(uint32_t offset) const { return LoadLE32(mBytes + offset); }
    void SetU32(uint32_t offset, uint32_t value) { StoreLE32(mBytes + offset, value); }
    uint8_t* At(uint32_t offset) { return mBytes + offset; }

private:
    uint8_t* mBytes;
    uint32_t mLength;
};

// The order must match kQvtDriverCommands: RunCommand calls the handler at the position of the
// command's table entry, and its static_assert checks that the counts agree.
constexpr CQvtControlHook::Handler CQvtControlHook::kHandlers[] = {
    &CQvtControlHook::GetVersion,     &CQvtControlHook::SetDeviceCount, &CQvtControlHook::DeleteSurplusUnits,
    &CQvtControlHook::Mount,          &CQvtControlHook::Unmount,        &CQvtControlHook::Eject,
    &CQvtControlHook::LoadMedium,     &CQvtControlHook::UnmountAll,     &CQvtControlHook::QueryDevice,
    &CQvtControlHook::ListDevices,    &CQvtControlHook::ReadCdSectors,  &CQvtControlHook::SetNotifyEvent,
    &CQvtControlHook::GetNotice,      &CQvtControlHook::PlayFinished,   &CQvtControlHook::Aspi,
};

bool CQvtControlHook::ValidateSrbIoControl(const uint8_t* buffer, uint32_t inputLength)
{
    // A null buffer, or one shorter than the SRB_IO_CONTROL header, is rejected before any field
    // is read.
    if (buffer == nullptr || inputLength < SrbIoControl::kSize)
        return false;
    const uint32_t length = LoadLE32(buffer + SrbIoControl::kLengthOffset);
    // The header length must equal the header size, and header plus stated length must fit in the
    // input; the sum is in 64 bits so a huge length cannot wrap. The signature and control code
    // must match, and the payload must hold at least a command header.
    return LoadLE32(buffer + SrbIoControl::kHeaderLengthOffset) == SrbIoControl::kSize &&
           uint64_t{SrbIoControl::kSize} + length <= inputLength &&
           std::equal(SrbIoControl::kSignature.begin(), SrbIoControl::kSignature.end(),
                      buffer + SrbIoControl::kSignatureOffset) &&
           LoadLE32(buffer + SrbIoControl::kControlCodeOffset) == SrbIoControl::kControlCode &&
           length >= DriverCommandHeader::kSize;
}

bool CQvtControlHook::HandleRequest(QvtControlRequest& request, bool& pending)
{
    pending = false;
    // The frame is read as already validated; this length is the payload after the SRB_IO_CONTROL
    // header.
    const uint32_t length = LoadLE32(request.buffer + SrbIoControl::kLengthOffset);
    uint8_t* block = CommandBlock(request.buffer);
    // A false return leaves the request to the port driver: the payload is too short for a command
    // header or lacks the driver's magic.
    if (length < DriverCommandHeader::kSize || LoadLE32(block) != DriverCommandHeader::kMagic)
        return false;
    // Once the magic matches, the request is always answered here, with success or an error.
    DispatchControlRequest(request, block, length, pending);
    return true;
}

void CQvtControlHook::DispatchControlRequest(QvtControlRequest& request, uint8_t* block, uint32_t length,
                                             bool& pending)
{
    CErrorState result;
    // ASPI never touches mBusy, and its result is written as soon as RunCommand returns.
    if (LoadLE32(block + DriverCommandHeader::kCommandOffset) == eQvtDriverCmd_Aspi) {
        // Outside the busy rule: it may run beside another request.
        result = RunCommand(request, block, length, pending);
        WriteResult(block, result);
        return;
    }
    // Every increment is matched by the decrement below, including when a second request is
    // refused as busy, so only the request that raised the count to 1 runs.
    if (Nt::InterlockedIncrement(&mBusy) > 1)
        result = CErrorState(eQvtError_DriverBusy);
    else
        result = RunCommand(request, block, length, pending);
    // A pending command keeps mBusy raised and its result unwritten; CompleteControlRequest does
    // both later.
    if (pending)
        return;
    Nt::InterlockedDecrement(&mBusy);
    WriteResult(block, result);
}

CErrorState CQvtControlHook::RunCommand(QvtControlRequest& request, uint8_t* block, uint32_t length, bool& pending)
{
    static_assert(std::size(kHandlers) == std::size(kQvtDriverCommands));
    // An unknown command, or a block shorter than the command's shortest block, is an invalid
    // argument, found before anything is locked.
    const SQvtDriverCommandInfo* info = FindDriverCommand(LoadLE32(block + DriverCommandHeader::kCommandOffset));
    if (info == nullptr || length < info->ShortestBlock())
        return CErrorState(eQvtError_InvalidArgument);

    // Set before the handler runs, so a handler that queues the request can have it completed
    // later through CompleteControlRequest.
    request.completion = &CQvtControlHook::CompleteControlRequest;
    request.control = this;
    CErrorState result = LockRequest(request);
    if (result.IsError())
        return result;
    // Handlers see the locked kernel mapping of the buffer, not request.buffer.
    CBlock view(CommandBlock(request.lockedBuffer), length);
    result = (this->*kHandlers[info - kQvtDriverCommands])(request, view, pending);
    // An error always ends the request now, even if the handler set pending, so the lock is
    // released below.
    if (result.IsError())
        pending = false;
    if (!pending)
        UnlockRequest(request);
    return result;
}

CErrorState CQvtControlHook::LockRequest(QvtControlRequest& request)
{
    // The whole input length is locked in kernel mode, and lockedBuffer receives the mapping.
    return Mapper().LockBuffer(request.buffer, request.inputLength, Nt::KernelMode, &request.lockHandle,
                               &request.lockedBuffer);
}

void CQvtControlHook::UnlockRequest(QvtControlRequest& request)
{
    IgnoreError(Mapper().UnlockBuffer(request.lockHandle), "the request is finished; nobody is left to tell");
    request.lockHandle = nullptr;
}

void CQvtControlHook::CompleteControlRequest(QvtControlRequest& request)
{
    // The result is written through the locked mapping before the unlock, because the mapping is
    // gone afterwards. The busy count drops before the IRP completes.
    WriteResult(CommandBlock(request.lockedBuffer), request.result);
    UnlockRequest(request);
    CQvtControlHook* control = request.control;
    Nt::InterlockedDecrement(&control->mBusy);
    control->CompleteRequest(request.irp);
}

CErrorState CQvtControlHook::GetVersion(QvtControlRequest&, CBlock& block, bool&)
{
    // A block too short for the version field succeeds without a version.
    if (block.Length() >= QvtGetVersionBlock::kSize)
        block.SetU32(QvtGetVersionBlock::kVersion, kQvtDriverInterfaceVersion);
    return {};
}

CErrorState CQvtControlHook::SetDeviceCount(QvtControlRequest& request, CBlock& block, bool& pending)
{
    return MountService().QueueSetCounts(request, block.U32(QvtSetDeviceCountBlock::kDiskCount),
                                  block.U32(QvtSetDeviceCountBlock::kCdCount), pending);
}

CErrorState CQvtControlHook::DeleteSurplusUnits(QvtControlRequest& request, CBlock&, bool& pending)
{
    return MountService().QueueDeleteSurplus(request, pending);
}

CErrorState CQvtControlHook::Mount(QvtControlRequest& request, CBlock& block, bool& pending)
{
    const QvtUserPtr32 keyPointer = block.U32(QvtMountBlock::kKey);
    const uint32_t keyLength = block.U32(QvtMountBlock::kKeyLength);
    // A key length without a key would reach the image chain as a null key.
    if (keyPointer == 0 && keyLength != 0)
        return CErrorState(eQvtError_InvalidArgument);

    // The mount works on copies taken here, once: the sender's buffers may
    // lie in memory it shares with the host and changes while the mount
    // parses them.
    SQvtMountArguments arguments;
    arguments.address = block.U32(QvtMountBlock::kAddress);
    CErrorState result;
    // A zero pointer with a zero length mounts without a key.
    if (keyPointer != 0 && keyLength != 0) {
        // The key goes into secret memory, and the sender's bytes are wiped once copied.
        result = CaptureUserBuffer(keyPointer, keyLength, true, arguments.key);
        arguments.keyLength = keyLength;
    }
    if (result.IsntError()) {
        // The mount info is captured only if the key capture succeeded.
        arguments.mountInfoLength = block.U32(QvtMountBlock::kMountInfoLength);
        result = CaptureUserBuffer(block.U32(QvtMountBlock::kMountInfo), arguments.mountInfoLength, false,
                                   arguments.mountInfo);
    }
    if (result.IsntError())
        result = MountService().QueueMount(request, arguments, pending);
    // Only a pending mount takes over the copies; on an error or an immediate finish they are
    // freed here.
    if (result.IsError() || !pending)
        FreeMountArguments(arguments);
    return result;
}

CErrorState CQvtControlHook::Unmount(QvtControlRequest& request, CBlock& block, bool& pending)
{
    // Unlike UnmountAll, which passes false, a single unmount passes true along with the unit's
    // force byte.
    return MountService().QueueUnmount(request, block.U32(QvtUnitForceBlock::kAddress), block.Byte(QvtUnitForceBlock::kForce),
                                true, pending);
}

CErrorState CQvtControlHook::Eject(QvtControlRequest&, CBlock& block, bool&)
{
    // Eject and LoadMedium run at once and never set pending.
    return MountService().EjectUnit(block.U32(QvtUnitForceBlock::kAddress), block.Byte(QvtUnitForceBlock::kForce));
}

CErrorState CQvtControlHook::LoadMedium(QvtControlRequest&, CBlock& block, bool&)
{
    return MountService().LoadUnitMedium(block.U32(QvtUnitBlock::kAddress));
}

CErrorState CQvtControlHook::UnmountAll(QvtControlRequest& request, CBlock&, bool& pending)
{
    // The units keep their saved image records for the next start.
    return MountService().QueueUnmount(request, kQvtAllUnits, 0, false, pending);
}

CErrorState CQvtControlHook::QueryDevice(QvtControlRequest&, CBlock& block, bool&)
{
    const QvtUnitAddress address = block.U32(QvtQueryDeviceBlock::kAddress);
    QvtDeviceInfo info{};
    bool filled = false;
    CErrorState result = MountService().FillDeviceInfo(address, info, filled);
    // The info is written to the sender's pointer whenever it was filled, even with an error
    // result. A failed write replaces the result with MemoryOperation and the NTSTATUS.
    if (filled) {
        const Nt::NTSTATUS status =
            Nt::WriteUserMemory(Nt::UserAddress(block.U32(QvtQueryDeviceBlock::kDeviceInfo)), info.bytes, sizeof info);
        if (!Nt::NT_SUCCESS(status))
            result = CErrorState(eQvtError_MemoryOperation, static_cast<uint32_t>(status));
    }
    return result;
}

CErrorState CQvtControlHook::ListDevices(QvtControlRequest&, CBlock& block, bool&)
{
    const uint32_t capacity = block.U32(QvtListDevicesBlock::kCapacity);
    // Rejects a capacity whose byte size would not fit in 32 bits; the product is taken in 64
    // bits, so it cannot overflow.
    if (uint64_t{capacity} * QvtDeviceListEntry::kSize > UINT32_MAX)
        return CErrorState(eQvtError_InvalidArgument);
    // At most kMaximumUnits entries are gathered, so a capacity of 100 gives 32. A capacity of 0
    // still allocates one entry, so the allocation is never zero-sized.
    const uint32_t room = std::min(capacity, kMaximumUnits);
    const size_t bytes = std::max<size_t>(room, 1) * sizeof(QvtDeviceListEntry);
    auto* entries = static_cast<QvtDeviceListEntry*>(AllocateMemory(bytes));
    if (entries == nullptr)
        return CErrorState(eQvtError_OutOfMemory);
    uint32_t count = 0;
    CErrorState result = MountService().FillDeviceList(entries, room, count);
    // Nothing is written to the sender when no unit is listed. The written count is stored in the
    // block only on success.
    if (result.IsntError() && count != 0) {
        const Nt::NTSTATUS status = Nt::WriteUserMemory(Nt::UserAddress(block.U32(QvtListDevicesBlock::kEntries)),
                                                        entries, size_t{count} * sizeof(QvtDeviceListEntry));
        if (!Nt::NT_SUCCESS(status))
            result = CErrorState(eQvtError_MemoryOperation, static_cast<uint32_t>(status));
    }
    if (result.IsntError())
        block.SetU32(QvtListDevicesBlock::kWritten, count);
    // The entry buffer is freed on every path after it was allocated.
    FreeMemory(entries, bytes);
    return result;
}

CErrorState CQvtControlHook::ReadCdSectors(QvtControlRequest& request, CBlock& block, bool& pending)
{
    // Mode 0 is a separate call that reads no block arguments and takes no buffer.
    if (block.Byte(QvtReadCdSectorsBlock::kMode) == 0)
        return MountService().ReadCdSectorsMode0();
    SQvtReadCdArguments arguments;
    arguments.address = block.U32(QvtReadCdSectorsBlock::kAddress);
    arguments.firstSector = block.U32(QvtReadCdSectorsBlock::kFirstSector);
    arguments.sectorCount = block.U32(QvtReadCdSectorsBlock::kSectorCount);
    arguments.bytesPerSector = block.U32(QvtReadCdSectorsBlock::kBytesPerSector);
    const QvtUserPtr32 buffer = block.U32(QvtReadCdSectorsBlock::kBuffer);
    // The size is computed in 64 bits: 100 sectors of 2352 bytes give 235200, well within the
    // limit.
    const uint64_t size = uint64_t{arguments.sectorCount} * arguments.bytesPerSector;
    // A size past 32 bits, or a size without a buffer, cannot be read into.
    if (size > UINT32_MAX || (buffer == 0 && size != 0))
        return CErrorState(eQvtError_InvalidArgument);

    SLockedUser locked;
    CErrorState result;
    // A zero size skips locking, so the read is queued with a null buffer and a null lock handle.
    if (buffer != 0 && size != 0)
        result = locked.Lock(buffer, static_cast<uint32_t>(size));
    if (result.IsntError()) {
        arguments.bufferLock = locked.handle;
        arguments.buffer = locked.mapped;
        result = MountService().QueueReadCdSectors(request, arguments, pending);
    }
    // When pending, the lock handle travels in arguments.bufferLock and is not released here.
    if (result.IsError() || !pending)
        locked.Unlock();
    return result;
}

CErrorState CQvtControlHook::SetNotifyEvent(QvtControlRequest&, CBlock& block, bool&)
{
    const uint32_t handle = block.U32(QvtSetNotifyEventBlock::kEvent);
    // The sender's 32-bit handle value is widened to a kernel HANDLE.
    return MountService().RegisterNotifyEvent(reinterpret_cast<Nt::HANDLE>(static_cast<uintptr_t>(handle)));
}

CErrorState CQvtControlHook::GetNotice(QvtControlRequest&, CBlock& block, bool&)
{
    QvtDriverNotice notice;
    const CErrorState result = MountService().TakeNotice(notice);
    // The block receives a notice only when TakeNotice succeeded.
    if (result.IsntError())
        notice.Store(block.At(QvtGetNoticeBlock::kNotice));
    return result;
}

CErrorState CQvtControlHook::PlayFinished(QvtControlRequest&, CBlock& block, bool&)
{
    // Only the stop kind is accepted; any other kind is an invalid argument.
    if (block.U32(QvtPlayFinishedBlock::kKind) != kQvtNoticeStop)
        return CErrorState(eQvtError_InvalidArgument);
    return MountService().FinishAudioPlay(block.U32(QvtPlayFinishedBlock::kAddress));
}

CErrorState CQvtControlHook::Aspi(QvtControlRequest&, CBlock& block, bool&)
{
    // The ASPI request block pointer is passed on as the 32-bit value from the block.
    return MountService().ExecuteAspi(block.U32(QvtAspiBlock::kRequestBlock));
}

} // namespace Qvt
