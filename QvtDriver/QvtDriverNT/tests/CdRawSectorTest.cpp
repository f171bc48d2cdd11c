// Raw CD sectors without a medium: the EDC and Q CRCs against their
// catalogued check values, built sectors against the independent checker
// (which must also refuse any changed byte), headers, the READ CD layout
// table against MMC's sizes, stored layouts from the writers' mode words,
// and the sub-channel's Q record and interleave.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "QvtDriver/QvtDriverNT/CdRawSector.h"
#include "QvtDriver/QvtDriverNT/CdSectorLayout.h"
#include "QvtDriver/QvtDriverNT/CdSubchannel.h"
#include "QvtDriver/QvtDriverNT/tests/CdSectorChecker.h"
#include "QvtDriver/QvtDriverNT/tests/VcdReference.h"
#include "Shared/Utility/CRCalcUtility.h"

namespace Qvt::test {
namespace {

using Sector = std::vector<uint8_t>;

TEST(CdRawCrcTest, EdcAndQCrcMatchTheirCheckValues)
{
    // The usual nine-digit check input for CRCs.
    const char* check = "123456789";
    const uint32_t edc = CdEdc(check, 9);
    EXPECT_EQ(edc, 0x6EC2EDC4u);

    // Appends the EDC little-endian to the data. Running the same CRC over data plus EDC must then
    // leave a remainder of zero.
    uint8_t withEdc[13];
    std::memcpy(withEdc, check, 9);
    withEdc[9] = static_cast<uint8_t>(edc);
    withEdc[10] = static_cast<uint8_t>(edc >> 8);
    withEdc[11] = static_cast<uint8_t>(edc >> 16);
    withEdc[12] = static_cast<uint8_t>(edc >> 24);
    EXPECT_EQ(CdEdc(withEdc, 13), 0u);
    EXPECT_EQ(cdcheck::EdcRemainder(withEdc, 13), 0u);
    // Split runs carry the state.
    EXPECT_EQ(CdEdc(check + 4, 5, CdEdc(check, 4)), edc);

    // The library's CRC-16 and the checker's Q CRC must agree on the same input.
    EXPECT_EQ(CalcCRC16(check, 9), 0xCE3C);
    EXPECT_EQ(cdcheck::QCrc(reinterpret_cast<const uint8_t*>(check), 9), 0xCE3C);
}

// A sector of random user data (and sub-header, for the forms) built whole.
Sector BuiltSector(std::mt19937& random, uint32_t lba, ECdSectorType type)
{
    // Every byte starts out random. For the two forms the sub-header goes at byte 16, and the
    // build then fills in the parts its type covers.
    Sector sector(kCdRawSectorSize);
    for (auto& byte : sector)
        byte = static_cast<uint8_t>(random());
    if (type == eCdSector_Mode2Form1 || type == eCdSector_Mode2Form2)
        WriteCdSubHeader(sector.data() + 16, type);
    BuildCdRawSector(sector.data(), lba, CdRawBuildFor(type));
    return sector;
}

TEST(CdRawSectorTest, BuiltSectorsPassTheCheckerAndEveryChangedByteFails)
{
    // A fixed seed keeps the sectors and the flipped values the same on every run.
    std::mt19937 random(26);
    // Form 2 protects bytes 16 on by its EDC and the header by its address;
    // Mode 1 and form 1 protect everything from byte 12 on twice over.
    for (ECdSectorType type : {eCdSector_Mode1, eCdSector_Mode2Form1, eCdSector_Mode2Form2}) {
        for (uint32_t lba : {0u, 16u, 4499u, 333000u}) {
            Sector sector = BuiltSector(random, lba, type);
            ASSERT_EQ(cdcheck::CheckSector(sector.data(), lba, type), "") << "type " << int(type) << " lba " << lba;
            // Only LBA 16 goes through the byte-by-byte corruption sweep.
            if (lba != 16)
                continue;
            // Covers every byte from the header onward. A flip between 1 and 255 always changes
            // the byte, and it is undone before the next byte so that only one byte is wrong at a
            // time.
            for (uint32_t at = 12; at < kCdRawSectorSize; ++at) {
                const uint8_t flip = static_cast<uint8_t>(1 + random() % 255);
                sector[at] ^= flip;
                ASSERT_NE(cdcheck::CheckSector(sector.data(), lba, type), "") << "type " << int(type) << " byte " << at;
                sector[at] ^= flip;
            }
        }
    }
}

// vcdimager's sectors, rebuilt from their sub-header and user data alone.
TEST(CdRawSectorTest, BuildsReproduceVcdimagerSectors)
{
    const std::vector<uint8_t> image = MakeVcdReferenceImage();
    ASSERT_FALSE(image.empty());
    int forms[2] = {};
    for (uint32_t lba = 0; lba < image.size() / kCdRawSectorSize; ++lba) {
        const uint8_t* reference = image.data() + lba * kCdRawSectorSize;
        // Byte 18 is the sub-header's submode byte. Bit 0x20 marks form 2, which matches what
        // WriteCdSubHeader writes.
        const bool form2 = reference[18] & 0x20;
        ++forms[form2];
        Sector sector(kCdRawSectorSize, 0);
        // Copies the 8 sub-header bytes plus 2324 (form 2) or 2048 (form 1) user bytes. Everything
        // else starts at zero and must come from the build.
        const uint32_t stored = form2 ? 8 + 2324 : 8 + 2048;
        std::memcpy(sector.data() + 16, reference + 16, stored);
        BuildCdRawSector(sector.data(), lba, form2 ? eCdRaw_Mode2Form2 : eCdRaw_Mode2Form1);
        ASSERT_EQ(0, std::memcmp(sector.data(), reference, kCdRawSectorSize)) << "LBA " << lba;
        ASSERT_EQ(cdcheck::CheckSector(reference, lba, form2 ? 5 : 4), "") << "LBA " << lba;
    }
    // Both forms must appear in the image, or one branch would have gone untested.
    EXPECT_GT(forms[0], 0);
    EXPECT_GT(forms[1], 0);
}

TEST(CdRawSectorTest, BuildsLeaveWhatTheirTypeDoesNotCover)
{
    std::mt19937 random(7);
    const uint32_t lba = 1234;

    Sector formless = BuiltSector(random, lba, eCdSector_Mode2Formless);
    EXPECT_EQ(cdcheck::CheckSector(formless.data(), lba, 3), "");
    Sector again = formless;
    // Rebuilding a formless sector may rewrite only the sync and the header.
    BuildCdRawSector(again.data(), lba, eCdRaw_Mode2Formless);
    EXPECT_EQ(again, formless); // nothing from byte 16 on is touched

    Sector mode0 = BuiltSector(random, lba, eCdSector_Mode1);
    BuildCdRawSector(mode0.data(), lba, eCdRaw_Mode0);
    EXPECT_EQ(0, std::memcmp(mode0.data(), kCdSync, 12));
    // LBA 1234 + 150 = 1384 frames = 0 min, 18 s (1350 frames), 34 frames, in BCD with mode byte
    // 0.
    const uint8_t header[4] = {0x00, 0x18, 0x34, 0x00}; // 1384 frames
    EXPECT_EQ(0, std::memcmp(mode0.data() + 12, header, 4));
    // Mode 0 zeroes all user data from byte 16 onward, replacing the random bytes.
    EXPECT_TRUE(std::all_of(mode0.begin() + 16, mode0.end(), [](uint8_t b) { return b == 0; }));

    // A form 1 sector's parity does not depend on its address.
    Sector form1 = BuiltSector(random, lba, eCdSector_Mode2Form1);
    Sector moved = form1;
    // Moving to the next LBA changes only the header, so every byte from 16 onward must stay the
    // same.
    BuildCdRawSector(moved.data(), lba + 1, eCdRaw_Mode2Form1);
    EXPECT_EQ(0, std::memcmp(form1.data() + 16, moved.data() + 16, kCdRawSectorSize - 16));
}

TEST(CdRawSectorTest, HeadersCarryTheAddressInBcd)
{
    struct Case {
        uint32_t lba;
        uint8_t msf[3];
    };
    // Each LBA gains 150 frames. 0 → 00:02:00; 404849 → 404999 frames = 89:59:74; 4350 → 4500
    // frames = 01:00:00; 449850 → 450000 frames = 100 minutes, which has no two-digit BCD form.
    const Case cases[] = {
        {0, {0x00, 0x02, 0x00}},
        {404849, {0x89, 0x59, 0x74}},
        {4350, {0x01, 0x00, 0x00}},
        {449850, {100, 0x00, 0x00}}, // minute 100 stays 100
        {0xFFFFFFFFu, {0x45, 0x12, 0x45}}, // minute 954437 keeps its low byte
    };
    for (const Case& c : cases) {
        uint8_t header[4];
        // The last argument becomes the header's mode byte.
        WriteCdHeader(header, c.lba, 2);
        EXPECT_EQ(header[0], c.msf[0]) << c.lba;
        EXPECT_EQ(header[1], c.msf[1]) << c.lba;
        EXPECT_EQ(header[2], c.msf[2]) << c.lba;
        EXPECT_EQ(header[3], 2);
    }
    EXPECT_EQ(CdBcd(99), 0x99);
    // A value above 99 is returned unchanged rather than encoded.
    EXPECT_EQ(CdBcd(255), 255);
}

TEST(CdRawSectorTest, SubHeadersMarkForm2UnlessForm1)
{
    uint8_t subHeader[8];
    WriteCdSubHeader(subHeader, eCdSector_Mode2Form1);
    // A form 1 sub-header is all zero. Form 2 and formless set submode bit 0x20 in both copies of
    // the sub-header (bytes 2 and 6).
    EXPECT_EQ(Sector(subHeader, subHeader + 8), Sector(8, 0));
    for (ECdSectorType type : {eCdSector_Mode2Form2, eCdSector_Mode2Formless}) {
        WriteCdSubHeader(subHeader, type);
        EXPECT_EQ(Sector(subHeader, subHeader + 8), (Sector{0, 0, 0x20, 0, 0, 0, 0x20, 0}));
    }
}

// READ CD transfer sizes per flags byte from MMC's table, for Mode 1,
// formless, form 1 and form 2; 0 marks an illegal combination, -1 "no
// data" where the flags byte is legal but returns nothing.
struct MmcRow {
    uint8_t flags;
    int sizes[4];
};
const MmcRow kMmcSizes[] = {
    {0x10, {2048, 2336, 2048, 2328}}, {0x18, {2336, 2336, 2328, 2328}}, {0x20, {4, 4, 4, 4}},
    {0x28, {0, 0, 0, 0}},             {0x30, {2052, 2340, 0, 0}},       {0x38, {2340, 2340, 0, 0}},
    {0x40, {-1, -1, 8, 8}},           {0x48, {0, 0, 0, 0}},             {0x50, {2048, 2336, 2056, 2336}},
    {0x58, {2336, 2336, 2336, 2336}}, {0x60, {4, 4, 12, 12}},           {0x68, {0, 0, 0, 0}},
    {0x70, {2052, 2340, 2060, 2340}}, {0x78, {2340, 2340, 2340, 2340}}, {0x90, {0, 0, 0, 0}},
    {0x98, {0, 0, 0, 0}},             {0xA0, {16, 16, 16, 16}},         {0xA8, {0, 0, 0, 0}},
    {0xB0, {2064, 2352, 0, 0}},       {0xB8, {2352, 2352, 0, 0}},       {0xC0, {0, 0, 0, 0}},
    {0xC8, {0, 0, 0, 0}},             {0xD0, {0, 0, 0, 0}},             {0xD8, {0, 0, 0, 0}},
    {0xE0, {16, 16, 24, 24}},         {0xE8, {0, 0, 0, 0}},             {0xF0, {2064, 2352, 2072, 2352}},
    {0xF8, {2352, 2352, 2352, 2352}},
};

TEST(CdSectorLayoutTest, RequestedLayoutsMatchMmcSizes)
{
    int rows = 0;
    // Every flags value from 0 to 255 is tried. A value missing from the table must find no layout
    // for any of types 1 to 5.
    for (int flags = 0; flags < 256; ++flags) {
        const MmcRow* row = nullptr;
        for (const MmcRow& r : kMmcSizes)
            if (r.flags == flags)
                row = &r;
        if (row == nullptr) {
            for (int type = 1; type <= 5; ++type)
                EXPECT_EQ(FindCdRequestedLayout(static_cast<ECdSectorType>(type), uint8_t(flags)), nullptr)
                    << std::hex << flags;
            continue;
        }
        ++rows;
        // Any flags value in the table gives CD-DA the full 2352-byte sector.
        const CCdLayout* cdda = FindCdRequestedLayout(eCdSector_CdDa, row->flags);
        ASSERT_NE(cdda, nullptr);
        EXPECT_EQ(cdda->ByteCount(), 2352u);
        for (int i = 0; i < 4; ++i) {
            const auto type = static_cast<ECdSectorType>(eCdSector_Mode1 + i);
            const CCdLayout* layout = FindCdRequestedLayout(type, row->flags);
            SCOPED_TRACE(testing::Message() << std::hex << "flags " << flags << " type " << int(type));
            if (row->sizes[i] == 0) {
                EXPECT_EQ(layout, nullptr);
                continue;
            }
            ASSERT_NE(layout, nullptr);
            // A −1 entry expects a legal layout of zero bytes: max(−1, 0) = 0.
            EXPECT_EQ(layout->ByteCount(), static_cast<uint32_t>(std::max(row->sizes[i], 0)));
            // Parts come in sector order.
            for (uint32_t p = 1; p < layout->Count(); ++p)
                EXPECT_LT(layout->begin()[p - 1], layout->begin()[p]);
        }
    }
    // All 28 table rows must have been matched.
    EXPECT_EQ(rows, 28);
    // The "any" type and a type past the last one find no layout.
    EXPECT_EQ(FindCdRequestedLayout(eCdSector_Any, 0x10), nullptr);
    EXPECT_EQ(FindCdRequestedLayout(static_cast<ECdSectorType>(6), 0x10), nullptr);
}

TEST(CdSectorLayoutTest, StoredLayoutsFollowTheWritersModeWords)
{
    using L = CCdLayout;
    struct Case {
        uint16_t mode;
        CCdLayout layout;
        uint32_t bytes;
    };
    const Case cases[] = {
        {0x42, L{eCdPart_Mode1Data}, 2048},
        {0x3DA, L{eCdPart_Sync, eCdPart_Header, eCdPart_Mode1Data, eCdPart_Edc, eCdPart_Mode1Zero, eCdPart_Ecc}, 2352},
        {0x2FC, L{eCdPart_Sync, eCdPart_Header, eCdPart_SubHeader, eCdPart_Mode1Data, eCdPart_Edc, eCdPart_Ecc}, 2352},
        {0xFD, L{eCdPart_Sync, eCdPart_Header, eCdPart_SubHeader, eCdPart_Form2Data, eCdPart_Edc}, 2352},
        {0x7B, L{eCdPart_Sync, eCdPart_Header, eCdPart_Mode2Data}, 2352}, // the sub-header is user data here
        {0x59, L{eCdPart_CdDa}, 2352},
        {0x58, L{eCdPart_CdDa}, 2352}, // type 0 counts as CD-DA
        {0x64, L{eCdPart_SubHeader, eCdPart_Mode1Data}, 2056},
        {0x65, L{eCdPart_SubHeader, eCdPart_Form2Data}, 2332},
        {0x7DA, L{eCdPart_Sync, eCdPart_Header, eCdPart_Mode1Data, eCdPart_Edc, eCdPart_Mode1Zero, eCdPart_Ecc}, 2352},
        {0x12, L{eCdPart_Header}, 4},
        {0x02, L{}, 0},
    };
    for (const Case& c : cases) {
        // Each writer mode word is mapped to the parts the image stores and their total size. 0x02
        // gives an empty layout of 0 bytes.
        const CCdLayout layout = CdStoredLayout(c.mode);
        EXPECT_TRUE(layout == c.layout) << std::hex << c.mode;
        EXPECT_EQ(layout.ByteCount(), c.bytes) << std::hex << c.mode;
    }
    // These two mode words must give layouts marked illegal.
    EXPECT_FALSE(CdStoredLayout(0x3DE).IsLegal());
    EXPECT_FALSE(CdStoredLayout(0x47).IsLegal());
}

TEST(CdSubchannelTest, InterleaveGoldens)
{
    uint8_t packed[96] = {};
    uint8_t raw[96];
    // With only P set, every raw byte gets bit 7 and nothing else, so each one is 0x80.
    std::memset(packed, 0xFF, 12); // P only
    InterleaveCdSubchannel(packed, raw);
    EXPECT_TRUE(std::all_of(raw, raw + 96, [](uint8_t b) { return b == 0x80; }));

    for (uint32_t j = 0; j < 12; ++j)
        for (uint32_t k = 0; k < 8; ++k) {
            std::memset(packed, 0, sizeof packed);
            // Q byte j, bit 7 − k must land in raw byte 8j + k as bit 6 (0x40). For example, j =
            // 1, k = 2 sets raw[10] to 0x40.
            packed[12 + j] = static_cast<uint8_t>(0x80 >> k); // Q byte j, bit 7 - k
            InterleaveCdSubchannel(packed, raw);
            for (uint32_t i = 0; i < 96; ++i)
                ASSERT_EQ(raw[i], i == 8 * j + k ? 0x40 : 0x00) << j << " " << k << " " << i;
        }

    // Channel W (the last) lands in bit 0.
    std::memset(packed, 0, sizeof packed);
    // W is packed at bytes 84..95, so the last bit of byte 95 is the final raw byte's bit 0.
    packed[84 + 11] = 0x01;
    InterleaveCdSubchannel(packed, raw);
    EXPECT_EQ(raw[95], 0x01);
}

TEST(CdSubchannelTest, SynthesizedQDecodes)
{
    struct Case {
        uint8_t track;
        uint32_t start, lba;
    };
    for (const Case& c : {Case{1, 0, 0}, Case{2, 1000, 1000}, Case{12, 20000, 24567}, Case{99, 300000, 404849}}) {
        uint8_t packed[96];
        // With the flag set, P is all ones, Q fills bytes 12..23 and R to W stay zero.
        WriteCdPackedSubchannel(packed, true, c.track, c.start, c.lba);
        EXPECT_TRUE(std::all_of(packed, packed + 12, [](uint8_t b) { return b == 0xFF; }));
        EXPECT_TRUE(std::all_of(packed + 24, packed + 96, [](uint8_t b) { return b == 0; }));
        const cdcheck::QPosition q = cdcheck::DecodeQ(packed + 12);
        EXPECT_EQ(q.controlAdr, 0x41);
        EXPECT_EQ(q.track, c.track);
        EXPECT_EQ(q.index, 1);
        // The relative time counts from the track start; the absolute time adds 150 frames. For
        // track 12: relative 24567 − 20000 = 4567, absolute 24717.
        EXPECT_EQ(q.relative, c.lba - c.start);
        EXPECT_EQ(q.absolute, c.lba + 150);
        EXPECT_TRUE(q.crcOk);
        EXPECT_TRUE(q.bcdOk);

        // Clearing the flag leaves P all zero.
        WriteCdPackedSubchannel(packed, false, c.track, c.start, c.lba);
        EXPECT_TRUE(std::all_of(packed, packed + 12, [](uint8_t b) { return b == 0; }));
    }
}

} // namespace
} // namespace Qvt::test
