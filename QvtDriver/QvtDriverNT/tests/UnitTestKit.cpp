/*
 * Implements the test kit: a gate built on one mutex and condition variable, a medium that logs
 * each read and write and parks it at its gate, a unit whose pages and block lengths follow
 * test-set fields, and builders for CDBs and request blocks. A request made with CDirectSrb
 * reaches the medium's Read or Write, and Record reads the WorkerOwned flag from its extension.
 * Record then logs the call, may refuse it, holds it at the gate and checks the range. A test
 * closes the gate, issues calls, waits with WaitForArrivals until they are parked, then opens the
 * gate to let them finish.
 */
#include "QvtDriver/QvtDriverNT/tests/UnitTestKit.h"

#include <algorithm>
#include <cstring>

#include "Base/ScsiCodes.h"
#include "QvtDriver/QvtDriverNT/SrbExtension.h"
#include "QvtDriver/QvtDriverNT/SrbSense.h"

namespace Qvt::test {

// Closing sends no notification, since only callers arriving afterwards need to see it.
void CGate::Close()
{
    std::lock_guard lock(mMutex);
    mClosed = true;
}

void CGate::Open()
{
    std::lock_guard lock(mMutex);
    mClosed = false;
    mChanged.notify_all();
}

// The arrival is counted and announced before waiting, so WaitForArrivals wakes even while the
// gate stays closed. With an open gate the predicate is already true and Pass returns at once.
void CGate::Pass()
{
    std::unique_lock lock(mMutex);
    ++mArrivals;
    mChanged.notify_all();
    mChanged.wait(lock, [this] { return !mClosed; });
}

// Arrivals are cumulative and never reset, so a later wait asks for the running total: after two
// arrivals, waiting for one more means count 3.
void CGate::WaitForArrivals(uint32_t count)
{
    std::unique_lock lock(mMutex);
    mChanged.wait(lock, [&] { return mArrivals >= count; });
}

uint32_t CGate::Arrivals()
{
    std::lock_guard lock(mMutex);
    return mArrivals;
}

// A memory disk gets only the total size, sectors times DISK_SECTOR_SIZE. readOnly and the equal
// data stream length apply to file disks alone.
std::unique_ptr<CQvtDeviceMountInfo> MakeMountInfo(uint64_t sectors, bool memoryDisk, bool readOnly)
{
    if (memoryDisk) {
        auto info = std::make_unique<CQvtMemDiskMountInfo>();
        info->SetTotalOrigionDataSize(sectors * DISK_SECTOR_SIZE);
        return info;
    }
    auto info = std::make_unique<CQvtFileDiskMountInfo>();
    info->SetTotalOrigionDataSize(sectors * DISK_SECTOR_SIZE);
    info->SetDataStreamLength(sectors * DISK_SECTOR_SIZE);
    info->SetReadOnly(readOnly);
    return info;
}

// If Attach fails, the unique_ptr still frees the mount info. Only after a successful attach is it
// released so that it is not freed here.
std::unique_ptr<CScriptedMedium> CScriptedMedium::Make(uint64_t sectors, bool memoryDisk)
{
    std::unique_ptr<CScriptedMedium> medium(new CScriptedMedium);
    std::unique_ptr<CQvtDeviceMountInfo> info = MakeMountInfo(sectors, memoryDisk);
    if (medium->Attach(info.get(), nullptr).IsError())
        return nullptr;
    info.release();
    return medium;
}

CScriptedMedium::~CScriptedMedium()
{
    if (destroyed != nullptr)
        destroyed->store(true);
}

// Returns a copy taken under the lock, so a test can inspect it while other threads keep
// recording.
std::vector<CScriptedMedium::SCall> CScriptedMedium::Calls()
{
    std::lock_guard lock(mMutex);
    return mCalls;
}

// Each call is logged first, so a refused call still shows in Calls. A refused call returns before
// the gate and is not counted as an arrival.
CErrorState CScriptedMedium::Record(Nt::PSCSI_REQUEST_BLOCK srb, bool write, uint32_t lba, uint32_t count)
{
    // SrbExtension must point at a QvtSrbExtension, as CDirectSrb allocates it.
    const bool workerOwned = static_cast<QvtSrbExtension*>(srb->SrbExtension)->WorkerOwned != 0;
    {
        std::lock_guard lock(mMutex);
        mCalls.push_back({write, lba, count, workerOwned, Nt::KeGetCurrentThread()});
    }
    if (deferInStartIo && !workerOwned)
        return CErrorState(eQvtError_InvalidIrql);
    gate.Pass();
    return CheckRange(srb, lba, count);
}

CErrorState CScriptedMedium::Read(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t lba, uint32_t count, uint8_t, uint8_t,
                                  uint8_t)
{
    const CErrorState error = Record(srb, false, lba, count);
    if (error.IsError())
        return error;
    // The 64-bit product cannot wrap, the copy is capped by the buffer, and a null buffer gives 0.
    // Example: count 2 at 512 bytes wants 1024, so a 600-byte buffer gets 600 bytes and
    // DataTransferLength becomes 600.
    const uint64_t wanted = uint64_t{count} * blockLength;
    const uint32_t room = srb->DataBuffer != nullptr ? srb->DataTransferLength : 0;
    const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(wanted, room));
    auto* data = static_cast<uint8_t*>(srb->DataBuffer);
    for (uint32_t i = 0; i < length; ++i)
        data[i] = PatternByte(lba + i / blockLength, i % blockLength);
    srb->DataTransferLength = length;
    SetSrbSuccess(srb);
    // A short buffer still returns no error, but the overrun status replaces the success status
    // set just before.
    if (length < wanted)
        srb->SrbStatus = Nt::SRB_STATUS_DATA_OVERRUN;
    return {};
}

