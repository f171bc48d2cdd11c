#include "Shared/Cipher/NativeCryptoModule/Idea.h"

#include "Shared/Cipher/NativeCryptoModule/BlockChains.h"
#include "Shared/Cipher/NativeCryptoModule/BlockGroups.h"
#include "Shared/Cipher/NativeCryptoModule/CipherBytes.h"

namespace Qvt::NativeCrypto {
namespace {

// Multiplication modulo 65537, where the word 0 stands for 65536. Without
// branches, and with as few steps as possible between the data word `a` and
// the result, since the rounds chain one multiplication into the next: only
// the key word `b` is mapped from 0 to 65536 beforehand. A product of 0 then
// means a was 65536 (= -1), so the result is -b; any other product
// high * 65536 + low is low - high (mod 65537).
inline uint16_t Mul(uint16_t a, uint16_t b)
{
    const uint32_t bFull = b ? uint32_t{b} : 0x10000u;
    const uint32_t p = a * bFull;
    const uint32_t low = p & 0xFFFF;
    const uint32_t high = p >> 16;
    const uint32_t reduced = low - high + (low < high);
    return static_cast<uint16_t>(p ? reduced : 1u - bFull);
}

// The multiplicative inverse modulo 65537 (0 and 1 are their own), by
// Fermat: x^(65537 - 2).
uint16_t MulInverse(uint16_t x)
{
    uint16_t result = 1;
    uint16_t power = x;
    for (uint32_t e = 65535; e != 0; e >>= 1) {
        if (e & 1)
            result = Mul(result, power);
        power = Mul(power, power);
    }
    return result;
}

inline uint16_t AddInverse(uint16_t x)
{
    return static_cast<uint16_t>(0u - x);
}

// Eight rounds and the output transformation with the subkeys in `z`, on N
// blocks side by side (see BlockGroups.h). Always inlined, so the words stay
// in registers rather than passing through memory by reference.
template <size_t N>
[[gnu::always_inline]] inline void CryptWords(const uint16_t* z, TBe16x4Block (&x)[N])
{
    const uint16_t* k = z;
    for (int round = 0; round < 8; ++round, k += 6) {
        for (size_t b = 0; b < N; ++b) {
            uint16_t& x1 = x[b].w[0];
            uint16_t& x2 = x[b].w[1];
            uint16_t& x3 = x[b].w[2];
            uint16_t& x4 = x[b].w[3];
            x1 = Mul(x1, k[0]);
            x2 = static_cast<uint16_t>(x2 + k[1]);
            x3 = static_cast<uint16_t>(x3 + k[2]);
            x4 = Mul(x4, k[3]);
            const uint16_t t0 = Mul(x1 ^ x3, k[4]);
            const uint16_t t1 = Mul(static_cast<uint16_t>((x2 ^ x4) + t0), k[5]);
            const uint16_t t2 = static_cast<uint16_t>(t0 + t1);
            x1 ^= t1;
            x4 ^= t2;
            // The middle words change places between rounds.
            const uint16_t middle = x2 ^ t2;
            x2 = x3 ^ t1;
            x3 = middle;
        }
    }
    // The output transformation undoes the last exchange.
    for (size_t b = 0; b < N; ++b) {
        const TBe16x4Block y = x[b];
        x[b].w[0] = Mul(y.w[0], k[0]);
        x[b].w[1] = static_cast<uint16_t>(y.w[2] + k[1]);
        x[b].w[2] = static_cast<uint16_t>(y.w[1] + k[2]);
        x[b].w[3] = Mul(y.w[3], k[3]);
    }
}

template <size_t N>
void CryptGroup(const uint16_t* z, const uint8_t* in, uint8_t* out)
{
    TBe16x4Block x[N];
    for (size_t b = 0; b < N; ++b)
        x[b] = TBe16x4Block::Load(in + 8 * b);
    CryptWords<N>(z, x);
    for (size_t b = 0; b < N; ++b)
        x[b].Store(out + 8 * b);
}

void Crypt(const uint16_t* z, const uint8_t* in, uint8_t* out, size_t blockCount)
{
    RunInGroups<4>(in, out, blockCount, [z](auto n, const uint8_t* groupIn, uint8_t* groupOut) {
        CryptGroup<decltype(n)::value>(z, groupIn, groupOut);
    });
}

template <EChain kChain>
void EncryptIdeaChain(const uint16_t* z, uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount)
{
    EncryptChain<kChain, TBe16x4Block>(chain, in, out, blockCount, [z](TBe16x4Block& block) {
        TBe16x4Block one[1] = {block};
        CryptWords<1>(z, one);
        block = one[0];
    });
}

} // namespace

CIdea::~CIdea()
{
    WipeSecret(mEncryptKeys, sizeof mEncryptKeys);
    WipeSecret(mDecryptKeys, sizeof mDecryptKeys);
}

void CIdea::SetKey(const uint8_t* keyBuffer)
{
    // Encryption subkeys: the key's eight words, then those of the key
    // rotated left by 25 bits, and so on.
    uint64_t high = 0;
    uint64_t low = 0;
    for (int i = 0; i < 8; ++i) {
        high = high << 8 | keyBuffer[i];
        low = low << 8 | keyBuffer[8 + i];
    }
    for (int i = 0; i < kSubkeyCount; i += 8) {
        for (int j = 0; j < 8 && i + j < kSubkeyCount; ++j)
            mEncryptKeys[i + j] = static_cast<uint16_t>((j < 4 ? high : low) >> (48 - 16 * (j % 4)));
        const uint64_t rotatedHigh = high << 25 | low >> 39;
        low = low << 25 | high >> 39;
        high = rotatedHigh;
    }

    // Decryption round r (0 to 7, then 8 the output transformation) undoes
    // encryption round 8 - r (8 being the output transformation): the inverses
    // of its multiplication and addition keys, the two additions exchanged as
    // the middle words are (except at either end), and the multiply-add keys
    // of the encryption round before it.
    const uint16_t* e = mEncryptKeys;
    uint16_t* d = mDecryptKeys;
    for (int r = 0; r <= 8; ++r) {
        const int source = 6 * (8 - r);
        const bool outer = r == 0 || r == 8;
        d[6 * r] = MulInverse(e[source]);
        d[6 * r + 1] = AddInverse(e[source + (outer ? 1 : 2)]);
        d[6 * r + 2] = AddInverse(e[source + (outer ? 2 : 1)]);
        d[6 * r + 3] = MulInverse(e[source + 3]);
        if (r < 8) {
            d[6 * r + 4] = e[source - 2];
            d[6 * r + 5] = e[source - 1];
        }
    }
}

void CIdea::EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    Crypt(mEncryptKeys, in, out, blockCount);
}

void CIdea::DecryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    Crypt(mDecryptKeys, in, out, blockCount);
}

void CIdea::EncryptCbc(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    EncryptIdeaChain<EChain::Cbc>(mEncryptKeys, chain, in, out, blockCount);
}

void CIdea::EncryptCfb(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    EncryptIdeaChain<EChain::Cfb>(mEncryptKeys, chain, in, out, blockCount);
}

void CIdea::EncryptOfb(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    EncryptIdeaChain<EChain::Ofb>(mEncryptKeys, chain, in, out, blockCount);
}

} // namespace Qvt::NativeCrypto
