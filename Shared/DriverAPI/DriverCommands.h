// The driver's commands: the 16-byte command header that opens every
// command block, the command numbers, each command's block size and whether
// the driver runs it at once or queues it, and the offsets of each block's
// arguments. Numbers are little-endian u32 unless a field says otherwise;
// pointers are QvtUserPtr32 tokens (DriverRecords.h).
#pragma once

#include <cstdint>

namespace Qvt {

// What the driver answers to eQvtDriverCmd_GetVersion.
inline constexpr uint32_t kQvtDriverInterfaceVersion = 0x01000000;

enum EQvtDriverCmd : uint32_t {
    eQvtDriverCmd_GetVersion = 0,
    eQvtDriverCmd_SetDeviceCount = 2,
    eQvtDriverCmd_DeleteSurplusUnits = 3,
    eQvtDriverCmd_Mount = 4,
    eQvtDriverCmd_Unmount = 5,
    eQvtDriverCmd_Eject = 6,
    eQvtDriverCmd_LoadMedium = 7,
    eQvtDriverCmd_UnmountAll = 8,
    eQvtDriverCmd_QueryDevice = 9,
    eQvtDriverCmd_ListDevices = 10,
    eQvtDriverCmd_ReadCdSectors = 13,
    eQvtDriverCmd_SetNotifyEvent = 16,
    eQvtDriverCmd_GetNotice = 17,
    eQvtDriverCmd_PlayFinished = 18,
    eQvtDriverCmd_Aspi = 100,
};

// Offset 0 of every command block. The driver writes the result pair.
struct DriverCommandHeader {
    static constexpr uint32_t kMagicOffset = 0;
    static constexpr uint32_t kCommandOffset = 4;
    static constexpr uint32_t kResultCodeOffset = 8;   // signed
    static constexpr uint32_t kSystemErrorOffset = 12;
    static constexpr uint32_t kSize = 16;

    static constexpr uint32_t kMagic = 0x8E8D627B;

    static_assert(kCommandOffset == kMagicOffset + 4 && kResultCodeOffset == kCommandOffset + 4 &&
                  kSystemErrorOffset == kResultCodeOffset + 4 && kSize == kSystemErrorOffset + 4);
};

// Argument offsets from the start of the command block, and each block's
// size with the header.
struct QvtGetVersionBlock {
    static constexpr uint32_t kReserved = 16; // not read
    static constexpr uint32_t kVersion = 20;  // out
    static constexpr uint32_t kSize = 24;
    static_assert(kReserved == DriverCommandHeader::kSize && kVersion == kReserved + 4 && kSize == kVersion + 4);
};

struct QvtSetDeviceCountBlock {
    static constexpr uint32_t kDiskCount = 16;
    static constexpr uint32_t kCdCount = 20;
    static constexpr uint32_t kSize = 24;
    static_assert(kDiskCount == DriverCommandHeader::kSize && kCdCount == kDiskCount + 4 && kSize == kCdCount + 4);
};

struct QvtMountBlock {
    static constexpr uint32_t kAddress = 16;
    static constexpr uint32_t kKey = 20;           // CipherKeyExport, 0 without a cipher
    static constexpr uint32_t kKeyLength = 24;
    static constexpr uint32_t kMountInfo = 28;     // MountInfoBlob
    static constexpr uint32_t kMountInfoLength = 32;
    static constexpr uint32_t kSize = 36;
    static_assert(kAddress == DriverCommandHeader::kSize && kKey == kAddress + 4 && kKeyLength == kKey + 4 &&
                  kMountInfo == kKeyLength + 4 && kMountInfoLength == kMountInfo + 4 &&
                  kSize == kMountInfoLength + 4);
};

// Unmount and Eject: a unit address (Unmount: or kQvtAllUnits) and a byte.
struct QvtUnitForceBlock {
    static constexpr uint32_t kAddress = 16;
    static constexpr uint32_t kForce = 20; // byte
    static constexpr uint32_t kSize = 21;
    static_assert(kAddress == DriverCommandHeader::kSize && kForce == kAddress + 4 && kSize == kForce + 1);
};

// LoadMedium: a unit address.
struct QvtUnitBlock {
    static constexpr uint32_t kAddress = 16;
    static constexpr uint32_t kSize = 20;
    static_assert(kAddress == DriverCommandHeader::kSize && kSize == kAddress + 4);
};

struct QvtQueryDeviceBlock {
    static constexpr uint32_t kAddress = 16;
    static constexpr uint32_t kDeviceInfo = 20; // QvtDeviceInfo the driver fills
    static constexpr uint32_t kSize = 24;
    static_assert(kAddress == DriverCommandHeader::kSize && kDeviceInfo == kAddress + 4 && kSize == kDeviceInfo + 4);
};

struct QvtListDevicesBlock {
    static constexpr uint32_t kEntries = 16;  // array of QvtDeviceListEntry
    static constexpr uint32_t kCapacity = 20; // in entries
    static constexpr uint32_t kWritten = 24;  // out
    static constexpr uint32_t kSize = 28;
    static_assert(kEntries == DriverCommandHeader::kSize && kCapacity == kEntries + 4 && kWritten == kCapacity + 4 &&
                  kSize == kWritten + 4);
};

// Packed: the buffer pointer sits at an odd offset.
struct QvtReadCdSectorsBlock {
    static constexpr uint32_t kAddress = 16;
    static constexpr uint32_t kMode = 20; // byte; 0 is refused
    static constexpr uint32_t kBuffer = 21;
    static constexpr uint32_t kFirstSector = 25;
    static constexpr uint32_t kSectorCount = 29;
    static constexpr uint32_t kBytesPerSector = 33;
    static constexpr uint32_t kSize = 37;
    static_assert(kAddress == DriverCommandHeader::kSize && kMode == kAddress + 4 && kBuffer == kMode + 1 &&
                  kFirstSector == kBuffer + 4 && kSectorCount == kFirstSector + 4 &&
                  kBytesPerSector == kSectorCount + 4 && kSize == kBytesPerSector + 4);
};

struct QvtSetNotifyEventBlock {
    static constexpr uint32_t kEvent = 16; // a handle of the sender's process, or 0
    static constexpr uint32_t kSize = 20;
    static_assert(kEvent == DriverCommandHeader::kSize && kSize == kEvent + 4);
};

// GetNotice: a QvtDriverNotice (DriverRecords.h) written at +16.
struct QvtGetNoticeBlock {
    static constexpr uint32_t kNotice = 16;
    static constexpr uint32_t kSize = 32;
    static_assert(kNotice == DriverCommandHeader::kSize && kSize == kNotice + 16);
};

struct QvtPlayFinishedBlock {
    static constexpr uint32_t kAddress = 16;
    static constexpr uint32_t kKind = 20; // must be the stop notice's kind
    static constexpr uint32_t kSize = 24;
    static_assert(kAddress == DriverCommandHeader::kSize && kKind == kAddress + 4 && kSize == kKind + 4);
};

struct QvtAspiBlock {
    static constexpr uint32_t kRequestBlock = 16; // the sender's ASPI request block
    static constexpr uint32_t kSize = 20;
    static_assert(kRequestBlock == DriverCommandHeader::kSize && kSize == kRequestBlock + 4);
};

// One row of the command table, which the driver checks each block by.
struct SQvtDriverCommandInfo {
    EQvtDriverCmd command;
    uint32_t blockSize; // with the header
    bool queued;        // carried out by the mount service's worker
    // The driver also takes a bare header (and answers without the out
    // arguments).
    bool takesBareHeader = false;

