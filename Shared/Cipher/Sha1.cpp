#include "Shared/Cipher/Sha1.h"

#include <algorithm>
#include <cstring>

#include "Shared/Cipher/NativeCryptoModule/CipherBytes.h"
#include "Shared/Common/QvtMemory.h"

namespace Qvt {
namespace {

using NativeCrypto::LoadBe32;
using NativeCrypto::StoreBe32;

constexpr uint32_t Rotl(uint32_t x, int n) { return x << n | x >> (32 - n); }

constexpr uint32_t Ch(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
constexpr uint32_t Parity(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
constexpr uint32_t Maj(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); }

} // namespace

CSHA::~CSHA()
{
    WipeMemory(this, sizeof(*this));
}

void CSHA::Init()
{
    mState[0] = 0x67452301;
    mState[1] = 0xEFCDAB89;
    mState[2] = 0x98BADCFE;
    mState[3] = 0x10325476;
    mState[4] = 0xC3D2E1F0;
    mCountHigh = 0;
    mCountLow = 0;
    std::memset(mBlock, 0, sizeof(mBlock));
}

void CSHA::Update(const void* data, size_t length)
{
    const uint8_t* in = static_cast<const uint8_t*>(data);
    size_t buffered = mCountLow % sizeof(mBlock);

    const uint32_t low = mCountLow + static_cast<uint32_t>(length);
    mCountHigh += static_cast<uint32_t>(static_cast<uint64_t>(length) >> 32) + (low < mCountLow);
    mCountLow = low;

    if (buffered != 0) {
        const size_t take = std::min(length, sizeof(mBlock) - buffered);
        std::memcpy(mBlock + buffered, in, take);
        in += take;
        length -= take;
        buffered += take;
        if (buffered < sizeof(mBlock))
            return;
        Compress(mBlock);
    }
    for (; length >= sizeof(mBlock); in += sizeof(mBlock), length -= sizeof(mBlock))
        Compress(in);
    if (length != 0)
        std::memcpy(mBlock, in, length);
}

void CSHA::Final(Digest& digest)
{
    const uint32_t bitsHigh = mCountHigh << 3 | mCountLow >> 29;
    const uint32_t bitsLow = mCountLow << 3;

    size_t used = mCountLow % sizeof(mBlock);
    mBlock[used++] = 0x80;
    if (used > sizeof(mBlock) - 8) {
        std::memset(mBlock + used, 0, sizeof(mBlock) - used);
        Compress(mBlock);
        used = 0;
    }
    std::memset(mBlock + used, 0, sizeof(mBlock) - 8 - used);
    StoreBe32(mBlock + 56, bitsHigh);
    StoreBe32(mBlock + 60, bitsLow);
    Compress(mBlock);

    for (int i = 0; i < 5; ++i)
        StoreBe32(digest.bytes + 4 * i, mState[i]);
    WipeMemory(this, sizeof(*this));
}

void CSHA::Compress(const uint8_t* block)
{
    uint32_t w[80];
    for (int t = 0; t < 16; ++t)
        w[t] = LoadBe32(block + 4 * t);
    for (int t = 16; t < 80; ++t)
        w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    uint32_t a = mState[0], b = mState[1], c = mState[2], d = mState[3], e = mState[4];
    const auto round = [&](uint32_t f, uint32_t k, uint32_t wt) {
        const uint32_t temp = Rotl(a, 5) + f + e + k + wt;
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = temp;
    };
    for (int t = 0; t < 20; ++t)
        round(Ch(b, c, d), 0x5A827999, w[t]);
    for (int t = 20; t < 40; ++t)
        round(Parity(b, c, d), 0x6ED9EBA1, w[t]);
    for (int t = 40; t < 60; ++t)
        round(Maj(b, c, d), 0x8F1BBCDC, w[t]);
    for (int t = 60; t < 80; ++t)
        round(Parity(b, c, d), 0xCA62C1D6, w[t]);

    mState[0] += a;
    mState[1] += b;
    mState[2] += c;
    mState[3] += d;
    mState[4] += e;
    // The schedule holds passphrase bytes while a key is derived.
    WipeMemory(w, sizeof(w));
}

} // namespace Qvt
