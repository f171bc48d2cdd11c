// The mount-info records: the MountInfoBlob of every kind byte for byte, the
// holder that reads any of them, the refusal of damaged blobs, and the
// round trip of generated trees.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "Shared/Image/CdAddress.h"
#include "Shared/Image/QvtMountInfo.h"
#include "Shared/Image/tests/ImageTestSupport.h"
#include "TestSupport/MemoryHook.h"

namespace Qvt {
namespace {

using test::Golden;
using Bytes = std::vector<uint8_t>;

using test::Export;
using test::Import;
using test::Patch;
using test::kCorrupt;
// Built from an int shift, so 1 << 20 = 1048576; 64 * kMiB is 0x04000000, the value checked at
// byte 12 of the memory disk.
constexpr uint64_t kMiB = 1 << 20;
// Stored in the device record's path field at offset 20; the path tests rely on that offset.
const std::string kControlFile = "Z:\\images\\disk.qvt";

// Assembles width bytes from at upward as a little-endian number, e.g. bytes 00 00 01 00 at offset
// 4 give 0x10000. The caller keeps at + width within the vector.
uint64_t Read(const Bytes& bytes, size_t at, int width)
{
    uint64_t value = 0;
    for (int i = 0; i < width; ++i)
        value |= uint64_t{bytes[at + i]} << (8 * i);
    return value;
}

// ---- Mount infos as the creators fill them ---------------------------------

void AddDataFile(CQvtFileDeviceMountInfo& info, uint64_t length, const std::string& path)
{
    CQvtFileInfo* entry;
    // An ASSERT here ends only this helper, not the test that called it, so later checks still run
    // after a failed add.
    ASSERT_TRUE(info.FileInfoSet().AddFileInfo(length, &entry).IsntError());
    ASSERT_TRUE(entry->SetPath(path.c_str()).IsntError());
}

// 64 MiB, pageable, formatted as FAT16 when mounted.
std::unique_ptr<CQvtMemDiskMountInfo> MemDisk()
{
    // Yields the blob that GoldenMemDisk spells out: the two flags become byte 300 = 0x03 and
    // Fat16 is written as 2 at byte 304.
    auto info = std::make_unique<CQvtMemDiskMountInfo>();
    EXPECT_TRUE(info->SetControlFilePath(kControlFile.c_str()).IsntError());
    info->SetTotalOrigionDataSize(64 * kMiB);
    info->SetPageableMemory(true);
    info->SetFormatWhenMounted(true);
    info->SetFileSystemChoice(eQvtFileSystemChoice_Fat16);
    return info;
}

// The size must be a whole number of 512-byte sectors: the damaged-blob cases refuse a file disk
// of 10 MiB + 1. The data stream and the one data file both span the whole size.
std::unique_ptr<CQvtFileDiskMountInfo> FileDisk(uint64_t size = 10 * kMiB)
{
    auto info = std::make_unique<CQvtFileDiskMountInfo>();
    EXPECT_TRUE(info->SetControlFilePath(kControlFile.c_str()).IsntError());
    info->SetTotalOrigionDataSize(size);
    info->SetCipherAlgorithm(3);
    info->SetCipherMode(2);
    info->SetDataStreamLength(size);
    AddDataFile(*info, size, "a.dat");
    return info;
}

// An ISO file of 1000 sectors as the image analyst describes it.
std::unique_ptr<CQvtFileCdromMountInfo> IsoCd()
{
    // 1000 sectors of 2048 bytes give 2048000, the length every golden CD record carries.
    constexpr uint32_t kSectors = 1000;
    auto info = std::make_unique<CQvtFileCdromMountInfo>();
    EXPECT_TRUE(info->SetControlFilePath(kControlFile.c_str()).IsntError());
    info->SetTotalOrigionDataSize(kSectors * 2048);
    info->SetDataStreamLength(kSectors * 2048);
    info->SetUncompressedLength(kSectors * 2048);
    AddDataFile(*info, kSectors * 2048, "d.iso");

    CQvtSession* session;
    EXPECT_TRUE(info->SessionSet().AddSession(&session).IsntError());
    session->SetEndSector(kSectors);
    // Marks the session as having no subchannel data.
    session->SetSubchannelPosition(CQvtSession::kNoSubchannel);
    uint8_t m, s, f;
    // Adds one entity to the session with the same ADR/control byte and the given point; the
    // returned pointer lets each call set its own MSF.
    const auto add = [&](uint8_t point) {
        CQvtEntity* entity;
        EXPECT_TRUE(session->AddEntity(&entity).IsntError());
        entity->SetAdrControl(0x14);
        entity->SetPoint(point);
        return entity;
    };
    // With one track, the first-track and last-track entries both carry 1 in their PMsf.
    add(CQvtEntity::kPointFirstTrack)->SetPMsf(1, 0, 0);
    add(CQvtEntity::kPointLastTrack)->SetPMsf(1, 0, 0);
    LbaToMsf(kSectors, &m, &s, &f);
    // The lead-out sits at sector 1000, the session's end sector.
    add(CQvtEntity::kPointLeadOut)->SetPMsf(m, s, f);
    CQvtEntity* track = add(1);
    LbaToMsf(0, &m, &s, &f);
    track->SetPMsf(m, s, f);
    // The track's nonzero mode word matters: zeroing it at kEntities + 3 * 64 + 12 makes the blob
    // refused as lead-in entries only.
    track->SetModeWord(CQvtEntity::kModeMode1UserData);
    track->SetBytesPerSector(2048);
    // The track spans all 1000 sectors, and all of them are stored.
    track->SetSectors(0, kSectors);
    track->SetStoredSectors(0, kSectors);
    return info;
}

// The ISO compressed in 20 blocks of 4000 + 4i bytes, presented as a DVD,
// with its index located for a payload at file offset 1000.
constexpr uint32_t kIndexedBlocks = 20;
constexpr uint32_t kPayloadPosition = 1000;

// Block i starts at i * 102400, so the 20 blocks cover 2048000 bytes, the uncompressed length. The
// temporary holder only sets the index location for a payload at offset 1000, and DetachMountInfo
// takes the info back, since attaching hands ownership to the holder.
std::unique_ptr<CQvtFileCdromMountInfo> CompressedDvd()
{
    auto info = IsoCd();
    info->SetCompressAlgorithm(1);
    info->SetCompressLevel(3);
    CQvtInfoStub* dvd;
    EXPECT_TRUE(info->CreateDVDMountInfo(&dvd).IsntError());
    CQvCompressIndexInfoSet* set;
    EXPECT_TRUE(info->CreateCompressIndexInfoSet(&set).IsntError());
    // A fresh index set takes 102400 as its block size, which the loop below uses as the step.
    EXPECT_EQ(set->CompressBlockSize(), 102400u);
    for (uint32_t i = 0; i < kIndexedBlocks; ++i)
        EXPECT_TRUE(set->AppendBlock(uint64_t{i} * 102400, 4000 + 4 * i).IsntError());
    CQvtMountInfo holder;
    holder.AttachMountInfo(info.get());
    holder.SetCompressIndexLocation(kPayloadPosition);
    EXPECT_EQ(holder.DetachMountInfo(), info.get());
    return info;
}

// ---- The same blobs, field by field ----------------------------------------

Bytes GoldenMemDisk()
{
    return Golden().DeviceRecord(MEM_DISK_IMAGE_TYPE, 64 * kMiB, kControlFile).MemDiskRecord(0x03, 2).Bytes();
}

Bytes GoldenFileDisk()
{
    // Records follow in blob order: device (0..296), file device (296..328), data-file set
    // (328..368), its entry (368..400), and the file disk record (400..432), 432 bytes in all.
    return Golden()
        .DeviceRecord(FILE_DISK_IMAGE_TYPE, 10 * kMiB, kControlFile)
        .FileDeviceRecord(3, 2, 512, 10 * kMiB)
        .FileSet(1, 10 * kMiB)
        .FileEntry(0, 10 * kMiB, "a.dat")
        .FileDiskRecord(0)
        .Bytes();
}

// The head shared by both CD blobs: the file device carries cipher 0, mode 0 and block size 512;
// the CD record starts at 400 and the session set at 448.
Golden GoldenCdHead(const Golden::CdFields& cd)
{
    Golden golden;
    golden.DeviceRecord(FILE_CDROM_IMAGE_TYPE, 2048000, kControlFile)
        .FileDeviceRecord(0, 0, 512, 2048000)
        .FileSet(1, 2048000)
        .FileEntry(0, 2048000, "d.iso")
        .CdRecord(cd)
        .IsoSessionSet(1000);
    return golden;
}

Bytes GoldenIsoCd()
{
    return GoldenCdHead({.uncompressed = 2048000}).Bytes();
}

Bytes GoldenCompressedDvd()
{
    // offsets[i] is the sum of the lengths of the blocks before it: 0, 4000, 8004, ... The loop
    // ends with length = 20 * 4000 + 4 * 190 = 80760.
    std::vector<uint32_t> offsets;
    uint32_t length = 0;
    for (uint32_t i = 0; i < kIndexedBlocks; ++i) {
        offsets.push_back(length);
        length += 4000 + 4 * i;
    }
    // Set header 32 bytes, index record 48, and 4 bytes of offset per block: 32 + 48 + 80 = 160.
    const uint32_t setSize = 32 + 48 + 4 * kIndexedBlocks;
    // The blob size adds device 296, file device 32, data-file set and entry 72, CD record 48,
    // session set through CD-Text 352, DVD 16, and the index set, giving 976. The index offset is
    // then 1000 + 976 - 160 = 1816, which is the payload offset 1000 plus 816, where the index set
    // starts.
    const uint32_t blobSize = 296 + 32 + 72 + 48 + 352 + 16 + setSize;
    return GoldenCdHead({.compress = 1, .level = 3, .uncompressed = 2048000,
                         .indexOffset = kPayloadPosition + blobSize - setSize, .indexSize = setSize, .dvd = 1})
        .DvdRecord()
        .IndexSetRecord(1)
        .IndexRecord(0, kIndexedBlocks * 102400, 0, length, offsets)
        .Bytes();
}

// Where each record of the golden blobs starts.
constexpr size_t kDevice = 0, kMemRecord = 296, kFileDevice = 296, kFileSet = 328, kFileEntry = 368;
// kFileDiskRecord and kCdRecord share 400 because both follow the data-file entry. Entities are 64
// bytes each, so four of them fill 528..784 up to CD-Text.
constexpr size_t kFileDiskRecord = 400, kCdRecord = 400, kSessionSet = 448, kSession = 496, kEntities = 528;
constexpr size_t kCdText = 784, kDvd = 800, kIndexSet = 816, kIndex = 848;

class MountInfo : public test::ImageTest {};

TEST_F(MountInfo, EveryKindExportsItsGoldenBlob)
{
    struct Case {
        const char* what;
        std::unique_ptr<CQvtDeviceMountInfo> info;
        Bytes golden;
        uint32_t size;
    };
    Case cases[] = {
        {"memory disk", MemDisk(), GoldenMemDisk(), 328},
        {"file disk", FileDisk(), GoldenFileDisk(), 432},
        {"ISO CD", IsoCd(), GoldenIsoCd(), 400 + 48 + 352},
        {"compressed DVD", CompressedDvd(), GoldenCompressedDvd(), 400 + 48 + 352 + 16 + 160},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Checks that the golden builder made a blob of the stated size before it is compared with
        // what export gives.
        ASSERT_EQ(c.golden.size(), c.size);
        EXPECT_EQ(c.info->GetSizeForExport(), c.size);
        EXPECT_EQ(Export(*c.info), c.golden);

        CQvtMountInfo holder;
        uint32_t used;
        // The holder picks the class from the blob's device type. Re-exporting must then give the
        // same bytes, so every field survives the round trip.
        ASSERT_TRUE(Import(holder, c.golden, &used).IsntError());
        EXPECT_EQ(used, c.size);
        EXPECT_EQ(holder.DeviceMountInfo()->DeviceType(), c.info->DeviceType());
        EXPECT_EQ(Export(holder), c.golden);
    }
    // The memory disk's fields where the record table puts them.
    const Bytes mem = GoldenMemDisk();
    // Offset 4 holds the version 0x10000; the damaged-blob cases refuse 0x10001. Offset 8 holds
    // the device type and offset 12 the total size.
    EXPECT_EQ(Read(mem, 4, 4), 0x10000u);
    EXPECT_EQ(Read(mem, 8, 4), 0x1BA028E4u);
    EXPECT_EQ(Read(mem, 12, 8), 0x04000000u);
    EXPECT_EQ(mem[300], 0x03);
    EXPECT_EQ(Read(mem, 304, 4), 2u);
}

TEST_F(MountInfo, ImportGivesEachKindItsClassAndFields)
{
    CQvtMountInfo holder;
    ASSERT_TRUE(Import(holder, GoldenCompressedDvd()).IsntError());
    auto* cd = dynamic_cast<CQvtFileCdromMountInfo*>(holder.DeviceMountInfo());
    ASSERT_NE(cd, nullptr);
    EXPECT_TRUE(cd->IsFileCdromImageType());
    EXPECT_STREQ(cd->ControlFilePath(), kControlFile.c_str());
    EXPECT_EQ(cd->CompressAlgorithm(), 1u);
    EXPECT_EQ(cd->CompressLevel(), 3u);
    EXPECT_EQ(cd->CompressBlockSize(), 102400u);
    EXPECT_EQ(cd->UncompressedLength(), 2048000u);
    EXPECT_EQ(cd->CompressIndexSetSize(), 160u);
    EXPECT_NE(cd->DVDMountInfo(), nullptr);
    ASSERT_NE(cd->CompressIndexInfoSet(), nullptr);
    // The one index record was read with all 20 offsets.
    EXPECT_EQ(cd->CompressIndexInfoSet()->GetIndexInfo(0).CompressIndexCount(), kIndexedBlocks);
    EXPECT_EQ(cd->FileInfoSet().FileInfoCount(), 1u);
    EXPECT_EQ(cd->CipherBlockSize(), 512u);
    EXPECT_EQ(cd->GetSectorCount(), 1000u);

    CQvtMountInfo memHolder;
    ASSERT_TRUE(Import(memHolder, GoldenMemDisk()).IsntError());
    auto* mem = dynamic_cast<CQvtMemDiskMountInfo*>(memHolder.DeviceMountInfo());
    ASSERT_NE(mem, nullptr);
    EXPECT_TRUE(mem->PageableMemory());
    EXPECT_TRUE(mem->FormatWhenMounted());
    EXPECT_EQ(mem->FileSystemChoice(), uint32_t{eQvtFileSystemChoice_Fat16});

    // Flag bits beyond the defined ones are ignored.
    CQvtMountInfo diskHolder;
    // Writes 0xFF into the file disk record's flag byte: the import keeps only the defined bit, so
    // ReadOnly is set and export writes back 0x01.
    ASSERT_TRUE(Import(diskHolder, Patch(GoldenFileDisk(), kFileDiskRecord + 4, 0xFF, 1)).IsntError());
    auto* disk = dynamic_cast<CQvtFileDiskMountInfo*>(diskHolder.DeviceMountInfo());
    ASSERT_NE(disk, nullptr);
    EXPECT_TRUE(disk->ReadOnly());
    EXPECT_EQ(Export(*disk), Patch(GoldenFileDisk(), kFileDiskRecord + 4, 0x01, 1));
}

// Each damaged blob gets its code and leaves the holder empty.
TEST_F(MountInfo, DamagedBlobsAreRefused)
{
    const Bytes mem = GoldenMemDisk(), disk = GoldenFileDisk(), iso = GoldenIsoCd(), dvd = GoldenCompressedDvd();
    struct Case {
        std::string what;
        Bytes bytes;
        int32_t code;
    };
    std::vector<Case> cases;
    // The same four kinds of damage go to each kind of blob. "CD" uses the compressed DVD, so
    // every one of its records lies behind the damaged field.
    for (const auto& [kind, blob] : {std::pair{"memory disk", mem}, {"file disk", disk}, {"CD", dvd}}) {
        cases.push_back(
            {std::string(kind) + ": version 0x10001", Patch(blob, 4, 0x10001, 4), eQvtError_ImageVersion});
        cases.push_back({std::string(kind) + ": device type 0", Patch(blob, 8, 0, 4), kCorrupt});
        cases.push_back({std::string(kind) + ": cut short", Bytes(blob.begin(), blob.end() - 1), kCorrupt});
        // Filling bytes 20..279 (the 259-byte path and the byte for its NUL) leaves the path
        // unterminated.
        cases.push_back({std::string(kind) + ": path without NUL", [b = blob]() mutable {
                             std::fill(b.begin() + 20, b.begin() + 280, 'x');
                             return b;
                         }(), kCorrupt});
    }
    // The device type names another kind, so the bytes behind the device record do not fit that
    // kind's records.
    cases.push_back({"memory disk read as a file disk", Patch(mem, 8, FILE_DISK_IMAGE_TYPE, 4), kCorrupt});
    cases.push_back({"file disk read as a CD", Patch(disk, 8, FILE_CDROM_IMAGE_TYPE, 4), kCorrupt});
    cases.push_back({"empty buffer", {}, kCorrupt});

    // Every size field one off either way, and 16 too large with room behind.
    struct SizeField {
        const char* record;
        const Bytes* blob;
        size_t at;
        int width;
    };
    const SizeField sizeFields[] = {
        {"device", &mem, kDevice, 4},          {"memory disk", &mem, kMemRecord, 4},
        {"file device", &disk, kFileDevice, 4}, {"data-file set", &disk, kFileSet, 4},
        {"data-file entry", &disk, kFileEntry, 4}, {"file disk", &disk, kFileDiskRecord, 4},
        {"CD", &dvd, kCdRecord, 4},            {"session set", &dvd, kSessionSet, 4},
        {"session", &dvd, kSession, 4},        {"entry", &dvd, kEntities + 3 * 64, 2},
        {"CD-Text", &dvd, kCdText, 4},         {"DVD", &dvd, kDvd, 4},
        {"index set", &dvd, kIndexSet, 4},     {"index", &dvd, kIndex, 4},
    };
    for (const SizeField& field : sizeFields) {
        const uint64_t size = Read(*field.blob, field.at, field.width);
        // The 16 zero bytes added behind the blob let a size field that is too large point at real
        // bytes, so a refusal comes from the size checks and not from the end of the buffer.
        for (int64_t delta : {-1, 1, 16}) {
            Bytes bytes = Patch(*field.blob, field.at, size + delta, field.width);
            bytes.resize(bytes.size() + 16, 0);
            cases.push_back({std::string(field.record) + " size " + std::to_string(delta), bytes, kCorrupt});
        }
    }

    // Memory disk: the format needs a file system the formatter knows.
    cases.push_back({"format with choice 0", Patch(mem, kMemRecord + 8, 0, 4), kCorrupt});
    cases.push_back({"choice 4", Patch(mem, kMemRecord + 8, 4, 4), kCorrupt});
    cases.push_back({"choice 0 without format", Patch(Patch(mem, kMemRecord + 8, 0, 4), kMemRecord + 4, 1, 1), 0});
    cases.push_back({"choice 3", Patch(mem, kMemRecord + 8, 3, 4), 0});

    // CD records.
    cases.push_back({"DVD byte without a DVD record", Patch(iso, kCdRecord + 32, 1, 1), kCorrupt});
    // Any nonzero DVD byte counts as a claim of a DVD record, so 0x80 is refused just like 1 when
    // no such record follows.
    cases.push_back({"DVD byte 0x80 reads as 1", Patch(iso, kCdRecord + 32, 0x80, 1), kCorrupt});
    cases.push_back({"session 1 numbered 2", Patch(dvd, kSession + 4, 2, 1), kCorrupt});
    cases.push_back({"lead-in entries only", Patch(dvd, kEntities + 3 * 64 + 12, 0, 2), kCorrupt});
    // Replaces the 16-byte CD-Text record with one that counts 65536 entries of 18 bytes behind an
    // 8-byte head, its size rounded to 16: (8 + 1179648 + 15) / 16 * 16 = 1179664. Size field and
    // bytes agree, so only the count is wrong.
    cases.push_back({"CD-Text count 65536", [&] {
                         Bytes b(dvd.begin(), dvd.begin() + kCdText);
                         Golden text;
                         text.U32((8 + 18 * 65536 + 15) / 16 * 16).U32(65536).Zeros(18 * 65536).PadFrom(0);
                         b.insert(b.end(), text.Bytes().begin(), text.Bytes().end());
                         b.insert(b.end(), dvd.begin() + kDvd, dvd.end());
                         return b;
                     }(), kCorrupt});
    cases.push_back(
        {"wrapping block count", Patch(Patch(dvd, kIndex, 48, 4), kIndex + 20, 0x40000000, 4), kCorrupt});
    // The second offset is set to 0, equal to the first, so offsets must rise strictly.
    cases.push_back({"offsets that do not increase", Patch(dvd, kIndex + 48 + 4, 0, 4), kCorrupt});
    // Sets the compressed length at +32 to the last block's offset, so the last block would be
    // empty.
    cases.push_back({"last offset not below the length",
                     Patch(dvd, kIndex + 32, Read(dvd, kIndex + 48 + 4 * (kIndexedBlocks - 1), 4), 4), kCorrupt});
    // A start near UINT64_MAX would make start plus length wrap 64 bits.
    cases.push_back({"compressed range wraps", Patch(dvd, kIndex + 24, UINT64_MAX - 1000, 8), kCorrupt});
    cases.push_back({"compress block size 0", Patch(dvd, kCdRecord + 12, 0, 4), kCorrupt});
    cases.push_back({"compress block size 16 MiB + 1", Patch(iso, kCdRecord + 12, 16 * kMiB + 1, 4), kCorrupt});
    // Block sizes from 1 to 16 MiB are accepted, as are index-set sizes up to 65488.
    cases.push_back({"compress block size 16 MiB", Patch(iso, kCdRecord + 12, 16 * kMiB, 4), 0});
    cases.push_back({"compress block size 1", Patch(iso, kCdRecord + 12, 1, 4), 0});
    cases.push_back({"index-set size 65489", Patch(iso, kCdRecord + 28, 65489, 4), kCorrupt});
    cases.push_back({"index-set size 65488", Patch(iso, kCdRecord + 28, 65488, 4), 0});
    // The index set's offset at +24 plus its size at +28 must stay within 32 bits: 0xFFFFFF00 +
    // 0x101 = 0x100000001 is refused, and + 0xFF = 0xFFFFFFFF passes. The ISO has no index set, so
    // only these two fields are checked.
    cases.push_back({"index set past 32 bits",
                     Patch(Patch(iso, kCdRecord + 24, 0xFFFFFF00, 4), kCdRecord + 28, 0x101, 4), kCorrupt});
    cases.push_back({"index set up to 0xFFFFFFFF",
                     Patch(Patch(iso, kCdRecord + 24, 0xFFFFFF00, 4), kCdRecord + 28, 0xFF, 4), 0});

    // Disk kinds: the cipher works on 512-byte units, the medium on whole
    // sectors.
    cases.push_back({"cipher block size 511", Patch(disk, kFileDevice + 12, 511, 4), kCorrupt});
    cases.push_back({"cipher block size 1024", Patch(iso, kFileDevice + 12, 1024, 4), kCorrupt});
    // Disk kinds must be whole 512-byte sectors (64 MiB - 256 is half a sector short), but a CD of
    // 2048001 bytes is accepted.
    cases.push_back({"file disk of 10 MiB + 1", Patch(disk, 12, 10 * kMiB + 1, 8), kCorrupt});
    cases.push_back({"memory disk of 64 MiB - 256", Patch(mem, 12, 64 * kMiB - 256, 8), kCorrupt});
    cases.push_back({"CD of an odd size", Patch(iso, 12, 2048001, 8), 0});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CQvtMountInfo holder;
        EXPECT_EQ(Import(holder, c.bytes).ErrorCode(), c.code);
        // A failed import leaves nothing attached, and a successful one always attaches.
        EXPECT_EQ(holder.MountInfoIsAttached(), c.code == 0);
    }
}

// Each kind's class holds its own kind only, also when imported directly.
TEST_F(MountInfo, AKindsClassRefusesAnotherKind)
{
    CQvtFileDiskMountInfo disk;
    EXPECT_EQ(Import(disk, Patch(GoldenFileDisk(), 8, FILE_CDROM_IMAGE_TYPE, 4)).ErrorCode(), kCorrupt);
    CQvtMemDiskMountInfo mem;
    EXPECT_EQ(Import(mem, Patch(GoldenMemDisk(), 8, FILE_DISK_IMAGE_TYPE, 4)).ErrorCode(), kCorrupt);
    CQvtDeviceMountInfo plain;
    uint32_t used;
    // The base class reads only the 296-byte device record and stops there, with no sessions and
    // so a sector count of 0.
    ASSERT_TRUE(Import(plain, GoldenIsoCd(), &used).IsntError());
    EXPECT_EQ(used, 296u);
    EXPECT_EQ(plain.GetSectorCount(), 0u);
}

TEST_F(MountInfo, ABlobFollowedByMoreBytesImportsUpToItsEnd)
{
    for (Bytes blob : {GoldenMemDisk(), GoldenFileDisk(), GoldenCompressedDvd()}) {
        const size_t size = blob.size();
        blob.insert(blob.end(), 100, 0xEE);
        CQvtMountInfo holder;
        uint32_t used;
        ASSERT_TRUE(Import(holder, blob, &used).IsntError());
        EXPECT_EQ(used, size);
    }
    // Read from an offset inside a larger buffer, as from a header's payload.
    Bytes framed(48, 0x55);
    const Bytes blob = GoldenFileDisk();
    framed.insert(framed.end(), blob.begin(), blob.end());
    CQvtMountInfo holder;
    // Import starts at used = 48 and moves used past the blob to 48 + 432 = 480, the end of
    // framed.
    uint32_t used = 48;
    ASSERT_TRUE(holder.Import(framed.data(), static_cast<uint32_t>(framed.size()), used).IsntError());
    EXPECT_EQ(used, framed.size());
}

TEST_F(MountInfo, ExportFitsExactlyAndOneByteLessIsTooSmall)
{
    std::unique_ptr<CQvtDeviceMountInfo> infos[] = {MemDisk(), FileDisk(), IsoCd(), CompressedDvd()};
    for (const auto& info : infos) {
        SCOPED_TRACE(info->DeviceType());
        const uint32_t size = info->GetSizeForExport();
        Bytes buffer(size);
        uint32_t used = 0;
        ASSERT_TRUE(info->Export(buffer.data(), size, used).IsntError());
        EXPECT_EQ(used, size);
        used = 0;
        EXPECT_EQ(info->Export(buffer.data(), size - 1, used).ErrorCode(), eQvtError_BufferTooSmall);
        used = 0;
        // A buffer of 100 bytes is too small to hold even the device record.
        EXPECT_EQ(info->Export(buffer.data(), 100, used).ErrorCode(), eQvtError_BufferTooSmall);
    }
    // A buffer that ends inside the session set's own 48 bytes.
    auto cd = IsoCd();
    Bytes buffer(cd->GetSizeForExport());
    // When the buffer ends where the session set starts or inside its 48 bytes, the expected code
    // is kCorrupt, not the eQvtError_BufferTooSmall given above.
    for (uint32_t end : {kSessionSet, kSessionSet + 47}) {
        uint32_t used = 0;
        EXPECT_EQ(cd->Export(buffer.data(), static_cast<uint32_t>(end), used).ErrorCode(), kCorrupt) << end;
    }
}

// The path field holds 259 bytes; a longer path is cut there, but never
// between the two bytes of a character.
TEST_F(MountInfo, ALongControlFilePathIsCutAtACharacterBoundary)
{
    const std::string db = "\xD3\xB3"; // a double-byte character
    struct Case {
        const char* what;
        std::string path;
        std::string stored;
        bool fits;
    };
    // The field keeps 259 bytes plus a NUL. 258 'p' plus a two-byte character would need bytes 258
    // and 259, so the character is dropped. With 257 'p' the character ends at byte 259 and is
    // kept. A path made only of such characters is cut to 258 bytes, 129 characters.
    const Case cases[] = {
        {"300 characters", std::string(300, 'p'), std::string(259, 'p'), false},
        {"259 characters", std::string(259, 'p'), std::string(259, 'p'), true},
        {"a character across byte 259", std::string(258, 'p') + db + "q", std::string(258, 'p'), false},
        {"a character ending at byte 259", std::string(257, 'p') + db + "q", std::string(257, 'p') + db, false},
        {"characters all along", [&] {
             std::string s;
             while (s.size() < 300)
                 s += db;
             return s;
         }(), [&] {
             std::string s;
             while (s.size() < 258)
                 s += db;
             return s;
         }(), false},
        // 0x81 followed by a byte that is no trail byte is a character alone.
        {"a lead byte without its trail", std::string(258, 'p') + "\x81" "\x7F" "q",
         std::string(258, 'p') + "\x81", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CQvtMemDiskMountInfo info;
        ASSERT_TRUE(info.SetControlFilePath(c.path.c_str()).IsntError());
        // ControlFilePathFits reports whether the whole path got into the field, so it is true
        // only for the 259-byte case.
        EXPECT_EQ(info.ControlFilePathFits(), c.fits);
        const Bytes bytes = Export(info);
        const std::string stored(reinterpret_cast<const char*>(bytes.data()) + 20);
        EXPECT_EQ(stored, c.stored);
        // The byte after the 259-byte field at offset 20 is always NUL, cut or not.
        EXPECT_EQ(bytes[20 + 259], 0);

        CQvtMountInfo holder;
        ASSERT_TRUE(Import(holder, bytes).IsntError());
        EXPECT_EQ(holder.DeviceMountInfo()->ControlFilePath(), c.stored);
        // Once imported, the stored path is the whole path, so it fits and re-exports byte for
        // byte.
        EXPECT_TRUE(holder.DeviceMountInfo()->ControlFilePathFits());
        EXPECT_EQ(Export(holder), bytes);
    }
}

TEST_F(MountInfo, SectorCountOfEachKind)
{
    auto disk = FileDisk(1ull << 30);
    // 1 GiB / 512 = 2097152 and 64 MiB / 512 = 131072: disks count 512-byte sectors of their total
    // size.
    EXPECT_EQ(disk->GetSectorCount(), 2097152u);
    EXPECT_EQ(MemDisk()->GetSectorCount(), 131072u);

    auto cd = IsoCd();
    EXPECT_EQ(cd->GetSectorCount(), 1000u);
    CQvtSession* second;
    ASSERT_TRUE(cd->SessionSet().AddSession(&second).IsntError());
    second->SetEndSector(12345);
    // Adding a second session ending at 12345 changes the CD's count from 1000 to 12345.
    EXPECT_EQ(cd->GetSectorCount(), 12345u);
    EXPECT_EQ(CQvtDeviceMountInfo().GetSectorCount(), 0u);
}

// The index set is the payload's last record; its recorded place in the
// control file holds exactly its bytes.
TEST_F(MountInfo, TheIndexLocationPointsAtTheIndexSet)
{
    for (uint32_t payloadPosition : {0u, 48u, 0x12345u}) {
        SCOPED_TRACE(payloadPosition);
        CQvtMountInfo holder;
        holder.AttachMountInfo(CompressedDvd().release());
        holder.SetCompressIndexLocation(payloadPosition);
        const Bytes payload = Export(holder);
        auto* cd = static_cast<CQvtFileCdromMountInfo*>(holder.DeviceMountInfo());
        ASSERT_EQ(cd->CompressIndexSetSize(), 160u);
        // The recorded offset is a control-file position, so subtracting the payload's own
        // position gives the set's place in the payload; it must be the last 160 bytes.
        const size_t at = cd->CompressIndexSetOffset() - payloadPosition;
        ASSERT_EQ(at + 160, payload.size());

        // The set is built with the CD's block size, then imported on its own from that place, and
        // must equal the attached set byte for byte.
        CQvCompressIndexInfoSet set(cd->CompressBlockSize());
        uint32_t used = static_cast<uint32_t>(at);
        ASSERT_TRUE(set.Import(payload.data(), static_cast<uint32_t>(payload.size()), used).IsntError());
        EXPECT_EQ(Export(set), Export(*cd->CompressIndexInfoSet()));
    }
    // Nothing to locate for the others.
    std::unique_ptr<CQvtDeviceMountInfo> others[] = {MemDisk(), FileDisk(), IsoCd()};
    for (auto& info : others) {
        const Bytes before = Export(*info);
        CQvtMountInfo holder;
        holder.AttachMountInfo(info.get());
        // A kind without an index set exports the same bytes whatever location is set.
        holder.SetCompressIndexLocation(4096);
        holder.DetachMountInfo();
        EXPECT_EQ(Export(*info), before);
    }
}

TEST_F(MountInfo, ClearGivesANewRecordOfTheKind)
{
    std::pair<std::unique_ptr<CQvtDeviceMountInfo>, std::unique_ptr<CQvtDeviceMountInfo>> kinds[] = {
        {MemDisk(), std::make_unique<CQvtMemDiskMountInfo>()},
        {FileDisk(), std::make_unique<CQvtFileDiskMountInfo>()},
        {CompressedDvd(), std::make_unique<CQvtFileCdromMountInfo>()},
    };
    for (auto& [filled, fresh] : kinds) {
        SCOPED_TRACE(fresh->DeviceType());
        CQvtMountInfo holder;
        holder.AttachMountInfo(filled.release());
        // Clear keeps the kind but resets every field, so the export equals that of a freshly
        // built object of the same class.
        holder.Clear();
        EXPECT_EQ(holder.DeviceMountInfo()->DeviceType(), fresh->DeviceType());
        EXPECT_EQ(Export(holder), Export(*fresh));
    }
}

// Whichever allocation of an import fails, the import either answers -99998
// and leaves the holder empty or (where the allocation was only a spare)
// reads the whole blob.
TEST_F(MountInfo, ImportOutOfMemoryLeavesTheHolderEmpty)
{
    const Bytes blob = GoldenCompressedDvd();
    // Fails the k-th allocation each round, with k rising from 1. The bound of 500 stops a runaway
    // loop.
    for (uint32_t k = 1;; ++k) {
        SCOPED_TRACE(k);
        ASSERT_LT(k, 500u);
        CQvtMountInfo holder;
        CErrorState error;
        uint32_t allocations;
        {
            test::ScopedMemoryHook hook;
            hook.FailAllocation(k);
            error = Import(holder, blob);
            // Counted inside the hook's scope, before it is removed.
            allocations = hook.Allocations();
        }
        if (error.IsError()) {
            EXPECT_EQ(error.ErrorCode(), eQvtError_OutOfMemory);
            EXPECT_FALSE(holder.MountInfoIsAttached());
        } else {
            // A failure that did not end the import must still read the whole blob.
            EXPECT_EQ(Export(holder), blob);
        }
        // Fewer than k allocations means the failure was never triggered, so every allocation
        // point has been tried and this import must have succeeded.
        if (allocations < k) {
            EXPECT_TRUE(error.IsntError());
            break;
        }
    }
}

// ---- Generated trees --------------------------------------------------------

class TreeMaker {
public:
    // A fixed seed makes the same trees every run, so a failing round can be repeated.
    explicit TreeMaker(uint32_t seed) : mRandom(seed) {}

    std::unique_ptr<CQvtDeviceMountInfo> Make()
    {
        switch (Pick(0, 2)) {
        case 0:
            return MakeMemDisk();
        case 1:
            return MakeFileDisk();
        default:
            return MakeCd();
        }
    }

private:
    uint64_t Pick(uint64_t low, uint64_t high)
    {
        // Both bounds are inclusive, so Pick(0, 1) gives 0 or 1.
        return std::uniform_int_distribution<uint64_t>(low, high)(mRandom);
    }
    uint32_t Word() { return static_cast<uint32_t>(Pick(0, UINT32_MAX)); }
    uint8_t Byte() { return static_cast<uint8_t>(Pick(0, 255)); }

    // Code page 936 bytes of any length, at times longer than the field.
    std::string Path()
    {
        // Lengths up to 300 exceed the 259-byte field. Bytes from 1 to 255 keep c_str from ending
        // early at an embedded NUL.
        std::string path(Pick(0, 300), ' ');
        for (char& c : path)
            c = static_cast<char>(Pick(1, 255));
        return path;
    }

    void FillDevice(CQvtDeviceMountInfo& info, uint64_t size)
    {
        EXPECT_TRUE(info.SetControlFilePath(Path().c_str()).IsntError());
        info.SetTotalOrigionDataSize(size);
    }

    void FillFileDevice(CQvtFileDeviceMountInfo& info, uint64_t size)
    {
        FillDevice(info, size);
        info.SetCipherAlgorithm(static_cast<uint32_t>(Pick(0, 9)));
        info.SetCipherMode(static_cast<uint32_t>(Pick(0, 4)));
        info.SetDataStreamLength(Pick(0, UINT64_MAX));
        for (uint64_t i = Pick(0, 4); i > 0; --i)
            AddDataFile(info, Pick(0, 1ull << 40), Path());
    }

    std::unique_ptr<CQvtDeviceMountInfo> MakeMemDisk()
    {
        auto info = std::make_unique<CQvtMemDiskMountInfo>();
        // Disk sizes are whole sectors, as the import requires of disk kinds; up to 2^22 sectors
        // for a memory disk.
        FillDevice(*info, Pick(0, 1 << 22) * DISK_SECTOR_SIZE);
        info->SetPageableMemory(Pick(0, 1));
        info->SetFormatWhenMounted(Pick(0, 1));
        // Formatting needs a choice from 1 to 3; without it 0 is also valid, matching the ranges
        // the damaged-blob cases accept.
        info->SetFileSystemChoice(static_cast<uint32_t>(Pick(info->FormatWhenMounted() ? 1 : 0, 3)));
        return info;
    }

    std::unique_ptr<CQvtDeviceMountInfo> MakeFileDisk()
    {
        auto info = std::make_unique<CQvtFileDiskMountInfo>();
        FillFileDevice(*info, Pick(0, 1ull << 40) * DISK_SECTOR_SIZE);
        info->SetReadOnly(Pick(0, 1));
        return info;
    }

    std::unique_ptr<CQvtDeviceMountInfo> MakeCd()
    {
        auto info = std::make_unique<CQvtFileCdromMountInfo>();
        // Any size: a CD need not be whole disk sectors.
        FillFileDevice(*info, Pick(0, UINT64_MAX));
        info->SetCompressLevel(static_cast<uint32_t>(Pick(0, 5)));
        info->SetUncompressedLength(Pick(0, UINT64_MAX));
        for (uint64_t n = Pick(1, 4); n > 0; --n) {
            CQvtSession* session;
            EXPECT_TRUE(info->SessionSet().AddSession(&session).IsntError());
            session->SetEndSector(Word());
            session->SetSubchannelPosition(Pick(0, 1) ? CQvtSession::kNoSubchannel : Pick(0, UINT64_MAX));
            // One entry per session, chosen at random, gets a mode word from 1 to 0x7FF, so no
            // session is made of entries whose mode word is 0, the shape that import refuses as
            // lead-in entries only.
            const uint64_t entries = Pick(1, 6), track = Pick(0, entries - 1);
            for (uint64_t i = 0; i < entries; ++i) {
                CQvtEntity* e;
                EXPECT_TRUE(session->AddEntity(&e).IsntError());
                e->SetAdrControl(Byte());
                e->SetPoint(Byte());
                e->SetMsf(Byte(), Byte(), Byte());
                e->SetPMsf(Byte(), Byte(), Byte());
                e->SetModeWord(static_cast<uint16_t>(i == track ? Pick(1, 0x7FF) : Pick(0, 0xFFFF)));
                e->SetBytesPerSector(static_cast<uint16_t>(Pick(0, 0xFFFF)));
                e->SetSectors(Word(), Word());
                e->SetStoredSectors(Word(), Word());
                e->SetDataPosition(Pick(0, UINT64_MAX));
            }
        }
        if (Pick(0, 1)) {
            CQvtInfoStub* dvd;
            EXPECT_TRUE(info->CreateDVDMountInfo(&dvd).IsntError());
        }
        if (Pick(0, 1)) {
            info->SetCompressAlgorithm(1);
            CQvCompressIndexInfoSet* set;
            EXPECT_TRUE(info->CreateCompressIndexInfoSet(&set).IsntError());
            // Blocks start on a multiple of the block size and follow one another, as the index
            // expects. Their lengths run from 1 to 2^31, never 0.
            uint64_t position = Pick(0, 1000) * info->CompressBlockSize();
            for (uint64_t n = Pick(0, 300); n > 0; --n, position += info->CompressBlockSize())
                EXPECT_TRUE(set->AppendBlock(position, static_cast<uint32_t>(Pick(1, 1ull << 31))).IsntError());
        }
        return info;
    }

    std::mt19937_64 mRandom;
};

TEST_F(MountInfo, ImportOfAnExportGivesTheSameBytesForGeneratedTrees)
{
    TreeMaker maker(15);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        CQvtMountInfo made;
        made.AttachMountInfo(maker.Make().release());
        // Moving the payload by 1000 each round changes the index-set offset that is written into
        // the CD record.
        const uint32_t payloadPosition = static_cast<uint32_t>(round * 1000);
        made.SetCompressIndexLocation(payloadPosition);
        const Bytes bytes = Export(made);

        CQvtMountInfo imported;
        uint32_t used;
        ASSERT_TRUE(Import(imported, bytes, &used).IsntError());
        // The import must consume exactly the exported bytes, no more and no less.
        ASSERT_EQ(used, bytes.size());
        const auto& importedDevice = *imported.DeviceMountInfo();
        const auto& madeDevice = *made.DeviceMountInfo();
        // The blob's device type must lead the import to the same class that was made.
        EXPECT_EQ(typeid(importedDevice), typeid(madeDevice));
        ASSERT_EQ(Export(imported), bytes);
    }
}

TEST_F(MountInfo, AttachAndDetachHandOwnershipOver)
{
    CQvtMountInfo holder;
    EXPECT_FALSE(holder.MountInfoIsAttached());
    auto info = FileDisk();
    CQvtFileDiskMountInfo* raw = info.get();
    holder.AttachMountInfo(info.release());
    EXPECT_TRUE(holder.MountInfoIsAttached());
    EXPECT_EQ(Export(holder), GoldenFileDisk());
    EXPECT_TRUE(holder.Validate().IsntError());
    // Detach gives the object back without deleting it, and afterwards the holder has nothing
    // attached and no device.
    std::unique_ptr<CQvtDeviceMountInfo> back(holder.DetachMountInfo());
    EXPECT_EQ(back.get(), raw);
    EXPECT_FALSE(holder.MountInfoIsAttached());
    EXPECT_EQ(holder.DeviceMountInfo(), nullptr);
}

} // namespace
} // namespace Qvt
