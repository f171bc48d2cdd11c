// The records that driver commands carry besides their arguments: unit
// addresses, the unit information and unit list the driver fills, the CD
// audio notice, and the 32-bit user pointer of a command block. Records are
// stated as offsets into little-endian bytes; QvtDeviceListEntry is packed.
#pragma once

#include <cstdint>

#include "Base/LittleEndian.h"

namespace Qvt {

// A pointer of the sender's in a command block: a token that names one
// buffer the sender registered with the request (0 is null). The driver
// reaches the memory behind it only through its buffer mapper and the
// kernel's checked user-memory calls.
using QvtUserPtr32 = uint32_t;

// Byte 0 zero, byte 1 path id, byte 2 target id, byte 3 LUN.
using QvtUnitAddress = uint32_t;

// An unmount's address for every unit.
inline constexpr QvtUnitAddress kQvtAllUnits = 0xFFFFFFFF;

constexpr QvtUnitAddress MakeUnitAddress(uint8_t pathId, uint8_t targetId, uint8_t lun)
{
    return uint32_t{pathId} << 8 | uint32_t{targetId} << 16 | uint32_t{lun} << 24;
}
constexpr uint8_t UnitPathId(QvtUnitAddress address) { return static_cast<uint8_t>(address >> 8); }
constexpr uint8_t UnitTargetId(QvtUnitAddress address) { return static_cast<uint8_t>(address >> 16); }
constexpr uint8_t UnitLun(QvtUnitAddress address) { return static_cast<uint8_t>(address >> 24); }

// Unit kinds, in QvtDeviceInfo and QvtDeviceListEntry.
inline constexpr uint32_t kQvtUnitKindDisk = 0;
inline constexpr uint32_t kQvtUnitKindCd = 1;

// What eQvtDriverCmd_QueryDevice fills (zeroed first).
struct QvtDeviceInfo {
    static constexpr uint32_t kAddress = 0;        // as sent
    static constexpr uint32_t kUnitKind = 4;
    static constexpr uint32_t kImageAttached = 8;  // byte
    static constexpr uint32_t kMediumInDrive = 9;  // byte
    static constexpr uint32_t kReadOnly = 10;      // byte
    static constexpr uint32_t kEncrypted = 11;     // byte
    static constexpr uint32_t kCompressed = 12;    // byte
    static constexpr uint32_t kDriveLetter = 13;   // byte, 'C' to 'Z' or 0
    static constexpr uint32_t kReserved = 14;      // zero
    static constexpr uint32_t kReservedSize = 51;
    static constexpr uint32_t kImagePath = 65;     // NUL-terminated control-file path
    static constexpr uint32_t kImagePathSize = 260;
    static constexpr uint32_t kSize = 325;

    static_assert(kUnitKind == kAddress + 4 && kImageAttached == kUnitKind + 4 &&
                  kMediumInDrive == kImageAttached + 1 && kReadOnly == kMediumInDrive + 1 &&
                  kEncrypted == kReadOnly + 1 && kCompressed == kEncrypted + 1 &&
                  kDriveLetter == kCompressed + 1 && kReserved == kDriveLetter + 1 &&
                  kImagePath == kReserved + kReservedSize && kSize == kImagePath + kImagePathSize);

    uint8_t bytes[kSize];
};
static_assert(sizeof(QvtDeviceInfo) == QvtDeviceInfo::kSize);

// One unit in eQvtDriverCmd_ListDevices' answer; packed, 10 bytes.
struct QvtDeviceListEntry {
    static constexpr uint32_t kAddress = 0;
    static constexpr uint32_t kUnitKind = 4;
    static constexpr uint32_t kImageAttached = 8; // byte
    static constexpr uint32_t kMediumInDrive = 9; // byte
    static constexpr uint32_t kSize = 10;

    static_assert(kUnitKind == kAddress + 4 && kImageAttached == kUnitKind + 4 &&
                  kMediumInDrive == kImageAttached + 1 && kSize == kMediumInDrive + 1);

    uint8_t bytes[kSize];
};
static_assert(sizeof(QvtDeviceListEntry) == QvtDeviceListEntry::kSize);

// Notice kinds.
inline constexpr uint32_t kQvtNoticeNone = 0;
inline constexpr uint32_t kQvtNoticePlay = 1;
inline constexpr uint32_t kQvtNoticePause = 2;
inline constexpr uint32_t kQvtNoticeResume = 3;
inline constexpr uint32_t kQvtNoticeStop = 4;

// The CD-audio notice a CD unit posts for the service, four u32.
struct QvtDriverNotice {
    static constexpr uint32_t kAddress = 0;
    static constexpr uint32_t kKind = 4;
    static constexpr uint32_t kFirstSector = 8;
    static constexpr uint32_t kLength = 12; // in sectors
    static constexpr uint32_t kSize = 16;

    static_assert(kKind == kAddress + 4 && kFirstSector == kKind + 4 && kLength == kFirstSector + 4 &&
                  kSize == kLength + 4);

    uint32_t address = 0;
    uint32_t kind = 0;
    uint32_t firstSector = 0;
    uint32_t length = 0;

    constexpr void Store(uint8_t* p) const
    {
        StoreLE32(p + kAddress, address);
        StoreLE32(p + kKind, kind);
        StoreLE32(p + kFirstSector, firstSector);
        StoreLE32(p + kLength, length);
    }
    static constexpr QvtDriverNotice Load(const uint8_t* p)
    {
        return {LoadLE32(p + kAddress), LoadLE32(p + kKind), LoadLE32(p + kFirstSector), LoadLE32(p + kLength)};
    }
};

} // namespace Qvt
