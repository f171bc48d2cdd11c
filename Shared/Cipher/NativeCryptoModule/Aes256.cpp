#include "Shared/Cipher/NativeCryptoModule/Aes256.h"

#include <bit>
#include <cstring>

#include "Shared/Cipher/NativeCryptoModule/BlockChains.h"
#include "Shared/Cipher/NativeCryptoModule/CipherBytes.h"
#include "Shared/Cipher/NativeCryptoModule/CpuFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#define QVT_AES_X86 1
#include <immintrin.h>
#else
#define QVT_AES_X86 0
#endif

namespace Qvt::NativeCrypto {
namespace {

// The state and the round keys are held as four column words, each read
// little-endian: row r of a column is bits 8r to 8r + 7.

constexpr uint8_t XTime(uint8_t x)
{
    return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00));
}

struct AesTables {
    uint32_t sbox[256];    // S-box, the byte in the low 8 bits
    uint32_t invSbox[256]; // inverse S-box, likewise
    // te[r][x]: SubBytes then MixColumns of byte x in row r of a column;
    // each table is the one before rotated by a row.
    uint32_t te[4][256];
    // td[r][x]: InvSubBytes then InvMixColumns of byte x in row r.
    uint32_t td[4][256];
};

constexpr AesTables MakeAesTables()
{
    // Powers of the generator 3 in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1,
    // and their logarithms, for the inverses and products below.
    uint8_t power[255] = {};
    uint8_t log[256] = {};
    uint8_t x = 1;
    for (int i = 0; i < 255; ++i) {
        power[i] = x;
        log[x] = static_cast<uint8_t>(i);
        x ^= XTime(x);
    }
    auto mul = [&](uint32_t a, uint32_t b) -> uint32_t {
        return (a && b) ? power[(log[a] + log[b]) % 255] : 0;
    };

    AesTables t{};
    for (uint32_t v = 0; v < 256; ++v) {
        // The multiplicative inverse (0 for 0), then the affine map.
        const uint8_t inv = v ? power[(255 - log[v]) % 255] : 0;
        const uint8_t s = inv ^ std::rotl(inv, 1) ^ std::rotl(inv, 2) ^ std::rotl(inv, 3) ^
                          std::rotl(inv, 4) ^ 0x63;
        t.sbox[v] = s;
        t.invSbox[s] = v;
    }
    for (uint32_t v = 0; v < 256; ++v) {
        const uint32_t s = t.sbox[v];
        const uint32_t i = t.invSbox[v];
        // Column (2 1 1 3) and column (14 9 13 11) of the two matrices.
        const uint32_t te0 = mul(s, 2) | s << 8 | s << 16 | mul(s, 3) << 24;
        const uint32_t td0 = mul(i, 14) | mul(i, 9) << 8 | mul(i, 13) << 16 | mul(i, 11) << 24;
        for (int r = 0; r < 4; ++r) {
            t.te[r][v] = std::rotl(te0, 8 * r);
            t.td[r][v] = std::rotl(td0, 8 * r);
        }
    }
    return t;
}

constexpr AesTables kAes = MakeAesTables();

uint32_t SubWord(uint32_t w)
{
    return kAes.sbox[Byte(w, 0)] | kAes.sbox[Byte(w, 1)] << 8 | kAes.sbox[Byte(w, 2)] << 16 |
           kAes.sbox[Byte(w, 3)] << 24;
}

// InvMixColumns of one round-key column. td[r] begins with the inverse
// S-box, so looking up S-box outputs in it leaves InvMixColumns alone.
uint32_t InvMixColumn(uint32_t w)
{
    return kAes.td[0][kAes.sbox[Byte(w, 0)]] ^ kAes.td[1][kAes.sbox[Byte(w, 1)]] ^
           kAes.td[2][kAes.sbox[Byte(w, 2)]] ^ kAes.td[3][kAes.sbox[Byte(w, 3)]];
}

