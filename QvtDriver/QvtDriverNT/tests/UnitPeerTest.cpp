// The driver's units through the storage stack: Linux SCSI tools
// (sg3-utils, sdparm) reach a logical unit of disk kind and a disk unit
// holding a data file that mkfs.fat made through the sg shim and the peer
// endpoint, and the stack tells of the units and of a medium's attach and
// release, the release ejecting through the letter as the system does.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <string>
#include <vector>

#include "Platform/Kernel/Storage/StorageStack.h"
#include "QvtDriver/QvtDriverNT/DiskMedium.h"
#include "QvtDriver/QvtDriverNT/DiskUnit.h"
#include "QvtDriver/QvtDriverNT/tests/DriveLetters.h"
#include "QvtDriver/QvtDriverNT/tests/PeerFixture.h"
#include "QvtDriver/QvtDriverNT/tests/TestStreams.h"
#include "QvtDriver/QvtDriverNT/tests/UnitFixture.h"

namespace Qvt::test {
namespace {

// Letter-mask bits with A as bit 0: D is 8, E is 16 and F is 32. The notices below compare against
// their sum.
constexpr Nt::ULONG kD = 1u << ('D' - 'A');
constexpr Nt::ULONG kE = 1u << ('E' - 'A');
constexpr Nt::ULONG kF = 1u << ('F' - 'A');
// 2048 sectors of 512 bytes, a 1 MiB medium.
constexpr uint32_t kSectors = 2048;

// The unit fixture is given the Scaled clock mode with a speedup of 50, which it passes to the
// machine.
class UnitPeerTest : public TPeerFixture<TUnitFixture<Nt::Host::EClockMode::Scaled, 50>> {
protected:
    void SetUp() override
    {
        TPeerFixture::SetUp();
        // The release ejects through the unit's letter, as the system does.
        mWorld->ejectUnitMedium = [](CQvtLogicalUnit*) { return EjectThroughLetter('D'); };
        // The test unit at port, bus 0, target 0, LUN 0 must hold letter D, since every tool below
        // reaches it as /dev/qvtsg/D.
        ASSERT_EQ(Nt::Host::DriveLetterOf(Port().Number(), 0, 0, 0), 'D');
    }

    // The disk unit (letter F) holds a disk medium over the bytes of `data`:
    // a memory disk, or a file disk that may be read-only.
    CMemoryStream& AttachDisk(const std::vector<uint8_t>& data, bool memoryDisk = true, bool readOnly = false)
    {
        // Bytes past the last whole sector are not counted: 1000 bytes give 1 sector and a stream
        // length of 512.
        const uint64_t sectors = data.size() / 512;
        std::unique_ptr<CQvtDeviceMountInfo> info = MakeMountInfo(sectors, memoryDisk, readOnly);
        auto* stream = new CMemoryStream(info.get(), sectors * 512);
        // The caller's bytes replace the pattern the constructor wrote.
        stream->Bytes() = data;
        auto medium = std::make_unique<CQvtDiskMedium>();
        EXPECT_TRUE(medium->IsntError());
        EXPECT_TRUE(medium->Attach(info.get(), stream).IsntError());
        // The mount info and the medium are let go only after being handed on, so the test never
        // deletes them; the returned stream reference is used afterwards.
        info.release();
        EXPECT_TRUE(mDisk->AttachMedium(medium.get(), false).IsntError());
        medium.release();
        return *stream;
    }

