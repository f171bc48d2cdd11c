// Mounts from end to end on the test machine: the driver loaded with its own
// pieces alone is sent the control commands the core sends, for images the
// user-mode code made, and the outside tools judge what its units read back.
// A FAT file disk that mkfs.fat made, a memory disk it formats itself and an
// ISO that xorriso made read back equal to their files and pass fsck.fat,
// mtools and xorriso; the saved records follow the image's cipher; the
// driver's own CD reads serve audio tracks and refuse data tracks; and a
// driver loaded again over the same state root brings its units back, each
// opening its files as the first requester.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Base/LittleEndian.h"
#include "Platform/Kernel/KernelClock.h"
#include "Platform/Kernel/Process.h"
#include "Platform/Kernel/Storage/StorageStack.h"
#include "Platform/Kernel/tests/Machine.h"
#include "QvtDriver/QvtDriverNT/tests/ControlRequests.h"
#include "QvtDriver/QvtDriverNT/tests/DriverChainSide.h"
#include "QvtDriver/QvtDriverNT/tests/IdentityFixture.h"
#include "QvtDriver/QvtDriverNT/tests/MountFixture.h"
#include "Shared/DriverAPI/DriverCommands.h"
#include "Shared/DriverAPI/DriverRecords.h"
#include "Shared/Image/FatLayout.h"
#include "Shared/Image/QvtMountInfo.h"
#include "Shared/Image/QvtStream.h"
#include "Shared/Image/tests/FatOracle.h"
#include "Shared/Image/tests/StreamTestSupport.h"

namespace Qvt {
namespace {

using test::Block;
using test::Bytes;
using test::kCd;
using test::kDisk;
using test::Read10;
using test::SenseOf;
using test::ExportBlob;
using test::ResultOf;
using Nt::test::Machine;
using Nt::test::Srb;
using Nt::test::SrbResult;
using Nt::test::UserBuffers;

constexpr uint32_t kAccessDenied = 0xC0000022;

class MountEndToEndTest : public test::MountFixture {};

TEST_F(MountEndToEndTest, AFatFileDiskSavesItsRecordAndReadsBackAsTheToolsWroteIt)
{
    REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "mcopy", "mdir");
    const uint64_t size = 16 << 20;
    const Bytes blob = MakeFileDisk("fat", {}, NO_ALGORITHM, Bytes(size, 0));
    ASSERT_FALSE(blob.empty());
    const std::string data = HostPath("fat.dat").string();
    ASSERT_EQ(std::filesystem::file_size(data), size);
    std::ofstream(HostPath("readme.txt")) << "written by mtools before the mount\n";
    ASSERT_TRUE(ToolAccepts("mkfs.fat -n QVTDISK -i 1234ABCD '" + data + "'"));
    ASSERT_TRUE(ToolAccepts("mcopy -i '" + data + "' '" + HostPath("readme.txt").string() + "' ::README.TXT"));