void EncryptBlockTables(const uint32_t* rk, const uint8_t* in, uint8_t* out)
{
    const auto& te = kAes.te;
    uint32_t s0 = LoadLe32(in) ^ rk[0];
    uint32_t s1 = LoadLe32(in + 4) ^ rk[1];
    uint32_t s2 = LoadLe32(in + 8) ^ rk[2];
    uint32_t s3 = LoadLe32(in + 12) ^ rk[3];
    // Rounds 1 to 13: SubBytes, ShiftRows (row r of column c comes from
    // column c + r), MixColumns and AddRoundKey in one lookup per byte.
    for (int round = 1; round < CAes256::kRounds; ++round) {
        rk += 4;
        const uint32_t t0 = te[0][Byte(s0, 0)] ^ te[1][Byte(s1, 1)] ^ te[2][Byte(s2, 2)] ^ te[3][Byte(s3, 3)] ^ rk[0];
        const uint32_t t1 = te[0][Byte(s1, 0)] ^ te[1][Byte(s2, 1)] ^ te[2][Byte(s3, 2)] ^ te[3][Byte(s0, 3)] ^ rk[1];
        const uint32_t t2 = te[0][Byte(s2, 0)] ^ te[1][Byte(s3, 1)] ^ te[2][Byte(s0, 2)] ^ te[3][Byte(s1, 3)] ^ rk[2];
        const uint32_t t3 = te[0][Byte(s3, 0)] ^ te[1][Byte(s0, 1)] ^ te[2][Byte(s1, 2)] ^ te[3][Byte(s2, 3)] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    // Round 14 has no MixColumns.
    rk += 4;
    const auto& s = kAes.sbox;
    StoreLe32(out, (s[Byte(s0, 0)] | s[Byte(s1, 1)] << 8 | s[Byte(s2, 2)] << 16 | s[Byte(s3, 3)] << 24) ^ rk[0]);
    StoreLe32(out + 4, (s[Byte(s1, 0)] | s[Byte(s2, 1)] << 8 | s[Byte(s3, 2)] << 16 | s[Byte(s0, 3)] << 24) ^ rk[1]);
    StoreLe32(out + 8, (s[Byte(s2, 0)] | s[Byte(s3, 1)] << 8 | s[Byte(s0, 2)] << 16 | s[Byte(s1, 3)] << 24) ^ rk[2]);
    StoreLe32(out + 12, (s[Byte(s3, 0)] | s[Byte(s0, 1)] << 8 | s[Byte(s1, 2)] << 16 | s[Byte(s2, 3)] << 24) ^ rk[3]);
}

// The equivalent inverse cipher: the same round shape as encryption, with
// InvShiftRows (row r of column c comes from column c - r) and the
// decryption round keys.
void DecryptBlockTables(const uint32_t* rk, const uint8_t* in, uint8_t* out)
{
    const auto& td = kAes.td;
    uint32_t s0 = LoadLe32(in) ^ rk[0];
    uint32_t s1 = LoadLe32(in + 4) ^ rk[1];
    uint32_t s2 = LoadLe32(in + 8) ^ rk[2];
    uint32_t s3 = LoadLe32(in + 12) ^ rk[3];
    for (int round = 1; round < CAes256::kRounds; ++round) {
        rk += 4;
        const uint32_t t0 = td[0][Byte(s0, 0)] ^ td[1][Byte(s3, 1)] ^ td[2][Byte(s2, 2)] ^ td[3][Byte(s1, 3)] ^ rk[0];
        const uint32_t t1 = td[0][Byte(s1, 0)] ^ td[1][Byte(s0, 1)] ^ td[2][Byte(s3, 2)] ^ td[3][Byte(s2, 3)] ^ rk[1];
        const uint32_t t2 = td[0][Byte(s2, 0)] ^ td[1][Byte(s1, 1)] ^ td[2][Byte(s0, 2)] ^ td[3][Byte(s3, 3)] ^ rk[2];
        const uint32_t t3 = td[0][Byte(s3, 0)] ^ td[1][Byte(s2, 1)] ^ td[2][Byte(s1, 2)] ^ td[3][Byte(s0, 3)] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const auto& s = kAes.invSbox;
    StoreLe32(out, (s[Byte(s0, 0)] | s[Byte(s3, 1)] << 8 | s[Byte(s2, 2)] << 16 | s[Byte(s1, 3)] << 24) ^ rk[0]);
    StoreLe32(out + 4, (s[Byte(s1, 0)] | s[Byte(s0, 1)] << 8 | s[Byte(s3, 2)] << 16 | s[Byte(s2, 3)] << 24) ^ rk[1]);
    StoreLe32(out + 8, (s[Byte(s2, 0)] | s[Byte(s1, 1)] << 8 | s[Byte(s0, 2)] << 16 | s[Byte(s3, 3)] << 24) ^ rk[2]);
    StoreLe32(out + 12, (s[Byte(s3, 0)] | s[Byte(s2, 1)] << 8 | s[Byte(s1, 2)] << 16 | s[Byte(s0, 3)] << 24) ^ rk[3]);
}

#if QVT_AES_X86

// One AES instruction per round and block; with eight blocks in flight the
// instructions' latency is hidden. The lane loops are unrolled so that the
// eight blocks stay in registers. The decryption round keys are those of the
// equivalent inverse cipher, which is what AESDEC expects.
template <bool kDecrypt>
__attribute__((target("aes,sse2"))) void CryptBlocksAesInstructions(
    const uint32_t* roundKeys, const uint8_t* in, uint8_t* out, size_t blockCount)
{
    constexpr size_t kLanes = 8;
    constexpr int kRounds = CAes256::kRounds;
    __m128i k[kRounds + 1];
    for (int r = 0; r <= kRounds; ++r)
        k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(roundKeys + 4 * r));

    for (; blockCount >= kLanes; blockCount -= kLanes, in += 16 * kLanes, out += 16 * kLanes) {
        __m128i b[kLanes];
#pragma GCC unroll 8
        for (size_t j = 0; j < kLanes; ++j)
            b[j] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * j)), k[0]);
        for (int r = 1; r < kRounds; ++r) {
#pragma GCC unroll 8
            for (size_t j = 0; j < kLanes; ++j)
                b[j] = kDecrypt ? _mm_aesdec_si128(b[j], k[r]) : _mm_aesenc_si128(b[j], k[r]);
        }
