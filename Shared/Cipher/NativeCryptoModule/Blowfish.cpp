#include "Shared/Cipher/NativeCryptoModule/Blowfish.h"

#include <cstring>

#include "Base/QvtAssert.h"
#include "Shared/Cipher/NativeCryptoModule/BlockChains.h"
#include "Shared/Cipher/NativeCryptoModule/BlockGroups.h"
#include "Shared/Cipher/NativeCryptoModule/BlowfishPi.h" // generated
#include "Shared/Cipher/NativeCryptoModule/CipherBytes.h"

namespace Qvt::NativeCrypto {

CBlowfish::~CBlowfish()
{
    WipeSecret(mP, sizeof mP);
    WipeSecret(mS, sizeof mS);
}

inline uint32_t CBlowfish::F(uint32_t x) const
{
    return ((mS[0][x >> 24] + mS[1][x >> 16 & 0xFF]) ^ mS[2][x >> 8 & 0xFF]) + mS[3][x & 0xFF];
}

// N blocks side by side (see BlockGroups.h) as their two words: in the input
// block's left and right word, out the output block's. Decryption is the same
// network with the P-array in reverse order. Always inlined, so the words stay
// in registers rather than passing through memory by reference.
template <bool kDecrypt, size_t N>
[[gnu::always_inline]] inline void CBlowfish::CryptWords(uint32_t (&l)[N], uint32_t (&r)[N]) const
{
    auto p = [this](int i) { return mP[kDecrypt ? 17 - i : i]; };
    for (int i = 0; i < 16; i += 2) {
        for (size_t b = 0; b < N; ++b) {
            l[b] ^= p(i);
            r[b] ^= F(l[b]);
        }
        for (size_t b = 0; b < N; ++b) {
            r[b] ^= p(i + 1);
            l[b] ^= F(r[b]);
        }
    }
    for (size_t b = 0; b < N; ++b) {
        const uint32_t outLeft = r[b] ^ p(17);
        r[b] = l[b] ^ p(16);
        l[b] = outLeft;
    }
}

template <bool kDecrypt, size_t N>
inline void CBlowfish::CryptGroup(const uint8_t* in, uint8_t* out) const
{
    uint32_t l[N];
    uint32_t r[N];
    for (size_t b = 0; b < N; ++b) {
        l[b] = LoadBe32(in + 8 * b);
        r[b] = LoadBe32(in + 8 * b + 4);
    }
    CryptWords<kDecrypt>(l, r);
    for (size_t b = 0; b < N; ++b) {
        StoreBe32(out + 8 * b, l[b]);
        StoreBe32(out + 8 * b + 4, r[b]);
    }
}

void CBlowfish::SetKey(const uint8_t* key, size_t keyBytes)
{
    QVT_ASSERT(keyBytes >= 1 && keyBytes <= kMaxKeyBytes);
    std::memcpy(mS, BlowfishPi::kS, sizeof mS);
    size_t k = 0;
    for (int i = 0; i < 18; ++i) {
        uint32_t word = 0;
        for (int b = 0; b < 4; ++b, k = (k + 1) % keyBytes)
            word = word << 8 | key[k];
        mP[i] = BlowfishPi::kP[i] ^ word;
    }

    // Then every P entry and S-box entry in turn, two at a time, is replaced by
    // the encryption of the previous pair (starting from zeros) under the
    // tables as they stand.
    uint32_t l[1] = {0};
    uint32_t r[1] = {0};
    for (int i = 0; i < 18; i += 2) {
        CryptWords<false>(l, r);
        mP[i] = l[0];
        mP[i + 1] = r[0];
    }
    for (auto& box : mS) {
        for (int i = 0; i < 256; i += 2) {
            CryptWords<false>(l, r);
            box[i] = l[0];
            box[i + 1] = r[0];
        }
    }
}

void CBlowfish::EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    RunInGroups<4>(in, out, blockCount, [this](auto n, const uint8_t* groupIn, uint8_t* groupOut) {
        CryptGroup<false, decltype(n)::value>(groupIn, groupOut);
    });
}

void CBlowfish::DecryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    RunInGroups<4>(in, out, blockCount, [this](auto n, const uint8_t* groupIn, uint8_t* groupOut) {
        CryptGroup<true, decltype(n)::value>(groupIn, groupOut);
    });
}


template <EChain kChain>
void CBlowfish::EncryptChainWords(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    EncryptChain<kChain, TBe32x2Block>(chain, in, out, blockCount, [this](TBe32x2Block& block) {
        uint32_t l[1] = {block.w[0]};
        uint32_t r[1] = {block.w[1]};
        CryptWords<false>(l, r);
        block = {{l[0], r[0]}};
    });
}

void CBlowfish::EncryptCbc(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    EncryptChainWords<EChain::Cbc>(chain, in, out, blockCount);
}

void CBlowfish::EncryptCfb(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    EncryptChainWords<EChain::Cfb>(chain, in, out, blockCount);
}

void CBlowfish::EncryptOfb(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    EncryptChainWords<EChain::Ofb>(chain, in, out, blockCount);
}

} // namespace Qvt::NativeCrypto