    ASSERT_EQ(Mount(kDisk, blob), CErrorState());
    EXPECT_EQ(DriverChain::SavedUnitValue(kDisk, u"ImageInfo"), blob) << "an image without a cipher is saved";
    TakeAttention(kDisk);
    const Bytes dump = Dump(kDisk, size, 512);
    EXPECT_TRUE(dump == FileBytes("fat.dat")) << "the dump differs from the data file";
    WriteHostFile("dump.img", dump);
    EXPECT_TRUE(ToolAccepts("fsck.fat -n '" + HostPath("dump.img").string() + "'"));
    EXPECT_TRUE(ToolAccepts("mdir -i '" + HostPath("dump.img").string() + "' ::", "README"));
    // Nothing past the last block.
    EXPECT_EQ(SenseOf(Execute(Read10(kDisk, size / 512 - 1, 2, 512))), (std::array<uint8_t, 3>{5, 0x21, 0}));
}

TEST_F(MountEndToEndTest, AnEncryptedImageSavesNoRecordAndDeletesTheOldOne)
{
    const Bytes plain = MakeFileDisk("plain", {}, NO_ALGORITHM, test::RandomBytes(64 * 1024, 61));
    ASSERT_EQ(Mount(kDisk, plain), CErrorState());
    ASSERT_EQ(DriverChain::SavedUnitValue(kDisk, u"ImageInfo"), plain);
    // Unmounting every unit keeps the records.
    ASSERT_EQ(UnmountAll(), CErrorState());
    ASSERT_EQ(DriverChain::SavedUnitValue(kDisk, u"ImageInfo"), plain);

    const Bytes key = test::KeyExport(AES_ALGORITHM, CBC_MODE, test::RandomBytes(128, 62), test::RandomBytes(16, 63));
    const Bytes data = test::RandomBytes(256 * 1024, 64);
    const Bytes encrypted = MakeFileDisk("secret", key, AES_ALGORITHM, data);
    // Without its key the image does not mount, and the old record stays.
    EXPECT_EQ(Mount(kDisk, encrypted).ErrorCode(), eQvtError_BufferTooSmall);
    EXPECT_EQ(DriverChain::SavedUnitValue(kDisk, u"ImageInfo"), plain);

    ASSERT_EQ(Mount(kDisk, encrypted, key), CErrorState());
    EXPECT_TRUE(DriverChain::SavedUnitValue(kDisk, u"ImageInfo").empty());
    TakeAttention(kDisk);
    EXPECT_TRUE(Dump(kDisk, data.size(), 512) == data);
    EXPECT_NE(FileBytes("secret.dat"), data) << "the data file holds ciphertext";

    // A driver loaded again finds no image for the unit.
    UnloadDriver();
    LoadDriver();
    EXPECT_EQ(SenseOf(Execute(Srb::Scsi(kDisk, {0, 0, 0, 0, 0, 0}))), (std::array<uint8_t, 3>{2, 0x3A, 0}));
}

TEST_F(MountEndToEndTest, AMemoryDiskSavesItsRecordAndFormatsItselfForTheFatTools)
{
    REQUIRE_TOOLS("fsck.fat", "mdir");
    const uint64_t size = 16 << 20;
    const Bytes blob = MakeMemDisk(size, 2);
    ASSERT_EQ(Mount(kDisk, blob), CErrorState());
    EXPECT_EQ(DriverChain::SavedUnitValue(kDisk, u"ImageInfo"), blob);
    TakeAttention(kDisk);
    const Bytes dump = Dump(kDisk, size, 512);
    ASSERT_EQ(dump.size(), size);
    WriteHostFile("dump.img", dump);
    FatData layout;
    ASSERT_TRUE(ChooseFatLayout(eQvtFatKind_Fat16, size / 512, layout));
    EXPECT_TRUE(test::FsckAccepts(HostPath("dump.img").string(), layout));
    EXPECT_TRUE(ToolAccepts("mdir -i '" + HostPath("dump.img").string() + "' ::"));
}

// The driver's own CD reads (command 13) ask for CD-DA sectors, the sectors
// an audio player plays: an audio track reads as stored and a data track is
// refused, as a drive refuses it, so that data is never played as sound.
TEST_F(MountEndToEndTest, AnIsoOnTheCdUnitReadsBackForXorrisoAndItsDataTrackIsNoAudio)
{
    REQUIRE_TOOLS("xorriso");
    const Bytes iso = MakeIso("disc.iso");
    ASSERT_FALSE(iso.empty());
    const Bytes blob = CdBlob("disc.iso", iso.size(), 0);
    ASSERT_EQ(Mount(kCd, blob), CErrorState());
    EXPECT_EQ(DriverChain::SavedUnitValue(kCd, u"ImageInfo"), blob);
    TakeAttention(kCd);
    const Bytes dump = Dump(kCd, iso.size(), 2048);
    EXPECT_TRUE(dump == iso) << "the dump differs from the ISO";
    WriteHostFile("dump.iso", dump);
    EXPECT_TRUE(ToolAccepts("xorriso -indev '" + HostPath("dump.iso").string() + "' -find / 2>&1", "README.TXT"));

    Bytes sectors;
    const Nt::ULONGLONG before = Nt::KeQueryInterruptTime();
    EXPECT_EQ(ReadCdSectors(kCd, 16, 2, sectors), CErrorState(eQvtError_FileRead));
    EXPECT_LT(Nt::KeQueryInterruptTime() - before, 10ull * 10000000) << "refused at once, not at the time bound";
    EXPECT_EQ(std::count(sectors.begin(), sectors.end(), 0xEE), static_cast<long>(sectors.size()))
        << "nothing written";

    // A disc of that data track and an audio track behind it.
    const Bytes audio = test::RandomBytes(40 * 2352, 65);
    Bytes disc = iso;
    disc.insert(disc.end(), audio.begin(), audio.end());
    WriteHostFile("mixed.bin", disc);
    ASSERT_EQ(Unmount(kCd), CErrorState());
    EXPECT_TRUE(DriverChain::SavedUnitValue(kCd, u"ImageInfo").empty()) << "an unmount forgets the record";
    ASSERT_EQ(Mount(kCd, CdBlob("mixed.bin", iso.size(), audio.size())), CErrorState());
    const auto audioStart = static_cast<uint32_t>(iso.size() / 2048);
    EXPECT_EQ(ReadCdSectors(kCd, audioStart + 3, 37, sectors), CErrorState());
    EXPECT_TRUE(std::equal(sectors.begin(), sectors.end(), audio.begin() + 3 * 2352));
    EXPECT_EQ(ReadCdSectors(kCd, audioStart - 1, 2, sectors), CErrorState(eQvtError_FileRead))
        << "a read that starts on the data track";
    EXPECT_EQ(ReadCdSectors(kCd, audioStart + 39, 2, sectors), CErrorState(eQvtError_FileRead))
        << "a read past the disc's end";
    // The unit reads on after the refusals.
    TakeAttention(kCd);
    EXPECT_TRUE(Dump(kCd, iso.size(), 2048) == iso);
}

// ---- A driver loaded again (as root, like CI) ---------------------------------

class MountReloadTest : public test::TIdentityTest<MountEndToEndTest> {};

TEST_F(MountReloadTest, TheUnitsComeBackWithTheirRecordsAndOpenTheirFilesAsTheRequester)
{
    REQUIRE_TOOLS("xorriso");
    const Bytes data = test::RandomBytes(128 * 1024, 66);
    const Bytes disk = MakeFileDisk("owned", {}, NO_ALGORITHM, data);
    const Bytes iso = MakeIso("owned.iso");
    const Bytes cd = CdBlob("owned.iso", iso.size(), 0);
    OwnFiles({"owned.qvt", "owned.dat", "owned.iso"});

    // A second disk unit, at the next free target.
    Bytes counts = Block(eQvtDriverCmd_SetDeviceCount, QvtSetDeviceCountBlock::kSize);
    StoreLE32(counts.data() + QvtSetDeviceCountBlock::kDiskCount, 2);
    StoreLE32(counts.data() + QvtSetDeviceCountBlock::kCdCount, 1);
    ASSERT_EQ(ResultOf(Send(counts)), CErrorState());
    constexpr uint8_t kSecondDisk = 2;

    // Each mount opens the files as its sender.
    EXPECT_EQ(Mount(kSecondDisk, disk, {}, mStranger), CErrorState(eQvtError_FileOpen, kAccessDenied));
    ASSERT_EQ(Mount(kSecondDisk, disk, {}, mOwner), CErrorState());
    ASSERT_EQ(Mount(kCd, cd, {}, mOwner), CErrorState());

    UnloadDriver();
    LoadDriver();
    const Bytes owner = test::Golden().U32(20).U32(kOwner).U32(kOwner).U32(1).U32(kOwner).Bytes();
    EXPECT_EQ(DriverChain::SavedUnitValue(kSecondDisk, u"ImageInfo"), disk);
    EXPECT_EQ(DriverChain::SavedUnitValue(kSecondDisk, u"ImageOwner"), owner);
    EXPECT_EQ(DriverChain::SavedUnitValue(kCd, u"ImageInfo"), cd);
    EXPECT_EQ(DriverChain::SavedUnitValue(kCd, u"ImageOwner"), owner);

    // The saved unit list brought the three units back, the images with them
    // (an empty unit's tray counts as closed).
    UserBuffers buffers;
    Bytes entries(4 * QvtDeviceListEntry::kSize, 0xCC);
    Bytes list = Block(eQvtDriverCmd_ListDevices, QvtListDevicesBlock::kSize);
    StoreLE32(list.data() + QvtListDevicesBlock::kEntries,
              buffers.RegisterBuffer(entries.data(), static_cast<Nt::ULONG>(entries.size())));
    StoreLE32(list.data() + QvtListDevicesBlock::kCapacity, 4);
    const Bytes listed = Send(list, 0, &buffers);
    ASSERT_EQ(ResultOf(listed), CErrorState());
    ASSERT_EQ(LoadLE32(listed.data() + QvtListDevicesBlock::kWritten), 3u);
    const Bytes expected = test::Golden()
                               .U32(MakeUnitAddress(0, kDisk, 0)).U32(0).U8(0).U8(1)
                               .U32(MakeUnitAddress(0, kCd, 0)).U32(1).U8(1).U8(1)
                               .U32(MakeUnitAddress(0, kSecondDisk, 0)).U32(0).U8(1).U8(1)
                               .Bytes();
    EXPECT_EQ(Bytes(entries.begin(), entries.begin() + 3 * QvtDeviceListEntry::kSize), expected);

    // A stranger's first READ cannot open the owner's files; the owner's does.
    TakeAttention(kSecondDisk);
    EXPECT_EQ(Execute(Read10(kSecondDisk, 0, 8, 512).From(mStranger)).srbStatus & 0x3F, 0x04) << "CHECK CONDITION";
    Execute(Srb::Scsi(kSecondDisk, {0, 0, 0, 0, 0, 0}));
    const SrbResult first = Execute(Read10(kSecondDisk, 0, 8, 512).From(mOwner));
    ASSERT_EQ(first.srbStatus, 0x01);
    EXPECT_TRUE(std::equal(first.data.begin(), first.data.end(), data.begin()));
    EXPECT_TRUE(Dump(kSecondDisk, data.size(), 512) == data);

    TakeAttention(kCd);
    const SrbResult cd16 = Execute(Read10(kCd, 16, 2, 2048).From(mOwner));
    ASSERT_EQ(cd16.srbStatus, 0x01);
    EXPECT_TRUE(std::equal(cd16.data.begin(), cd16.data.end(), iso.begin() + 16 * 2048));
}

} // namespace
} // namespace Qvt