    // Reads in 64 KiB chunks until fread returns 0; a file that cannot be opened gives an empty
    // vector.
    static std::vector<uint8_t> ReadWhole(const std::string& path)
    {
        std::vector<uint8_t> bytes;
        if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
            uint8_t buffer[65536];
            size_t got;
            while ((got = std::fread(buffer, 1, sizeof buffer, file)) != 0)
                bytes.insert(bytes.end(), buffer, buffer + got);
            std::fclose(file);
        }
        return bytes;
    }
};

TEST_F(UnitPeerTest, ToolsReadTheUnitsIdentityCapacityPagesAndMedium)
{
    EXPECT_EQ(Tool("sg_turs /dev/qvtsg/D").exitCode, 2); // not ready: no medium yet
    ASSERT_NE(Attach(kSectors), nullptr);

    CommandResult inq = Tool("sg_inq /dev/qvtsg/D");
    ASSERT_EQ(inq.exitCode, 0) << inq.output;
    EXPECT_NE(inq.output.find("BRENNIXA"), std::string::npos) << inq.output;
    // RMB=1 is the removable-medium bit of the INQUIRY data.
    EXPECT_NE(inq.output.find("RMB=1"), std::string::npos) << inq.output;
    EXPECT_NE(inq.output.find("Peripheral device type: disk"), std::string::npos) << inq.output;
    CommandResult turs = Tool("sg_turs /dev/qvtsg/D");
    EXPECT_EQ(turs.exitCode, 6) << turs.output; // the attach's unit attention, once
    // The attention was taken by the call before, so this TEST UNIT READY succeeds.
    EXPECT_EQ(Tool("sg_turs /dev/qvtsg/D").exitCode, 0);

    CommandResult readcap = Tool("sg_readcap /dev/qvtsg/D");
    ASSERT_EQ(readcap.exitCode, 0) << readcap.output;
    EXPECT_NE(readcap.output.find("Number of logical blocks=" + std::to_string(kSectors)), std::string::npos)
        << readcap.output;
    EXPECT_NE(readcap.output.find("Logical block length=512 bytes"), std::string::npos) << readcap.output;
    CommandResult luns = Tool("sg_luns /dev/qvtsg/D");
    ASSERT_EQ(luns.exitCode, 0) << luns.output;
    // LUN 0 shows as sixteen hex zeros in the REPORT LUNS list.
    EXPECT_NE(luns.output.find("0000000000000000"), std::string::npos) << luns.output;

    CommandResult recovery = Tool("sg_modes -p 0x01 /dev/qvtsg/D");
    ASSERT_EQ(recovery.exitCode, 0) << recovery.output;
    EXPECT_NE(recovery.output.find("Read-Write error recovery"), std::string::npos) << recovery.output;
    EXPECT_NE(recovery.output.find("01 0a 00 05 00 00 00 00  05 00 00 00"), std::string::npos) << recovery.output;
    // The mode header reports no write protection on this medium.
    EXPECT_NE(recovery.output.find("WP=0"), std::string::npos) << recovery.output;
    // sdparm shows the current, changeable and default values; the saved
    // ones the unit refuses (5/39/00).
    CommandResult power = Tool("sdparm --page=0x1a --hex /dev/qvtsg/D");
    EXPECT_NE(power.output.find("Current:\n 00     1a 0a 00 03 00 00 17 70  00 00 17 70"), std::string::npos)
        << power.output;
    CommandResult configuration = Tool("sg_get_config /dev/qvtsg/D");
    ASSERT_EQ(configuration.exitCode, 0) << configuration.output;
    EXPECT_NE(configuration.output.find("Removable disk"), std::string::npos) << configuration.output;
    EXPECT_EQ(Tool("sg_senddiag --test /dev/qvtsg/D").exitCode, 0);

    // The whole unit through READ(10), as the medium holds it.
    const std::string dump = StateRootPath() + "/dump.img";
    // Reads the whole unit in 512-byte blocks into a file under the state root.
    CommandResult dd = Tool("sg_dd if=/dev/qvtsg/D of=" + dump + " bs=512");
    ASSERT_EQ(dd.exitCode, 0) << dd.output;
    std::FILE* file = std::fopen(dump.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // The buffer is one byte larger than the medium, so a dump longer than kSectors * 512 shows as
    // a size mismatch at the next assert.
    std::vector<uint8_t> bytes(kSectors * 512 + 1);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    ASSERT_EQ(bytes.size(), kSectors * 512u);
    bool equal = true;
    // Byte i is checked against block i / 512 at offset i % 512 (byte 1030: block 2, offset 6);
    // the loop stops at the first mismatch.
    for (uint32_t i = 0; i < bytes.size() && equal; ++i)
        equal = bytes[i] == PatternByte(i / 512, i % 512);
    EXPECT_TRUE(equal);
}

TEST_F(UnitPeerTest, WriteProtectionShowsAndEjectWaitsForAllow)
{
    CScriptedMedium* medium = Attach(kSectors);
    ASSERT_NE(medium, nullptr);
    medium->writeProtected = true;
    // Takes the attach's unit attention, so the mode sense that follows gets data.
    Tool("sg_turs /dev/qvtsg/D");
    CommandResult modes = Tool("sg_modes -p 0x1a /dev/qvtsg/D");
    ASSERT_EQ(modes.exitCode, 0) << modes.output;
    EXPECT_NE(modes.output.find("WP=1"), std::string::npos) << modes.output;

    ASSERT_EQ(Tool("sg_prevent --prevent=1 /dev/qvtsg/D").exitCode, 0);
    CommandResult refused = Tool("sg_start --eject /dev/qvtsg/D");
    EXPECT_EQ(refused.exitCode, 5) << refused.output; // illegal request: removal prevented
    ASSERT_EQ(Tool("sg_prevent --allow /dev/qvtsg/D").exitCode, 0);
    EXPECT_EQ(Tool("sg_start --eject /dev/qvtsg/D").exitCode, 0);
    // With the medium ejected, the unit reports not ready again.
    EXPECT_EQ(Tool("sg_turs /dev/qvtsg/D").exitCode, 2);
    // REQUEST SENSE answers with a CHECK CONDITION of no sense, which the
    // tool shows.
    CommandResult requests = Tool("sg_requests -v /dev/qvtsg/D");
    EXPECT_EQ(requests.exitCode, 0) << requests.output;
    EXPECT_NE(requests.output.find("Sense key: No Sense"), std::string::npos) << requests.output;
}

TEST_F(UnitPeerTest, TheDiskUnitReadsWritesAndVerifiesTheDataFile)
{
    const std::string root = StateRootPath();
    // mkfs.fat -C creates the file with 1024 blocks of 1 KiB, so 1 MiB, or 2048 sectors.
    ASSERT_EQ(Tool("mkfs.fat -C -n PEERDISK " + root + "/data.img 1024").exitCode, 0);
    const std::vector<uint8_t> data = ReadWhole(root + "/data.img");
    ASSERT_EQ(data.size(), 1024u * 1024);
    CMemoryStream& stream = AttachDisk(data);
    Tool("sg_turs /dev/qvtsg/F"); // the attach's unit attention

    CommandResult dump = Tool("sg_dd if=/dev/qvtsg/F of=" + root + "/dump.img bs=512");
    ASSERT_EQ(dump.exitCode, 0) << dump.output;
    // Vector equality checks the length and every byte, so the dump must match the file exactly.
    EXPECT_TRUE(ReadWhole(root + "/dump.img") == data);

    std::vector<uint8_t> pattern(16 * 512);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<uint8_t>(i * 7 % 253);
    if (std::FILE* file = std::fopen((root + "/pattern.bin").c_str(), "wb")) {
        std::fwrite(pattern.data(), 1, pattern.size(), file);
        std::fclose(file);
    }
    // seek=200 writes the 16 sectors at LBAs 200 to 215.
    CommandResult write = Tool("sg_dd if=" + root + "/pattern.bin of=/dev/qvtsg/F bs=512 seek=200");
    ASSERT_EQ(write.exitCode, 0) << write.output;
    CommandResult back = Tool("sg_dd if=/dev/qvtsg/F of=" + root + "/back.bin bs=512 skip=200 count=16");
    ASSERT_EQ(back.exitCode, 0) << back.output;
    EXPECT_TRUE(ReadWhole(root + "/back.bin") == pattern);
    // Checks the memory stream's own bytes at offset 200 * 512 = 102400, so the write reached the
    // medium itself.
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), stream.Bytes().begin() + 200 * 512));

    // Verifies 64 blocks starting at LBA 0.
    EXPECT_EQ(Tool("sg_verify --count=64 --lba=0 /dev/qvtsg/F").exitCode, 0);
    CommandResult configuration = Tool("sg_get_config /dev/qvtsg/F");
    ASSERT_EQ(configuration.exitCode, 0) << configuration.output;
    EXPECT_NE(configuration.output.find("Current profile: Removable disk"), std::string::npos)
        << configuration.output;
}

