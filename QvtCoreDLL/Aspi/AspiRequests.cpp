/*
 * Builds ASPI request blocks for one device address and turns their answers into CErrorState
 * values. Requests the manager answers at once go through SendDirect or GetASPI32SupportInfo.
 * Every SCSI command goes through Execute, which fills an SRB_ExecSCSICmd with the address bytes,
 * a CDB and a user-pointer token for the data buffer, and QvtAspiExecute then sends it with its
 * own event and waits. Multi-byte CDB fields are written big-endian with PutBe16 and PutBe32, and
 * disc-structure answers are read with Be24. No state is kept between calls.
 */
#include "QvtCoreDLL/Aspi/AspiRequests.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "Base/LastError.h"
#include "Base/QvtAssert.h"
#include "Base/ScsiCodes.h"
#include "Platform/Win32/EventApi.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/SyncApi.h"
#include "QvtCoreDLL/Aspi/UserPointers.h"

namespace Qvt {

using namespace Aspi;

namespace {

constexpr uint32_t kInquiryLength = 100;
constexpr uint32_t kPhysicalFormatLength = 2052;
constexpr uint32_t kCopyrightLength = 8;

CErrorState Ok() { return {}; }
CErrorState AspiFailed() { return CErrorState(eQvtError_AspiCommand); }

uint32_t Be24(const uint8_t* bytes) { return uint32_t{bytes[0]} << 16 | uint32_t{bytes[1]} << 8 | bytes[2]; }

void PutBe16(uint8_t* bytes, uint32_t value)
{
    bytes[0] = static_cast<uint8_t>(value >> 8);
    bytes[1] = static_cast<uint8_t>(value);
}

void PutBe32(uint8_t* bytes, uint32_t value)
{
    PutBe16(bytes, value >> 16);
    PutBe16(bytes + 2, value);
}

// One SCSI command to `device`: `flags` the direction, the data in
// `buffer` (may be null with length 0).
CErrorState Execute(IWnAspi32* wnAspi32, QvtAspiAddress device, uint8_t flags, std::initializer_list<uint8_t> cdb,
                    void* buffer, uint32_t length)
{
    // The CDB must fit the 16 bytes of CDBByte. Because request is value-initialized, a shorter
    // CDB leaves the remaining bytes zero, and SRB_CDBLen tells the manager how many bytes count.
    QVT_ASSERT(cdb.size() <= sizeof(SRB_ExecSCSICmd::CDBByte));
    SRB_ExecSCSICmd request{};
    request.SRB_Cmd = SC_EXEC_SCSI_CMD;
    request.SRB_HaId = AspiAdapter(device);
    request.SRB_Flags = flags;
    request.SRB_Target = AspiTarget(device);
    request.SRB_Lun = AspiLun(device);
    request.SRB_BufLen = length;
    const CUserPointerToken data(buffer, length);
    request.SRB_BufPointer = data.Token();
    request.SRB_SenseLen = SENSE_LEN;
    request.SRB_CDBLen = static_cast<uint8_t>(cdb.size());
    std::copy(cdb.begin(), cdb.end(), request.CDBByte);
    return QvtAspiExecute(wnAspi32, &request);
}

// A request the manager answers at once, without an event.
template <class Request>
bool SendDirect(IWnAspi32* wnAspi32, Request& request)
{
    // Both the manager's return value and the block's own status must be SS_COMP; either one alone
    // counts as failure.
    return wnAspi32->SendASPI32Command(&request) == SS_COMP && request.SRB_Status == SS_COMP;
}

} // namespace

CErrorState QvtAspiExecute(IWnAspi32* wnAspi32, SRB_ExecSCSICmd* cmd)
{
    QVT_ASSERT(wnAspi32 && cmd);
    const Win32::HANDLE event = Win32::CreateEventA(nullptr, Win32::TRUE, Win32::FALSE, nullptr);
    if (event == nullptr)
        return CErrorState(eQvtError_CreateSyncObject, Win32::GetLastError());
    // Event notification is added to whatever direction flags the caller set. SRB_PostProc carries
    // only the low 32 bits of the handle.
    cmd->SRB_Flags |= SRB_EVENT_NOTIFY;
    cmd->SRB_PostProc = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event));
    // Only a pending answer is waited on, and that wait has no timeout. Any other return means the
    // request has already ended, so its status byte is read at once.
    if (wnAspi32->SendASPI32Command(cmd) == SS_PENDING)
        Win32::WaitForSingleObject(event, Win32::INFINITE);
    Win32::CloseHandle(event);
    return cmd->SRB_Status == SS_COMP ? Ok() : AspiFailed();
}

