#include "QvtDriver/QvtDriverNT/CdRawSector.h"

#include <array>
#include <cstring>

namespace Qvt {
namespace {

constexpr uint32_t kFramesPerSecond = 75;
constexpr uint32_t kFramesPerMinute = 60 * kFramesPerSecond;
constexpr uint32_t kLbaOffset = 150; // LBA 0 is 00:02:00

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

constexpr std::array<uint32_t, 256> MakeEdcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ kEdcPolynomialReflected : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kEdcTable = MakeEdcTable();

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

// Parity of `vectorCount` vectors (both byte planes: vector v lies in plane
// v & 1) of `length` bytes each; vector v starts at byte (v / 2) ×
// `startStride` + (v & 1) and steps `step` bytes, modulo the vectorCount ×
// length bytes the code covers. p0 of vector v goes to parity[v], p1 to
// parity[vectorCount + v].
void WriteParity(const uint8_t* data, uint32_t vectorCount, uint32_t length, uint32_t startStride, uint32_t step,
                 uint8_t* parity)
{
    const uint32_t covered = vectorCount * length;
    for (uint32_t v = 0; v < vectorCount; ++v) {
        uint32_t at = (v >> 1) * startStride + (v & 1);
        uint8_t weighted = 0; // Σ wk α^(n-k), by Horner's rule
        uint8_t sum = 0;
        for (uint32_t k = 0; k < length; ++k) {
            const uint8_t word = data[at];
            sum ^= word;
            weighted = kGf.timesAlpha[weighted ^ word];
            at += step;
            if (at >= covered)
                at -= covered;
        }
        const uint8_t p0 = kGf.overOnePlusAlpha[kGf.timesAlpha[weighted] ^ sum];
        parity[v] = p0;
        parity[vectorCount + v] = p0 ^ sum;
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
    WriteCdMsfBcd(header, uint64_t{lba} + kLbaOffset);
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
    for (size_t i = 0; i < size; ++i)
        edc = kEdcTable[(edc ^ p[i]) & 0xFF] ^ (edc >> 8);
    return edc;
}

void WriteCdEcc(uint8_t* sector, bool zeroHeader)
{
    uint8_t header[4];
    if (zeroHeader) {
        std::memcpy(header, sector + kHeaderOffset, 4);
        std::memset(sector + kHeaderOffset, 0, 4);
    }
    WriteParity(sector + kHeaderOffset, 86, 24, 2, 86, sector + kPParityOffset);
    WriteParity(sector + kHeaderOffset, 52, 43, 86, 88, sector + kQParityOffset);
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
