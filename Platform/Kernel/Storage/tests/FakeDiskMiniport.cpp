/*
 * A miniport of units held in memory, driven by one global FakeDiskMiniport, gFake, that tests
 * reach through Reset and Current. DriverEntry registers the callbacks with ScsiPortInitialize,
 * and FindAdapter reports the test's maximum transfer and alignment. StartIo sends each SRB either
 * to the flush path or to Execute, unless its target is absent or a one-shot nextSrbStatus is
 * pending, and it completes every request with RequestComplete and then NextRequest. The timer
 * rearms itself every 1000 ms and reports a bus change once for each time a test sets
 * busChangeWanted.
 */
#include "Platform/Kernel/Storage/tests/FakeDiskMiniport.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Nt::test {
namespace {

FakeDiskMiniport gFake;

void TimerRoutine(PVOID deviceExtension)
{
    // exchange clears the flag, so one request gives exactly one BusChangeDetected.
    if (std::exchange(gFake.busChangeWanted, false))
        ScsiPortNotification(BusChangeDetected, deviceExtension, 0);
    ScsiPortNotification(RequestTimerCall, deviceExtension, &TimerRoutine, ULONG{1000});
}

ULONG Get32(const UCHAR* p)
{
    return static_cast<ULONG>(p[0]) << 24 | static_cast<ULONG>(p[1]) << 16 | static_cast<ULONG>(p[2]) << 8 | p[3];
}

void Put32(UCHAR* p, ULONG value)
{
    p[0] = static_cast<UCHAR>(value >> 24);
    p[1] = static_cast<UCHAR>(value >> 16);
    p[2] = static_cast<UCHAR>(value >> 8);
    p[3] = static_cast<UCHAR>(value);
}

UCHAR Fail(PSCSI_REQUEST_BLOCK srb, UCHAR key, UCHAR asc, UCHAR ascq)
{
    srb->ScsiStatus = SCSISTAT_CHECK_CONDITION;
    srb->DataTransferLength = 0;
    if (srb->SenseInfoBuffer != nullptr && srb->SenseInfoBufferLength != 0) {
        // Fixed-format sense: sense key at byte 2, additional length 10, ASC and ASCQ at bytes 12
        // and 13.
        UCHAR sense[18] = {0x70, 0, key, 0, 0, 0, 0, 10, 0, 0, 0, 0, asc, ascq};
        // At most 18 bytes are copied, and SenseInfoBufferLength is shrunk to what was written;
        // without a sense buffer only SRB_STATUS_ERROR comes back.
        const UCHAR length = std::min<UCHAR>(srb->SenseInfoBufferLength, sizeof sense);
        std::memcpy(srb->SenseInfoBuffer, sense, length);
        srb->SenseInfoBufferLength = length;
        return SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID;
    }
    return SRB_STATUS_ERROR;
}

UCHAR Answer(PSCSI_REQUEST_BLOCK srb, const UCHAR* bytes, ULONG length)
{
    // DataTransferLength is cut to the bytes actually given, so a caller asking for more sees a
    // short transfer.
    const ULONG copied = std::min(length, srb->DataTransferLength);
    if (srb->DataBuffer != nullptr)
        std::memcpy(srb->DataBuffer, bytes, copied);
    srb->DataTransferLength = copied;
    return SRB_STATUS_SUCCESS;
}

UCHAR Execute(SFakeUnit& unit, PSCSI_REQUEST_BLOCK srb)
{
    const UCHAR* cdb = srb->Cdb;
    // `medium` needs the unit to be loaded and to have bytes. An ejected unit keeps its bytes but
    // answers as empty.
    const bool medium = unit.loaded && !unit.medium.empty();
    const UCHAR op = cdb[0];
    if (srb->DataBuffer != nullptr)
        gFake.largestTransfer = std::max(gFake.largestTransfer, srb->DataTransferLength);
    if (op == 0x12) {
        // Byte 1's 0x80 marks the unit removable, and additional length 31 makes the answer 36
        // bytes.
        UCHAR inquiry[36] = {unit.type, 0x80, 0x04, 0x02, 31};
        std::memcpy(inquiry + 8, "FAKEVEND", 8);
        std::memcpy(inquiry + 16, "FAKE UNIT       ", 16);
        std::memcpy(inquiry + 32, "1.00", 4);
        return Answer(srb, inquiry, sizeof inquiry);
    }
    if (op == 0x4A) {
        // Media event class 4, with an event code reported once after each change (2 when a medium
        // is there, 3 when not). Status byte 5 sets bit 0 while unloaded and bit 1 while the unit
        // holds bytes.
        UCHAR event[8] = {0, 6, 4, 0x14};
        if (unit.mediaEvent)
            event[4] = medium ? 2 : 3;
        unit.mediaEvent = false;
        event[5] = static_cast<UCHAR>((unit.loaded ? 0 : 1) | (unit.medium.empty() ? 0 : 2));
        return Answer(srb, event, sizeof event);
    }
    // REQUEST SENSE is answered before the attention check, so it never consumes a pending unit
    // attention.
    if (op == 0x03) {
        const UCHAR sense[18] = {0x70, 0, 0, 0, 0, 0, 0, 10};
        return Answer(srb, sense, sizeof sense);
    }
    // Any other command except PREVENT ALLOW (0x1E) and START STOP (0x1B) consumes the attention.
    // It fails with key 6 only when a medium is loaded, and it is consumed even when none is.
    if (op != 0x1E && op != 0x1B && std::exchange(unit.attention, false) && medium)
        return Fail(srb, 6, 0x28, 0);
    switch (op) {
    case 0x00:
        return medium ? SRB_STATUS_SUCCESS : Fail(srb, 2, 0x3A, 0);
    case 0x1E:
        // Prevent requests nest as a counter; an allow never takes it below zero.
        if (cdb[4] & 1)
            ++unit.prevent;
        else if (unit.prevent != 0)
            --unit.prevent;
        return SRB_STATUS_SUCCESS;
    case 0x1B:
        // Only an eject (LoEj set, Start clear) acts. While prevented it is refused with key 5,
        // ASC 0x53, ASCQ 2; otherwise the unit unloads and raises a media event. A load request
        // does nothing.
        if ((cdb[4] & 2) && !(cdb[4] & 1)) {
            if (unit.prevent != 0)
                return Fail(srb, 5, 0x53, 2);
            unit.loaded = false;
            unit.mediaEvent = true;
        }
        return SRB_STATUS_SUCCESS;
    case 0x25: {
        if (!medium)
            return Fail(srb, 2, 0x3A, 0);
        UCHAR capacity[8];
        // Answers the last block address, not the count: 2 MiB of 512-byte blocks is 4096 blocks,
        // so 4095.
        Put32(capacity, static_cast<ULONG>(unit.medium.size() / unit.blockLength) - 1);
        Put32(capacity + 4, unit.blockLength);
        return Answer(srb, capacity, sizeof capacity);
    }
    case 0x28:
    case 0x2A: {
        if (!medium)
            return Fail(srb, 2, 0x3A, 0);
        const uint64_t lba = Get32(cdb + 2);
        const uint64_t count = static_cast<uint64_t>(cdb[7]) << 8 | cdb[8];
        const uint64_t bytes = count * unit.blockLength;
        // The range check uses the READ(10)/WRITE(10) fields only; the 12- and 16-byte forms reach
        // the default case.
        if ((lba + count) * unit.blockLength > unit.medium.size())
            return Fail(srb, 5, 0x21, 0);
        if (bytes > srb->DataTransferLength)
            return Fail(srb, 5, 0x24, 0);
        // Logged before the failing-block check, so a command that fails with a medium error still
        // appears in `ran`.
        unit.ran.emplace_back(op, static_cast<ULONG>(lba));
        if (unit.failingBlock >= lba && unit.failingBlock < lba + count)
            return Fail(srb, 3, 0x11, 0);
        UCHAR* at = unit.medium.data() + lba * unit.blockLength;
        if (op == 0x28)
            return Answer(srb, at, static_cast<ULONG>(bytes));
        std::memcpy(at, srb->DataBuffer, bytes);
        return SRB_STATUS_SUCCESS;
    }
    default:
        return Fail(srb, 5, 0x24, 0);
    }
}

ULONG FindAdapter(PVOID, PVOID, PVOID, PCHAR, PPORT_CONFIGURATION_INFORMATION config, PBOOLEAN again)
{
    *again = FALSE;
    config->MaximumTransferLength = gFake.maximumTransferLength;
    config->AlignmentMask = gFake.alignmentMask;
    return SP_RETURN_FOUND;
}

BOOLEAN Initialize(PVOID deviceExtension)
{
    ScsiPortNotification(RequestTimerCall, deviceExtension, &TimerRoutine, ULONG{1000});
    return TRUE;
}

BOOLEAN StartIo(PVOID deviceExtension, PSCSI_REQUEST_BLOCK srb)
{
    UCHAR status = SRB_STATUS_INVALID_REQUEST;
    if (srb->Function == SRB_FUNCTION_FLUSH && srb->TargetId < gFake.units.size() &&
        gFake.units[srb->TargetId].exists) {
        SFakeUnit& unit = gFake.units[srb->TargetId];
        // A pending one-shot status replaces success. Only successful flushes are counted, but
        // every flush is logged as (0x35, 0).
        status = unit.nextSrbStatus != 0 ? std::exchange(unit.nextSrbStatus, UCHAR{0}) : UCHAR{SRB_STATUS_SUCCESS};
        unit.flushes += status == SRB_STATUS_SUCCESS ? 1 : 0;
        unit.ran.emplace_back(0x35, 0);
    } else if (srb->Function == SRB_FUNCTION_EXECUTE_SCSI) {
        // A missing unit or a nonzero LUN answers selection time-out with ScsiStatus 0xFF and no
        // data.
        if (srb->TargetId >= gFake.units.size() || !gFake.units[srb->TargetId].exists || srb->Lun != 0) {
            srb->DataTransferLength = 0;
            srb->ScsiStatus = 0xFF;
            status = SRB_STATUS_SELECTION_TIMEOUT;
        } else if (SFakeUnit& unit = gFake.units[srb->TargetId]; unit.nextSrbStatus != 0) {
            srb->DataTransferLength = 0;
            status = std::exchange(unit.nextSrbStatus, UCHAR{0});
        } else {
            status = Execute(unit, srb);
        }
        // Incremented with release order, after the command's effects, so Commands() read with
        // acquire on another thread sees them.
        __atomic_fetch_add(&gFake.commands, 1, __ATOMIC_RELEASE);
    }
    srb->SrbStatus = status;
    ScsiPortNotification(RequestComplete, deviceExtension, srb);
    ScsiPortNotification(NextRequest, deviceExtension);
    return TRUE;
}

BOOLEAN ResetBus(PVOID, ULONG)
{
    return TRUE;
}

void Unload(PDRIVER_OBJECT) {}

} // namespace

