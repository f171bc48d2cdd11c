// The CD unit through the storage stack: Linux disc tools (cdrdao, sdparm,
// sg3-utils, xorriso) reach it by way of the sg shim and the peer endpoint
// and decode its inquiry, configuration profiles, mode pages, table of
// contents and removal rules, and read an ISO image whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "Platform/Kernel/Storage/StorageStack.h"
#include "QvtDriver/QvtDriverNT/tests/CdUnitFixture.h"
#include "QvtDriver/QvtDriverNT/tests/PeerFixture.h"

namespace Qvt::test {
namespace {

// Two layers of test base: the CD unit fixture, wrapped by the peer fixture that runs the Linux
// tools.
class CdPeerTest : public TPeerFixture<TCdUnitFixture<50>> {
protected:
    void SetUp() override
    {
        TPeerFixture::SetUp();
        // The drive letter is looked up from the port, path 0, the fixture's target and LUN 0. A
        // zero letter stops the test in SetUp.
        const char letter = static_cast<char>(Nt::Host::DriveLetterOf(Port().Number(), 0, kTarget, 0));
        ASSERT_NE(letter, 0);
        // The letter picks the device node that the sg shim answers for.
        mDevice = std::string("/dev/qvtsg/") + letter;
    }

    // Runs a tool with the shim preloaded; "@" in the line is the device.
    CommandResult Tool(std::string command)
    {
        // Replaces every '@' in the command, since a command may name the device more than once.
        for (size_t at = command.find('@'); at != std::string::npos; at = command.find('@', at + 1))
            command.replace(at, 1, mDevice);
        return TPeerFixture::Tool(command);
    }

    static bool Has(const CommandResult& result, const std::string& text)
    {
        return result.output.find(text) != std::string::npos;
    }