#pragma GCC unroll 8
        for (size_t j = 0; j < kLanes; ++j) {
            b[j] = kDecrypt ? _mm_aesdeclast_si128(b[j], k[kRounds]) : _mm_aesenclast_si128(b[j], k[kRounds]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * j), b[j]);
        }
    }
    for (; blockCount; --blockCount, in += 16, out += 16) {
        __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), k[0]);
        for (int r = 1; r < kRounds; ++r)
            b = kDecrypt ? _mm_aesdec_si128(b, k[r]) : _mm_aesenc_si128(b, k[r]);
        b = kDecrypt ? _mm_aesdeclast_si128(b, k[kRounds]) : _mm_aesenclast_si128(b, k[kRounds]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), b);
    }
    // The round keys do not all fit in registers; those kept on the stack
    // (the first of them the key's own bytes) go with the call.
    WipeSecret(k, sizeof k);
}

// The serial chains of CBC and CFB encryption and of OFB: each block waits
// for the one before, so one block is in flight, and the chaining value never
// leaves its register.
template <EChain kChain>
__attribute__((target("aes,sse2"))) void EncryptChainAesInstructions(
    const uint32_t* roundKeys, uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount)
{
    constexpr int kRounds = CAes256::kRounds;
    __m128i k[kRounds + 1];
    for (int r = 0; r <= kRounds; ++r)
        k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(roundKeys + 4 * r));

    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
    for (; blockCount; --blockCount, in += 16, out += 16) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        __m128i b = kChain == EChain::Cbc ? _mm_xor_si128(_mm_xor_si128(c, p), k[0]) : _mm_xor_si128(c, k[0]);
        for (int r = 1; r < kRounds; ++r)
            b = _mm_aesenc_si128(b, k[r]);
        b = _mm_aesenclast_si128(b, k[kRounds]);
        if constexpr (kChain == EChain::Ofb) {
            c = b;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(b, p));
        } else {
            c = kChain == EChain::Cbc ? b : _mm_xor_si128(b, p);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), c);
        }
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), c);
    WipeSecret(k, sizeof k);
}

// CBC encryption of kLanes chains side by side: each chain's blocks wait for
// each other, the chains do not, so their rounds interleave and the
// instructions' latency is hidden as in ECB. Chain j starts at
// in + j * laneBytes with its IV at ivs + 16 j, which ends as its last
// ciphertext block. A block is in a register before its output is stored,
// so out may equal in.
template <size_t kLanes>
__attribute__((target("aes,sse2"))) void EncryptCbcLanesAesInstructions(
    const uint32_t* roundKeys, uint8_t* ivs, const uint8_t* in, uint8_t* out, size_t laneBytes)
{
    constexpr int kRounds = CAes256::kRounds;
    __m128i k[kRounds + 1];
    for (int r = 0; r <= kRounds; ++r)
        k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(roundKeys + 4 * r));

    __m128i c[kLanes];
