// File disks on the Windows 9x build loaded into the test machine: data files
// that mkfs.fat made are attached to two disk units, and both units are read
// whole through the port at once and written a sector each. What they read is
// the files' bytes, what they write reaches the files, and every transfer
// went through the file system's ring-0 service on the units' ring-0
// threads, the data files opened without caching.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Kernel/KernelClock.h"
#include "Platform/Kernel/tests/Machine.h"
#include "Platform/Win9x/Ifs.h"
#include "Platform/Win9x/Ring0Lock.h"
#include "Platform/Win9x/Vmm.h"
#include "Platform/Win9x/Win9xHost.h"
#include "Platform/Win9x/tests/Win9xMachine.h"
#include "QvtDriver/QvtDriver98/DriverEntry9x.h"
#include "QvtDriver/QvtDriver98/tests/Driver98Doubles.h"
#include "QvtDriver/QvtDriverNT/ImageChain.h"
#include "QvtDriver/QvtDriverNT/LogicalUnit.h"
#include "QvtDriver/QvtDriverNT/Medium.h"
#include "QvtDriver/QvtDriverNT/UnitTable.h"
#include "Shared/Image/QvtMountInfo.h"
#include "TestSupport/ShellCommand.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::test {
namespace {

using Nt::test::Machine;
using Nt::test::Srb;
using Nt::test::SrbResult;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBlock = 512;
constexpr uint16_t kBlocksPerRead = 128;
constexpr uint64_t kDiskSize = 8 << 20;

std::string WindowsPath(const std::string& hostPath)
{
    std::string path = "Z:" + hostPath;
    for (char& c : path)
        c = c == '/' ? '\\' : c;
    return path;
}

Bytes FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Srb Read10(uint8_t target, uint32_t lba, uint16_t blocks)
{
    return Srb::Scsi(target, {0x28, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0,
                              uint8_t(blocks >> 8), uint8_t(blocks), 0})
        .In(blocks * kBlock);
}

Srb Write10(uint8_t target, uint32_t lba, Bytes data)
{
    const auto blocks = static_cast<uint16_t>(data.size() / kBlock);
    return Srb::Scsi(target, {0x2A, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0,
                              uint8_t(blocks >> 8), uint8_t(blocks), 0})
        .Out(std::move(data));
}

class FileDisk9xTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (RunCommand("command -v mkfs.fat").exitCode != 0)
            GTEST_SKIP() << "needs mkfs.fat (dosfstools)";
        W9x::Host::Reset();
        InstallDoubles98();
        Machine::InstallService(u"Velarquintos");
        ASSERT_EQ(mMachine.LoadDriver(&DriverEntry), Nt::STATUS_SUCCESS);
    }
    void TearDown() override
    {
        if (mMachine.Loaded()) {
            EXPECT_TRUE(mMachine.UnloadDriver());
        }
        UninstallDoubles98();
    }

    // A FAT data file of kDiskSize bytes, with an (empty) control file.
    static std::string MakeFatFile(const std::string& name, const std::string& serial)
    {
        const std::string data = StateRootPath() + "/" + name + ".dat";
        std::ofstream(StateRootPath() + "/" + name + ".qvt");
        const CommandResult made = RunCommand("mkfs.fat -C -n " + name + " -i " + serial + " '" + data + "' " +
                                              std::to_string(kDiskSize / 1024));
        EXPECT_EQ(made.exitCode, 0) << made.output;
        return data;
    }

    // Attaches the data file to the disk unit at `target`, as a mount does:
    // the driver's own mount-info record of a plain file disk, the image
    // chain it opens, the unit's attach.
    static CErrorState Attach(uint8_t target, const std::string& name)
    {
        W9x::CRing0Scope ring0;
        const std::string base = StateRootPath() + "/" + name;
        CQvtFileDiskMountInfo mountInfo;
        CQvtFileInfo* entry = nullptr;
        CErrorState error = mountInfo.SetControlFilePath(WindowsPath(base + ".qvt").c_str());
        if (error.IsntError())
            error = mountInfo.FileInfoSet().AddFileInfo(kDiskSize, &entry);
        if (error.IsntError())
            error = entry->SetPath(WindowsPath(base + ".dat").c_str());
        if (error.IsError())
            return error;
        mountInfo.FileInfoSet().SetTotalFileStreamSize(kDiskSize);
        mountInfo.SetTotalOrigionDataSize(kDiskSize);

        CQvtMountInfo holder;
        holder.AttachMountInfo(&mountInfo);
        Bytes blob(holder.GetSizeForExport());
        uint32_t used = 0;
        error = holder.Export(blob.data(), static_cast<uint32_t>(blob.size()), used);
        holder.DetachMountInfo();
        if (error.IsError())
            return error;

        CQvtMedium* medium = nullptr;
        if (error = OpenImageChain(nullptr, 0, blob.data(), used, &medium, false); error.IsError())
            return error;
        CQvtLogicalUnit* unit = CQvtUnitTable::Instance()->FindUnitByPath(0, target, 0, false);
        error = unit != nullptr ? unit->AttachMedium(medium, false) : CErrorState(eQvtError_InvalidArgument);
        if (error.IsError())
            delete medium;
        return error;
    }

    // The unit's attention after its medium came, then its blocks.
    Bytes Dump(uint8_t target) const
    {
        const Nt::test::Port port = mMachine.FirstPort();
        for (int i = 0; i < 3 && port.Execute(Srb::Scsi(target, {0, 0, 0, 0, 0, 0})).scsiStatus != 0; ++i) {
        }
        Bytes dump;
        for (uint32_t lba = 0; lba < kDiskSize / kBlock; lba += kBlocksPerRead) {
            const SrbResult read = port.Execute(Read10(target, lba, kBlocksPerRead));
            EXPECT_EQ(read.srbStatus, Nt::SRB_STATUS_SUCCESS) << "LBA " << lba;
            if (read.srbStatus != Nt::SRB_STATUS_SUCCESS)
                return dump;
            dump.insert(dump.end(), read.data.begin(), read.data.end());
        }
        return dump;
    }

    Machine mMachine{Nt::Host::EClockMode::Real, 1.0, W9x::test::Win9x()};
};