    std::string mDevice;
};

TEST_F(CdPeerTest, Sg3UtilsSeeACdDriveItsProfilesAndItsRemovalRules)
{
    CommandResult inquiry = Tool("sg_inq @");
    ASSERT_EQ(inquiry.exitCode, 0) << inquiry.output;
    EXPECT_TRUE(Has(inquiry, "Peripheral device type: cd/dvd")) << inquiry.output;

    // Before any disc is attached, the unit reports no current profile.
    CommandResult none = Tool("sg_get_config --current @");
    ASSERT_EQ(none.exitCode, 0) << none.output;
    EXPECT_TRUE(Has(none, "No current profile")) << none.output;

    // Attaching the two-session disc must switch the current profile to CD-ROM.
    ASSERT_NE(AttachTwoSessions(), nullptr);
    CommandResult cd = Tool("sg_get_config @");
    ASSERT_EQ(cd.exitCode, 0) << cd.output;
    EXPECT_TRUE(Has(cd, "Current profile: CD-ROM")) << cd.output;

    // Eject is refused while removal is prevented.
    ASSERT_EQ(Tool("sg_prevent --prevent=1 @").exitCode, 0);
    CommandResult refused = Tool("sg_start --eject @");
    EXPECT_EQ(refused.exitCode, 5) << refused.output; // illegal request: 5/53/02
    ASSERT_EQ(Tool("sg_prevent --allow @").exitCode, 0);
    // Once removal is allowed, the same eject succeeds and the profile disappears. The load below
    // puts the disc back.
    CommandResult eject = Tool("sg_start --eject @");
    EXPECT_EQ(eject.exitCode, 0) << eject.output;
    CommandResult ejected = Tool("sg_get_config --current @");
    EXPECT_TRUE(Has(ejected, "No current profile")) << ejected.output;
    ASSERT_EQ(Tool("sg_start --load @").exitCode, 0);
}

TEST_F(CdPeerTest, Sg3UtilsSeeADvd)
{
    // A 5000-sector data disc that carries the DVD record reports the DVD-ROM profile.
    ASSERT_NE(Attach(MakeDataDiscInfo(5000, true)), nullptr);
    CommandResult dvd = Tool("sg_get_config @");
    ASSERT_EQ(dvd.exitCode, 0) << dvd.output;
    EXPECT_TRUE(Has(dvd, "Current profile: DVD-ROM")) << dvd.output;
}

TEST_F(CdPeerTest, SdparmDecodesTheCdPages)
{
    ASSERT_NE(AttachTwoSessions(), nullptr);
    // sdparm also asks for the saved values, which the unit refuses
    // (5/39/00), so its exit code is not looked at.
    CommandResult capabilities = Tool("sdparm --page=0x2a @");
    EXPECT_TRUE(Has(capabilities, "capabilities and mechanical status (MMC) mode page")) << capabilities.output;
    EXPECT_TRUE(Has(capabilities, "AUDIO_P       1")) << capabilities.output;
    EXPECT_TRUE(Has(capabilities, "LOCK          1")) << capabilities.output;
    CommandResult capabilitiesHex = Tool("sdparm --page=0x2a --hex @");
    // Matches the exact bytes sdparm prints for each page, so any change to a page's fields shows
    // up here.
    EXPECT_TRUE(Has(capabilitiesHex, "2a 18 3f 00 75 03 29 00  00 00 02 00 04")) << capabilitiesHex.output;
    CommandResult device = Tool("sdparm --page=0x0d --hex @");
    EXPECT_TRUE(Has(device, "0d 06 00 01 00 00 00 4b")) << device.output;
    CommandResult audio = Tool("sdparm --page=0x0e --hex @");
    EXPECT_TRUE(Has(audio, "0e 0e 04 00 00 00 4b 4b  00 00 00 00 00 00 00 00")) << audio.output;
}

TEST_F(CdPeerTest, CdrdaoReadsTheDriveAndTheTableOfContents)
{
    ASSERT_NE(AttachTwoSessions(), nullptr);
    CommandResult info = Tool("cdrdao drive-info --device @");
    EXPECT_EQ(info.exitCode, 0) << info.output;
    // The drive-info output must include the unit's inquiry vendor text.
    EXPECT_TRUE(Has(info, "BRENNIXA")) << info.output;

    const std::string toc = StateRoot() + "/disc.toc";
    CommandResult read = Tool("cdrdao read-toc --device @ --session 1 " + toc);
    EXPECT_EQ(read.exitCode, 0) << read.output;
    std::ifstream in(toc);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("TRACK AUDIO"), std::string::npos) << text.str() << read.output;
    // Track 1 is 3000 sectors, and at 75 frames per second that is 40 seconds, printed as
    // 00:40:00.
    EXPECT_NE(text.str().find("FILE \"data.wav\" 0 00:40:00"), std::string::npos) << text.str();
    // The catalogue number patched into the record by MakeTwoSessionInfo.
    EXPECT_NE(text.str().find("CATALOG \"0123456789012\""), std::string::npos) << text.str();
}

TEST_F(CdPeerTest, CdrdaoReadsAudioWithItsRawSubChannel)
{
    constexpr uint32_t kSectors = 300;
    Bytes audio(kSectors * 2352);
    // Adding the sector index (i / 2352) makes each sector's bytes differ from the next, so a
    // misplaced sector would not compare equal.
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<uint8_t>(i * 11 + i / 2352);
    ASSERT_NE(AttachRaw(MakeAudioDiscInfo(kSectors), audio), nullptr);

    const std::string data = StateRoot() + "/audio.bin";
    const std::string toc = StateRoot() + "/audio.toc";
    // rw_raw makes cdrdao store 96 bytes of raw sub-channel after each 2352-byte sector.
    CommandResult read = Tool("cdrdao read-cd --device @ --read-subchan rw_raw --datafile " + data + " " + toc);
    ASSERT_EQ(read.exitCode, 0) << read.output;
    EXPECT_FALSE(Has(read, "CRC")) << read.output;
    const Bytes got = ReadWhole(data);
    // 300 sectors × 2448 bytes = 734,400 bytes.
    ASSERT_EQ(got.size(), kSectors * (2352u + 96u)) << read.output;
    // cdrdao writes the samples big-endian, the disc holds them little-endian.
    for (uint32_t lba = 0; lba < kSectors; lba += 37) {
        Bytes swapped(audio.begin() + lba * 2352, audio.begin() + (lba + 1) * 2352);
        for (size_t i = 0; i < swapped.size(); i += 2)
            std::swap(swapped[i], swapped[i + 1]);
        // Only the first 2352 bytes of each 2448-byte record are compared. The sub-channel part is
        // not checked byte by byte.
        EXPECT_TRUE(std::equal(swapped.begin(), swapped.end(), got.begin() + lba * 2448)) << lba;
    }
}

TEST_F(CdPeerTest, AnIsoReadsBackWholeThroughSgDdAndXorrisoReadsTheDump)
{
    const Bytes iso = MakeIso();
    ASSERT_FALSE(iso.empty()) << "xorriso";
    // The image is mounted as a Mode 1 data disc with one 2048-byte sector per image block.
    ASSERT_NE(AttachRaw(MakeDataDiscInfo(static_cast<uint32_t>(iso.size() / 2048), false), iso), nullptr);

    const std::string dump = StateRoot() + "/dump.iso";
    // bpt=32 reads 32 blocks of 2048 bytes (64 KiB) per command, so the dump crosses many transfer
    // boundaries.
    CommandResult dd = Tool("sg_dd if=@ of=" + dump + " bs=2048 bpt=32");
    ASSERT_EQ(dd.exitCode, 0) << dd.output;
    EXPECT_TRUE(ReadWhole(dump) == iso);

    // xorriso takes only real MMC drives by their path, so it reads the
    // image the unit gave back.
    CommandResult listing = Tool("xorriso -indev " + dump + " -ls /");
    EXPECT_EQ(listing.exitCode, 0) << listing.output;
    EXPECT_TRUE(Has(listing, "readme.txt")) << listing.output;
    EXPECT_TRUE(Has(listing, "pattern.bin")) << listing.output;
    const std::string extracted = StateRoot() + "/pattern.out";
    CommandResult extract = Tool("xorriso -osirrox on -indev " + dump + " -extract /pattern.bin " + extracted);
    EXPECT_EQ(extract.exitCode, 0) << extract.output;
    // The extracted file must equal the copy kept under isofiles in the state root.
    EXPECT_TRUE(ReadWhole(extracted) == ReadWhole(StateRoot() + "/isofiles/pattern.bin"));
}

} // namespace
} // namespace Qvt::test
