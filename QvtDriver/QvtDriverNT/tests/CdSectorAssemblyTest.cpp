// Answers for single sectors: every stored layout a mode word can give, for
// every sector type, assembled whole (flags 0xF8) must pass the independent
// checker and keep the stored bytes; every other legal flags byte must give
// the matching slices of that whole sector.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "QvtDriver/QvtDriverNT/CdRawSector.h"
#include "QvtDriver/QvtDriverNT/CdSectorAssembly.h"
#include "QvtDriver/QvtDriverNT/CdSectorLayout.h"
#include "QvtDriver/QvtDriverNT/tests/CdSectorChecker.h"

namespace Qvt::test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kPartBits[] = {kCdModeSync, kCdModeHeader, kCdModeSubHeader, kCdModeUserData,
                                  kCdModeEdc,  kCdModeMode1Zero, kCdModeEcc};

// Where each part lies in the whole raw sector of a type.
uint32_t RawOffset(ECdSectorType type, ECdPart part)
{
    uint32_t at = 0;
    for (ECdPart p : *FindCdRequestedLayout(type, 0xF8)) {
        if (p == part)
            return at;
        at += CdPartSize(p);
    }
    ADD_FAILURE() << "part " << int(part) << " not in type " << int(type);
    return 0;
}

// The distinct stored layouts that mode words give for a type.
std::vector<CCdLayout> StoredLayouts(ECdSectorType type)
{
    std::vector<CCdLayout> layouts;
    for (uint32_t subset = 0; subset < (1u << std::size(kPartBits)); ++subset) {
        uint16_t mode = type;
        for (size_t bit = 0; bit < std::size(kPartBits); ++bit)
            if (subset & (1u << bit))
                mode |= kPartBits[bit];
        const CCdLayout layout = CdStoredLayout(mode);
        bool seen = false;
        for (const CCdLayout& known : layouts)
            seen = seen || known == layout;
        if (!seen)
            layouts.push_back(layout);
    }
    return layouts;
}

// What the image stores of a whole sector under a layout.
Bytes StoredParts(const Bytes& whole, ECdSectorType type, const CCdLayout& layout)
{
    Bytes stored;
    for (ECdPart part : layout) {
        const uint32_t at = type == eCdSector_CdDa ? 0 : RawOffset(type, part);
        stored.insert(stored.end(), whole.begin() + at, whole.begin() + at + CdPartSize(part));
    }
    return stored;
}

// A pressed sector of random content, or of zero user data.
Bytes PressedSector(std::mt19937& random, ECdSectorType type, uint32_t lba, bool randomData = true)
{
    Bytes sector(kCdRawSectorSize, 0);
    if (randomData)
        for (auto& byte : sector)
            byte = static_cast<uint8_t>(random());
    if (type == eCdSector_CdDa)
        return sector;
    if (type == eCdSector_Mode2Form1 || type == eCdSector_Mode2Form2)
        WriteCdSubHeader(sector.data() + 16, type);
    BuildCdRawSector(sector.data(), lba, CdRawBuildFor(type));
    return sector;
}

