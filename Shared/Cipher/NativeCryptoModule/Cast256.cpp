#include "Shared/Cipher/NativeCryptoModule/Cast256.h"

#include <bit>

#include "Shared/Cipher/NativeCryptoModule/BlockChains.h"
#include "Shared/Cipher/NativeCryptoModule/CipherBytes.h"
#include "Shared/Cipher/NativeCryptoModule/CastSBoxes.h"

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

// Blocks processed side by side in a run.
constexpr size_t kCastLanes = 4;

// kBlocks independent blocks held word by word. Each step of the rounds
// runs for all of them before the next, so the CPU overlaps their lookups.
template <size_t kBlocks>
struct Blocks {
    uint32_t a[kBlocks], b[kBlocks], c[kBlocks], d[kBlocks];
};

// The forward quad-round Q and the reverse quad-round QBAR, its inverse.
template <size_t kBlocks>
inline void Quad(Blocks<kBlocks>& x, const uint32_t* mask, const uint8_t* rotate)
{
    for (size_t j = 0; j < kBlocks; ++j)
        x.c[j] ^= F1(x.d[j], mask[0], rotate[0]);
    for (size_t j = 0; j < kBlocks; ++j)
        x.b[j] ^= F2(x.c[j], mask[1], rotate[1]);
    for (size_t j = 0; j < kBlocks; ++j)
        x.a[j] ^= F3(x.b[j], mask[2], rotate[2]);
    for (size_t j = 0; j < kBlocks; ++j)
        x.d[j] ^= F1(x.a[j], mask[3], rotate[3]);
}

template <size_t kBlocks>
inline void QuadBar(Blocks<kBlocks>& x, const uint32_t* mask, const uint8_t* rotate)
{
    for (size_t j = 0; j < kBlocks; ++j)
        x.d[j] ^= F1(x.a[j], mask[3], rotate[3]);
    for (size_t j = 0; j < kBlocks; ++j)
        x.a[j] ^= F3(x.b[j], mask[2], rotate[2]);
    for (size_t j = 0; j < kBlocks; ++j)
        x.b[j] ^= F2(x.c[j], mask[1], rotate[1]);
    for (size_t j = 0; j < kBlocks; ++j)
        x.c[j] ^= F1(x.d[j], mask[0], rotate[0]);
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
template <size_t kBlocks>
inline Blocks<kBlocks> LoadBlocks(const uint8_t* in)
{
    Blocks<kBlocks> x;
    for (size_t j = 0; j < kBlocks; ++j, in += CCast256::kBlockSize) {
        x.a[j] = LoadLe32(in);
        x.b[j] = LoadLe32(in + 4);
        x.c[j] = LoadLe32(in + 8);
        x.d[j] = LoadLe32(in + 12);
    }
    return x;
}

template <size_t kBlocks>
inline void StoreBlocks(const Blocks<kBlocks>& x, uint8_t* out)
{
    for (size_t j = 0; j < kBlocks; ++j, out += CCast256::kBlockSize) {
        StoreLe32(out, x.a[j]);
        StoreLe32(out + 4, x.b[j]);
        StoreLe32(out + 8, x.c[j]);
        StoreLe32(out + 12, x.d[j]);
    }
}

// Six forward quad-rounds, then six reverse ones. Always inlined, so the
// words stay in registers rather than passing through memory by reference.
template <size_t kBlocks>
[[gnu::always_inline]] inline void EncryptRounds(const uint32_t* mask, const uint8_t* rotate, Blocks<kBlocks>& x)
{
    constexpr int kQuadRounds = CCast256::kQuadRounds;
    for (int i = 0; i < kQuadRounds / 2; ++i)
        Quad(x, mask + 4 * i, rotate + 4 * i);
    for (int i = kQuadRounds / 2; i < kQuadRounds; ++i)
        QuadBar(x, mask + 4 * i, rotate + 4 * i);
}

template <size_t kBlocks>
void Encrypt(const uint32_t* mask, const uint8_t* rotate, const uint8_t* in, uint8_t* out)
{
    Blocks<kBlocks> x = LoadBlocks<kBlocks>(in);
    EncryptRounds(mask, rotate, x);
    StoreBlocks(x, out);
}

// Encryption with the quad-round keys in reverse order.
template <size_t kBlocks>
void Decrypt(const uint32_t* mask, const uint8_t* rotate, const uint8_t* in, uint8_t* out)
{
    constexpr int kQuadRounds = CCast256::kQuadRounds;
    Blocks<kBlocks> x = LoadBlocks<kBlocks>(in);
    for (int i = kQuadRounds - 1; i >= kQuadRounds / 2; --i)
        Quad(x, mask + 4 * i, rotate + 4 * i);
    for (int i = kQuadRounds / 2 - 1; i >= 0; --i)
        QuadBar(x, mask + 4 * i, rotate + 4 * i);
    StoreBlocks(x, out);
}

// Departure from the publication, as in LoadBlocks: block words are
// little-endian.
template <EChain kChain>
void EncryptCast256Chain(const uint32_t* mask, const uint8_t* rotate, uint8_t* chain, const uint8_t* in,
                      uint8_t* out, size_t blockCount)
{
    EncryptChain<kChain, TLe32x4Block>(chain, in, out, blockCount, [mask, rotate](TLe32x4Block& block) {
        Blocks<1> x = {{block.w[0]}, {block.w[1]}, {block.w[2]}, {block.w[3]}};
        EncryptRounds(mask, rotate, x);
        block = {{x.a[0], x.b[0], x.c[0], x.d[0]}};
    });
}

} // namespace

CCast256::~CCast256()
{
    WipeSecret(mMask, sizeof mMask);
    WipeSecret(mRotate, sizeof mRotate);
}

void CCast256::SetKey(const uint8_t* keyBuffer)
{
    // Departure from the publication: the key words are little-endian.
    uint32_t k[8];
    for (int i = 0; i < 8; ++i)
        k[i] = LoadLe32(keyBuffer + 4 * i);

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
    WipeSecret(k, sizeof k);
}

void CCast256::EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    for (; blockCount >= kCastLanes;
         blockCount -= kCastLanes, in += kCastLanes * kBlockSize, out += kCastLanes * kBlockSize)
        Encrypt<kCastLanes>(mMask, mRotate, in, out);
    for (; blockCount; --blockCount, in += kBlockSize, out += kBlockSize)
        Encrypt<1>(mMask, mRotate, in, out);
}

void CCast256::DecryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    for (; blockCount >= kCastLanes;
         blockCount -= kCastLanes, in += kCastLanes * kBlockSize, out += kCastLanes * kBlockSize)
        Decrypt<kCastLanes>(mMask, mRotate, in, out);
    for (; blockCount; --blockCount, in += kBlockSize, out += kBlockSize)
        Decrypt<1>(mMask, mRotate, in, out);
}


void CCast256::EncryptCbc(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    EncryptCast256Chain<EChain::Cbc>(mMask, mRotate, chain, in, out, blockCount);
}

void CCast256::EncryptCfb(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    EncryptCast256Chain<EChain::Cfb>(mMask, mRotate, chain, in, out, blockCount);
}

void CCast256::EncryptOfb(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    EncryptCast256Chain<EChain::Ofb>(mMask, mRotate, chain, in, out, blockCount);
}

} // namespace Qvt::NativeCrypto
