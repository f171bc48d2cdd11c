// The CD unit on the test machine, over scripted CD media: golden answers of
// its MMC commands on a two-session disc and a DVD, the audio state machine
// with its notices, the block lengths, the region keys, and the driver's
// internal raw reads with every way they end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Base/ScsiCodes.h"
#include "QvtDriver/QvtDriverNT/AspiFacade.h"
#include "QvtDriver/QvtDriverNT/CdromUnit.h"
#include "QvtDriver/QvtDriverNT/SrbExtension.h"
#include "QvtDriver/QvtDriverNT/tests/CdUnitFixture.h"

namespace Qvt::test {
namespace {

// Sense triples are key, ASC, ASCQ. The unit's answers are compared against these with SenseOf(),
// so a triple must match exactly, qualifier included.
constexpr SSense kInvalidField{5, 0x24, 0};
constexpr SSense kLbaOutOfRange{5, 0x21, 0};
constexpr SSense kNotPresent{2, 0x3A, 0};
constexpr SSense kBecomingReady{2, 0x04, 1};
constexpr SSense kCannotReadFormat{2, 0x30, 2};

// Builds READ TOC (0x43). Bit 1 of byte 1 asks for MSF addresses instead of LBAs. Byte 9 takes the
// old-style format bits, which the golden cases show override byte 2. The default allocation of
// 0xFFFF leaves the caller's buffer as the only limit.
SCdb ReadToc(uint8_t format, bool msf, uint8_t starting, uint16_t allocation = 0xFFFF, uint8_t byte9 = 0)
{
    return SCdb::Of(0x43).Set(1, msf ? 0x02 : 0).Set(2, format).Set(6, starting).SetBE16(7, allocation).Set(9, byte9);
}

// Builds READ SUB-CHANNEL (0x42) with a fixed allocation of 64. Clearing the SubQ bit (0x40 in
// byte 2) makes the unit answer only the 4-byte header, as one golden case checks.
SCdb ReadSubChannel(uint8_t format, bool msf, uint8_t track = 0, bool subQ = true)
{
    return SCdb::Of(0x42).Set(1, msf ? 0x02 : 0).Set(2, subQ ? 0x40 : 0).Set(3, format).Set(6, track).SetBE16(7, 64);
}

SCdb Seek10(uint32_t lba)
{
    return SCdb::Of(0x2B).SetBE32(2, lba);
}

SCdb PlayAudio10(uint32_t lba, uint16_t length)
{
    return SCdb::Of(0x45).SetBE32(2, lba).SetBE16(7, length);
}

// Puts a start and an end MSF in bytes 3..8, the layout shared by the MSF forms of PLAY AUDIO
// (0x47), READ CD MSF (0xB9) and PLAY CD (0xBC). Callers add any byte 1 or byte 9/10 flags on the
// returned CDB.
SCdb Msf(uint8_t opcode, uint8_t m0, uint8_t s0, uint8_t f0, uint8_t m1, uint8_t s1, uint8_t f1)
{
    return SCdb::Of(opcode).Set(3, m0).Set(4, s0).Set(5, f0).Set(6, m1).Set(7, s1).Set(8, f1);
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Renders bytes as "XX " cells so that a golden mismatch prints both byte strings in full. Each
// cell takes three characters plus the terminating NUL, hence cell[4].
std::string Hex(const Bytes& bytes)
{
    std::string text;
    char cell[4];
    for (uint8_t b : bytes) {
        std::snprintf(cell, sizeof cell, "%02X ", b);
        text += cell;
    }
    return text;
}

// One row of a golden table: a CDB, the data buffer size given to the SRB (`in`), and either the
// exact bytes expected or the sense of a refusal.
struct SGolden {
    std::string name;
    SCdb cdb;
    Nt::ULONG in;
    std::optional<Bytes> answer; // absent: a CHECK CONDITION with `sense`
    SSense sense{};
};

// Runs every row through the fixture member passed as `run`, so the same table code can drive
// other fixture runners with the same signature. SCOPED_TRACE tags every failure with the row
// name.
void CheckGolden(CdUnitTest& test, const std::vector<SGolden>& cases,
                 SrbResult (CdUnitTest::*run)(const SCdb&, Nt::ULONG))
{
    for (const SGolden& c : cases) {
        SCOPED_TRACE(c.name);
        const SrbResult result = (test.*run)(c.cdb, c.in);
        if (c.answer) {
            // 0x01 is a plain success. 0x12 is also accepted because the rows that cut the answer
            // to a smaller buffer may end as a data overrun; either way the returned bytes must
            // match.
            EXPECT_TRUE(result.srbStatus == 0x01 || result.srbStatus == 0x12) << SenseOf(result);
            EXPECT_EQ(Hex(result.data), Hex(*c.answer));
        } else {
            // 0x84 is an error status with autosense valid. A refused command must also move no
            // data at all.
            EXPECT_EQ(result.srbStatus, 0x84);
            EXPECT_EQ(SenseOf(result), c.sense);
            EXPECT_EQ(result.dataLength, 0u);
        }
    }
}

// TOC track descriptors as READ TOC answers them: reserved, ADR/control, track number, reserved,
// then a 4-byte address. Track 1 (control 0x10) starts at LBA 0. Track 2 (control 0x14) starts at
// 0x3840 = 14400. The lead-out (0xAA) is at 0x3E80 = 16000.
const Bytes kTrack1Lba = {0, 0x10, 1, 0, 0, 0, 0, 0};
const Bytes kTrack2Lba = {0, 0x14, 2, 0, 0x00, 0x00, 0x38, 0x40};
const Bytes kLeadOutLba = {0, 0x14, 0xAA, 0, 0x00, 0x00, 0x3E, 0x80};
// The same descriptors in MSF, where LBA = (M*60 + S)*75 + F - 150. Track 2 at 03:14:00 gives
// 194*75 - 150 = 14400. The lead-out at 03:35:25 gives 215*75 + 25 - 150 = 16000, matching the LBA
// forms.
const Bytes kTrack1Msf = {0, 0x10, 1, 0, 0, 0, 2, 0};
const Bytes kTrack2Msf = {0, 0x14, 2, 0, 0, 3, 14, 0};
const Bytes kLeadOutMsf = {0, 0x14, 0xAA, 0, 0, 3, 35, 25};

// Full-TOC (format 2) descriptors are 11 bytes each: session, ADR/control, TNO, POINT, four zero
// bytes, then the PMIN/PSEC/PFRAME fields. The A2 point of session 1 (00:42:00) and the 02 point
// of session 2 (03:14:00) carry the MSF addresses checked elsewhere.
const Bytes kFullTocSession1 = {
    1, 0x10, 0, 0xA0, 0, 0, 0, 0, 1, 0, 0,  //
    1, 0x10, 0, 0xA1, 0, 0, 0, 0, 1, 0, 0,  //
    1, 0x10, 0, 0xA2, 0, 0, 0, 0, 0, 42, 0, //
    1, 0x10, 0, 0x01, 0, 0, 0, 0, 0, 2, 0,  //
};
const Bytes kFullTocSession2 = {
    2, 0x14, 0, 0xA0, 0, 0, 0, 0, 2, 0x20, 0, //
    2, 0x14, 0, 0xA1, 0, 0, 0, 0, 2, 0, 0,    //
    2, 0x14, 0, 0xA2, 0, 0, 0, 0, 3, 35, 25,  //
    2, 0x14, 0, 0x02, 0, 0, 0, 0, 3, 14, 0,   //
};

// The CD-Text payload is 18-byte packs filled with 0x80, 0x81, and so on. The golden header length
// of 38 = 2 + 18*2 implies that the scripted disc holds two packs.
Bytes CdTextPacks()
{
    Bytes packs(18 * STwoSessionDisc::kCdTextPacks);
    for (size_t i = 0; i < packs.size(); ++i)
        packs[i] = static_cast<uint8_t>(0x80 + i);
    return packs;
}

TEST_F(CdUnitTest, TableOfContentsOfATwoSessionDisc)
{
    ASSERT_NE(AttachTwoSessions(), nullptr);
    // The header's first two bytes are the data length after itself. Three descriptors give 2 +
    // 3*8 = 26, two give 18, one gives 10. When the allocation (12) or the buffer (6) cuts the
    // answer, the length field still reports the full 26 and only the returned bytes shrink. The
    // full TOC is 2 + 8*11 = 90 for both sessions and 2 + 4*11 = 46 for session 2 alone.
    const std::vector<SGolden> cases = {
        {"format 0, LBA", ReadToc(0, false, 0), 64, Concat({{0, 26, 1, 2}, kTrack1Lba, kTrack2Lba, kLeadOutLba})},
        {"format 0, MSF", ReadToc(0, true, 1), 64, Concat({{0, 26, 1, 2}, kTrack1Msf, kTrack2Msf, kLeadOutMsf})},
        {"from track 2", ReadToc(0, false, 2), 64, Concat({{0, 18, 1, 2}, kTrack2Lba, kLeadOutLba})},
        {"track 0xAA: the lead-out alone", ReadToc(0, true, 0xAA), 64, Concat({{0, 10, 1, 2}, kLeadOutMsf})},
        {"no track 3", ReadToc(0, false, 3), 64, std::nullopt, kInvalidField},
        {"cut by the allocation length", ReadToc(0, false, 0, 12), 64, Concat({{0, 26, 1, 2}, kTrack1Lba})},
        {"cut by the buffer", ReadToc(0, false, 0), 6, Bytes{0, 26, 1, 2, 0, 0x10}},
        {"format 1", ReadToc(1, false, 0), 64, Concat({{0, 10, 1, 2}, kTrack2Lba})},
        {"byte 9 = 0x40 is format 1 whatever byte 2 says", ReadToc(2, false, 0, 0xFFFF, 0x40), 64,
         Concat({{0, 10, 1, 2}, kTrack2Lba})},
        {"format 1, MSF", ReadToc(1, true, 0), 64, Concat({{0, 10, 1, 2}, kTrack2Msf})},
        {"full TOC", ReadToc(2, false, 0), 128, Concat({{0, 90, 1, 2}, kFullTocSession1, kFullTocSession2})},
        {"byte 9 = 0x80 is the full TOC", ReadToc(0, false, 2, 0xFFFF, 0x80), 128,
         Concat({{0, 46, 1, 2}, kFullTocSession2})},
        {"full TOC of session 3", ReadToc(2, false, 3), 128, std::nullopt, kInvalidField},
        {"CD-Text", ReadToc(5, false, 0), 64, Concat({{0, 38, 0, 0}, CdTextPacks()})},
        {"PMA", ReadToc(3, false, 0), 64, std::nullopt, kInvalidField},
        {"ATIP", ReadToc(4, false, 0), 64, std::nullopt, kInvalidField},
        {"format 15", ReadToc(15, false, 0), 64, std::nullopt, kInvalidField},
    };
    CheckGolden(*this, cases, &CdUnitTest::Run);
}

TEST_F(CdUnitTest, SubChannelHeaderDiscAndTrackOfATwoSessionDisc)
{
    ASSERT_NE(AttachTwoSessions(), nullptr);
    // The position answers below report wherever the head is, so the seek to LBA 14400 fixes it at
    // the start of track 2 before the golden rows run.
    ASSERT_EQ(Run(Seek10(STwoSessionDisc::kDataStart)).srbStatus, 0x01);
    Bytes catalogue = {0x80, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2', 0, 0};
    Bytes isrc = {0x80, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 0, 0, 0};
    Bytes discInfo(34);
    discInfo[1] = 0x20;
    discInfo[2] = 0x0E;
    discInfo[3] = 1;
    discInfo[4] = 2;
    discInfo[5] = 2;
    discInfo[6] = 2;
    discInfo[7] = 0x20;
    discInfo[8] = STwoSessionDisc::kDiscType;
    // Disc-information bytes 16..23 are all 0xFF. The remaining filled bytes must match the unit's
    // answer exactly.
    std::fill(discInfo.begin() + 16, discInfo.begin() + 24, 0xFF);
    Bytes track2Info(36);
    track2Info[1] = 24;
    track2Info[2] = 2;
    track2Info[3] = 2;
    track2Info[5] = 0x04;
    track2Info[6] = 1;
    // Track 2 starts at 0x3840 = 14400. Its size in bytes 24..27 is 0x0640 = 1600, which is the
    // lead-out 16000 minus 14400.
    track2Info[10] = 0x38;
    track2Info[11] = 0x40;
    track2Info[26] = 0x06;
    track2Info[27] = 0x40;
    Bytes track1Info(36);
    track1Info[1] = 24;
    track1Info[2] = 1;
    track1Info[3] = 1;
    track1Info[6] = 2;
    // Track 1 starts at 0, with a size of 0x0BB8 = 3000 sectors. It is the answer both by address
    // (LBA 100 lies inside it) and as the first track of session 1.
    track1Info[26] = 0x0B;
    track1Info[27] = 0xB8;
    const auto trackInfo = [](uint8_t type, uint32_t address) {
        return SCdb::Of(0x52).Set(1, type).SetBE32(2, address).SetBE16(7, 36);
    };
    const auto header = [](uint32_t lba, bool msf) {
        return SCdb::Of(0x44).Set(1, msf ? 0x02 : 0).SetBE32(2, lba).SetBE16(7, 8);
    };
    // Position answers are absolute and relative addresses. At LBA 14400 the relative address is 0
    // in LBA and 03:14:00 absolute in MSF. An unknown ISRC track or a format outside 1..3 is
    // refused with sense key 2 rather than 5. LBA 5000 falls between the two sessions, so it has
    // no sector header.
    const std::vector<SGolden> cases = {
        {"position at the start of track 2, LBA: relative 0", ReadSubChannel(1, false), 64,
         Bytes{0, 0x15, 0, 12, 1, 0x14, 2, 1, 0, 0, 0x38, 0x40, 0, 0, 0, 0}},
        {"position, MSF", ReadSubChannel(1, true), 64, Bytes{0, 0x15, 0, 12, 1, 0x14, 2, 1, 0, 3, 14, 0, 0, 0, 0, 0}},
        {"catalogue number", ReadSubChannel(2, false), 64, Concat({{0, 0x15, 0, 20, 2, 0, 0, 0}, catalogue})},
        {"ISRC of track 1", ReadSubChannel(3, false, 1), 64, Concat({{0, 0x15, 0, 20, 3, 0x10, 1, 0}, isrc})},
        {"ISRC of track 9", ReadSubChannel(3, false, 9), 64, std::nullopt, SSense{2, 0x24, 0}},
        {"format 4", ReadSubChannel(4, false), 64, std::nullopt, SSense{2, 0x24, 0}},
        {"format 0", ReadSubChannel(0, false), 64, std::nullopt, SSense{2, 0x24, 0}},
        {"SubQ clear: the header alone", ReadSubChannel(1, false, 0, false), 64, Bytes{0, 0x15, 0, 0}},
        {"header of a Mode 1 sector, MSF", header(14400, true), 8, Bytes{1, 0, 0, 0, 0, 3, 14, 0}},
        {"header of an audio sector", header(100, false), 8, Bytes{0, 0, 0, 0, 0, 0, 0, 100}},
        {"header between the sessions", header(5000, false), 8, std::nullopt, kInvalidField},
        {"disc information", SCdb::Of(0x51).SetBE16(7, 34), 34, discInfo},
        {"disc information, buffer of 5", SCdb::Of(0x51).SetBE16(7, 34), 5, Bytes{0, 0x20, 0x0E, 1, 2}},
        {"track 2 by number", trackInfo(1, 2), 36, track2Info},
        {"the track holding LBA 100", trackInfo(0, 100), 36, track1Info},
        {"the first track of the first session", trackInfo(2, 0), 36, track1Info},
        {"track 0", trackInfo(1, 0), 36, std::nullopt, kInvalidField},
        {"track 0xFF", trackInfo(1, 0xFF), 36, std::nullopt, kInvalidField},
        {"track 3", trackInfo(1, 3), 36, std::nullopt, kInvalidField},
        {"address type 3", trackInfo(3, 0), 36, std::nullopt, kInvalidField},
        {"no track at LBA 0xFFFFFFFF", trackInfo(0, 0xFFFFFFFF), 36, std::nullopt, kInvalidField},
    };
    CheckGolden(*this, cases, &CdUnitTest::Run);

    // One second into track 2.
    ASSERT_EQ(Run(Seek10(STwoSessionDisc::kDataStart + 75)).srbStatus, 0x01);
    // Seeking to 14400 + 75 moves one second (75 frames) into track 2. The absolute MSF becomes
    // 03:15:00, and the relative MSF in bytes 12..15 reads 00:01:00.
    EXPECT_EQ(Hex(Run(ReadSubChannel(1, true), 64).data),
              Hex({0, 0x15, 0, 12, 1, 0x14, 2, 1, 0, 3, 15, 0, 0, 0, 1, 0}));
}

TEST_F(CdUnitTest, ReadCdPassesItsFieldsAndChecksItsRanges)
{
    CScriptedCdMedium* medium = AttachTwoSessions();
    ASSERT_NE(medium, nullptr);
    // Sector type 2 (Mode 1) on an LBA of the audio track ends with sense 5/64/00, an illegal mode
    // for this track.
    EXPECT_EQ(SenseOf(Run(ReadCd(0, 1, 2), 2352)), (SSense{5, 0x64, 0})) << "Mode 1 asked of the audio track";

    // Reads two Mode 1 sectors at 14400 with flags 0xF8 and sub-channel selection 1. The call
    // record checked at the end shows that both values reach the medium unchanged.
    SrbResult ok = Run(ReadCd(14400, 2, 2, 0xF8).Set(10, 0x01), 4096);
    EXPECT_EQ(ok.srbStatus, 0x01);
    EXPECT_EQ(ok.data[0], CdPatternByte(14400, 0));
    // Byte 1 bit 0 is RelAdr, which the unit refuses outright.
    EXPECT_EQ(Run(ReadCd(0, 1, 0).Set(1, 0x01), 2352).srbStatus, 0x84) << "RelAdr";

    // READ CD MSF: 00:02:00 is LBA 0; the end is exclusive.
    ok = Run(Msf(0xB9, 0, 2, 1, 0, 2, 3).Set(1, 0x04).Set(9, 0x10).Set(10, 0x04), 8192);
    EXPECT_EQ(ok.srbStatus, 0x01);
    // The MSF end is exclusive. 00:02:01 to 00:02:03 reads LBAs 1 and 2, which is the count of 2
    // recorded in calls[2]. An end below the start is an invalid field.
    EXPECT_EQ(SenseOf(Run(Msf(0xB9, 0, 2, 5, 0, 2, 4), 8192)), kInvalidField) << "end before start";
    // 00:01:00 converts to (60)*75 - 150 = -75, before LBA 0, so it is refused as out of range
    // rather than as a bad field.
    EXPECT_EQ(SenseOf(Run(Msf(0xB9, 0, 1, 0, 0, 2, 4), 8192)), kLbaOutOfRange) << "start before LBA 0";
    // FF:FF:FF to FF:FF:FF is empty, but its start lies beyond the lead-out, and the range check
    // still refuses it.
    EXPECT_EQ(SenseOf(Run(Msf(0xB9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF), 8192)), kLbaOutOfRange)
        << "an empty range beyond the disc";

    // Counts up to 2^24 - 1 into a 1-byte buffer: the medium keeps to the buffer.
    const SrbResult huge = Run(ReadCd(14400, 0xFFFFFF, 0), 1);
    // The count field takes up to 0xFFFFFF sectors. The buffer of one byte is what limits the
    // transfer, so the answer must never exceed it.
    EXPECT_LE(huge.dataLength, 1u);

    // Call records are indexed in the order the medium saw them: index 1 is the 14400 read and
    // index 2 the MSF read, with the sector type taken from byte 1 (0x04 gives 1) and the
    // sub-channel selection from byte 10.
    const std::vector<CScriptedCdMedium::SCall> calls = medium->Calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[1].lba, 14400u);
    EXPECT_EQ(calls[1].count, 2u);
    EXPECT_EQ(calls[1].expectedSectorType, 2);
    EXPECT_EQ(calls[1].flags, 0xF8);
    EXPECT_EQ(calls[1].subChannelSelection, 1);
    EXPECT_EQ(calls[2].lba, 1u);
    EXPECT_EQ(calls[2].count, 2u);
    EXPECT_EQ(calls[2].expectedSectorType, 1);
    EXPECT_EQ(calls[2].subChannelSelection, 4);
}

TEST_F(CdUnitTest, DvdStructureConfigurationAndKeys)
{
    const SCdb physical = SCdb::Of(0xAD).Set(7, 0).SetBE16(8, 0xFFFF);
    const SCdb copyright = SCdb::Of(0xAD).Set(7, 1).SetBE16(8, 8);
    const SCdb configuration = SCdb::Of(0x46).SetBE16(7, 8);
    const auto currentProfile = [&] {
        const SrbResult result = Run(configuration, 8);
        // -1 marks an answer too short to hold a profile, so it can never match 0 or a real
        // profile number.
        return result.data.size() >= 8 ? result.data[6] << 8 | result.data[7] : -1;
    };

    // Without a medium, the structure read reports "not present" and the current profile is 0.
    EXPECT_EQ(SenseOf(Run(physical, 4096)), kNotPresent) << "no medium";
    EXPECT_EQ(currentProfile(), 0) << "no medium";

    ASSERT_NE(Attach(MakeDataDiscInfo(5000, true)), nullptr);
    EXPECT_EQ(currentProfile(), 0x0010);
    SrbResult result = Run(physical, 4096);
    ASSERT_EQ(result.srbStatus, 0x01);
    // The physical-format answer is 2053 bytes: its length field 0x0803 = 2051 counts everything
    // after itself. Offsets 13..15 hold the end sector of a 5000-sector disc.
    ASSERT_EQ(result.dataLength, 2053u);
    Bytes expected(2053);
    expected[0] = 0x08;
    expected[1] = 0x03;
    expected[4] = 0x01;
    expected[5] = 0x02;
    expected[6] = 0x01;
    expected[7] = 0x10;
    expected[9] = 0x03;
    expected[13] = 0x03;
    expected[14] = 0x13;
    expected[15] = 0x87; // 0x30000 + 4999
    EXPECT_EQ(Hex(result.data), Hex(expected));
    // A 10-byte buffer cuts the 2053-byte answer to exactly 10 bytes with no error.
    EXPECT_EQ(Run(physical, 10).dataLength, 10u) << "clipped by the buffer alone";
    EXPECT_EQ(Hex(Run(copyright, 64).data), Hex({0, 6, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(SenseOf(Run(SCdb::Of(0xAD).Set(7, 2), 64)), kCannotReadFormat);
    // Sub-channel data exists only on CDs, so a DVD refuses READ SUB-CHANNEL with 2/30/00.
    EXPECT_EQ(SenseOf(Run(ReadSubChannel(1, false), 64)), (SSense{2, 0x30, 0})) << "no sub-channel on a DVD";

    // The ejected drive reports no current profile.
    ASSERT_EQ(Run(SCdb::Of(0x1B).Set(4, 0x02)).srbStatus, 0x01);
    EXPECT_EQ(currentProfile(), 0);
}

TEST_F(CdUnitTest, ACdHasNoDvdStructureAndACdProfile)
{
    ASSERT_NE(AttachTwoSessions(), nullptr);
    // Profile 0x0008 (CD-ROM), where the DVD above reported 0x0010 (DVD-ROM).
    const SrbResult configuration = Run(SCdb::Of(0x46).SetBE16(7, 8), 8);
    ASSERT_EQ(configuration.data.size(), 8u);
    EXPECT_EQ(configuration.data[6] << 8 | configuration.data[7], 0x0008);
    EXPECT_EQ(SenseOf(Run(SCdb::Of(0xAD).SetBE16(8, 64), 64)), kCannotReadFormat);
}

TEST_F(CdUnitTest, RegionChangesRunOutAfterFive)
{
    // REPORT KEY and SEND KEY with key format 8 and 6, the RPC state and the region set. The
    // 8-byte allocation fits the 4-byte header plus one 4-byte descriptor.
    const SCdb reportRpc = SCdb::Of(0xA4).SetBE16(8, 8).Set(10, 0x08);
    const SCdb sendRpc = SCdb::Of(0xA3).SetBE16(8, 8).Set(10, 0x06);
    // Byte 4 packs the type code (bits 7..6), vendor resets left (bits 5..3) and user changes left
    // (bits 2..0). 0x25 = 00 100 101 gives type 0, four vendor resets and five user changes. Byte
    // 5 0xFF is the region mask.
    EXPECT_EQ(Hex(Run(reportRpc, 8).data), Hex({0, 6, 1, 0, 0x25, 0xFF, 1, 0}));
    // Each region change lowers the user-change count by one. The mask sent in byte 4 becomes the
    // drive's region mask, so after the fifth (0xF0 | 4) the mask reads 0xF4.
    for (uint8_t change = 0; change < 5; ++change)
        EXPECT_EQ(Send(sendRpc, {0, 6, 0, 0, static_cast<uint8_t>(0xF0 | change), 0, 0, 0}).srbStatus, 0x01);
    // 0x60 = 01 100 000 carries the counts the trailing message names.
    EXPECT_EQ(Hex(Run(reportRpc, 8).data), Hex({0, 6, 1, 0, 0x60, 0xF4, 1, 0}))
        << "type code 1, four vendor resets, no user changes left";
    // A sixth change is refused with 5/6F/05 and leaves the stored state as it was.
    EXPECT_EQ(SenseOf(Send(sendRpc, {0, 6, 0, 0, 0x01, 0, 0, 0})), (SSense{5, 0x6F, 5}));
    EXPECT_EQ(Hex(Run(reportRpc, 8).data), Hex({0, 6, 1, 0, 0x60, 0xF4, 1, 0})) << "unchanged";
    EXPECT_EQ(Run(reportRpc, 3).dataLength, 3u);

    // Formats outside the set the unit knows end with 2/30/02. Formats it knows but cannot serve
    // here, and format 6 with no list or a list too short for the descriptor, are invalid fields.
    const std::vector<SGolden> keys = {
        {"REPORT KEY format 0", SCdb::Of(0xA4).SetBE16(8, 8), 8, std::nullopt, kCannotReadFormat},
        {"REPORT KEY format 0x3F", SCdb::Of(0xA4).SetBE16(8, 8).Set(10, 0x3F), 8, std::nullopt, kCannotReadFormat},
        {"REPORT KEY format 3", SCdb::Of(0xA4).SetBE16(8, 8).Set(10, 0x03), 8, std::nullopt, kInvalidField},
        {"SEND KEY format 1", SCdb::Of(0xA3).Set(10, 0x01), 0, std::nullopt, kCannotReadFormat},
        {"SEND KEY format 2", SCdb::Of(0xA3).Set(10, 0x02), 0, std::nullopt, kInvalidField},
        {"SEND KEY format 6 without a list", SCdb::Of(0xA3).Set(10, 0x06), 0, std::nullopt, kInvalidField},
    };
    CheckGolden(*this, keys, &CdUnitTest::Run);
    EXPECT_EQ(SenseOf(Send(sendRpc, {0, 6, 0, 0})), kInvalidField) << "a list of 4 bytes";
}

TEST_F(CdUnitTest, ModePagesAndBlockLengths)
{
    CScriptedCdMedium* medium = AttachTwoSessions();
    ASSERT_NE(medium, nullptr);
    const auto sense10 = [](uint8_t pageControl, uint8_t page) {
        // MODE SENSE(10) with DBD (0x08) so no block descriptor is returned. Byte 2 combines page
        // control in bits 7..6 (0 current, 2 default) with the page code.
        return SCdb::Of(0x5A).Set(1, 0x08).Set(2, static_cast<uint8_t>(pageControl << 6 | page)).SetBE16(7, 0xFF);
    };
    const Bytes header = {0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes page0D = {0x0D, 6, 0, 1, 0, 0, 0, 75};
    Bytes page0E = {0x0E, 14, 0x04, 0, 0, 0, 75, 75, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes page2A = {0x2A, 24, 0x3F, 0, 0x75, 0x03, 0x29, 0, 0, 0, 0x02, 0, 0x04,
                    0,    0,  0,    0, 0x18, 0,    0,    0, 0, 0, 0x01, 0, 0};
    // The mode data length is big-endian in bytes 0..1 and counts the bytes after itself. For
    // these short answers only byte 1 is nonzero, so the lambda sets it to the total size minus 2.
    const auto withLength = [&](Bytes answer) {
        answer[1] = static_cast<uint8_t>(answer.size() - 2);
        return answer;
    };
    EXPECT_EQ(Hex(Run(sense10(0, 0x0D), 255).data), Hex(withLength(Concat({header, page0D}))));
    EXPECT_EQ(Hex(Run(sense10(0, 0x2A), 255).data), Hex(withLength(Concat({header, page2A}))));
    // Every page, in code order, among the pages all units have.
    const std::string all = Hex(Run(sense10(0, 0x3F), 255).data);
    // Page 0x0D followed immediately by 0x0E shows that pages come in code order, and page 0x2A
    // must be the last bytes of the combined answer. The hex strings are three characters per
    // byte.
    EXPECT_NE(all.find(Hex(Concat({page0D, page0E}))), std::string::npos) << all;
    EXPECT_EQ(all.substr(all.size() - 3 * page2A.size()), Hex(page2A)) << all;

    // Audio control bytes are kept; the default values stay zero.
    Bytes select = Concat({{0, 0, 0, 0, 0, 0, 0, 0}, page0E});
    // Bytes 8..15 of page 0x0E, the audio port controls, sit at offset 8 + 8 of the parameter list
    // because of the 8-byte header in front.
    for (uint8_t i = 0; i < 8; ++i)
        select[8 + 8 + i] = static_cast<uint8_t>(i + 1);
    const SCdb modeSelect10 = SCdb::Of(0x55).Set(1, 0x10).SetBE16(7, static_cast<uint16_t>(select.size()));
    ASSERT_EQ(Send(modeSelect10, select).srbStatus, 0x01);
    // The current values keep the selected bytes, while the default values (page control 2) still
    // answer the original page 0x0E with zeros there.
    Bytes stored = page0E;
    for (uint8_t i = 0; i < 8; ++i)
        stored[8 + i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(Hex(Run(sense10(0, 0x0E), 255).data), Hex(withLength(Concat({header, stored}))));
    EXPECT_EQ(Hex(Run(sense10(2, 0x0E), 255).data), Hex(withLength(Concat({header, page0E}))));

    // Page 0x0E of any other length, and any other page, are refused.
    for (uint8_t length : {0, 1, 13, 15, 200}) {
        // A page 0x0E whose length byte is anything but 14 is refused with 5/26/00, whether it is
        // shorter (0, 1, 13) or longer (15, 200).
        Bytes bad = {0, 0, 0, 0, 0, 0, 0, 0, 0x0E, length};
        bad.resize(10 + length);
        const SCdb cdb = SCdb::Of(0x55).Set(1, 0x10).SetBE16(7, static_cast<uint16_t>(bad.size()));
        EXPECT_EQ(SenseOf(Send(cdb, bad)), (SSense{5, 0x26, 0})) << int(length);
    }

    // Locked while prevented, but never in the default values.
    ASSERT_EQ(Run(SCdb::Of(0x1E).Set(4, 1)).srbStatus, 0x01);
    // While PREVENT (0x1E, byte 4 = 1) holds, bit 1 of byte 6 is set, turning 0x29 into 0x2B in
    // the current values. The default values keep 0x29.
    page2A[6] = 0x2B;
    EXPECT_EQ(Hex(Run(sense10(0, 0x2A), 255).data), Hex(withLength(Concat({header, page2A}))));
    page2A[6] = 0x29;
    EXPECT_EQ(Hex(Run(sense10(2, 0x2A), 255).data), Hex(withLength(Concat({header, page2A}))));
    // START STOP with eject is refused with 5/53/02 while removal is prevented. The prevention is
    // lifted before the block-length checks.
    EXPECT_EQ(SenseOf(Run(SCdb::Of(0x1B).Set(4, 0x02))), (SSense{5, 0x53, 2})) << "eject refused while prevented";
    ASSERT_EQ(Run(SCdb::Of(0x1E).Set(4, 0)).srbStatus, 0x01);

    // A block descriptor of 2352 selects raw sectors for READ(10).
    const auto selectLength = [&](uint32_t length) {
        // A MODE SELECT(10) list of an 8-byte header whose block descriptor length (byte 7) is 8.
        // The 24-bit block length goes in bytes 13..15 of the descriptor.
        Bytes list = {0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0};
        StoreBE24(list.data() + 13, length);
        return Send(SCdb::Of(0x55).Set(1, 0x10).SetBE16(7, 16), list);
    };
    ASSERT_EQ(selectLength(2352).srbStatus, 0x01);
    // READ CAPACITY now reports the last LBA 0x3E7F = 15999 with a block length of 0x0930 = 2352.
    EXPECT_EQ(Hex(Run(SCdb::Of(0x25), 8).data), Hex({0, 0, 0x3E, 0x7F, 0, 0, 0x09, 0x30}));
    ASSERT_EQ(Run(Read10(14400, 1), 2352).srbStatus, 0x01);
    // With 2352-byte blocks, READ(10) reaches the medium with flags 0xF8, the whole raw sector.
    EXPECT_EQ(medium->Calls().back().flags, 0xF8);
    // 2000 is not a supported length. It is refused with 5/26/00, and the 2352 set before stays in
    // effect.
    EXPECT_EQ(SenseOf(selectLength(2000)), (SSense{5, 0x26, 0}));
    EXPECT_EQ(mUnit->BlockLength(), 2352u) << "a refused length changes nothing";
    // Each supported block length maps to its read-format flags, from 2048 (user data only, 0x10)
    // up to 2352 (everything, 0xF8).
    for (const auto& [length, format] : std::vector<std::pair<uint32_t, uint8_t>>{
             {2048, 0x10}, {2056, 0x50}, {2324, 0x58}, {2332, 0x78}, {2352, 0xF8}}) {
        ASSERT_EQ(selectLength(length).srbStatus, 0x01) << length;
        EXPECT_EQ(mUnit->ReadFormat(), format) << length;
    }
    // ResetUnit returns the block length to 2048 regardless of the mode select before it.
    EXPECT_TRUE(mUnit->ResetUnit());
    EXPECT_EQ(mUnit->BlockLength(), 2048u) << "a reset brings back 2048";
}

// ---- Audio --------------------------------------------------------------------------

enum class EEvent { Play, PlayPastEnd, PlayBeyondEnd, Pause, Resume, Stop, Read, Seek, Eject, Reset, Finished };

const char* Name(EEvent event)
{
    // Indexed by the EEvent value, so the names must stay in the enum's order.
    static const char* const kNames[] = {"play", "play past the end", "play beyond the end", "pause", "resume",
                                         "stop", "read",  "seek", "eject", "reset", "command 18"};
    return kNames[static_cast<int>(event)];
}

// One transition: the audio status before, the event applied, the expected status after, and the
// notice kind posted (kQvtNoticeNone when none is).
struct SAudioRow {
    uint8_t from;
    EEvent event;
    uint8_t to;
    uint32_t noticeKind; // kQvtNoticeNone: nothing posted
};

TEST_F(CdUnitTest, AudioStateMachine)
{
    constexpr uint8_t P = CQvtCdromUnit::kAudioPlaying, Z = CQvtCdromUnit::kAudioPaused,
                      C = CQvtCdromUnit::kAudioCompleted, N = CQvtCdromUnit::kAudioNoStatus;
    // Events that change nothing for a state (a read or seek with no play, eject while paused or
    // completed) post no notice. Any command that interrupts a play moves it to completed with a
    // stop notice.
    const std::vector<SAudioRow> rows = {
        {N, EEvent::Play, P, kQvtNoticePlay},      {N, EEvent::Pause, Z, kQvtNoticePause},
        {N, EEvent::Stop, C, kQvtNoticeStop},      {N, EEvent::Read, N, kQvtNoticeNone},
        {N, EEvent::Seek, N, kQvtNoticeNone},      {N, EEvent::Reset, C, kQvtNoticeStop},
        {N, EEvent::PlayBeyondEnd, N, kQvtNoticeNone},
        {P, EEvent::Pause, Z, kQvtNoticePause},    {P, EEvent::Resume, P, kQvtNoticeResume},
        {P, EEvent::Stop, C, kQvtNoticeStop},      {P, EEvent::Read, C, kQvtNoticeStop},
        {P, EEvent::Seek, C, kQvtNoticeStop},      {P, EEvent::Eject, C, kQvtNoticeStop},
        {P, EEvent::Reset, C, kQvtNoticeStop},     {P, EEvent::Finished, C, kQvtNoticeNone},
        {P, EEvent::Play, P, kQvtNoticePlay},      {P, EEvent::PlayBeyondEnd, P, kQvtNoticeNone},
        {Z, EEvent::Resume, P, kQvtNoticeResume},  {Z, EEvent::Read, Z, kQvtNoticeNone},
        {Z, EEvent::Eject, Z, kQvtNoticeNone},     {Z, EEvent::Stop, C, kQvtNoticeStop},
        {C, EEvent::Play, P, kQvtNoticePlay},      {C, EEvent::PlayPastEnd, P, kQvtNoticePlay},
        {C, EEvent::Finished, C, kQvtNoticeNone},  {C, EEvent::Eject, C, kQvtNoticeNone},
    };
    constexpr QvtUnitAddress kAddress = MakeUnitAddress(0, kTarget, 0);
    bool first = true;
    for (const SAudioRow& row : rows) {
        SCOPED_TRACE(std::string(Name(row.event)) + " from " + std::to_string(row.from));
        // Each row after the first rebuilds the fixture, so every transition starts from a fresh
        // unit with no carried audio state or notice.
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
        ASSERT_NE(AttachTwoSessions(), nullptr);
        // The starting state is built by commands: PLAY AUDIO(10) of 20 sectors for playing, then
        // PAUSE (0x4B with byte 8 = 0) for paused, or STOP PLAY (0x4E) for completed.
        if (row.from == P || row.from == Z) {
            ASSERT_EQ(Run(PlayAudio10(10, 20)).srbStatus, 0x01);
        }
        if (row.from == Z) {
            ASSERT_EQ(Run(SCdb::Of(0x4B)).srbStatus, 0x01);
        }
        if (row.from == C) {
            ASSERT_EQ(Run(SCdb::Of(0x4E)).srbStatus, 0x01);
        }
        ASSERT_EQ(mUnit->AudioStatus(), row.from);
        // Draining the notice here leaves only the one posted by the event to be checked below.
        TakeNotice();

        SrbResult result;
        switch (row.event) {
        case EEvent::Play: result = Run(PlayAudio10(100, 75)); break;
        // A play from 15990 for 100 sectors crosses the lead-out at 16000. It is clipped to 16000
        // - 15990 = 10 sectors rather than refused.
        case EEvent::PlayPastEnd: result = Run(PlayAudio10(15990, 100)); break;
        // A play starting at 16000 lies wholly beyond the disc and is refused without changing the
        // state.
        case EEvent::PlayBeyondEnd: result = Run(PlayAudio10(16000, 1)); break;
        case EEvent::Pause: result = Run(SCdb::Of(0x4B)); break;
        case EEvent::Resume: result = Run(SCdb::Of(0x4B).Set(8, 1)); break;
        case EEvent::Stop: result = Run(SCdb::Of(0x4E)); break;
        case EEvent::Read: result = Run(Read10(14400, 1), 2048); break;
        case EEvent::Seek: result = Run(Seek10(14400)); break;
        case EEvent::Eject: result = Run(SCdb::Of(0x1B).Set(4, 0x02)); break;
        // Reset and play completion are direct unit calls with no SRB, so the status is set by
        // hand to pass the common check.
        case EEvent::Reset: EXPECT_TRUE(mUnit->ResetUnit()); result.srbStatus = 0x01; break;
        case EEvent::Finished: mUnit->AudioPlayFinished(); result.srbStatus = 0x01; break;
        }
        if (row.event == EEvent::PlayBeyondEnd)
            EXPECT_EQ(SenseOf(result), kLbaOutOfRange);
        else
            EXPECT_EQ(result.srbStatus, 0x01) << SenseOf(result);
        EXPECT_EQ(mUnit->AudioStatus(), row.to);
        const QvtDriverNotice notice = TakeNotice();
        EXPECT_EQ(notice.kind, row.noticeKind);
        // A pause or stop keeps the address of the last play (none here
        // when the drive has not played).
        const bool played = row.from == P || row.from == Z || row.event == EEvent::Play ||
                            row.event == EEvent::PlayPastEnd;
        // The notice carries the unit address only when there was a play. A stop from "no status"
        // posts address 0.
        if (row.noticeKind != kQvtNoticeNone) {
            EXPECT_EQ(notice.address, played ? kAddress : 0u);
        }
        if (row.event == EEvent::Play) {
            EXPECT_EQ(notice.firstSector, 100u);
            EXPECT_EQ(notice.length, 75u);
        }
        if (row.event == EEvent::PlayPastEnd) {
            EXPECT_EQ(notice.firstSector, 15990u);
            EXPECT_EQ(notice.length, 10u) << "the play stops at the last sector";
        }
    }
}

TEST_F(CdUnitTest, PlayRangesInEveryForm)
{
    ASSERT_NE(AttachTwoSessions(), nullptr);
    struct SPlayCase {
        std::string name;
        SCdb cdb;
        // Where the play is accepted, the start LBA and length the play notice must carry.
        // Otherwise the sense of the refusal, and no notice is posted.
        std::optional<std::pair<uint32_t, uint32_t>> play; // start and length posted
        SSense sense{};
    };
    // PLAY(12) from LBA 1 for 0xFFFFFFFF sectors is clipped to 16000 - 1 = 15999. PLAY MSF
    // 00:02:00 to 00:03:00 is LBAs 0..74, 75 sectors. PLAY CD with byte 1 = 0x02 takes MSF, so
    // 00:02:10 to 00:02:20 is 10 sectors from LBA 10. 00:00:00 lies 150 frames before LBA 0.
    const std::vector<SPlayCase> cases = {
        {"PLAY(10) at LBA 0xFFFFFFFF", PlayAudio10(0xFFFFFFFF, 1), std::nullopt, kLbaOutOfRange},
        {"PLAY(12) at LBA 0xFFFFFFFF", SCdb::Of(0xA5).SetBE32(2, 0xFFFFFFFF).SetBE32(6, 0xFFFFFFFF), std::nullopt,
         kLbaOutOfRange},
        {"PLAY(12) of 2^32 - 1 sectors", SCdb::Of(0xA5).SetBE32(2, 1).SetBE32(6, 0xFFFFFFFF),
         std::pair{1u, 15999u}},
        {"PLAY(10) of the last sector", PlayAudio10(15999, 1), std::pair{15999u, 1u}},
        {"PLAY MSF", Msf(0x47, 0, 2, 0, 0, 3, 0), std::pair{0u, 75u}},
        {"PLAY MSF, end before start", Msf(0x47, 0, 3, 0, 0, 2, 0), std::nullopt, kInvalidField},
        {"PLAY MSF from the lead-in", Msf(0x47, 0, 0, 0, 0, 3, 0), std::nullopt, kLbaOutOfRange},
        {"PLAY MSF of minute 99", Msf(0x47, 99, 0, 0, 99, 0, 1), std::nullopt, kLbaOutOfRange},
        {"PLAY CD, MSF", Msf(0xBC, 0, 2, 10, 0, 2, 20).Set(1, 0x02), std::pair{10u, 10u}},
        {"PLAY CD, LBA", SCdb::Of(0xBC).SetBE32(2, 50).SetBE32(6, 5), std::pair{50u, 5u}},
    };
    for (const SPlayCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Drains any earlier notice so the one taken after the command belongs to this case alone.
        TakeNotice();
        const SrbResult result = Run(c.cdb);
        const QvtDriverNotice notice = TakeNotice();
        if (c.play) {
            EXPECT_EQ(result.srbStatus, 0x01) << SenseOf(result);
            EXPECT_EQ(notice.kind, kQvtNoticePlay);
            EXPECT_EQ(notice.firstSector, c.play->first);
            EXPECT_EQ(notice.length, c.play->second);
        } else {
            EXPECT_EQ(SenseOf(result), c.sense);
            EXPECT_EQ(notice.kind, kQvtNoticeNone);
        }
    }
}

TEST_F(CdUnitTest, AReadAtTheCurrentLbaStopsThePlay)
{
    CScriptedCdMedium* medium = AttachTwoSessions();
    ASSERT_NE(medium, nullptr);
    // After reading 14500..14503 the current LBA is the last sector read, 14503, not the next one.
    ASSERT_EQ(Run(Read10(14500, 4), 4 * 2048).srbStatus, 0x01);
    EXPECT_EQ(mUnit->CurrentLba(), 14503u) << "the last sector read";
    ASSERT_EQ(Run(PlayAudio10(0, 100)).srbStatus, 0x01);
    TakeNotice();

    // READ(10) at 0xFFFFFFFF reads at the current LBA, 14503, as the call record and the pattern
    // byte show. Like any read, it stops the play, with a stop notice.
    const SrbResult result = Run(Read10(0xFFFFFFFF, 1), 2048);
    ASSERT_EQ(result.srbStatus, 0x01) << SenseOf(result);
    EXPECT_EQ(medium->Calls().back().lba, 14503u);
    EXPECT_EQ(result.data[5], CdPatternByte(14503, 5));
    EXPECT_EQ(mUnit->AudioStatus(), CQvtCdromUnit::kAudioCompleted);
    EXPECT_EQ(TakeNotice().kind, kQvtNoticeStop);

    // SCAN (0xBA) is an invalid opcode (5/20/00), REASSIGN BLOCKS (0x07) an invalid field, while
    // SET CD SPEED (0xBB) succeeds.
    EXPECT_EQ(SenseOf(Run(SCdb::Of(0xBA))), (SSense{5, 0x20, 0})) << "SCAN";
    EXPECT_EQ(SenseOf(Run(SCdb::Of(0x07))), kInvalidField) << "REASSIGN BLOCKS";
    EXPECT_EQ(Run(SCdb::Of(0xBB)).srbStatus, 0x01) << "SET CD SPEED";
}

TEST_F(CdUnitTest, OnlyACdImageAttachesAndTheInquiryIsACdDrive)
{
    // A non-CD scripted medium of 100 sectors. The CD unit refuses to attach it, remains a CD-ROM
    // unit, and answers INQUIRY with device type 5 and READ TOC with "not present".
    std::unique_ptr<CScriptedMedium> disk = CScriptedMedium::Make(100, false);
    ASSERT_TRUE(disk);
    EXPECT_EQ(mUnit->AttachMedium(disk.get(), false).ErrorCode(), eQvtError_InvalidArgument);
    EXPECT_EQ(mUnit->GetUnitKind(), uint32_t{CQvtLogicalUnit::eUnitKind_Cdrom});
    const SrbResult inquiry = Run(SCdb::Of(0x12).Set(4, 36), 36);
    ASSERT_EQ(inquiry.srbStatus, 0x01);
    EXPECT_EQ(inquiry.data[0], 0x05);
    EXPECT_EQ(SenseOf(Run(ReadToc(0, false, 0), 64)), kNotPresent);
}

// ---- Internal raw reads -----------------------------------------------------------------

enum class EEnding { AtOnce, InWorker, QueueFull, DeferredOpenFails, NoMedium };

TEST_F(CdUnitTest, EveryEndingOfAnInternalReadReleasesItsSemaphoreOnce)
{
    struct SRow {
        std::string name;
        EEnding ending;
        uint8_t srbStatus;
        SSense sense;
    };
    // Each row ends an internal read a different way: served at once, served later by the worker,
    // refused because the worker queue is full, refused because the deferred open fails, or
    // refused for lack of a medium. The two refusals on a present medium report "becoming ready".
    const std::vector<SRow> rows = {
        {"served at once", EEnding::AtOnce, 0x01, {}},
        {"served by the worker", EEnding::InWorker, 0x01, {}},
        {"refused by a full worker queue", EEnding::QueueFull, 0x84, kBecomingReady},
        {"deferred open fails", EEnding::DeferredOpenFails, 0x84, kBecomingReady},
        {"no medium", EEnding::NoMedium, 0x84, kNotPresent},
    };
    // The gates outlive the workers that pass them.
    std::vector<std::unique_ptr<CGate>> gates;
    bool first = true;
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
        // In the no-medium row nothing is attached, so `medium` stays null and the medium settings
        // below are skipped.
        CScriptedCdMedium* medium = row.ending == EEnding::NoMedium ? nullptr : AttachTwoSessions();
        CGate& blocked = *gates.emplace_back(std::make_unique<CGate>());
        if (medium != nullptr) {
            medium->blockLength = 2352;
            // deferInStartIo makes the medium hand the read to the worker. Only the "at once" row
            // keeps it served inside ExecuteSrb.
            medium->deferInStartIo = row.ending != EEnding::AtOnce;
        }
        // With the gate closed, each queued task blocks its worker. Tasks are queued until the
        // unit returns an error, so the internal read finds no room left.
        if (row.ending == EEnding::QueueFull) {
            blocked.Close();
            while (mUnit->QueueBlockingTask(blocked).IsntError()) {
            }
        }
        // Without an open step installed, the deferred open cannot succeed and the read must end
        // with its sense instead of reading.
        if (row.ending == EEnding::DeferredOpenFails)
            mUnit->SetDeferredOpen(true); // no open step: the open fails

        CInternalRead read(10, 3, 3 * 2352);
        // ExecuteSrb returns TRUE in every row. ReleasedOnce checks that the SRB's semaphore was
        // released exactly once, whether the read ended at once, in the worker, or by refusal.
        EXPECT_EQ(mUnit->ExecuteSrb(read.Srb()), Nt::TRUE);
        EXPECT_TRUE(read.ReleasedOnce());
        // Opening the gate lets the tasks left blocked in the full-queue row finish before
        // teardown. The gate itself stays alive in `gates` until the test ends.
        blocked.Open();
        EXPECT_EQ(read.Srb()->SrbStatus, row.srbStatus);
        // Whatever the ending, the unit drops its pointer to the internal request, so a later read
        // does not see a stale one.
        EXPECT_EQ(mUnit->InternalRequest(), nullptr) << "the record is cleared";
        if (row.srbStatus == 0x01) {
            EXPECT_EQ(read.Srb()->DataTransferLength, 3u * 2352);
            // Sector 11 is the second of the three read (10..12). Its byte 7 must carry the
            // scripted pattern of LBA 11, found at offset 2352 + 7.
            EXPECT_EQ(read.Data()[2352 + 7], CdPatternByte(11, 7));
            EXPECT_EQ(medium->Calls().back().expectedSectorType, 1);
        } else {
            EXPECT_EQ(read.Sense(), row.sense);
            EXPECT_EQ(read.Srb()->DataTransferLength, 0u);
        }
    }
}

TEST_F(CdUnitTest, InternalAndScsiReadsTakeTurnsAtTheMedium)
{
    CScriptedCdMedium* medium = AttachTwoSessions();
    ASSERT_NE(medium, nullptr);

    // The internal read holds the medium; a SCSI read meanwhile moves to the
    // worker and reads after it.
    medium->gate.Close();
    // The closed gate stops the internal read of LBAs 20..21 inside the medium. WaitForArrivals(1)
    // returns once the read has reached it.
    CInternalRead read(20, 2, 2 * 2048);
    std::thread service([&] { mUnit->ExecuteSrb(read.Srb()); });
    medium->gate.WaitForArrivals(1);
    // The SCSI READ(10) is submitted through the port while the medium is held. The loop below
    // waits until the unit leaves the idle stage, so the call count can be checked while the SCSI
    // read waits.
    Nt::test::PendingSrb scsi = Port().Submit(ToSrb(kTarget, Read10(14400, 2)).In(2 * 2048));
    while (mUnit->CurrentStage() == CQvtLogicalUnit::eStage_Idle)
        std::this_thread::yield();
    // Only the internal read has reached the medium. The SCSI read queued to the worker and
    // reaches the medium only after the gate opens, so it is call 1 and worker-owned.
    EXPECT_EQ(medium->Calls().size(), 1u) << "the SCSI read waits for the medium read in progress";
    medium->gate.Open();
    service.join();
    const SrbResult result = scsi.Finish();

    EXPECT_TRUE(read.ReleasedOnce());
    EXPECT_EQ(read.Srb()->SrbStatus, 0x01);
    EXPECT_EQ(read.Data()[2048 + 9], CdPatternByte(21, 9));
    ASSERT_EQ(result.srbStatus, 0x01) << SenseOf(result);
    EXPECT_EQ(result.data[2048 + 9], CdPatternByte(14401, 9));
    const std::vector<CScriptedCdMedium::SCall> calls = medium->Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[1].workerOwned);
    EXPECT_EQ(calls[1].lba, 14400u);
}

TEST_F(CdUnitTest, AReleaseWaitsForTheInternalReadInService)
{
    CScriptedCdMedium* medium = AttachTwoSessions();
    ASSERT_NE(medium, nullptr);
    // The internal read is held inside the medium, so ReleaseMedium on the other thread must block
    // until it completes.
    medium->gate.Close();
    CInternalRead read(20, 1, 2048);
    std::thread service([&] { mUnit->ExecuteSrb(read.Srb()); });
    medium->gate.WaitForArrivals(1);
    std::atomic<bool> released{false};
    std::thread release([&] {
        EXPECT_TRUE(mUnit->ReleaseMedium(true, false).IsntError());
        released = true;
    });
    // After 50 ms the release must still be waiting. Opening the gate lets the read finish first,
    // and the release completes after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(released.load());
    medium->gate.Open();
    service.join();
    release.join();
    EXPECT_TRUE(read.ReleasedOnce());
    EXPECT_EQ(read.Srb()->SrbStatus, 0x01);
}

TEST_F(CdUnitTest, AnInternalReadOnAnEjectedOrRestoredUnitStillReads)
{
    CScriptedCdMedium* medium = AttachTwoSessions();
    ASSERT_NE(medium, nullptr);
    // The eject leaves the medium object attached in the fixture, and the internal read of LBA 0
    // still succeeds.
    ASSERT_EQ(Run(SCdb::Of(0x1B).Set(4, 0x02)).srbStatus, 0x01);
    CInternalRead ejected(0, 1, 2048);
    mUnit->ExecuteSrb(ejected.Srb());
    EXPECT_TRUE(ejected.ReleasedOnce());
    EXPECT_EQ(ejected.Srb()->SrbStatus, 0x01) << "internal reads have no medium checks";

    // A restored unit opens its files first, in the worker.
    static int opens;
    // `opens` is static so the captureless lambda can reach it. It is reset each run and counts
    // how many times the deferred open step runs.
    opens = 0;
    const CScopedDeferredOpenStep step([](CQvtMedium&, uint32_t) {
        ++opens;
        return CErrorState();
    });
    // With the deferred open set and the read handed to the worker, the worker runs the open step
    // once before reading LBA 5. Afterwards the unit no longer reports a deferred open.
    mUnit->SetDeferredOpen(true);
    medium->deferInStartIo = true;
    CInternalRead restored(5, 1, 2048);
    mUnit->ExecuteSrb(restored.Srb());
    EXPECT_TRUE(restored.ReleasedOnce());
    EXPECT_EQ(restored.Srb()->SrbStatus, 0x01);
    EXPECT_EQ(opens, 1);
    EXPECT_FALSE(mUnit->IsDeferredOpen());
}

} // namespace
} // namespace Qvt::test