    // The shortest block the driver takes.
    constexpr uint32_t ShortestBlock() const { return takesBareHeader ? DriverCommandHeader::kSize : blockSize; }
};

inline constexpr SQvtDriverCommandInfo kQvtDriverCommands[] = {
    {eQvtDriverCmd_GetVersion, QvtGetVersionBlock::kSize, false, true},
    {eQvtDriverCmd_SetDeviceCount, QvtSetDeviceCountBlock::kSize, true},
    {eQvtDriverCmd_DeleteSurplusUnits, DriverCommandHeader::kSize, true},
    {eQvtDriverCmd_Mount, QvtMountBlock::kSize, true},
    {eQvtDriverCmd_Unmount, QvtUnitForceBlock::kSize, true},
    {eQvtDriverCmd_Eject, QvtUnitForceBlock::kSize, false},
    {eQvtDriverCmd_LoadMedium, QvtUnitBlock::kSize, false},
    {eQvtDriverCmd_UnmountAll, DriverCommandHeader::kSize, true},
    {eQvtDriverCmd_QueryDevice, QvtQueryDeviceBlock::kSize, false},
    {eQvtDriverCmd_ListDevices, QvtListDevicesBlock::kSize, false},
    {eQvtDriverCmd_ReadCdSectors, QvtReadCdSectorsBlock::kSize, true}, // mode 0 answers at once
    {eQvtDriverCmd_SetNotifyEvent, QvtSetNotifyEventBlock::kSize, false},
    {eQvtDriverCmd_GetNotice, QvtGetNoticeBlock::kSize, false},
    {eQvtDriverCmd_PlayFinished, QvtPlayFinishedBlock::kSize, false},
    {eQvtDriverCmd_Aspi, QvtAspiBlock::kSize, false},
};

// The row of a command number; null for a number outside the list.
constexpr const SQvtDriverCommandInfo* FindDriverCommand(uint32_t command)
{
    for (const SQvtDriverCommandInfo& info : kQvtDriverCommands) {
        if (info.command == command)
            return &info;
    }
    return nullptr;
}

} // namespace Qvt