CErrorState QvtAspiGetAdapterCount(IWnAspi32* wnAspi32, uint8_t* count)
{
    QVT_ASSERT(wnAspi32);
    QVT_ASSERT(count);
    const uint32_t support = wnAspi32->GetASPI32SupportInfo();
    // The support word holds the status in its second byte and the adapter count in its lowest
    // byte. For example, 0x0102 is SS_COMP with 2 adapters, while 0xE800 fails.
    if (static_cast<uint8_t>(support >> 8) != SS_COMP)
        return AspiFailed();
    *count = static_cast<uint8_t>(support);
    return Ok();
}

CErrorState QvtAspiAdapterInquiry(IWnAspi32* wnAspi32, uint8_t adapter, uint8_t* maxTargets)
{
    QVT_ASSERT(wnAspi32);
    QVT_ASSERT(maxTargets);
    SRB_HAInquiry request{};
    request.SRB_Cmd = SC_HA_INQUIRY;
    request.SRB_HaId = adapter;
    // On success the target count is taken from byte 3 of HA_Unique.
    if (!SendDirect(wnAspi32, request))
        return AspiFailed();
    *maxTargets = request.HA_Unique[3];
    return Ok();
}

CErrorState QvtAspiGetDriveLetter(IWnAspi32* wnAspi32, QvtAspiAddress* device)
{
    QVT_ASSERT(wnAspi32);
    QVT_ASSERT(device);
    SRB_GetDiskInfo request{};
    request.SRB_Cmd = SC_GET_DISK_INFO;
    request.SRB_HaId = AspiAdapter(*device);
    request.SRB_Target = AspiTarget(*device);
    request.SRB_Lun = AspiLun(*device);
    if (!SendDirect(wnAspi32, request))
        return AspiFailed();
    // Only the low byte of the address is replaced; the adapter, target and LUN bytes stay. An
    // SRB_Int13HDriveInfo of 3 turns 0x00010200 into 0x00010244, which is drive 'D'.
    const uint8_t letter = static_cast<uint8_t>('A' + request.SRB_Int13HDriveInfo);
    *device = (*device & ~uint32_t{0xFF}) | letter;
    return Ok();
}

CErrorState QvtAspiGetDeviceType(IWnAspi32* wnAspi32, QvtAspiAddress device, uint8_t* deviceType)
{
    QVT_ASSERT(wnAspi32);
    QVT_ASSERT(deviceType);
    SRB_GDEVBlock request{};
    request.SRB_Cmd = SC_GET_DEV_TYPE;
    request.SRB_HaId = AspiAdapter(device);
    request.SRB_Target = AspiTarget(device);
    request.SRB_Lun = AspiLun(device);
    if (!SendDirect(wnAspi32, request))
        return AspiFailed();
    *deviceType = request.SRB_DeviceType;
    return Ok();
}

CErrorState QvtScsiInquiryName(IWnAspi32* wnAspi32, QvtAspiAddress device, char* name)
{
    QVT_ASSERT(wnAspi32);
    QVT_ASSERT(name);
    constexpr uint32_t kNameOffset = 8;
    constexpr uint32_t kNameLength = 24;
    uint8_t answer[kInquiryLength] = {};
    const CErrorState result =
        Execute(wnAspi32, device, SRB_DIR_IN, {eScsiOp_Inquiry, 0, 0, 0, kInquiryLength, 0}, answer, sizeof answer);
    if (result.IsError())
        return result;
    const uint8_t* first = answer + kNameOffset;
    // The name comes from bytes 8 to 31 of the inquiry answer, and copying stops at the first zero
    // among them. With no zero, all 24 bytes are copied and the terminator lands at name[24],
    // which is why the buffer needs 25 bytes.
    const uint8_t* end = std::find(first, first + kNameLength, 0);
    std::copy(first, end, name);
    name[end - first] = '\0';
    return result;
}

