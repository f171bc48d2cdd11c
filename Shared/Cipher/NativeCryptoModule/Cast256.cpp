#include "Shared/Cipher/NativeCryptoModule/Cast256.h"

#include <bit>

#include "Shared/Cipher/NativeCryptoModule/ByteOrder.h"
#include "Shared/Cipher/NativeCryptoModule/CastSBoxes.h"
#include "Shared/Cipher/NativeCryptoModule/SecureWipe.h"

namespace Qvt::NativeCrypto {
namespace {

using cast::kSBox;

// The three round functions. The rotated word's bytes index S1 to S4 from
// the most significant byte down.
inline uint32_t F1(uint32_t data, uint32_t mask, int rotate)
{
    const uint32_t i = std::rotl(mask + data, rotate);
    return ((kSBox[0][i >> 24] ^ kSBox[1][(i >> 16) & 0xFF]) - kSBox[2][(i >> 8) & 0xFF]) + kSBox[3][i & 0xFF];
}

inline uint32_t F2(uint32_t data, uint32_t mask, int rotate)
{
    const uint32_t i = std::rotl(mask ^ data, rotate);
    return ((kSBox[0][i >> 24] - kSBox[1][(i >> 16) & 0xFF]) + kSBox[2][(i >> 8) & 0xFF]) ^ kSBox[3][i & 0xFF];
}

inline uint32_t F3(uint32_t data, uint32_t mask, int rotate)
{
    const uint32_t i = std::rotl(mask - data, rotate);
    return ((kSBox[0][i >> 24] + kSBox[1][(i >> 16) & 0xFF]) ^ kSBox[2][(i >> 8) & 0xFF]) - kSBox[3][i & 0xFF];
}

struct Block {
    uint32_t a, b, c, d;
};

// The forward quad-round Q and the reverse quad-round QBAR, its inverse.
inline void Quad(Block& x, const uint32_t* mask, const uint8_t* rotate)
{
    x.c ^= F1(x.d, mask[0], rotate[0]);
    x.b ^= F2(x.c, mask[1], rotate[1]);
    x.a ^= F3(x.b, mask[2], rotate[2]);
    x.d ^= F1(x.a, mask[3], rotate[3]);
}

inline void QuadBar(Block& x, const uint32_t* mask, const uint8_t* rotate)
{
    x.d ^= F1(x.a, mask[3], rotate[3]);
    x.a ^= F3(x.b, mask[2], rotate[2]);
    x.b ^= F2(x.c, mask[1], rotate[1]);
    x.c ^= F1(x.d, mask[0], rotate[0]);
}

// The key schedule runs 24 forward octaves; octave i, step j masks with
// mask[i][j] and rotates by rotate[i][j].
constexpr int kOctaves = 2 * CCast256::kQuadRounds;

struct ScheduleConstants {
    uint32_t mask[kOctaves][8];
    uint8_t rotate[kOctaves][8];
};

constexpr ScheduleConstants MakeScheduleConstants()
{
    ScheduleConstants t{};
    uint32_t mask = 0x5A827999;            // Cm = 2^30 * sqrt(2)
    constexpr uint32_t kMaskStep = 0x6ED9EBA1; // Mm = 2^30 * sqrt(3)
    uint32_t rotate = 19;                  // Cr
    constexpr uint32_t kRotateStep = 17;   // Mr
    for (int i = 0; i < kOctaves; ++i) {
        for (int j = 0; j < 8; ++j) {
            t.mask[i][j] = mask;
            mask += kMaskStep;
            t.rotate[i][j] = static_cast<uint8_t>(rotate);
            rotate = (rotate + kRotateStep) % 32;
        }
    }
    return t;
}

constexpr ScheduleConstants kSchedule = MakeScheduleConstants();

// The forward octave W on the key words k[0] to k[7] (A to H).
void Octave(uint32_t (&k)[8], const uint32_t (&mask)[8], const uint8_t (&rotate)[8])
{
    k[6] ^= F1(k[7], mask[0], rotate[0]);
    k[5] ^= F2(k[6], mask[1], rotate[1]);
    k[4] ^= F3(k[5], mask[2], rotate[2]);
    k[3] ^= F1(k[4], mask[3], rotate[3]);
    k[2] ^= F2(k[3], mask[4], rotate[4]);
    k[1] ^= F3(k[2], mask[5], rotate[5]);
    k[0] ^= F1(k[1], mask[6], rotate[6]);
    k[7] ^= F2(k[0], mask[7], rotate[7]);
}

// Departure from the publication: block words are little-endian.
inline Block LoadBlock(const uint8_t* in)
{
    return {LoadLE32(in), LoadLE32(in + 4), LoadLE32(in + 8), LoadLE32(in + 12)};
}

inline void StoreBlock(const Block& x, uint8_t* out)
{
    StoreLE32(out, x.a);
    StoreLE32(out + 4, x.b);
    StoreLE32(out + 8, x.c);
    StoreLE32(out + 12, x.d);
}

} // namespace

CCast256::~CCast256()
{
    SecureWipe(mMask, sizeof mMask);
    SecureWipe(mRotate, sizeof mRotate);
}

void CCast256::SetKey(const uint8_t* keyBuffer)
{
    // Departure from the publication: the key words are little-endian.
    uint32_t k[8];
    for (int i = 0; i < 8; ++i)
        k[i] = LoadLE32(keyBuffer + 4 * i);

    for (int i = 0; i < kQuadRounds; ++i) {
        Octave(k, kSchedule.mask[2 * i], kSchedule.rotate[2 * i]);
        Octave(k, kSchedule.mask[2 * i + 1], kSchedule.rotate[2 * i + 1]);
        // Rotation keys from the low 5 bits of A, C, E, G; masking keys
        // from H, F, D, B.
        for (int j = 0; j < 4; ++j) {
            mRotate[4 * i + j] = static_cast<uint8_t>(k[2 * j] & 31);
            mMask[4 * i + j] = k[7 - 2 * j];
        }
    }
    SecureWipe(k, sizeof k);
}

// Six forward quad-rounds, then six reverse ones.
void CCast256::EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    for (; blockCount; --blockCount, in += kBlockSize, out += kBlockSize) {
        Block x = LoadBlock(in);
        for (int i = 0; i < kQuadRounds / 2; ++i)
            Quad(x, mMask + 4 * i, mRotate + 4 * i);
        for (int i = kQuadRounds / 2; i < kQuadRounds; ++i)
            QuadBar(x, mMask + 4 * i, mRotate + 4 * i);
        StoreBlock(x, out);
    }
}

// Encryption with the quad-round keys in reverse order.
void CCast256::DecryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    for (; blockCount; --blockCount, in += kBlockSize, out += kBlockSize) {
        Block x = LoadBlock(in);
        for (int i = kQuadRounds - 1; i >= kQuadRounds / 2; --i)
            Quad(x, mMask + 4 * i, mRotate + 4 * i);
        for (int i = kQuadRounds / 2 - 1; i >= 0; --i)
            QuadBar(x, mMask + 4 * i, mRotate + 4 * i);
        StoreBlock(x, out);
    }
}

} // namespace Qvt::NativeCrypto
