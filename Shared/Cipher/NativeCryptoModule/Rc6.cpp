#include "Shared/Cipher/NativeCryptoModule/Rc6.h"

#include <algorithm>
#include <bit>

#include "Shared/Cipher/NativeCryptoModule/ByteOrder.h"
#include "Shared/Cipher/NativeCryptoModule/SecureWipe.h"
#include "Shared/Common/QvtAssert.h"

namespace Qvt::NativeCrypto {
namespace {

constexpr uint32_t kP32 = 0xB7E15163;
constexpr uint32_t kQ32 = 0x9E3779B9;
constexpr int kLgW = 5; // log2 of the word size in bits

} // namespace

CRc6::~CRc6()
{
    SecureWipe(mS, sizeof mS);
}

void CRc6::SetKey(const uint8_t* key, size_t keyBytes)
{
    QVT_ASSERT(keyBytes <= kMaxKeyBytes);
    constexpr size_t kTableWords = 2 * kRounds + 4;

    // The key as c little-endian words (at least one), zero-padded.
    uint32_t l[(kMaxKeyBytes + 3) / 4] = {};
    for (size_t i = 0; i < keyBytes; ++i)
        l[i / 4] |= static_cast<uint32_t>(key[i]) << (8 * (i % 4));
    const size_t c = std::max<size_t>(1, (keyBytes + 3) / 4);

    mS[0] = kP32;
    for (size_t i = 1; i < kTableWords; ++i)
        mS[i] = mS[i - 1] + kQ32;

    uint32_t a = 0;
    uint32_t b = 0;
    const size_t steps = 3 * std::max(c, kTableWords);
    for (size_t s = 0, i = 0, j = 0; s < steps; ++s, i = (i + 1) % kTableWords, j = (j + 1) % c) {
        a = mS[i] = std::rotl(mS[i] + a + b, 3);
        b = l[j] = std::rotl(l[j] + a + b, static_cast<int>((a + b) & 31));
    }
    SecureWipe(l, sizeof l);
}

void CRc6::EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    const uint32_t* s = mS;
    for (; blockCount; --blockCount, in += kBlockSize, out += kBlockSize) {
        uint32_t a = LoadLE32(in);
        uint32_t b = LoadLE32(in + 4) + s[0];
        uint32_t c = LoadLE32(in + 8);
        uint32_t d = LoadLE32(in + 12) + s[1];
        for (int round = 1; round <= kRounds; ++round) {
            const uint32_t t = std::rotl(b * (2 * b + 1), kLgW);
            const uint32_t u = std::rotl(d * (2 * d + 1), kLgW);
            a = std::rotl(a ^ t, static_cast<int>(u & 31)) + s[2 * round];
            c = std::rotl(c ^ u, static_cast<int>(t & 31)) + s[2 * round + 1];
            // (A, B, C, D) = (B, C, D, A)
            const uint32_t oldA = a;
            a = b;
            b = c;
            c = d;
            d = oldA;
        }
        StoreLE32(out, a + s[2 * kRounds + 2]);
        StoreLE32(out + 4, b);
        StoreLE32(out + 8, c + s[2 * kRounds + 3]);
        StoreLE32(out + 12, d);
    }
}

void CRc6::DecryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    const uint32_t* s = mS;
    for (; blockCount; --blockCount, in += kBlockSize, out += kBlockSize) {
        uint32_t a = LoadLE32(in) - s[2 * kRounds + 2];
        uint32_t b = LoadLE32(in + 4);
        uint32_t c = LoadLE32(in + 8) - s[2 * kRounds + 3];
        uint32_t d = LoadLE32(in + 12);
        for (int round = kRounds; round >= 1; --round) {
            // (A, B, C, D) = (D, A, B, C)
            const uint32_t oldD = d;
            d = c;
            c = b;
            b = a;
            a = oldD;
            const uint32_t u = std::rotl(d * (2 * d + 1), kLgW);
            const uint32_t t = std::rotl(b * (2 * b + 1), kLgW);
            c = std::rotr(c - s[2 * round + 1], static_cast<int>(t & 31)) ^ u;
            a = std::rotr(a - s[2 * round], static_cast<int>(u & 31)) ^ t;
        }
        StoreLE32(out, a);
        StoreLE32(out + 4, b - s[0]);
        StoreLE32(out + 8, c);
        StoreLE32(out + 12, d - s[1]);
    }
}

} // namespace Qvt::NativeCrypto