void FakeDiskMiniport::Insert(UCHAR target, std::vector<UCHAR> medium)
{
    SFakeUnit& unit = units[target];
    unit.medium = std::move(medium);
    unit.loaded = true;
    // Sets no `exists`; a test must mark the unit present itself. Unlike Remove, Insert also
    // raises a unit attention.
    unit.attention = true;
    unit.mediaEvent = true;
}

void FakeDiskMiniport::Remove(UCHAR target)
{
    SFakeUnit& unit = units[target];
    unit.medium.clear();
    unit.loaded = false;
    unit.mediaEvent = true;
}

FakeDiskMiniport& FakeDiskMiniport::Reset()
{
    // Replaces every field with its default, leaving all 32 units absent and the commands count at
    // zero.
    gFake = FakeDiskMiniport{};
    return gFake;
}

FakeDiskMiniport& FakeDiskMiniport::Current()
{
    return gFake;
}

NTSTATUS FakeDiskMiniport::DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath)
{
    HW_INITIALIZATION_DATA data{};
    data.HwInitializationDataSize = sizeof data;
    data.HwInitialize = &Initialize;
    data.HwStartIo = &StartIo;
    data.HwFindAdapter = &FindAdapter;
    data.HwResetBus = &ResetBus;
    // With auto request sense the port supplies the sense buffer that Fail fills.
    data.AutoRequestSense = TRUE;
    driverObject->DriverUnload = &Unload;
    return static_cast<NTSTATUS>(ScsiPortInitialize(driverObject, registryPath, &data, nullptr));
}

} // namespace Nt::test
