#include "Shared/Cipher/Sha1.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Base/QvtMemory.h"
#include "Shared/Cipher/NativeCryptoModule/CipherBytes.h"
#include "Shared/Cipher/NativeCryptoModule/CpuFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#define QVT_SHA_X86 1
#include <immintrin.h>
#else
#define QVT_SHA_X86 0
#endif

namespace Qvt {
namespace {

using NativeCrypto::LoadBe32;
using NativeCrypto::StoreBe32;

constexpr size_t kBlockBytes = 64;

constexpr uint32_t Rotl(uint32_t x, int n) { return x << n | x >> (32 - n); }

constexpr uint32_t Ch(uint32_t x, uint32_t y, uint32_t z) { return (x & (y ^ z)) ^ z; }
constexpr uint32_t Parity(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
constexpr uint32_t Maj(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (z & (x | y)); }

// The four groups of 20 rounds: function and constant.
template <int kGroup>
[[gnu::always_inline]] inline uint32_t RoundFunction(uint32_t b, uint32_t c, uint32_t d)
{
    if constexpr (kGroup == 0)
        return Ch(b, c, d) + 0x5A827999;
    else if constexpr (kGroup == 1)
        return Parity(b, c, d) + 0x6ED9EBA1;
    else if constexpr (kGroup == 2)
        return Maj(b, c, d) + 0x8F1BBCDC;
    else
        return Parity(b, c, d) + 0xCA62C1D6;
}

// Round t of the compression function, with the five working words passed
// in their rotated roles instead of being moved: the round computes the new
// A into `e` and rotates `b`, and the next round is called with (e, a, b, c,
// d). Rounds 16 to 79 extend the message in a ring of 16 words.
template <int t>
[[gnu::always_inline]] inline void Round(uint32_t a, uint32_t& b, uint32_t c, uint32_t d, uint32_t& e,
                                         uint32_t (&w)[16], const uint8_t* block)
{
    uint32_t wt;
    if constexpr (t < 16) {
        wt = w[t] = LoadBe32(block + 4 * t);
    } else {
        wt = w[t % 16] = Rotl(w[(t - 3) % 16] ^ w[(t - 8) % 16] ^ w[(t - 14) % 16] ^ w[t % 16], 1);
    }
    e += Rotl(a, 5) + RoundFunction<t / 20>(b, c, d) + wt;
    b = Rotl(b, 30);
}

// Five rounds bring the working words back to their starting roles.
template <int t>
[[gnu::always_inline]] inline void FiveRounds(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e,
                                              uint32_t (&w)[16], const uint8_t* block)
{
    Round<t>(a, b, c, d, e, w, block);
    Round<t + 1>(e, a, b, c, d, w, block);
    Round<t + 2>(d, e, a, b, c, w, block);
    Round<t + 3>(c, d, e, a, b, w, block);
    Round<t + 4>(b, c, d, e, a, w, block);
}

template <int... kStep>
[[gnu::always_inline]] inline void EightyRounds(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e,
                                                uint32_t (&w)[16], const uint8_t* block,
                                                std::integer_sequence<int, kStep...>)
{
    (FiveRounds<5 * kStep>(a, b, c, d, e, w, block), ...);
}

// The standard compression function over `blockCount` blocks, the 80 rounds
// unrolled so that the working words stay in registers.
void CompressPortable(uint32_t* state, const uint8_t* blocks, size_t blockCount)
{
    uint32_t w[16];
    for (; blockCount; --blockCount, blocks += kBlockBytes) {
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        EightyRounds(a, b, c, d, e, w, blocks, std::make_integer_sequence<int, 16>{});
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
    // The ring holds passphrase bytes while a key is derived.
    WipeMemory(w, sizeof w);
}

#if QVT_SHA_X86

#define QVT_SHA_TARGET gnu::target("sha,ssse3,sse4.1")

// Four rounds per instruction. `abcd` holds A in its highest word down to D
// in its lowest; the message words of a group of four rounds are kept the
// same way. SHA1RNDS4 takes E already added to the group's first message
// word: for the first group that is the chaining E itself, and for later
// groups SHA1NEXTE derives it from the A of four rounds before (rotated left
// by 30). SHA1MSG1, an XOR and SHA1MSG2 extend the message four words at a
// time in a ring of four registers.
template <int kGroup>
[[gnu::always_inline, QVT_SHA_TARGET]] inline void FourRounds(__m128i& abcd, const __m128i& e, __m128i& abcdBefore,
                                                               __m128i (&msg)[4], const uint8_t* block)
{
    constexpr int kFunction = kGroup / 5;
    __m128i& m = msg[kGroup % 4];
    if constexpr (kGroup < 4) {
        const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
        m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * kGroup)), byteSwap);
    } else {
        // W[t] = (W[t-16] ^ W[t-14] ^ W[t-8] ^ W[t-3]) <<< 1, four at a time.
        m = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(m, msg[(kGroup + 1) % 4]), msg[(kGroup + 2) % 4]),
                               msg[(kGroup + 3) % 4]);
    }
    __m128i ePlusW;
    if constexpr (kGroup == 0)
        ePlusW = _mm_add_epi32(e, m);
    else
        ePlusW = _mm_sha1nexte_epu32(abcdBefore, m);
    abcdBefore = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, ePlusW, kFunction);
}

template <int... kGroup>
[[gnu::always_inline, QVT_SHA_TARGET]] inline void EightyRounds(__m128i& abcd, const __m128i& e, __m128i& abcdBefore,
                                                                 __m128i (&msg)[4], const uint8_t* block,
                                                                 std::integer_sequence<int, kGroup...>)
{
    (FourRounds<kGroup>(abcd, e, abcdBefore, msg, block), ...);
}

[[QVT_SHA_TARGET]] void CompressShaInstructions(uint32_t* state, const uint8_t* blocks, size_t blockCount)
{
    // A to D as one register (A highest), E in the highest word of another.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    for (; blockCount; --blockCount, blocks += kBlockBytes) {
        const __m128i abcdStart = abcd;
        const __m128i eStart = e;
        __m128i msg[4];
        __m128i abcdBefore;
        EightyRounds(abcd, e, abcdBefore, msg, blocks, std::make_integer_sequence<int, 20>{});
        // E after 80 rounds is A of round 76 rotated; SHA1NEXTE adds it to
        // the chaining E.
        e = _mm_sha1nexte_epu32(abcdBefore, eStart);
        abcd = _mm_add_epi32(abcd, abcdStart);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}

#undef QVT_SHA_TARGET

#endif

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
        Compress(mBlock, 1);
    }
    if (const size_t whole = length / sizeof(mBlock); whole != 0) {
        Compress(in, whole);
        in += whole * sizeof(mBlock);
        length -= whole * sizeof(mBlock);
    }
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
        Compress(mBlock, 1);
        used = 0;
    }
    std::memset(mBlock + used, 0, sizeof(mBlock) - 8 - used);
    StoreBe32(mBlock + 56, bitsHigh);
    StoreBe32(mBlock + 60, bitsLow);
    Compress(mBlock, 1);

    for (int i = 0; i < 5; ++i)
        StoreBe32(digest.bytes + 4 * i, mState[i]);
    WipeMemory(this, sizeof(*this));
}

void CSHA::Compress(const uint8_t* blocks, size_t blockCount)
{
#if QVT_SHA_X86
    if (NativeCrypto::UseCpuFeature(NativeCrypto::eCpuSha)) {
        CompressShaInstructions(mState, blocks, blockCount);
        return;
    }
#endif
    CompressPortable(mState, blocks, blockCount);
}

} // namespace Qvt