CErrorState QvtCdGetDiscInfo(IWnAspi32* wnAspi32, QvtAspiAddress device, uint8_t* isDvd, uint8_t* isProtected,
                             uint8_t* reserved, uint32_t* sectorCount)
{
    QVT_ASSERT(wnAspi32);
    // Every output is zeroed before any request, so a failed physical-format read reports a disc
    // that is neither DVD nor protected and has no sectors.
    QVT_ASSERT(isDvd && isProtected && reserved && sectorCount);
    *isDvd = 0;
    *isProtected = 0;
    *reserved = 0;
    *sectorCount = 0;

    constexpr uint8_t kPhysicalFormat = 0;
    constexpr uint8_t kCopyrightFormat = 1;
    uint8_t physical[kPhysicalFormatLength] = {};
    CErrorState result = Execute(wnAspi32, device, SRB_DIR_IN,
                                 {eScsiOp_ReadDiscStructure, 0, 0, 0, 0, 0, 0, kPhysicalFormat,
                                  kPhysicalFormatLength >> 8, kPhysicalFormatLength & 0xFF, 0, 0},
                                 physical, sizeof physical);
    if (result.IsError())
        return result;
    // The data area's first and last sector, after the 4-byte header.
    const uint32_t start = Be24(physical + 9);
    // With start 0x030000 and end 0x03000F the disc has 16 sectors. An end below the start is
    // reported as a corrupt table of contents, and the outputs stay zero.
    const uint32_t end = Be24(physical + 13);
    if (end < start)
        return CErrorState(eQvtError_TocCorrupt);
    *isDvd = 1;
    *sectorCount = end - start + 1;

    // isDvd and sectorCount are already set when this read runs. If it fails, its error is
    // returned with those two filled and isProtected still 0.
    uint8_t copyright[kCopyrightLength] = {};
    result = Execute(wnAspi32, device, SRB_DIR_IN,
                     {eScsiOp_ReadDiscStructure, 0, 0, 0, 0, 0, 0, kCopyrightFormat, 0, kCopyrightLength, 0, 0},
                     copyright, sizeof copyright);
    // Byte 4 is the first byte after the answer's header; any nonzero value there marks the disc
    // protected.
    if (result.IsntError())
        *isProtected = copyright[4] != 0 ? 1 : 0;
    return result;
}

CErrorState ClassifyRawSector(const uint8_t* sector, uint32_t* sectorMode)
{
    // A sector that does not open with this 12-byte sync pattern is reported as NoSync, and its
    // header is not examined.
    static constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    if (std::memcmp(sector, kSync, sizeof kSync) != 0) {
        *sectorMode = eQvtSectorMode_NoSync;
        return Ok();
    }
    switch (sector[15]) {
    case 0:
        *sectorMode = eQvtSectorMode_Mode0;
        return Ok();
    case 1:
        *sectorMode = eQvtSectorMode_Mode1;
        return Ok();
    case 2:
        // Mode 2 carries its 4-byte sub-header twice, at bytes 16 and 20. If the two copies differ
        // the sector is Mode2Mixed. Otherwise bit 0x20 of byte 18 chooses Form2 when set and Form1
        // when clear.
        if (std::memcmp(sector + 16, sector + 20, 4) != 0)
            *sectorMode = eQvtSectorMode_Mode2Mixed;
        else
            *sectorMode = (sector[18] & 0x20) != 0 ? eQvtSectorMode_Mode2Form2 : eQvtSectorMode_Mode2Form1;
        return Ok();
    default:
        return CErrorState(eQvtError_InvalidArgument);
    }
}

CErrorState QvtCdGetSectorMode(IWnAspi32* wnAspi32, QvtAspiAddress device, uint32_t sector, uint32_t* sectorMode)
{
    QVT_ASSERT(wnAspi32);
    QVT_ASSERT(sectorMode);
    uint8_t raw[kQvtRawSectorSize] = {};
    const CErrorState result = QvtCdReadRaw(wnAspi32, device, sector, 1, 0, raw, sizeof raw);
    if (result.IsError())
        return result;
    return ClassifyRawSector(raw, sectorMode);
}

CErrorState QvtCdReadToc(IWnAspi32* wnAspi32, QvtAspiAddress device, uint8_t format, uint8_t timeFlag, uint8_t number,
                         uint8_t* buffer, uint32_t length)
{
    QVT_ASSERT(wnAspi32);
    // A nonzero timeFlag sets bit 0x02 of byte 1. Bytes 7 and 8 carry only the low 16 bits of
    // length, while the full length is passed as the buffer size.
    return Execute(wnAspi32, device, SRB_DIR_IN,
                   {eScsiOp_ReadToc, static_cast<uint8_t>(timeFlag ? 0x02 : 0x00), format, 0, 0, 0, number,
                    static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0},
                   buffer, length);
}

CErrorState QvtCdPreventRemoval(IWnAspi32* wnAspi32, QvtAspiAddress device, uint8_t prevent)
{
    QVT_ASSERT(wnAspi32);
    return Execute(wnAspi32, device, 0, {eScsiOp_PreventAllow, 0, 0, 0, static_cast<uint8_t>(prevent ? 1 : 0), 0},
                   nullptr, 0);
}