#pragma GCC unroll 8
    for (size_t j = 0; j < kLanes; ++j)
        c[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ivs + 16 * j));
    for (size_t at = 0; at < laneBytes; at += 16) {
#pragma GCC unroll 8
        for (size_t j = 0; j < kLanes; ++j) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j * laneBytes + at));
            c[j] = _mm_xor_si128(_mm_xor_si128(c[j], p), k[0]);
        }
        for (int r = 1; r < kRounds; ++r) {
#pragma GCC unroll 8
            for (size_t j = 0; j < kLanes; ++j)
                c[j] = _mm_aesenc_si128(c[j], k[r]);
        }
#pragma GCC unroll 8
        for (size_t j = 0; j < kLanes; ++j) {
            c[j] = _mm_aesenclast_si128(c[j], k[kRounds]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j * laneBytes + at), c[j]);
        }
    }
#pragma GCC unroll 8
    for (size_t j = 0; j < kLanes; ++j)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ivs + 16 * j), c[j]);
    WipeSecret(k, sizeof k);
}

// CBC decryption, P[k] = D(C[k]) ^ C[k - 1]: the blocks are independent, so
// eight go through the rounds side by side as in ECB. The XOR with the
// ciphertext block before rides on the last round, whose round key is XORed
// in anyway. A group's ciphertext is in registers before its first output
// is stored, so out may equal in.
__attribute__((target("aes,sse2"))) void DecryptCbcAesInstructions(
    const uint32_t* roundKeys, uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount)
{
    constexpr size_t kLanes = 8;
    constexpr int kRounds = CAes256::kRounds;
    __m128i k[kRounds + 1];
    for (int r = 0; r <= kRounds; ++r)
        k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(roundKeys + 4 * r));

    __m128i previous = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
    for (; blockCount >= kLanes; blockCount -= kLanes, in += 16 * kLanes, out += 16 * kLanes) {
        __m128i c[kLanes], b[kLanes];
#pragma GCC unroll 8
        for (size_t j = 0; j < kLanes; ++j) {
            c[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * j));
            b[j] = _mm_xor_si128(c[j], k[0]);
        }
        for (int r = 1; r < kRounds; ++r) {
#pragma GCC unroll 8
            for (size_t j = 0; j < kLanes; ++j)
                b[j] = _mm_aesdec_si128(b[j], k[r]);
        }
#pragma GCC unroll 8
        for (size_t j = 0; j < kLanes; ++j) {
            const __m128i before = j == 0 ? previous : c[j - 1];
            b[j] = _mm_aesdeclast_si128(b[j], _mm_xor_si128(k[kRounds], before));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * j), b[j]);
        }
        previous = c[kLanes - 1];
    }
    for (; blockCount; --blockCount, in += 16, out += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        __m128i b = _mm_xor_si128(c, k[0]);
        for (int r = 1; r < kRounds; ++r)
            b = _mm_aesdec_si128(b, k[r]);
        b = _mm_aesdeclast_si128(b, _mm_xor_si128(k[kRounds], previous));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), b);
        previous = c;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), previous);
    WipeSecret(k, sizeof k);
}

#endif

} // namespace

CAes256::CAes256()
    : mUseAesInstructions(UseCpuFeature(eCpuAes))
{
}

CAes256::~CAes256()
{
    WipeSecret(mEncKeys, sizeof mEncKeys);
    WipeSecret(mDecKeys, sizeof mDecKeys);
}

bool CAes256::CpuHasAesInstructions()
{
    return (HostCpuFeatures() & eCpuAes) != 0;
}