CErrorState CScriptedMedium::Write(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t lba, uint32_t count)
{
    const CErrorState error = Record(srb, true, lba, count);
    if (error.IsError())
        return error;
    SetSrbSuccess(srb);
    return {};
}

// The default format 0x10 also sets the kind's block length. GET CONFIGURATION is routed to this
// unit's handler, which answers from profile and value.
CTestUnit::CTestUnit(uint32_t kind) : mKind(kind)
{
    SetReadFormat(0x10);
    SetCommand(eScsiOp_GetConfiguration, &CTestUnit::GetConfiguration, kEntryUnitAttention);
}

bool CTestUnit::ModeSelectUnitPage(bool, bool, const uint8_t* page, uint32_t length)
{
    if (acceptPages)
        selectedPages.emplace_back(page, page + length);
    return acceptPages;
}

// An empty, out-of-range or oversized sensePage still succeeds with length 0, and only
// failSensePages fails the call. Example: a page starting 0x2A is copied for pages 0 to 0x3F when
// room holds it.
bool CTestUnit::ModeSenseUnitPages(uint8_t, uint8_t firstPage, uint8_t lastPage, uint8_t* buffer, uint32_t room,
                                   uint32_t& length)
{
    length = 0;
    if (failSensePages)
        return false;
    if (sensePage.empty() || sensePage[0] < firstPage || sensePage[0] > lastPage || sensePage.size() > room)
        return true;
    std::memcpy(buffer, sensePage.data(), sensePage.size());
    length = static_cast<uint32_t>(sensePage.size());
    return true;
}

// Any other code is refused and leaves the format unchanged. Cdrom units get 2048-byte blocks and
// every other kind gets 512.
bool CTestUnit::SetReadFormat(uint8_t code)
{
    if (code != 0x10)
        return false;
    SetFormatAndLength(code, mKind == eUnitKind_Cdrom ? 2048 : 512);
    return true;
}

// Keeps the current read format. With acceptedBlockLengths empty, every length is refused.
bool CTestUnit::SetBlockLength(uint32_t length)
{
    if (std::find(acceptedBlockLengths.begin(), acceptedBlockLengths.end(), length) == acceptedBlockLengths.end())
        return false;
    SetFormatAndLength(ReadFormat(), length);
    return true;
}