TEST_F(FileDisk9xTest, TwoUnitsReadTheirDataFilesAtOnceAndWriteThrough)
{
    const std::array<std::string, 2> files = {MakeFatFile("ALPHA", "1234ABCD"), MakeFatFile("BETA", "5678EF01")};
    // The second disk unit; the driver started with a disk at 0 and a CD at 1.
    {
        W9x::CRing0Scope ring0;
        ASSERT_EQ(CQvtUnitTable::Instance()->CreateUnitAtFreeTarget(true), CErrorState());
    }
    const std::array<uint8_t, 2> targets = {0, 2};
    ASSERT_EQ(Attach(targets[0], "ALPHA"), CErrorState());
    ASSERT_EQ(Attach(targets[1], "BETA"), CErrorState());

    std::array<Bytes, 2> dumps;
    {
        std::array<std::thread, 2> readers;
        for (size_t i = 0; i < 2; ++i)
            readers[i] = std::thread([&, i] { dumps[i] = Dump(targets[i]); });
        for (std::thread& reader : readers)
            reader.join();
    }
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(files[i]);
        ASSERT_EQ(dumps[i].size(), kDiskSize);
        EXPECT_TRUE(dumps[i] == FileBytes(files[i])) << "the unit read other bytes than the data file holds";
    }

    // A block written through the port reaches the file.
    Bytes block(kBlock);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 5 + 1);
    const SrbResult written = mMachine.FirstPort().Execute(Write10(targets[1], 100, block));
    EXPECT_EQ(written.srbStatus, Nt::SRB_STATUS_SUCCESS);
    const Bytes after = FileBytes(files[1]);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), after.begin() + 100 * kBlock));

    // Every transfer went through the ring-0 service, on files opened
    // without caching.
    uint32_t transfers = 0;
    for (const W9x::Host::SFileCall& call : W9x::Host::FileCalls()) {
        EXPECT_EQ(call.via, W9x::Host::EFileInterface::Ring0);
        if (call.function == W9x::R0_OPENCREATFILE && call.path.ends_with(".dat")) {
            EXPECT_EQ(call.ringFlags, W9x::R0_NO_CACHE | W9x::R0_SWAPPER_CALL) << call.path;
        }
        transfers += call.function == W9x::R0_READFILE || call.function == W9x::R0_WRITEFILE;
    }
    EXPECT_GE(transfers, 2 * kDiskSize / (kBlocksPerRead * kBlock));
}

