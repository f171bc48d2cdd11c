#include "Shared/Cipher/NativeCryptoModule/Twofish256.h"

#include <bit>

#include "Shared/Cipher/NativeCryptoModule/BlockChains.h"
#include "Shared/Cipher/NativeCryptoModule/CipherBytes.h"

namespace Qvt::NativeCrypto {
namespace {

// Blocks processed side by side in a run.
constexpr size_t kTwofishLanes = 4;

// The 4-bit permutations t0 to t3 from which q0 and q1 are built.
constexpr uint8_t kQNibbles[2][4][16] = {
    {{0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
     {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
     {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
     {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}},
    {{0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
     {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
     {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
     {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}},
};

// The MDS matrix over GF(2^8) modulo x^8 + x^6 + x^5 + x^3 + 1.
constexpr uint8_t kMds[4][4] = {
    {0x01, 0xEF, 0x5B, 0x5B},
    {0x5B, 0xEF, 0xEF, 0x01},
    {0xEF, 0x5B, 0x01, 0xEF},
    {0xEF, 0x01, 0xEF, 0x5B},
};
constexpr uint32_t kMdsModulus = 0x169;

// The Reed-Solomon matrix that makes the S-box key, over GF(2^8) modulo
// x^8 + x^6 + x^3 + x^2 + 1.
constexpr uint8_t kRs[4][8] = {
    {0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
    {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
    {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
    {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03},
};
constexpr uint32_t kRsModulus = 0x14D;

constexpr uint32_t GfMul(uint32_t a, uint32_t b, uint32_t modulus)
{
    uint32_t product = 0;
    for (; b; b >>= 1) {
        if (b & 1)
            product ^= a;
        a <<= 1;
        if (a & 0x100)
            a ^= modulus;
    }
    return product;
}

constexpr uint8_t Ror4(uint32_t x)
{
    return static_cast<uint8_t>(((x >> 1) | (x << 3)) & 0x0F);
}

constexpr uint8_t QPermute(const uint8_t (&t)[4][16], uint8_t x)
{
    uint32_t a = x >> 4;
    uint32_t b = x & 0x0F;
    for (int half = 0; half < 2; ++half) {
        const uint32_t mixedA = a ^ b;
        const uint32_t mixedB = a ^ Ror4(b) ^ ((a << 3) & 0x0F);
        a = t[2 * half][mixedA];
        b = t[2 * half + 1][mixedB];
    }
    return static_cast<uint8_t>(b << 4 | a);
}

struct TwofishTables {
    uint8_t q[2][256];
    // mds[i][y]: byte y times column i of the MDS matrix.
    uint32_t mds[4][256];
};

constexpr TwofishTables MakeTwofishTables()
{
    TwofishTables t{};
    for (uint32_t x = 0; x < 256; ++x) {
        t.q[0][x] = QPermute(kQNibbles[0], static_cast<uint8_t>(x));
        t.q[1][x] = QPermute(kQNibbles[1], static_cast<uint8_t>(x));
        for (int i = 0; i < 4; ++i) {
            uint32_t column = 0;
            for (int row = 0; row < 4; ++row)
                column |= GfMul(kMds[row][i], x, kMdsModulus) << (8 * row);
            t.mds[i][x] = column;
        }
    }
    return t;
}

constexpr TwofishTables kTwofish = MakeTwofishTables();

// With a 256-bit key, byte i of h's input passes five q permutations; after
// each of the first four it is XORed with byte i of a key word, L3 first.
constexpr int kQOrder[4][5] = {
    {1, 1, 0, 0, 1},
    {0, 1, 1, 0, 0},
    {0, 0, 0, 1, 1},
    {1, 0, 1, 1, 0},
};

uint8_t HByte(int i, uint32_t x, const uint32_t (&l)[4])
{
    for (int stage = 0; stage < 4; ++stage)
        x = kTwofish.q[kQOrder[i][stage]][x] ^ Byte(l[3 - stage], i);
    return kTwofish.q[kQOrder[i][4]][x];
}

uint32_t H(uint32_t x, const uint32_t (&l)[4])
{
    return kTwofish.mds[0][HByte(0, Byte(x, 0), l)] ^ kTwofish.mds[1][HByte(1, Byte(x, 1), l)] ^
           kTwofish.mds[2][HByte(2, Byte(x, 2), l)] ^ kTwofish.mds[3][HByte(3, Byte(x, 3), l)];
}

} // namespace

CTwofish256::~CTwofish256()
{
    WipeSecret(mSubkeys, sizeof mSubkeys);
    WipeSecret(mSBox, sizeof mSBox);
}

void CTwofish256::SetKey(const uint8_t* keyBuffer)
{
    // Me = (M0, M2, M4, M6) and Mo = (M1, M3, M5, M7) for the subkeys.
    uint32_t even[4];
    uint32_t odd[4];
    for (int i = 0; i < 4; ++i) {
        even[i] = LoadLe32(keyBuffer + 8 * i);
        odd[i] = LoadLe32(keyBuffer + 8 * i + 4);
    }

    // S_i is the RS matrix times key bytes 8i to 8i + 7; the S-boxes take
    // the words as (S3, S2, S1, S0).
    uint32_t sboxKey[4];
    for (int i = 0; i < 4; ++i) {
        uint32_t word = 0;
        for (int row = 0; row < 4; ++row) {
            uint32_t s = 0;
            for (int k = 0; k < 8; ++k)
                s ^= GfMul(kRs[row][k], keyBuffer[8 * i + k], kRsModulus);
            word |= s << (8 * row);
        }
        sboxKey[3 - i] = word;
    }

    constexpr uint32_t kRho = 0x01010101;
    for (uint32_t i = 0; i < 4 + kRounds; ++i) {
        const uint32_t a = H(2 * i * kRho, even);
        const uint32_t b = std::rotl(H((2 * i + 1) * kRho, odd), 8);
        mSubkeys[2 * i] = a + b;
        mSubkeys[2 * i + 1] = std::rotl(a + 2 * b, 9);
    }

    for (uint32_t x = 0; x < 256; ++x)
        for (int i = 0; i < 4; ++i)
            mSBox[i][x] = kTwofish.mds[i][HByte(i, x, sboxKey)];

    WipeSecret(even, sizeof even);
    WipeSecret(odd, sizeof odd);
    WipeSecret(sboxKey, sizeof sboxKey);
}

inline uint32_t CTwofish256::G(uint32_t x) const
{
    return mSBox[0][Byte(x, 0)] ^ mSBox[1][Byte(x, 1)] ^ mSBox[2][Byte(x, 2)] ^ mSBox[3][Byte(x, 3)];
}

// G(rotl(x, 8)), reading the bytes where they are instead of rotating first.
inline uint32_t CTwofish256::GRotated(uint32_t x) const
{
    return mSBox[0][Byte(x, 3)] ^ mSBox[1][Byte(x, 0)] ^ mSBox[2][Byte(x, 1)] ^ mSBox[3][Byte(x, 2)];
}

// The rounds run in pairs: the first half of a pair lets (a, b) change
// (c, d), the second lets (c, d) change (a, b), so no words are swapped.
// kBlocks independent blocks go through each step together, so the CPU
// overlaps their table lookups. Always inlined, so the words stay in
// registers rather than passing through memory by reference.
template <size_t kBlocks>
[[gnu::always_inline]] inline void CTwofish256::EncryptWords(TLe32x4Block (&x)[kBlocks]) const
{
    const uint32_t* k = mSubkeys;
    uint32_t a[kBlocks], b[kBlocks], c[kBlocks], d[kBlocks];
    for (size_t j = 0; j < kBlocks; ++j) {
        a[j] = x[j].w[0] ^ k[0];
        b[j] = x[j].w[1] ^ k[1];
        c[j] = x[j].w[2] ^ k[2];
        d[j] = x[j].w[3] ^ k[3];
    }
    for (int pair = 0; pair < kRounds / 2; ++pair) {
        const uint32_t* rk = k + 8 + 4 * pair;
        for (size_t j = 0; j < kBlocks; ++j) {
            const uint32_t t0 = G(a[j]);
            const uint32_t t1 = GRotated(b[j]);
            c[j] = std::rotr(c[j] ^ (t0 + t1 + rk[0]), 1);
            d[j] = std::rotl(d[j], 1) ^ (t0 + 2 * t1 + rk[1]);
        }
        for (size_t j = 0; j < kBlocks; ++j) {
            const uint32_t t0 = G(c[j]);
            const uint32_t t1 = GRotated(d[j]);
            a[j] = std::rotr(a[j] ^ (t0 + t1 + rk[2]), 1);
            b[j] = std::rotl(b[j], 1) ^ (t0 + 2 * t1 + rk[3]);
        }
    }
    // The last round's swap is undone: (c, d) come out first.
    for (size_t j = 0; j < kBlocks; ++j)
        x[j] = {{c[j] ^ k[4], d[j] ^ k[5], a[j] ^ k[6], b[j] ^ k[7]}};
}

template <size_t kBlocks>
inline void CTwofish256::EncryptLanes(const uint8_t* in, uint8_t* out) const
{
    TLe32x4Block x[kBlocks];
    for (size_t j = 0; j < kBlocks; ++j)
        x[j] = TLe32x4Block::Load(in + j * kBlockSize);
    EncryptWords<kBlocks>(x);
    for (size_t j = 0; j < kBlocks; ++j)
        x[j].Store(out + j * kBlockSize);
}

template <size_t kBlocks>
inline void CTwofish256::DecryptLanes(const uint8_t* in, uint8_t* out) const
{
    const uint32_t* k = mSubkeys;
    uint32_t a[kBlocks], b[kBlocks], c[kBlocks], d[kBlocks];
    for (size_t j = 0; j < kBlocks; ++j, in += kBlockSize) {
        c[j] = LoadLe32(in) ^ k[4];
        d[j] = LoadLe32(in + 4) ^ k[5];
        a[j] = LoadLe32(in + 8) ^ k[6];
        b[j] = LoadLe32(in + 12) ^ k[7];
    }
    for (int pair = kRounds / 2 - 1; pair >= 0; --pair) {
        const uint32_t* rk = k + 8 + 4 * pair;
        for (size_t j = 0; j < kBlocks; ++j) {
            const uint32_t t0 = G(c[j]);
            const uint32_t t1 = GRotated(d[j]);
            a[j] = std::rotl(a[j], 1) ^ (t0 + t1 + rk[2]);
            b[j] = std::rotr(b[j] ^ (t0 + 2 * t1 + rk[3]), 1);
        }
        for (size_t j = 0; j < kBlocks; ++j) {
            const uint32_t t0 = G(a[j]);
            const uint32_t t1 = GRotated(b[j]);
            c[j] = std::rotl(c[j], 1) ^ (t0 + t1 + rk[0]);
            d[j] = std::rotr(d[j] ^ (t0 + 2 * t1 + rk[1]), 1);
        }
    }
    for (size_t j = 0; j < kBlocks; ++j, out += kBlockSize) {
        StoreLe32(out, a[j] ^ k[0]);
        StoreLe32(out + 4, b[j] ^ k[1]);
        StoreLe32(out + 8, c[j] ^ k[2]);
        StoreLe32(out + 12, d[j] ^ k[3]);
    }
}

void CTwofish256::EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    for (; blockCount >= kTwofishLanes;
         blockCount -= kTwofishLanes, in += kTwofishLanes * kBlockSize, out += kTwofishLanes * kBlockSize)
        EncryptLanes<kTwofishLanes>(in, out);
    for (; blockCount; --blockCount, in += kBlockSize, out += kBlockSize)
        EncryptLanes<1>(in, out);
}

void CTwofish256::DecryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    for (; blockCount >= kTwofishLanes;
         blockCount -= kTwofishLanes, in += kTwofishLanes * kBlockSize, out += kTwofishLanes * kBlockSize)
        DecryptLanes<kTwofishLanes>(in, out);
    for (; blockCount; --blockCount, in += kBlockSize, out += kBlockSize)
        DecryptLanes<1>(in, out);
}

template <EChain kChain>
void CTwofish256::EncryptChainWords(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    EncryptChain<kChain, TLe32x4Block>(chain, in, out, blockCount, [this](TLe32x4Block& block) {
        TLe32x4Block one[1] = {block};
        EncryptWords<1>(one);
        block = one[0];
    });
}

void CTwofish256::EncryptCbc(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    EncryptChainWords<EChain::Cbc>(chain, in, out, blockCount);
}

void CTwofish256::EncryptCfb(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    EncryptChainWords<EChain::Cfb>(chain, in, out, blockCount);
}

void CTwofish256::EncryptOfb(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    EncryptChainWords<EChain::Ofb>(chain, in, out, blockCount);
}

} // namespace Qvt::NativeCrypto
