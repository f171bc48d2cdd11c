// Per-sector IVs: the Python reference's fixture set, and the properties of
// the format that stored images depend on.
#include <gtest/gtest.h>

#include "Shared/Cipher/CipherContext.h"
#include "Shared/Cipher/tests/CipherTestSupport.h"

namespace Qvt::test {
namespace {

// One reference row: the IV size, the IV in hex, the sector number and the expected sector IV in
// hex.
struct Vector {
    uint32_t ivSize;
    const char* iv;
    uint64_t sector;
    const char* sectorIV;
};

const Vector kReferenceVectors[] = {
#include "Shared/Cipher/tests/SectorIVVectors.inc"
};

Bytes SectorIV(const Bytes& iv, uint64_t sector, uint32_t size)
{
    // The 0xCC fill shows any byte the call leaves unwritten. The size is passed both as the IV
    // size and as the output size.
    Bytes out(size, 0xCC);
    CCipherContext::MakeSectorIV(sector, iv.data(), size, out.data(), size);
    return out;
}

TEST(SectorIV, MatchesThePythonReferenceOnTheWholeFixtureSet)
{
    // The row count guards against a cut or missing include.
    ASSERT_EQ(std::size(kReferenceVectors), 250u);
    for (const Vector& v : kReferenceVectors) {
        EXPECT_EQ(Hex(SectorIV(FromHex(v.iv), v.sector, v.ivSize)), v.sectorIV)
            << "IV " << v.iv << " size " << v.ivSize << " sector " << v.sector;
    }
}

// Only the sector's low byte counts: sector 1 and 257 or 1 + 2^32 give the same IV, while sectors
// 1 and 2 differ.
TEST(SectorIV, RepeatsEvery256SectorsWhateverTheHighBits)
{
    const Bytes iv = RandomBytes(16, 1);
    for (uint32_t size : {8u, 16u}) {
        for (uint64_t sector : {1, 6, 255, 0x1234567}) {
            for (uint64_t other : {sector + 256, sector + 256 * 77, sector + (uint64_t{1} << 32),
                                   sector + (uint64_t{7} << 60)}) {
                EXPECT_EQ(SectorIV(iv, sector, size), SectorIV(iv, other, size))
                    << size << " " << sector << " " << other;
            }
        }
        EXPECT_NE(SectorIV(iv, 1, size), SectorIV(iv, 2, size));
    }
}

TEST(SectorIV, DependsOnlyOnIVBytes0_4_8_12)
{
    const Bytes iv = RandomBytes(16, 2);
    // Copying bytes 0, 4, 8 and 12 from iv makes every other byte random, yet all 300 sectors
    // still match.
    Bytes changed = RandomBytes(16, 3);
    for (int i : {0, 4, 8, 12})
        changed[i] = iv[i];
    for (uint64_t sector = 0; sector < 300; ++sector)
        EXPECT_EQ(SectorIV(iv, sector, 16), SectorIV(changed, sector, 16)) << sector;

    Bytes byte4 = iv;
    byte4[4] ^= 1;
    EXPECT_NE(SectorIV(iv, 3, 16), SectorIV(byte4, 3, 16));
}

// With those four IV bytes zero, every output byte equals the sector's low byte.
TEST(SectorIV, WithKeyBytes0_4_8_12ZeroSector0IsZerosAndSector1Ones)
{
    Bytes iv = RandomBytes(16, 4);
    for (int i : {0, 4, 8, 12})
        iv[i] = 0;
    for (uint32_t size : {8u, 16u}) {
        EXPECT_EQ(SectorIV(iv, 0, size), Bytes(size, 0));
        EXPECT_EQ(SectorIV(iv, 1, size), Bytes(size, 1));
    }
}

TEST(SectorIV, WithoutAnIVIsAllZerosAndAnEmptyBufferIsLeftAlone)
{
    const Bytes iv = RandomBytes(16, 5);
    Bytes out(4, 0xCC);
    // An IV size of 0 gives zeros, here a single byte. An output size of 0 writes nothing.
    CCipherContext::MakeSectorIV(9, iv.data(), 0, out.data(), 1);
    EXPECT_EQ(out, (Bytes{0, 0xCC, 0xCC, 0xCC}));
    CCipherContext::MakeSectorIV(9, iv.data(), 16, out.data(), 0);
    EXPECT_EQ(out, (Bytes{0, 0xCC, 0xCC, 0xCC}));
}

} // namespace
} // namespace Qvt::test