// Windows 9x ejects a removable medium it has just seen arrive: START STOP
// UNIT's eject is ignored up to 5000 ms after the attach, on the VMM's
// clock, across its 2^32 ms wrap too; a load is carried out at once.
TEST_F(FileDisk9xTest, AnEjectSoonAfterTheAttachSucceedsWithoutEjecting)
{
    MakeFatFile("GAMMA", "0BADF00D");
    MakeFatFile("DELTA", "0BADF00E");
    Nt::Host::SetClockMode(Nt::Host::EClockMode::Manual);
    {
        W9x::CRing0Scope ring0;
        ASSERT_EQ(CQvtUnitTable::Instance()->CreateUnitAtFreeTarget(true), CErrorState());
    }
    const Nt::test::Port port = mMachine.FirstPort();
    const auto startStop = [&port](uint8_t target, uint8_t control) {
        // The attention the attach raised comes first.
        for (int i = 0; i < 3 && port.Execute(Srb::Scsi(target, {0, 0, 0, 0, 0, 0})).scsiStatus != 0; ++i) {
        }
        const SrbResult result = port.Execute(Srb::Scsi(target, {0x1B, 0, 0, 0, control, 0}));
        EXPECT_EQ(result.srbStatus, Nt::SRB_STATUS_SUCCESS);
        EXPECT_TRUE(result.data.empty());
    };
    const auto inDrive = [](uint8_t target) {
        W9x::CRing0Scope ring0;
        return (CQvtUnitTable::Instance()->FindUnitByPath(0, target, 0, false)->Flags() &
                CQvtLogicalUnit::kMediumInDrive) != 0;
    };
    constexpr uint8_t kEject = 0x02, kLoad = 0x03;
    // An eject `milliseconds` after the last step: inside the grace the
    // medium stays.
    const auto ejectAfter = [&](uint8_t target, uint32_t milliseconds, bool stays, const char* since) {
        mMachine.Advance(milliseconds);
        startStop(target, kEject);
        EXPECT_EQ(inDrive(target), stays) << since << " after the attach";
    };

    ASSERT_EQ(Attach(0, "GAMMA"), CErrorState());
    ejectAfter(0, 4999, true, "4999 ms");
    ejectAfter(0, 1, true, "5000 ms");
    ejectAfter(0, 1, false, "5001 ms");
    startStop(0, kLoad);
    EXPECT_TRUE(inDrive(0));
    startStop(0, 0x01);
    EXPECT_TRUE(inDrive(0)) << "a start without the load-eject bit changes nothing";

    // Attached 1000 ms before the VMM's time wraps; ejected 5001 ms after.
    uint32_t now = 0;
    {
        W9x::CRing0Scope ring0;
        now = W9x::Get_System_Time();
    }
    Nt::Host::AdvanceClock((0x100000000ull - now - 1000) * 10000);
    ASSERT_EQ(Attach(2, "DELTA"), CErrorState());
    ejectAfter(2, 4000, true, "4000 ms, across the wrap,");
    ejectAfter(2, 1001, false, "5001 ms, across the wrap,");
}

} // namespace
} // namespace Qvt::test
