// The driver loaded with its own pieces alone on a test machine, under the
// system's storage stack, and sent the control commands the core sends:
// mounts of images the user-mode code made, SCSI requests to its units, and
// the outside tools that judge what the units read back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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
#include "Shared/DriverAPI/DriverCommands.h"
#include "Shared/DriverAPI/DriverRecords.h"
#include "Shared/Image/QvtMountInfo.h"
#include "Shared/Image/QvtStream.h"
#include "Shared/Image/tests/StreamTestSupport.h"
#include "TestSupport/ShellCommand.h"

namespace Qvt::test {

using Nt::test::Machine;
using Nt::test::Srb;
using Nt::test::SrbResult;
using Nt::test::UserBuffers;

// The units of a driver started without a saved unit list.
constexpr uint8_t kDisk = 0;
constexpr uint8_t kCd = 1;

inline bool HaveTools(std::initializer_list<const char*> tools)
{
    for (const char* tool : tools)
        if (test::RunCommand(std::string("command -v ") + tool).exitCode != 0)
            return false;
    return true;
}

#define REQUIRE_TOOLS(...)                             \
    do {                                               \
        if (!::Qvt::test::HaveTools({__VA_ARGS__}))    \
            GTEST_SKIP() << "needs " #__VA_ARGS__;     \
    } while (0)

// READ(10) of `blocks` blocks of `blockSize` bytes.
inline Srb Read10(uint8_t target, uint32_t lba, uint16_t blocks, uint32_t blockSize)
{
    return Srb::Scsi(target, {0x28, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0,
                              uint8_t(blocks >> 8), uint8_t(blocks), 0})
        .In(blocks * blockSize);
}

inline std::array<uint8_t, 3> SenseOf(const SrbResult& result)
{
    if (result.sense.size() < 14)
        return {0, 0, 0};
    return {uint8_t(result.sense[2] & 0x0F), result.sense[12], result.sense[13]};
}

class MountFixture : public test::StreamTest {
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
        mPort = test::PortDeviceName(mMachine->FirstPort().Number());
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
        return test::SendWhileTicking(*mMachine, process != 0 ? process : mSender, mPort, block, buffers);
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
        EXPECT_TRUE(mountInfo.SetControlFilePath(StoredPath(name + ".qvt").c_str()).IsntError());
        CQvtFileInfo* entry;
        EXPECT_TRUE(mountInfo.FileInfoSet().AddFileInfo(data.size(), &entry).IsntError());
        EXPECT_TRUE(entry->SetPath(StoredPath(name + ".dat").c_str()).IsntError());
        return WriteFileDisk(mountInfo, key, data);
    }

    // A memory disk of `size` bytes formatted when mounted with file system
    // `choice`; its control file exists, as the mount opens it.
    Bytes MakeMemDisk(uint64_t size, uint32_t choice)
    {
        WriteHostFile("mem.qvt", Bytes(512, 0));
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
        WriteHostFile(name + "-content/BIG.BIN", test::RandomBytes(300000, 60));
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

} // namespace Qvt::test
