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

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Kernel/Harness/Machine.h"
#include "Platform/Kernel/KernelClock.h"
#include "Platform/Kernel/Process.h"
#include "Platform/Kernel/Storage/StorageStack.h"
#include "QvtDriver/QvtDriverNT/tests/DriverChainSide.h"
#include "Shared/Common/LittleEndian.h"
#include "Shared/DriverAPI/DriverCommands.h"
#include "Shared/DriverAPI/DriverRecords.h"
#include "Shared/DriverAPI/SrbIoControl.h"
#include "Shared/Image/FatLayout.h"
#include "Shared/Image/QvtMountInfo.h"
#include "Shared/Image/QvtStream.h"
#include "Shared/Image/tests/FatOracle.h"
#include "Shared/Image/tests/StreamTestSupport.h"

namespace Qvt {
namespace {

using test::Bytes;
using Nt::test::Machine;
using Nt::test::Srb;
using Nt::test::SrbResult;
using Nt::test::UserBuffers;

// The units of a driver started without a saved unit list.
constexpr uint8_t kDisk = 0;
constexpr uint8_t kCd = 1;

constexpr int32_t kNoAnswer = 0x55555555;
constexpr uint32_t kAccessDenied = 0xC0000022;

bool HaveTools(std::initializer_list<const char*> tools)
{
    for (const char* tool : tools)
        if (test::RunCommand(std::string("command -v ") + tool).exitCode != 0)
            return false;
    return true;
}

#define REQUIRE_TOOLS(...)                                                                                     \
    do {                                                                                                       \
        if (!HaveTools({__VA_ARGS__}))                                                                         \
            GTEST_SKIP() << "needs " #__VA_ARGS__;                                                             \
    } while (0)

Bytes ExportBlob(CQvtDeviceMountInfo* mountInfo)
{
    CQvtMountInfo holder;
    holder.AttachMountInfo(mountInfo);
    Bytes blob(holder.GetSizeForExport());
    uint32_t used = 0;
    EXPECT_TRUE(holder.Export(blob.data(), static_cast<uint32_t>(blob.size()), used).IsntError());
    EXPECT_EQ(holder.DetachMountInfo(), mountInfo);
    return blob;
}

void WriteHostFile(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes Block(uint32_t command, uint32_t size)
{
    Bytes block(size, 0);
    StoreLE32(block.data(), DriverCommandHeader::kMagic);
    StoreLE32(block.data() + DriverCommandHeader::kCommandOffset, command);
    StoreLE32(block.data() + DriverCommandHeader::kResultCodeOffset, kNoAnswer);
    StoreLE32(block.data() + DriverCommandHeader::kSystemErrorOffset, kNoAnswer);
    return block;
}

CErrorState ResultOf(const Bytes& block)
{
    return CErrorState(static_cast<int32_t>(LoadLE32(block.data() + DriverCommandHeader::kResultCodeOffset)),
                       LoadLE32(block.data() + DriverCommandHeader::kSystemErrorOffset));
}

// READ(10) of `blocks` blocks of `blockSize` bytes.
Srb Read10(uint8_t target, uint32_t lba, uint16_t blocks, uint32_t blockSize)
{
    return Srb::Scsi(target, {0x28, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0,
                              uint8_t(blocks >> 8), uint8_t(blocks), 0})
        .In(blocks * blockSize);
}

std::array<uint8_t, 3> SenseOf(const SrbResult& result)
{
    if (result.sense.size() < 14)
        return {0, 0, 0};
    return {uint8_t(result.sense[2] & 0x0F), result.sense[12], result.sense[13]};
}

class MountEndToEndTest : public test::StreamTest {
protected:
    void SetUp() override
    {
        test::StreamTest::SetUp();
        DriverChain::InstallOwnPieces();
        mSender = Machine::CreateProcess({0, 0, {}});
        LoadDriver();
    }

    void TearDown() override
    {
        UnloadDriver();
        Machine::ExitProcess(mSender);
        DriverChain::UninstallOwnPieces();
        test::StreamTest::TearDown();
    }

    void LoadDriver()
    {
        mMachine = std::make_unique<Machine>(Nt::Host::EClockMode::Manual);
        ASSERT_EQ(mMachine->LoadDriver(reinterpret_cast<Nt::PDRIVER_INITIALIZE>(DriverChain::DriverEntryPoint())),
                  Nt::STATUS_SUCCESS);
        mMachine->Advance(1);
        mPort = u"\\Device\\ScsiPort" + std::u16string(1, static_cast<char16_t>(u'0' + mMachine->FirstPort().Number()));
        // As in the host program, the system's storage stack sits above the
        // port: a unit's release goes through the eject of its drive letter.
        ASSERT_EQ(Nt::Host::StartStorageStack(false), Nt::STATUS_SUCCESS);
    }

    // As the host stops: the units go, their saved records stay. The machine
    // checks that no pool block and no thread is left; between requests the
    // timer list holds only the adapter's own node.
    void UnloadDriver()
    {
        Nt::Host::StopStorageStack();
        if (mMachine && mMachine->Loaded()) {
            EXPECT_EQ(DriverChain::ListedTimerNodes(), 1u) << "a unit left its timer node listed";
            EXPECT_TRUE(mMachine->UnloadDriver());
        }
        mMachine.reset();
    }

    // Sends the command block as `process` and moves the clock on, tick by
    // tick, until the answer is back; the block as it came back.
    Bytes Send(const Bytes& block, Nt::ULONG process = 0, const UserBuffers* buffers = nullptr)
    {
        Bytes request(SrbIoControl::kSize + block.size());
        SrbIoControl::Fill(request.data(), static_cast<uint32_t>(block.size()));
        std::copy(block.begin(), block.end(), request.begin() + SrbIoControl::kSize);
        std::future<Bytes> answer = std::async(std::launch::async, [&, request] {
            Bytes out(request.size(), 0xCC);
            const Nt::test::ControlAnswer sent = Machine::DeviceIoControl(
                process != 0 ? process : mSender, mPort, kIoctlScsiMiniport, request, out, buffers);
            EXPECT_EQ(sent.status, Nt::STATUS_SUCCESS);
            return out;
        });
        for (uint32_t tick = 0; answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready; ++tick) {
            if (tick > 100000) {
                ADD_FAILURE() << "no answer";
                break;
            }
            mMachine->Advance(1);
        }
        const Bytes out = answer.get();
        return Bytes(out.begin() + SrbIoControl::kSize, out.end());
    }

    CErrorState Mount(uint8_t target, Bytes blob, Bytes key = {}, Nt::ULONG process = 0)
    {
        UserBuffers buffers;
        Bytes block = Block(eQvtDriverCmd_Mount, QvtMountBlock::kSize);
        StoreLE32(block.data() + QvtMountBlock::kAddress, MakeUnitAddress(0, target, 0));
        if (!key.empty()) {
            StoreLE32(block.data() + QvtMountBlock::kKey,
                      buffers.RegisterBuffer(key.data(), static_cast<Nt::ULONG>(key.size())));
            StoreLE32(block.data() + QvtMountBlock::kKeyLength, static_cast<uint32_t>(key.size()));
        }
        StoreLE32(block.data() + QvtMountBlock::kMountInfo,
                  buffers.RegisterBuffer(blob.data(), static_cast<Nt::ULONG>(blob.size())));
        StoreLE32(block.data() + QvtMountBlock::kMountInfoLength, static_cast<uint32_t>(blob.size()));
        return ResultOf(Send(block, process, &buffers));
    }

    CErrorState Unmount(uint8_t target)
    {
        Bytes block = Block(eQvtDriverCmd_Unmount, QvtUnitForceBlock::kSize);
        StoreLE32(block.data() + QvtUnitForceBlock::kAddress, MakeUnitAddress(0, target, 0));
        block[QvtUnitForceBlock::kForce] = 1;
        return ResultOf(Send(block));
    }

    CErrorState UnmountAll() { return ResultOf(Send(Block(eQvtDriverCmd_UnmountAll, DriverCommandHeader::kSize))); }

    // Command 13 in mode 1 with 2352-byte sectors, into `data`.
    CErrorState ReadCdSectors(uint8_t target, uint32_t first, uint32_t count, Bytes& data)
    {
        UserBuffers buffers;
        data.assign(size_t{count} * 2352, 0xEE);
        Bytes block = Block(eQvtDriverCmd_ReadCdSectors, QvtReadCdSectorsBlock::kSize);
        StoreLE32(block.data() + QvtReadCdSectorsBlock::kAddress, MakeUnitAddress(0, target, 0));
        block[QvtReadCdSectorsBlock::kMode] = 1;
        StoreLE32(block.data() + QvtReadCdSectorsBlock::kBuffer,
                  buffers.RegisterBuffer(data.data(), static_cast<Nt::ULONG>(data.size())));
        StoreLE32(block.data() + QvtReadCdSectorsBlock::kFirstSector, first);
        StoreLE32(block.data() + QvtReadCdSectorsBlock::kSectorCount, count);
        StoreLE32(block.data() + QvtReadCdSectorsBlock::kBytesPerSector, 2352);
        return ResultOf(Send(block, 0, &buffers));
    }

    SrbResult Execute(Srb srb) { return mMachine->FirstPort().Execute(std::move(srb)); }

    // The unit attention of a new medium, taken by one TEST UNIT READY.
    void TakeAttention(uint8_t target)
    {
        EXPECT_EQ(SenseOf(Execute(Srb::Scsi(target, {0, 0, 0, 0, 0, 0}))), (std::array<uint8_t, 3>{6, 0x28, 0}));
    }

    // Every block of the unit's medium through READ(10), 64 KiB at a time.
    Bytes Dump(uint8_t target, uint64_t size, uint32_t blockSize)
    {
        Bytes dump;
        for (uint64_t at = 0; at < size; at += 65536) {
            const auto blocks = static_cast<uint16_t>(std::min<uint64_t>(65536, size - at) / blockSize);
            const SrbResult result = Execute(Read10(target, static_cast<uint32_t>(at / blockSize), blocks, blockSize));
            EXPECT_EQ(result.srbStatus, 0x01) << "at " << at;
            if (result.srbStatus != 0x01)
                return {};
            dump.insert(dump.end(), result.data.begin(), result.data.end());
        }
        return dump;
    }

    // A file disk "<name>.qvt" with the one data file "<name>.dat", written
    // through the user-mode stack as the creator writes it.
    Bytes MakeFileDisk(const std::string& name, const Bytes& key, int32_t cipherId, const Bytes& data)
    {
        CQvtFileDiskMountInfo mountInfo;
        mountInfo.SetCipherAlgorithm(static_cast<uint32_t>(cipherId));
        mountInfo.SetCipherMode(CBC_MODE);
        mountInfo.SetTotalOrigionDataSize(data.size());
        mountInfo.SetDataStreamLength(0);
        EXPECT_TRUE(mountInfo.SetControlFilePath(StoredPath(name + ".qvt").c_str()).IsntError());
        CQvtFileInfo* entry;
        EXPECT_TRUE(mountInfo.FileInfoSet().AddFileInfo(data.size(), &entry).IsntError());
        EXPECT_TRUE(entry->SetPath(StoredPath(name + ".dat").c_str()).IsntError());
        CQvtStream* stream = nullptr;
        EXPECT_TRUE(CImageFactory::Instance()
                        ->CreateImageStream(key.empty() ? nullptr : key.data(), static_cast<uint32_t>(key.size()),
                                            &mountInfo, &stream, CFILE_OPEN_ALWAYS | CFILE_CREATE_ALWAYS, false)
                        .IsntError());
        if (stream == nullptr)
            return {};
        EXPECT_TRUE(stream->Write(static_cast<uint32_t>(data.size()), data.data()).IsntError());
        delete stream;
        EXPECT_TRUE(mountInfo.FileInfoSet().TrimToStreamSize().IsntError());
        static_cast<void>(mountInfo.FileObject().Close());
        return ExportBlob(&mountInfo);
    }

    // A memory disk of `size` bytes formatted when mounted with file system
    // `choice`; its control file exists, as the mount opens it.
    Bytes MakeMemDisk(uint64_t size, uint32_t choice)
    {
        WriteHostFile(HostPath("mem.qvt"), Bytes(512, 0));
        CQvtMemDiskMountInfo mountInfo;
        EXPECT_TRUE(mountInfo.SetControlFilePath(StoredPath("mem.qvt").c_str()).IsntError());
        mountInfo.SetTotalOrigionDataSize(size);
        mountInfo.SetFormatWhenMounted(true);
        mountInfo.SetFileSystemChoice(choice);
        return ExportBlob(&mountInfo);
    }

    // An ISO of a text file and a file of several extents, made by xorriso.
    Bytes MakeIso(const std::string& name)
    {
        const std::filesystem::path folder = HostPath(name + "-content");
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "README.TXT") << "a file on a disc\n";
        WriteHostFile(folder / "BIG.BIN", test::RandomBytes(300000, 60));
        const test::CommandResult made = test::RunCommand("xorriso -as mkisofs -quiet -V QVT_CD -o '" +
                                                          HostPath(name).string() + "' '" + folder.string() + "'");
        EXPECT_EQ(made.exitCode, 0) << made.output;
        const Bytes iso = FileBytes(name);
        EXPECT_EQ(iso.size() % 2048, 0u);
        return iso;
    }

    // A CD image whose file is its own control file and its one data file,
    // as the analyst builds one for an ISO or a raw disc image: a data track
    // of 2048-byte sectors over the first `dataBytes`, then, when there is
    // more, an audio track of 2352-byte sectors.
    Bytes CdBlob(const std::string& name, uint64_t dataBytes, uint64_t audioBytes)
    {
        CQvtFileCdromMountInfo mountInfo;
        EXPECT_TRUE(mountInfo.SetControlFilePath(StoredPath(name).c_str()).IsntError());
        const uint64_t total = dataBytes + audioBytes;
        mountInfo.SetTotalOrigionDataSize(total);
        mountInfo.SetDataStreamLength(total);
        mountInfo.SetUncompressedLength(total);
        const auto dataSectors = static_cast<uint32_t>(dataBytes / 2048);
        const auto end = static_cast<uint32_t>(dataSectors + audioBytes / 2352);
        CQvtSession* session;
        EXPECT_TRUE(mountInfo.SessionSet().AddSession(&session).IsntError());
        session->SetEndSector(end);
        session->SetSubchannelPosition(CQvtSession::kNoSubchannel);
        auto addTrack = [&](uint8_t number, uint8_t adrControl, uint16_t modeWord, uint16_t bytesPerSector,
                            uint32_t start, uint32_t stop, uint64_t position) {
            CQvtEntity* track;
            ASSERT_TRUE(session->AddEntity(&track).IsntError());
            track->SetAdrControl(adrControl);
            track->SetPoint(number);
            track->SetModeWord(modeWord);
            track->SetBytesPerSector(bytesPerSector);
            track->SetSectors(start, stop);
            track->SetStoredSectors(start, stop);
            track->SetDataPosition(position);
        };
        addTrack(1, 0x14, CQvtEntity::kModeMode1UserData, 2048, 0, dataSectors, 0);
        if (audioBytes != 0)
            addTrack(2, 0x10, kModeCdda, 2352, dataSectors, end, dataBytes);
        CQvtFileInfo* entry;
        EXPECT_TRUE(mountInfo.FileInfoSet().AddFileInfo(total, &entry).IsntError());
        EXPECT_TRUE(entry->SetPath(StoredPath(name).c_str()).IsntError());
        return ExportBlob(&mountInfo);
    }

    // Runs a tool over a file; its output when it succeeds.
    static testing::AssertionResult ToolAccepts(const std::string& command, const std::string& expected = {})
    {
        const test::CommandResult ran = test::RunCommand(command);
        if (ran.exitCode != 0)
            return testing::AssertionFailure() << command << " exited with " << ran.exitCode << ":\n" << ran.output;
        if (ran.output.find(expected) == std::string::npos)
            return testing::AssertionFailure() << command << " did not show " << expected << ":\n" << ran.output;
        return testing::AssertionSuccess();
    }

    static constexpr uint16_t kModeCdda = 0x001;

    std::unique_ptr<Machine> mMachine;
    std::u16string mPort;
    Nt::ULONG mSender = 0;
};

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
    WriteHostFile(HostPath("dump.img"), dump);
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
    WriteHostFile(HostPath("dump.img"), dump);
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
    WriteHostFile(HostPath("dump.iso"), dump);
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
    WriteHostFile(HostPath("mixed.bin"), disc);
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

class MountReloadTest : public MountEndToEndTest {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to take other identities";
        MountEndToEndTest::SetUp();
        ASSERT_EQ(::chmod(test::StateRootPath().c_str(), 0711), 0);
        mOwner = Machine::CreateProcess({kOwner, kOwner, {kOwner}});
        mStranger = Machine::CreateProcess({kStranger, kStranger, {}});
    }
    void TearDown() override
    {
        if (::geteuid() != 0)
            return;
        Machine::ExitProcess(mOwner);
        Machine::ExitProcess(mStranger);
        MountEndToEndTest::TearDown();
    }

    void OwnFiles(std::initializer_list<const char*> names)
    {
        for (const char* name : names) {
            EXPECT_EQ(::chown(HostPath(name).c_str(), kOwner, kOwner), 0);
            EXPECT_EQ(::chmod(HostPath(name).c_str(), 0600), 0);
        }
    }

    static constexpr uint32_t kOwner = 12345;
    static constexpr uint32_t kStranger = 23456;
    Nt::ULONG mOwner = 0;
    Nt::ULONG mStranger = 0;
};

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
