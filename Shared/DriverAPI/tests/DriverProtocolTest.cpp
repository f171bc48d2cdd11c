// The wire format: a GetVersion request as the sender builds it, and every
// command block built through the offsets, against bytes written out by
// hand from the protocol's tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Shared/DriverAPI/DriverCommands.h"
#include "Shared/DriverAPI/DriverRecords.h"
#include "Shared/DriverAPI/SrbIoControl.h"

namespace Qvt::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a command block of `size` zero bytes with only the header's magic and command stored, as
// a sender would before filling in the arguments; the two result words stay zero.
Bytes Block(uint32_t command, uint32_t size)
{
    Bytes block(size, 0);
    StoreLE32(block.data() + DriverCommandHeader::kMagicOffset, DriverCommandHeader::kMagic);
    StoreLE32(block.data() + DriverCommandHeader::kCommandOffset, command);
    return block;
}

// The header bytes: magic 7B 62 8D 8E, the command, two zero result words.
Bytes Header(uint8_t command)
{
    // Only the command's low byte is written, so this matches Block's little-endian command only
    // while the command is below 256.
    return {0x7B, 0x62, 0x8D, 0x8E, command, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

// Takes `a` by value, so the caller's vector is left alone and the joined copy is returned.
Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The whole request is the 28-byte header plus the 24-byte GetVersion block, 52 bytes; the
// expected bytes write 28 as 1C 00 00 00 and 24 as 18 00 00 00.
TEST(DriverProtocolTest, GetVersionRequestIs52Bytes)
{
    // Filled with 0xEE so that any byte written by neither Fill nor the block copy would differ
    // from the expected zeros.
    Bytes request(SrbIoControl::kSize + QvtGetVersionBlock::kSize, 0xEE);
    // Fill zeroes all 28 header bytes before storing its fields, which is why the time-out and
    // return code come out zero.
    SrbIoControl::Fill(request.data(), QvtGetVersionBlock::kSize);
    const Bytes block = Block(eQvtDriverCmd_GetVersion, QvtGetVersionBlock::kSize);
    // The block goes straight after the header, at offset 28.
    std::copy(block.begin(), block.end(), request.begin() + SrbIoControl::kSize);

    // The control code is stored little-endian, so 0xCC015CD8 appears as D8 5C 01 CC.
    const Bytes expected = {
        0x1C, 0x00, 0x00, 0x00,                         // HeaderLength 28
        0x93, 0x46, 0x2A, 0xA3, 0xB2, 0x12, 0x29, 0x2E, // signature
        0x00, 0x00, 0x00, 0x00,                         // time-out
        0xD8, 0x5C, 0x01, 0xCC,                         // control code
        0x00, 0x00, 0x00, 0x00,                         // return code
        0x18, 0x00, 0x00, 0x00,                         // Length 24
        0x7B, 0x62, 0x8D, 0x8E, 0x00, 0x00, 0x00, 0x00, // magic, command 0
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // result pair
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // reserved, version
    };
    EXPECT_EQ(request, expected);
    // Pins the two constants the sender relies on that the byte comparison does not cover.
    EXPECT_EQ(kIoctlScsiMiniport, 0x4D008u);
    EXPECT_EQ(kQvtDriverInterfaceVersion, 0x01000000u);
}

// One row per command: the size and queued flag the command table must report, a filler that
// stores sample arguments through the block's offsets, and the bytes those arguments must produce.
struct BlockCase {
    const char* name;
    uint32_t command;
    uint32_t size;
    bool queued;
    void (*fill)(uint8_t* block);
    Bytes arguments; // the bytes after the header
};

// Each row's argument bytes are the values its filler stores, in little-endian order; bytes it
// does not set stay zero, as GetVersion's first four bytes after the header show.
const BlockCase kBlocks[] = {
    {"GetVersion", eQvtDriverCmd_GetVersion, 24, false,
     [](uint8_t* b) { StoreLE32(b + QvtGetVersionBlock::kVersion, kQvtDriverInterfaceVersion); },
     {0, 0, 0, 0, 0x00, 0x00, 0x00, 0x01}},
    {"SetDeviceCount", eQvtDriverCmd_SetDeviceCount, 24, true,
     [](uint8_t* b) {
         StoreLE32(b + QvtSetDeviceCountBlock::kDiskCount, 2);
         StoreLE32(b + QvtSetDeviceCountBlock::kCdCount, 3);
     },
     {2, 0, 0, 0, 3, 0, 0, 0}},
    {"DeleteSurplusUnits", eQvtDriverCmd_DeleteSurplusUnits, 16, true, [](uint8_t*) {}, {}},
    {"Mount", eQvtDriverCmd_Mount, 36, true,
     [](uint8_t* b) {
         // MakeUnitAddress puts path, target and lun in bytes 1 to 3 and leaves byte 0 zero, so
         // (0, 2, 0) stores as 00 00 02 00.
         StoreLE32(b + QvtMountBlock::kAddress, MakeUnitAddress(0, 2, 0));
         StoreLE32(b + QvtMountBlock::kKey, 0x00010010);
         StoreLE32(b + QvtMountBlock::kKeyLength, 144);
         StoreLE32(b + QvtMountBlock::kMountInfo, 0x00020020);
         StoreLE32(b + QvtMountBlock::kMountInfoLength, 0x1234);
     },
     {0, 0, 2, 0, 0x10, 0, 1, 0, 144, 0, 0, 0, 0x20, 0, 2, 0, 0x34, 0x12, 0, 0}},
    {"Unmount", eQvtDriverCmd_Unmount, 21, true,
     [](uint8_t* b) {
         // kQvtAllUnits stores as four FF bytes; the one-byte force flag after the address makes
         // the block 16 + 4 + 1 = 21 bytes.
         StoreLE32(b + QvtUnitForceBlock::kAddress, kQvtAllUnits);
         b[QvtUnitForceBlock::kForce] = 1;
     },
     {0xFF, 0xFF, 0xFF, 0xFF, 1}},
    {"Eject", eQvtDriverCmd_Eject, 21, false,
     [](uint8_t* b) { StoreLE32(b + QvtUnitForceBlock::kAddress, MakeUnitAddress(1, 4, 5)); },
     {0, 1, 4, 5, 0}},
    {"LoadMedium", eQvtDriverCmd_LoadMedium, 20, false,
     [](uint8_t* b) { StoreLE32(b + QvtUnitBlock::kAddress, MakeUnitAddress(0, 31, 0)); }, {0, 0, 31, 0}},
    {"UnmountAll", eQvtDriverCmd_UnmountAll, 16, true, [](uint8_t*) {}, {}},
    {"QueryDevice", eQvtDriverCmd_QueryDevice, 24, false,
     [](uint8_t* b) {
         StoreLE32(b + QvtQueryDeviceBlock::kAddress, MakeUnitAddress(0, 1, 0));
         StoreLE32(b + QvtQueryDeviceBlock::kDeviceInfo, 0x00030abc);
     },
     {0, 0, 1, 0, 0xBC, 0x0A, 3, 0}},
    {"ListDevices", eQvtDriverCmd_ListDevices, 28, false,
     [](uint8_t* b) {
         StoreLE32(b + QvtListDevicesBlock::kEntries, 0x00010008);
         StoreLE32(b + QvtListDevicesBlock::kCapacity, 26);
         StoreLE32(b + QvtListDevicesBlock::kWritten, 3);
     },
     {8, 0, 1, 0, 26, 0, 0, 0, 3, 0, 0, 0}},
    {"ReadCdSectors", eQvtDriverCmd_ReadCdSectors, 37, true,
     [](uint8_t* b) {
         StoreLE32(b + QvtReadCdSectorsBlock::kAddress, MakeUnitAddress(0, 1, 0));
         // The mode is one byte at offset 20, so the buffer and the three counts after it start at
         // the odd offsets 21, 25, 29 and 33 and end at 37, the block size.
         b[QvtReadCdSectorsBlock::kMode] = 2;
         StoreLE32(b + QvtReadCdSectorsBlock::kBuffer, 0x00040100);
         StoreLE32(b + QvtReadCdSectorsBlock::kFirstSector, 0x11223344);
         StoreLE32(b + QvtReadCdSectorsBlock::kSectorCount, 16);
         // 2352 is 0x930, stored as 30 09 00 00.
         StoreLE32(b + QvtReadCdSectorsBlock::kBytesPerSector, 2352);
     },
     {0, 0, 1, 0, 2, 0x00, 0x01, 4, 0, 0x44, 0x33, 0x22, 0x11, 16, 0, 0, 0, 0x30, 0x09, 0, 0}},
    {"SetNotifyEvent", eQvtDriverCmd_SetNotifyEvent, 20, false,
     [](uint8_t* b) { StoreLE32(b + QvtSetNotifyEventBlock::kEvent, 0x7C); }, {0x7C, 0, 0, 0}},
    {"GetNotice", eQvtDriverCmd_GetNotice, 32, false,
     [](uint8_t* b) {
         // The notice is stored whole in its 16-byte form: address, kind, first sector 150 and
         // length 4500 (0x1194, stored as 94 11 00 00); the expected bytes hold kQvtNoticePlay as
         // 1.
         QvtDriverNotice{MakeUnitAddress(0, 3, 0), kQvtNoticePlay, 150, 4500}.Store(b + QvtGetNoticeBlock::kNotice);
     },
     {0, 0, 3, 0, 1, 0, 0, 0, 150, 0, 0, 0, 0x94, 0x11, 0, 0}},
    {"PlayFinished", eQvtDriverCmd_PlayFinished, 24, false,
     [](uint8_t* b) {
         StoreLE32(b + QvtPlayFinishedBlock::kAddress, MakeUnitAddress(0, 3, 0));
         // The expected bytes hold kQvtNoticeStop as 4.
         StoreLE32(b + QvtPlayFinishedBlock::kKind, kQvtNoticeStop);
     },
     {0, 0, 3, 0, 4, 0, 0, 0}},
    {"Aspi", eQvtDriverCmd_Aspi, 20, false,
     [](uint8_t* b) { StoreLE32(b + QvtAspiBlock::kRequestBlock, 0x00050002); }, {2, 0, 5, 0}},
};

TEST(DriverProtocolTest, EveryCommandBlockHasTheTablesBytes)
{
    // Because the counts must match, a command added to the table without a row here fails the
    // test.
    ASSERT_EQ(std::size(kQvtDriverCommands), std::size(kBlocks));
    for (const BlockCase& c : kBlocks) {
        SCOPED_TRACE(c.name);
        // Each row's command must be found before its size and queued flag are checked against the
        // row.
        const SQvtDriverCommandInfo* info = FindDriverCommand(c.command);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->blockSize, c.size);
        EXPECT_EQ(info->queued, c.queued);
        Bytes block = Block(c.command, c.size);
        c.fill(block.data());
        // The whole block, header included, is compared, so a filler that writes past its
        // arguments or over the header is caught.
        EXPECT_EQ(block, Concat(Header(static_cast<uint8_t>(c.command)), c.arguments));
    }
    // Numbers the table must not resolve, up to the largest 32-bit value; each failure names the
    // value.
    for (uint32_t outside : {1u, 11u, 12u, 14u, 15u, 19u, 99u, 101u, 0xFFFFFFFFu})
        EXPECT_EQ(FindDriverCommand(outside), nullptr) << outside;
}

TEST(DriverProtocolTest, RecordsAndAddresses)
{
    const QvtUnitAddress address = MakeUnitAddress(1, 2, 3);
    // (1, 2, 3) fills bytes 1, 2 and 3 of the little-endian word, giving 0x03020100.
    EXPECT_EQ(address, 0x03020100u);
    EXPECT_EQ(UnitPathId(address), 1);
    EXPECT_EQ(UnitTargetId(address), 2);
    EXPECT_EQ(UnitLun(address), 3);
    // The expected sizes and offset pin the records' layout; an odd size such as 325 means the
    // struct has alignment 1, so no padding is added.
    EXPECT_EQ(sizeof(QvtDeviceInfo), 325u);
    EXPECT_EQ(QvtDeviceInfo::kImagePath, 65u);
    EXPECT_EQ(sizeof(QvtDeviceListEntry), 10u);

    // A notice stored and loaded back must keep all four fields.
    uint8_t bytes[QvtDriverNotice::kSize];
    const QvtDriverNotice notice{address, kQvtNoticeResume, 7, 9};
    notice.Store(bytes);
    const QvtDriverNotice back = QvtDriverNotice::Load(bytes);
    EXPECT_EQ(back.address, address);
    EXPECT_EQ(back.kind, kQvtNoticeResume);
    EXPECT_EQ(back.firstSector, 7u);
    EXPECT_EQ(back.length, 9u);
}

} // namespace
} // namespace Qvt::test