// The gate's address is the task's data, so the gate must outlive the task's run on the worker.
CErrorState CTestUnit::QueueBlockingTask(CGate& gate)
{
    return Worker().QueueTask([](void* data) { static_cast<CGate*>(data)->Pass(); }, &gate);
}

void CTestUnit::GetConfiguration(Nt::PSCSI_REQUEST_BLOCK srb)
{
    AnswerGetConfiguration(srb, profile, value);
}

// The length follows the opcode's group, and Length can override it afterwards.
SCdb SCdb::Of(uint8_t opcode)
{
    SCdb cdb;
    cdb.bytes[0] = opcode;
    cdb.length = CdbLengthOfGroup(opcode);
    return cdb;
}

// Indexes are not checked and must stay within the 16 bytes.
SCdb& SCdb::Set(uint8_t index, uint8_t value)
{
    bytes[index] = value;
    return *this;
}

SCdb& SCdb::SetBE16(uint8_t index, uint16_t value)
{
    StoreBE16(bytes + index, value);
    return *this;
}

SCdb& SCdb::SetBE24(uint8_t index, uint32_t value)
{
    StoreBE24(bytes + index, value);
    return *this;
}

SCdb& SCdb::SetBE32(uint8_t index, uint32_t value)
{
    StoreBE32(bytes + index, value);
    return *this;
}

SCdb& SCdb::Length(uint8_t cdbLength)
{
    length = cdbLength;
    return *this;
}

// The LBA goes at bytes 2 to 5 and a 16-bit count at 7 to 8, both big-endian. The 12-byte forms
// put a 32-bit count at 6 to 9.
SCdb Read10(uint32_t lba, uint16_t count)
{
    return SCdb::Of(eScsiOp_Read10).SetBE32(2, lba).SetBE16(7, count);
}

SCdb Read12(uint32_t lba, uint32_t count)
{
    return SCdb::Of(eScsiOp_Read12).SetBE32(2, lba).SetBE32(6, count);
}

SCdb Write10(uint32_t lba, uint16_t count)
{
    return SCdb::Of(eScsiOp_Write10).SetBE32(2, lba).SetBE16(7, count);
}

SCdb Write12(uint32_t lba, uint32_t count)
{
    return SCdb::Of(eScsiOp_Write12).SetBE32(2, lba).SetBE32(6, count);
}

// The SRB's pointers refer to this object's own vectors, so the object must stay in place while
// the SRB is in use.
CDirectSrb::CDirectSrb(const SCdb& cdb, uint32_t dataLength, uint8_t senseLength, bool dataOut)
    : mData(dataLength), mSense(senseLength), mExtension(sizeof(QvtSrbExtension))
{
    mSrb.Length = sizeof mSrb;
    mSrb.Function = Nt::SRB_FUNCTION_EXECUTE_SCSI;
    mSrb.CdbLength = cdb.length;
    // The whole Cdb array is copied, and CdbLength tells the unit how many bytes count.
    std::memcpy(mSrb.Cdb, cdb.bytes, sizeof mSrb.Cdb);
    // A zero data length means no transfer and a null buffer. Otherwise dataOut chooses the
    // direction.
    mSrb.SrbFlags = dataLength == 0 ? Nt::SRB_FLAGS_NO_DATA_TRANSFER
                                    : (dataOut ? Nt::SRB_FLAGS_DATA_OUT : Nt::SRB_FLAGS_DATA_IN);
    mSrb.DataTransferLength = dataLength;
    mSrb.DataBuffer = dataLength != 0 ? mData.data() : nullptr;
    mSrb.SenseInfoBufferLength = senseLength;
    mSrb.SenseInfoBuffer = senseLength != 0 ? mSense.data() : nullptr;
    mSrb.SrbExtension = mExtension.data();
    // Starts as pending, so a test can tell whether the unit set a final status.
    mSrb.SrbStatus = Nt::SRB_STATUS_PENDING;
}

} // namespace Qvt::test