TEST(CdSectorAssemblyTest, WholeSectorsFromEveryStoredLayoutPassTheChecker)
{
    std::mt19937 random(113);
    Bytes work(kCdRawSectorSize), out(kCdRawSectorSize);
    int layoutsSeen = 0;
    for (int t = eCdSector_CdDa; t <= eCdSector_Mode2Form2; ++t) {
        const auto type = static_cast<ECdSectorType>(t);
        const CCdLayout& whole = *FindCdRequestedLayout(type, 0xF8);
        for (const CCdLayout& layout : StoredLayouts(type)) {
            ++layoutsSeen;
            const uint32_t lba = 1000 + static_cast<uint32_t>(random() % 300000);
            // User data the image lacks is answered as zero bytes; the
            // pressed sector has it so, and its EDC and parity with it.
            const bool dataStored = layout.Holds(eCdPart_CdDa) || layout.Holds(eCdPart_Mode1Data)
                                    || layout.Holds(eCdPart_Mode2Data) || layout.Holds(eCdPart_Form2Data);
            const Bytes pressed = PressedSector(random, type, lba, dataStored);
            const Bytes stored = StoredParts(pressed, type, layout);
            const SCdStoredFormat format{type, layout};
            SCOPED_TRACE(testing::Message() << "type " << t << " stored bytes " << layout.ByteCount());

            ASSERT_EQ(AssembleCdSector(format, stored.data(), lba, whole, work.data(), out.data()), kCdRawSectorSize);
            ASSERT_EQ(cdcheck::CheckSector(out.data(), lba, t), "");
            ASSERT_EQ(out, pressed);

            // Every other legal request is the slices of the whole sector.
            for (int flags = 0; flags < 256; ++flags) {
                const CCdLayout* requested = FindCdRequestedLayout(type, uint8_t(flags));
                if (requested == nullptr)
                    continue;
                Bytes expected;
                for (ECdPart part : *requested) {
                    const uint32_t at = type == eCdSector_CdDa ? 0 : RawOffset(type, part);
                    expected.insert(expected.end(), out.begin() + at, out.begin() + at + CdPartSize(part));
                }
                Bytes answer(kCdRawSectorSize, 0xEE);
                const uint32_t length =
                    AssembleCdSector(format, stored.data(), lba, *requested, work.data(), answer.data());
                ASSERT_EQ(length, requested->ByteCount());
                answer.resize(length);
                ASSERT_EQ(answer, expected) << std::hex << "flags " << flags;
            }
        }
    }
    EXPECT_GT(layoutsSeen, 40);
}

// Form 2's user data carries its EDC (flags 0x10 without 0x08): the EDC is
// computed over the sector, never written over the answer's own bytes.
TEST(CdSectorAssemblyTest, Form2UserDataCarriesTheComputedEdc)
{
    std::mt19937 random(5);
    const uint32_t lba = 4321;
    const Bytes pressed = PressedSector(random, eCdSector_Mode2Form2, lba);
    const CCdLayout stored = CdStoredLayout(0x65); // sub-header and user data
    const Bytes storedBytes = StoredParts(pressed, eCdSector_Mode2Form2, stored);
    Bytes work(kCdRawSectorSize), out(kCdRawSectorSize);
    const uint32_t length = AssembleCdSector({eCdSector_Mode2Form2, stored}, storedBytes.data(), lba,
                                             *FindCdRequestedLayout(eCdSector_Mode2Form2, 0x10), work.data(),
                                             out.data());
    ASSERT_EQ(length, 2328u);
    EXPECT_EQ(0, std::memcmp(out.data(), pressed.data() + 24, 2328));
}

// A copy of a disc keeps what it read, even where it is not what a pressed
// disc would hold: a stored EDC is never recomputed, and parity missing
// from the image is computed over the stored EDC.
TEST(CdSectorAssemblyTest, StoredEdcIsKept)
{
    std::mt19937 random(9);
    const uint32_t lba = 77;
    Bytes pressed = PressedSector(random, eCdSector_Mode1, lba);
    pressed[2064] ^= 0x5A; // a damaged EDC
    const CCdLayout stored = CdStoredLayout(0x1DA); // everything but the parity
    const Bytes storedBytes = StoredParts(pressed, eCdSector_Mode1, stored);
    Bytes work(kCdRawSectorSize), out(kCdRawSectorSize);
    AssembleCdSector({eCdSector_Mode1, stored}, storedBytes.data(), lba, *FindCdRequestedLayout(eCdSector_Mode1, 0xF8),
                     work.data(), out.data());
    EXPECT_EQ(out[2064], pressed[2064]);
    EXPECT_TRUE(cdcheck::PSyndromesZero(out.data(), false));
    EXPECT_TRUE(cdcheck::QSyndromesZero(out.data(), false));
    EXPECT_EQ(cdcheck::CheckSector(out.data(), lba, eCdSector_Mode1), "EDC");
}

} // namespace
} // namespace Qvt::test