CErrorState QvtScsiModeSelect(IWnAspi32* wnAspi32, QvtAspiAddress device, uint16_t blockLength)
{
    QVT_ASSERT(wnAspi32);
    constexpr uint8_t kPageFormat = 0x10;
    constexpr uint8_t kListLength = 16;
    // The 8-byte header with one 8-byte block descriptor.
    uint8_t list[kListLength] = {};
    // Byte 7 sets the block descriptor length to 8, and byte 1 of the CDB is the page-format bit.
    // The new block length goes big-endian into bytes 14 and 15, so 2048 becomes 08 00 and 2352
    // becomes 09 30.
    list[7] = 8;
    PutBe16(list + 14, blockLength);
    return Execute(wnAspi32, device, SRB_DIR_OUT,
                   {eScsiOp_ModeSelect10, kPageFormat, 0, 0, 0, 0, 0, 0, kListLength, 0},
                   list, sizeof list);
}

CErrorState QvtCdSetSpeed(IWnAspi32* wnAspi32, QvtAspiAddress device, uint16_t readSpeed)
{
    QVT_ASSERT(wnAspi32);
    return Execute(wnAspi32, device, SRB_DIR_OUT,
                   {eScsiOp_SetCdSpeed, 0, static_cast<uint8_t>(readSpeed >> 8), static_cast<uint8_t>(readSpeed), 0, 0,
                    0, 0, 0, 0, 0, 0},
                   nullptr, 0);
}

CErrorState QvtScsiRead10(IWnAspi32* wnAspi32, QvtAspiAddress device, uint32_t sector, uint16_t sectorCount,
                          void* buffer, uint32_t bufferSize)
{
    QVT_ASSERT(wnAspi32);
    uint8_t lba[4];
    // The LBA goes big-endian into bytes 2 to 5 and the count into bytes 7 and 8. Sector 0x12345
    // with 2 sectors gives 00 01 23 45 and 00 02.
    PutBe32(lba, sector);
    return Execute(wnAspi32, device, SRB_DIR_IN,
                   {eScsiOp_Read10, 0, lba[0], lba[1], lba[2], lba[3], 0, static_cast<uint8_t>(sectorCount >> 8),
                    static_cast<uint8_t>(sectorCount), 0},
                   buffer, bufferSize);
}

CErrorState QvtCdReadRaw(IWnAspi32* wnAspi32, QvtAspiAddress device, uint32_t sector, uint32_t sectorCount,
                         uint8_t subChannel, void* buffer, uint32_t bufferSize)
{
    QVT_ASSERT(wnAspi32);
    constexpr uint8_t kAllFields = 0xF8; // sync, headers, user data, error-correction bytes
    constexpr uint8_t kRawSubChannel = 1;
    uint8_t lba[4];
    PutBe32(lba, sector);
    uint8_t count[4];
    PutBe32(count, sectorCount);
    // Only the low three bytes of sectorCount go into the transfer length, so a count of 1 is sent
    // as 00 00 01. Byte 9 asks for every field of the sector, and byte 10 adds raw sub-channel
    // data when subChannel is nonzero.
    return Execute(wnAspi32, device, SRB_DIR_IN,
                   {eScsiOp_ReadCd, 0, lba[0], lba[1], lba[2], lba[3], count[1], count[2], count[3], kAllFields,
                    static_cast<uint8_t>(subChannel ? kRawSubChannel : 0), 0},
                   buffer, bufferSize);
}

CErrorState QvtCdLoadEject(IWnAspi32* wnAspi32, QvtAspiAddress device, uint8_t eject)
{
    QVT_ASSERT(wnAspi32);
    constexpr uint8_t kImmediate = 1;
    constexpr uint8_t kEject = 2;
    constexpr uint8_t kLoad = 3;
    // The immediate bit in byte 1 lets the command return before the medium finishes moving. Byte
    // 4 is 2 to eject or 3 to load.
    return Execute(wnAspi32, device, SRB_DIR_IN,
                   {eScsiOp_StartStopUnit, kImmediate, 0, 0, static_cast<uint8_t>(eject ? kEject : kLoad), 0}, nullptr,
                   0);
}

CErrorState QvtAspiIsMediaPresent(IWnAspi32* wnAspi32, QvtAspiAddress, uint8_t* present)
{
    QVT_ASSERT(wnAspi32);
    QVT_ASSERT(present);
    *present = 1;
    return Ok();
}

} // namespace Qvt