void CAes256::SetKey(const uint8_t* keyBuffer)
{
    // FIPS-197 key expansion with Nk = 8 words.
    constexpr size_t kKeyWords = kKeySize / 4;
    uint32_t* w = mEncKeys;
    for (size_t i = 0; i < kKeyWords; ++i)
        w[i] = LoadLe32(keyBuffer + 4 * i);
    uint8_t rcon = 0x01;
    for (size_t i = kKeyWords; i < kRoundKeyWords; ++i) {
        uint32_t t = w[i - 1];
        if (i % kKeyWords == 0) {
            // RotWord moves byte 1 to byte 0: a right rotation of the
            // little-endian word. Rcon sits in byte 0.
            t = SubWord(std::rotr(t, 8)) ^ rcon;
            rcon = XTime(rcon);
        } else if (i % kKeyWords == 4) {
            t = SubWord(t);
        }
        w[i] = w[i - kKeyWords] ^ t;
    }

    // Decryption keys of the equivalent inverse cipher: the encryption keys
    // in reverse round order, the inner rounds' through InvMixColumns.
    for (int round = 0; round <= kRounds; ++round) {
        for (int c = 0; c < 4; ++c) {
            const uint32_t k = mEncKeys[4 * (kRounds - round) + c];
            const bool inner = round != 0 && round != kRounds;
            mDecKeys[4 * round + c] = inner ? InvMixColumn(k) : k;
        }
    }
}

void CAes256::EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount) const
{
#if QVT_AES_X86
    if (mUseAesInstructions) {
        CryptBlocksAesInstructions<false>(mEncKeys, in, out, blockCount);
        return;
    }
#endif
    for (; blockCount; --blockCount, in += kBlockSize, out += kBlockSize)
        EncryptBlockTables(mEncKeys, in, out);
}

void CAes256::DecryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount) const
{
#if QVT_AES_X86
    if (mUseAesInstructions) {
        CryptBlocksAesInstructions<true>(mDecKeys, in, out, blockCount);
        return;
    }
#endif
    for (; blockCount; --blockCount, in += kBlockSize, out += kBlockSize)
        DecryptBlockTables(mDecKeys, in, out);
}

void CAes256::EncryptCbc(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    RunChain<EChain::Cbc>(chain, in, out, blockCount);
}

void CAes256::EncryptCfb(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    RunChain<EChain::Cfb>(chain, in, out, blockCount);
}

void CAes256::EncryptOfb(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    RunChain<EChain::Ofb>(chain, in, out, blockCount);
}

template <EChain kChain>
void CAes256::RunChain(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const
{
#if QVT_AES_X86
    if (mUseAesInstructions) {
        EncryptChainAesInstructions<kChain>(mEncKeys, chain, in, out, blockCount);
        return;
    }
#endif
    EncryptChain<kChain, TLe32x4Block>(chain, in, out, blockCount, [this](TLe32x4Block& block) {
        uint8_t bytes[kBlockSize];
        block.Store(bytes);
        EncryptBlockTables(mEncKeys, bytes, bytes);
        block = TLe32x4Block::Load(bytes);
    });
}

void CAes256::EncryptCbcLanes(uint8_t* ivs, const uint8_t* in, uint8_t* out, size_t lanes, size_t laneBytes) const
{
#if QVT_AES_X86
    if (mUseAesInstructions) {
        // Eight chains at a time, then four, two and one for the rest.
        const auto run = [&](auto group, void (*lanesAtOnce)(const uint32_t*, uint8_t*, const uint8_t*, uint8_t*,
                                                               size_t)) {
            for (; lanes >= group; lanes -= group, ivs += 16 * group, in += group * laneBytes,
                                   out += group * laneBytes)
                lanesAtOnce(mEncKeys, ivs, in, out, laneBytes);
        };
        run(size_t{8}, &EncryptCbcLanesAesInstructions<8>);
        run(size_t{4}, &EncryptCbcLanesAesInstructions<4>);
        run(size_t{2}, &EncryptCbcLanesAesInstructions<2>);
        run(size_t{1}, &EncryptCbcLanesAesInstructions<1>);
        return;
    }
#endif
    for (; lanes; --lanes, ivs += kBlockSize, in += laneBytes, out += laneBytes)
        RunChain<EChain::Cbc>(ivs, in, out, laneBytes / kBlockSize);
}

void CAes256::DecryptCbc(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const
{
#if QVT_AES_X86
    if (mUseAesInstructions) {
        DecryptCbcAesInstructions(mDecKeys, chain, in, out, blockCount);
        return;
    }
#endif
    TLe32x4Block previous = TLe32x4Block::Load(chain);
    for (; blockCount; --blockCount, in += kBlockSize, out += kBlockSize) {
        const TLe32x4Block c = TLe32x4Block::Load(in);
        DecryptBlockTables(mDecKeys, in, out);
        (TLe32x4Block::Load(out) ^ previous).Store(out);
        previous = c;
    }
    previous.Store(chain);
}

} // namespace Qvt::NativeCrypto
