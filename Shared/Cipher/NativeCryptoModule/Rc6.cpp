/*
 * Implements RC6 on blocks of four little-endian 32-bit words, keyed by the table mS that SetKey
 * fills and every cipher call reads. SetKey accepts up to kMaxKeyBytes bytes, mixes them into mS,
 * and wipes its scratch copy; the destructor wipes mS. EncryptBlocks and DecryptBlocks take four
 * blocks side by side and then any remainder singly. The CBC, CFB and OFB methods use only the
 * forward cipher, one block at a time through EncryptChain.
 */
#include "Shared/Cipher/NativeCryptoModule/Rc6.h"

#include <algorithm>
#include <bit>

#include "Base/QvtAssert.h"
#include "Shared/Cipher/NativeCryptoModule/BlockChains.h"
#include "Shared/Cipher/NativeCryptoModule/CipherBytes.h"

namespace Qvt::NativeCrypto {
namespace {

// The key schedule's starting value and step: mS starts as kP32, kP32 + kQ32, kP32 + 2 * kQ32 and
// so on before the key is mixed in.
constexpr uint32_t kP32 = 0xB7E15163;
constexpr uint32_t kQ32 = 0x9E3779B9;
// The rotation of t and u by 5 takes their top five bits down to the low bits that choose the
// data-dependent rotations.
constexpr int kLgW = 5; // log2 of the word size in bits

// Blocks processed side by side in a run.
constexpr size_t kRc6Lanes = 4;

// kBlocks independent blocks go through each round together, so the CPU
// overlaps their multiplications. Always inlined, so the words stay in
// registers rather than passing through memory by reference.
template <size_t kBlocks>
[[gnu::always_inline]] inline void EncryptWords(const uint32_t* s, TLe32x4Block (&x)[kBlocks])
{
    constexpr int kRounds = CRc6::kRounds;
    uint32_t a[kBlocks], b[kBlocks], c[kBlocks], d[kBlocks];
    // Pre-whitening: only B and D take the first two table words.
    for (size_t j = 0; j < kBlocks; ++j) {
        a[j] = x[j].w[0];
        b[j] = x[j].w[1] + s[0];
        c[j] = x[j].w[2];
        d[j] = x[j].w[3] + s[1];
    }
    for (int round = 1; round <= kRounds; ++round) {
        for (size_t j = 0; j < kBlocks; ++j) {
            // t depends only on B and u only on D, and neither B nor D changes within the round,
            // so decryption can recompute both.
            const uint32_t t = std::rotl(b[j] * (2 * b[j] + 1), kLgW);
            const uint32_t u = std::rotl(d[j] * (2 * d[j] + 1), kLgW);
            const uint32_t mixedA = std::rotl(a[j] ^ t, static_cast<int>(u & 31)) + s[2 * round];
            const uint32_t mixedC = std::rotl(c[j] ^ u, static_cast<int>(t & 31)) + s[2 * round + 1];
            // (A, B, C, D) = (B, C, D, A)
            a[j] = b[j];
            b[j] = mixedC;
            c[j] = d[j];
            d[j] = mixedA;
        }
    }
    // Post-whitening: A and C take the last two table words, 2 * kRounds + 2 and 2 * kRounds + 3.
    for (size_t j = 0; j < kBlocks; ++j)
        x[j] = {{a[j] + s[2 * kRounds + 2], b[j], c[j] + s[2 * kRounds + 3], d[j]}};
}

template <size_t kBlocks>
void Encrypt(const uint32_t* s, const uint8_t* in, uint8_t* out)
{
    // All blocks are loaded before any is stored, so out may equal in.
    TLe32x4Block x[kBlocks];
    for (size_t j = 0; j < kBlocks; ++j)
        x[j] = TLe32x4Block::Load(in + j * CRc6::kBlockSize);
    EncryptWords<kBlocks>(s, x);
    for (size_t j = 0; j < kBlocks; ++j)
        x[j].Store(out + j * CRc6::kBlockSize);
}

template <size_t kBlocks>
void Decrypt(const uint32_t* s, const uint8_t* in, uint8_t* out)
{
    constexpr int kRounds = CRc6::kRounds;
    uint32_t a[kBlocks], b[kBlocks], c[kBlocks], d[kBlocks];
    // Undoes the post-whitening while loading. All blocks are read before any is written, so out
    // may equal in.
    for (size_t j = 0; j < kBlocks; ++j, in += CRc6::kBlockSize) {
        a[j] = LoadLe32(in) - s[2 * kRounds + 2];
        b[j] = LoadLe32(in + 4);
        c[j] = LoadLe32(in + 8) - s[2 * kRounds + 3];
        d[j] = LoadLe32(in + 12);
    }
    // Rounds run from last to first. Undoing the register rotation first gives back the round's B
    // and D, from which t and u are rebuilt. A and C are then recovered by subtracting the key
    // word, rotating right and XORing.
    for (int round = kRounds; round >= 1; --round) {
        for (size_t j = 0; j < kBlocks; ++j) {
            // (A, B, C, D) = (D, A, B, C)
            const uint32_t mixedA = d[j];
            const uint32_t mixedC = b[j];
            b[j] = a[j];
            d[j] = c[j];
            const uint32_t t = std::rotl(b[j] * (2 * b[j] + 1), kLgW);
            const uint32_t u = std::rotl(d[j] * (2 * d[j] + 1), kLgW);
            a[j] = std::rotr(mixedA - s[2 * round], static_cast<int>(u & 31)) ^ t;
            c[j] = std::rotr(mixedC - s[2 * round + 1], static_cast<int>(t & 31)) ^ u;
        }
    }
    // Undoes the pre-whitening on B and D.
    for (size_t j = 0; j < kBlocks; ++j, out += CRc6::kBlockSize) {
        StoreLe32(out, a[j]);
        StoreLe32(out + 4, b[j] - s[0]);
        StoreLe32(out + 8, c[j]);
        StoreLe32(out + 12, d[j] - s[1]);
    }
}

template <EChain kChain>
void EncryptRc6Chain(const uint32_t* s, uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount)
{
    // The one-block array lets EncryptWords keep its array-of-blocks form for the chained modes.
    EncryptChain<kChain, TLe32x4Block>(chain, in, out, blockCount, [s](TLe32x4Block& block) {
        TLe32x4Block one[1] = {block};
        EncryptWords<1>(s, one);
        block = one[0];
    });
}

} // namespace

CRc6::~CRc6()
{
    WipeSecret(mS, sizeof mS);
}

void CRc6::SetKey(const uint8_t* key, size_t keyBytes)
{
    // The scratch array l holds at most (kMaxKeyBytes + 3) / 4 words, so a longer key would
    // overrun it.
    QVT_ASSERT(keyBytes <= kMaxKeyBytes);
    constexpr size_t kTableWords = 2 * kRounds + 4;

    // The key as c little-endian words (at least one), zero-padded.
    uint32_t l[(kMaxKeyBytes + 3) / 4] = {};
    // Byte i goes into word i / 4 at byte position i % 4. For a 5-byte key, bytes 0 to 3 fill l[0]
    // and byte 4 becomes the low byte of l[1].
    for (size_t i = 0; i < keyBytes; ++i)
        l[i / 4] |= static_cast<uint32_t>(key[i]) << (8 * (i % 4));
    // An empty key still gives c = 1, mixing the single zero word l[0].
    const size_t c = std::max<size_t>(1, (keyBytes + 3) / 4);

    mS[0] = kP32;
    // kTableWords is 2 * kRounds + 4: two words per round plus two for whitening at each end.
    for (size_t i = 1; i < kTableWords; ++i)
        mS[i] = mS[i - 1] + kQ32;

    uint32_t a = 0;
    uint32_t b = 0;
    // Three passes over the longer of the two arrays; i and j wrap independently, so every table
    // word and every key word is mixed at least three times.
    const size_t steps = 3 * std::max(c, kTableWords);
    for (size_t s = 0, i = 0, j = 0; s < steps; ++s, i = (i + 1) % kTableWords, j = (j + 1) % c) {
        a = mS[i] = std::rotl(mS[i] + a + b, 3);
        b = l[j] = std::rotl(l[j] + a + b, static_cast<int>((a + b) & 31));
    }
    // l now holds values derived from the key, so it is cleared before return.
    WipeSecret(l, sizeof l);
}

void CRc6::EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    // For example, six blocks run as one group of four followed by two single blocks.
    for (; blockCount >= kRc6Lanes;
         blockCount -= kRc6Lanes, in += kRc6Lanes * kBlockSize, out += kRc6Lanes * kBlockSize)
        Encrypt<kRc6Lanes>(mS, in, out);
    for (; blockCount; --blockCount, in += kBlockSize, out += kBlockSize)
        Encrypt<1>(mS, in, out);
}

void CRc6::DecryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    for (; blockCount >= kRc6Lanes;
         blockCount -= kRc6Lanes, in += kRc6Lanes * kBlockSize, out += kRc6Lanes * kBlockSize)
        Decrypt<kRc6Lanes>(mS, in, out);
    for (; blockCount; --blockCount, in += kBlockSize, out += kBlockSize)
        Decrypt<1>(mS, in, out);
}


void CRc6::EncryptCbc(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    EncryptRc6Chain<EChain::Cbc>(mS, chain, in, out, blockCount);
}

void CRc6::EncryptCfb(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    EncryptRc6Chain<EChain::Cfb>(mS, chain, in, out, blockCount);
}

void CRc6::EncryptOfb(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    EncryptRc6Chain<EChain::Ofb>(mS, chain, in, out, blockCount);
}

} // namespace Qvt::NativeCrypto