TEST_F(UnitPeerTest, AReadOnlyFileDiskShowsWriteProtection)
{
    // 64 zero sectors as a file disk (memoryDisk false) that is read-only.
    AttachDisk(std::vector<uint8_t>(64 * 512, 0), false, true);
    Tool("sg_turs /dev/qvtsg/F");
    CommandResult modes = Tool("sg_modes -p 0x01 /dev/qvtsg/F");
    ASSERT_EQ(modes.exitCode, 0) << modes.output;
    EXPECT_NE(modes.output.find("WP=1"), std::string::npos) << modes.output;
    CommandResult sdparm = Tool("sdparm --page=0x01 --hex /dev/qvtsg/F");
    EXPECT_NE(sdparm.output.find("Current:"), std::string::npos) << sdparm.output;
}

TEST_F(UnitPeerTest, UnitsComeWithoutTheMediaBitAttachAndReleaseCarryIt)
{
    // The units arrive as one notice covering D, E and F, with no media flag.
    EXPECT_EQ(Notices(), (std::vector<SDeviceNotice>{{true, kD | kE | kF, 0}}));
    Nt::Host::PollMedia(); // learns: no media
    ASSERT_NE(Attach(kSectors), nullptr);
    // This poll, after the attach, gives the second notice: D with the media flag.
    Nt::Host::PollMedia();
    // The release ejects through the letter, which tells of the medium.
    ASSERT_TRUE(mUnit->ReleaseMedium(false, false).IsntError());
    Nt::Host::PollMedia();
    // The release's eject through the letter adds the third notice, false for D with the media
    // flag.
    EXPECT_EQ(Notices(), (std::vector<SDeviceNotice>{{true, kD | kE | kF, 0},
                                              {true, kD, Nt::Host::DBTF_MEDIA},
                                              {false, kD, Nt::Host::DBTF_MEDIA}}));
}

} // namespace
} // namespace Qvt::test
