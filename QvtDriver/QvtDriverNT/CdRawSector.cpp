#include "QvtDriver/QvtDriverNT/CdRawSector.h"

#include <array>
#include <cstring>

#include "Shared/Image/CdAddress.h"

namespace Qvt {
namespace {

constexpr uint32_t kFramesPerSecond = 75;
constexpr uint32_t kFramesPerMinute = 60 * kFramesPerSecond;

// Byte offsets within the raw sector.
constexpr uint32_t kHeaderOffset = 12;
constexpr uint32_t kSubHeaderOffset = 16;
constexpr uint32_t kMode1EdcOffset = 2064;  // EDC over bytes 0-2063
constexpr uint32_t kMode1ZeroOffset = 2068; // 8 zero bytes
constexpr uint32_t kForm1EdcOffset = 2072;  // EDC over bytes 16-2071
constexpr uint32_t kForm2EdcOffset = 2348;  // EDC over bytes 16-2347
constexpr uint32_t kPParityOffset = 2076;
constexpr uint32_t kQParityOffset = 2248;

// --- EDC --------------------------------------------------------------------

constexpr uint32_t kEdcPolynomialReflected = 0xD8018001; // 0x8001801B, bits reversed

// Eight tables for eight bytes a step: table k maps a byte to the register
// change it causes when k more bytes follow it.
using EdcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr EdcTables MakeEdcTables()
{
    EdcTables tables{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ kEdcPolynomialReflected : c >> 1;
        tables[0][n] = c;
    }
    for (uint32_t k = 1; k < 8; ++k)
        for (uint32_t n = 0; n < 256; ++n)
            tables[k][n] = (tables[k - 1][n] >> 8) ^ tables[0][tables[k - 1][n] & 0xFF];
    return tables;
}

constexpr EdcTables kEdc = MakeEdcTables();

uint32_t GetLe32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void PutLe32(uint8_t* p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

void WriteEdc(uint8_t* sector, uint32_t from, uint32_t to)
{
    PutLe32(sector + to, CdEdc(sector + from, to - from));
}

// --- P and Q parity ------------------------------------------------------------
//
// Bytes 12 on are 16-bit words, byte 12 + 2n and 13 + 2n forming word n;
// each byte plane is coded on its own. A P vector is a column of 24 words
// (word c, c + 43, ...; 43 columns), a Q vector a diagonal of 43 words
// (word 43d, then steps of 44 words modulo 1118; 26 diagonals, which cover
// the P parity too). Each vector gets two parity words p0, p1 such that, with
// the vector's words w0..w(n-1) followed by p0 and p1,
//   w0 + ... + p0 + p1 = 0   and   w0 α^(n+1) + ... + p0 α + p1 = 0
// over GF(2^8) with the field polynomial x^8 + x^4 + x^3 + x^2 + 1 and α = x.
// Eliminating p1: p0 = (α Σ wk α^(n-k) + Σ wk) / (1 + α), p1 = p0 + Σ wk.

constexpr uint32_t kFieldPolynomial = 0x11D;

struct GfTables {
    std::array<uint8_t, 256> timesAlpha;      // x -> x α
    std::array<uint8_t, 256> overOnePlusAlpha; // x -> x / (1 + α)
};

constexpr GfTables MakeGfTables()
{
    GfTables t{};
    for (uint32_t x = 0; x < 256; ++x) {
        const uint32_t shifted = x << 1;
        const auto times = static_cast<uint8_t>(shifted & 0x100 ? shifted ^ kFieldPolynomial : shifted);
        t.timesAlpha[x] = times;
        t.overOnePlusAlpha[x ^ times] = static_cast<uint8_t>(x); // x (1 + α) -> x
    }
    return t;
}

constexpr GfTables kGf = MakeGfTables();

// Parity of the vectors of one code. Word vector w (of kWordVectors) starts
// at word w × kStartStride and steps kStep words, modulo the words the code
// covers; its low bytes form vector 2w, its high bytes vector 2w + 1. p0 of
// vector v goes to parity[v], p1 to parity[2 × kWordVectors + v]. The
// vectors advance together, one word each per step, so that their
// lookups do not wait on one another.
template <uint32_t kWordVectors, uint32_t kLength, uint32_t kStartStride, uint32_t kStep>
void WriteParity(const uint8_t* data, uint8_t* parity)
{
    constexpr uint32_t kVectors = 2 * kWordVectors;
    constexpr uint32_t kCoveredBytes = kVectors * kLength;
    uint8_t weighted[kVectors] = {}; // Σ wk α^(n-k), by Horner's rule
    uint8_t sum[kVectors] = {};
    uint32_t rowStart = 0;
    for (uint32_t k = 0; k < kLength; ++k) {
        uint32_t at = rowStart;
        for (uint32_t v = 0; v < kVectors; v += 2) {
            const uint8_t low = data[at], high = data[at + 1];
            sum[v] ^= low;
            sum[v + 1] ^= high;
            weighted[v] = kGf.timesAlpha[weighted[v] ^ low];
            weighted[v + 1] = kGf.timesAlpha[weighted[v + 1] ^ high];
            at += 2 * kStartStride;
            if (at >= kCoveredBytes)
                at -= kCoveredBytes;
        }
        rowStart += 2 * kStep;
        if (rowStart >= kCoveredBytes)
            rowStart -= kCoveredBytes;
    }
    for (uint32_t v = 0; v < kVectors; ++v) {
        const uint8_t p0 = kGf.overOnePlusAlpha[kGf.timesAlpha[weighted[v]] ^ sum[v]];
        parity[v] = p0;
        parity[kVectors + v] = p0 ^ sum[v];
    }
}

} // namespace

void WriteCdMsfBcd(uint8_t* msf, uint64_t frames)
{
    // Below 2^32 + 150 frames the minute fits 32 bits.
    const auto minute = static_cast<uint32_t>(frames / kFramesPerMinute);
    const auto rest = static_cast<uint32_t>(frames % kFramesPerMinute);
    msf[0] = CdBcd(minute);
    msf[1] = CdBcd(rest / kFramesPerSecond);
    msf[2] = CdBcd(rest % kFramesPerSecond);
}

void WriteCdHeader(uint8_t* header, uint32_t lba, uint8_t mode)
{
    WriteCdMsfBcd(header, uint64_t{lba} + kCdLbaOffset);
    header[3] = mode;
}

void WriteCdSubHeader(uint8_t* subHeader, ECdSectorType type)
{
    constexpr uint8_t kSubmodeForm2 = 0x20;
    std::memset(subHeader, 0, 8);
    if (type != eCdSector_Mode2Form1)
        subHeader[2] = subHeader[6] = kSubmodeForm2;
}

uint32_t CdEdc(const void* data, size_t size, uint32_t edc)
{
    const auto* p = static_cast<const uint8_t*>(data);
    for (; size >= 8; p += 8, size -= 8) {
        const uint32_t low = GetLe32(p) ^ edc;
        const uint32_t high = GetLe32(p + 4);
        edc = kEdc[7][low & 0xFF] ^ kEdc[6][(low >> 8) & 0xFF] ^ kEdc[5][(low >> 16) & 0xFF] ^ kEdc[4][low >> 24]
              ^ kEdc[3][high & 0xFF] ^ kEdc[2][(high >> 8) & 0xFF] ^ kEdc[1][(high >> 16) & 0xFF]
              ^ kEdc[0][high >> 24];
    }
    for (; size > 0; ++p, --size)
        edc = kEdc[0][(edc ^ *p) & 0xFF] ^ (edc >> 8);
    return edc;
}

void WriteCdEcc(uint8_t* sector, bool zeroHeader)
{
    uint8_t header[4] = {};
    if (zeroHeader) {
        std::memcpy(header, sector + kHeaderOffset, 4);
        std::memset(sector + kHeaderOffset, 0, 4);
    }
    // P: 43 columns of 24 words (column c: words c, c + 43, ...).
    WriteParity<43, 24, 1, 43>(sector + kHeaderOffset, sector + kPParityOffset);
    // Q: 26 diagonals of 43 words (diagonal d: words 43d, + 44, ... modulo
    // 1118), which run through the P parity too.
    WriteParity<26, 43, 43, 44>(sector + kHeaderOffset, sector + kQParityOffset);
    if (zeroHeader)
        std::memcpy(sector + kHeaderOffset, header, 4);
}

void BuildCdRawSector(uint8_t* sector, uint32_t lba, ECdRawBuild build)
{
    std::memcpy(sector, kCdSync, sizeof kCdSync);
    switch (build) {
    case eCdRaw_Mode0:
        std::memset(sector + kHeaderOffset, 0, kCdRawSectorSize - kHeaderOffset);
        WriteCdHeader(sector + kHeaderOffset, lba, 0);
        break;
    case eCdRaw_Mode1:
        WriteCdHeader(sector + kHeaderOffset, lba, 1);
        WriteEdc(sector, 0, kMode1EdcOffset);
        std::memset(sector + kMode1ZeroOffset, 0, 8);
        WriteCdEcc(sector, false);
        break;
    case eCdRaw_Mode2Formless:
        WriteCdHeader(sector + kHeaderOffset, lba, 2);
        break;
    case eCdRaw_Mode2Form1:
        WriteEdc(sector, kSubHeaderOffset, kForm1EdcOffset);
        WriteCdHeader(sector + kHeaderOffset, lba, 2);
        WriteCdEcc(sector, true);
        break;
    case eCdRaw_Mode2Form2:
        WriteCdHeader(sector + kHeaderOffset, lba, 2);
        WriteEdc(sector, kSubHeaderOffset, kForm2EdcOffset);
        break;
    }
}

} // namespace Qvt
