// The DES machinery shared by single and triple DES: the standard's tables,
// the key schedule, the initial and final permutations and the 16 rounds.
//
// Inside the rounds each half is kept rotated left by one bit. Then the six
// expanded bits that feed each S-box lie next to each other in either the half
// or the half rotated right by four, so E is a shift and a mask; the S-boxes
// and P are folded into eight 64-entry word tables (generated here from the
// standard's tables), and each round key is stored as two words whose bytes
// are the six-bit key groups for S-boxes 1, 3, 5, 7 and 2, 4, 6, 8.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "Shared/Cipher/NativeCryptoModule/BlockChains.h"
#include "Shared/Cipher/NativeCryptoModule/CipherBytes.h"

namespace Qvt::NativeCrypto::DesDetail {

// FIPS 46-3 tables; bit numbers count from 1 at the most significant bit.
inline constexpr uint8_t kPC1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4,
};

inline constexpr uint8_t kPC2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
    23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
};

inline constexpr uint8_t kKeyShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

inline constexpr uint8_t kP[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25,
};

// S1 to S8, each as four rows of sixteen.
inline constexpr uint8_t kSBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// kSP[j][g]: S-box j + 1 applied to the six-bit group g, its four output bits
// put in place and permuted by P, and the result rotated left by one bit like
// the halves it is XORed into.
constexpr std::array<std::array<uint32_t, 64>, 8> MakeSpTables()
{
    std::array<std::array<uint32_t, 64>, 8> sp{};
    for (int j = 0; j < 8; ++j) {
        for (int g = 0; g < 64; ++g) {
            const int row = (g >> 4 & 2) | (g & 1);
            const int column = g >> 1 & 15;
            const uint32_t sOut = uint32_t{kSBoxes[j][row * 16 + column]} << (28 - 4 * j);
            uint32_t permuted = 0;
            for (int i = 0; i < 32; ++i)
                permuted |= (sOut >> (32 - kP[i]) & 1) << (31 - i);
            sp[j][g] = std::rotl(permuted, 1);
        }
    }
    return sp;
}

inline constexpr auto kSP = MakeSpTables();

// 16 round keys, two words each, in encryption order.
constexpr int kRoundKeyWords = 32;

// Expands the 8-byte key. The low bit of each byte (the parity bit) is not
// among PC-1's positions and so never matters.
inline void ExpandKey(const uint8_t* key, uint32_t* roundKeys)
{
    uint64_t k = 0;
    for (int i = 0; i < 8; ++i)
        k = k << 8 | key[i];
    auto keyBit = [k](int n) { return static_cast<uint32_t>(k >> (64 - n) & 1); };

    uint32_t c = 0;
    uint32_t d = 0;
    for (int i = 0; i < 28; ++i) {
        c = c << 1 | keyBit(kPC1[i]);
        d = d << 1 | keyBit(kPC1[i + 28]);
    }

    for (int round = 0; round < 16; ++round) {
        const int s = kKeyShifts[round];
        c = (c << s | c >> (28 - s)) & 0x0FFFFFFF;
        d = (d << s | d >> (28 - s)) & 0x0FFFFFFF;
        const uint64_t cd = uint64_t{c} << 28 | d;

        // The 48-bit round key as eight six-bit groups, group 0 for S1.
        uint32_t group[8] = {};
        for (int i = 0; i < 48; ++i)
            group[i / 6] = group[i / 6] << 1 | static_cast<uint32_t>(cd >> (56 - kPC2[i]) & 1);
        roundKeys[2 * round] = group[0] << 24 | group[2] << 16 | group[4] << 8 | group[6];
        roundKeys[2 * round + 1] = group[1] << 24 | group[3] << 16 | group[5] << 8 | group[7];
    }
}

// The round function on a half rotated left by one. Groups 1, 3, 5 and 7 of
// E(R) sit in the bytes of R rotated right by four more bits, groups 2, 4, 6
// and 8 in the bytes of R itself. The eight lookups combine as two sums of
// four: left to itself the compiler folds them into one chain of eight,
// which with several blocks side by side runs well over a third slower. The
// empty asm keeps the two sums apart.
inline uint32_t F(uint32_t r, const uint32_t* roundKey)
{
    const uint32_t odd = std::rotr(r, 4) ^ roundKey[0];
    const uint32_t even = r ^ roundKey[1];
    uint32_t fromOdd = kSP[0][odd >> 24 & 63] ^ kSP[2][odd >> 16 & 63] ^ kSP[4][odd >> 8 & 63] ^ kSP[6][odd & 63];
    uint32_t fromEven = kSP[1][even >> 24 & 63] ^ kSP[3][even >> 16 & 63] ^ kSP[5][even >> 8 & 63] ^ kSP[7][even & 63];
    asm("" : "+r"(fromOdd), "+r"(fromEven));
    return fromOdd ^ fromEven;
}

// Exchanges the bits of `b` under `mask` with the bits of `a` `shift` places
// higher.
inline void SwapBits(uint32_t& a, uint32_t& b, int shift, uint32_t mask)
{
    const uint32_t t = ((a >> shift) ^ b) & mask;
    b ^= t;
    a ^= t << shift;
}

// IP on the block's two big-endian words, leaving both halves rotated left
// by one for the rounds.
inline void InitialPermutation(uint32_t& l, uint32_t& r)
{
    SwapBits(l, r, 4, 0x0F0F0F0F);
    SwapBits(l, r, 16, 0x0000FFFF);
    SwapBits(r, l, 2, 0x33333333);
    SwapBits(r, l, 8, 0x00FF00FF);
    SwapBits(l, r, 1, 0x55555555);
    l = std::rotl(l, 1);
    r = std::rotl(r, 1);
}

// The inverse: IP^-1 on the preoutput halves (R16, L16), giving the output
// block's two big-endian words.
inline void FinalPermutation(uint32_t& l, uint32_t& r)
{
    l = std::rotr(l, 1);
    r = std::rotr(r, 1);
    SwapBits(l, r, 1, 0x55555555);
    SwapBits(r, l, 8, 0x00FF00FF);
    SwapBits(r, l, 2, 0x33333333);
    SwapBits(l, r, 16, 0x0000FFFF);
    SwapBits(l, r, 4, 0x0F0F0F0F);
}

// Reads N blocks (see BlockGroups.h) and applies IP to each.
template <size_t N>
inline void LoadBlocks(const uint8_t* in, uint32_t (&l)[N], uint32_t (&r)[N])
{
    for (size_t b = 0; b < N; ++b) {
        l[b] = LoadBe32(in + 8 * b);
        r[b] = LoadBe32(in + 8 * b + 4);
        InitialPermutation(l[b], r[b]);
    }
}

// The 16 rounds on N blocks, without the final exchange of halves: afterwards
// `l` holds L16 and `r` holds R16. Decryption takes the round keys in reverse
// order.
template <bool kDecrypt, size_t N>
inline void Rounds(uint32_t (&l)[N], uint32_t (&r)[N], const uint32_t* roundKeys)
{
    for (int i = 0; i < 16; i += 2) {
        const uint32_t* first = roundKeys + 2 * (kDecrypt ? 15 - i : i);
        const uint32_t* second = roundKeys + 2 * (kDecrypt ? 14 - i : i + 1);
        for (size_t b = 0; b < N; ++b)
            l[b] ^= F(r[b], first);
        for (size_t b = 0; b < N; ++b)
            r[b] ^= F(l[b], second);
    }
}

// Exchanges L16 and R16, applies IP^-1 and writes the N blocks.
template <size_t N>
inline void StoreBlocks(uint32_t (&l)[N], uint32_t (&r)[N], uint8_t* out)
{
    for (size_t b = 0; b < N; ++b) {
        FinalPermutation(r[b], l[b]);
        StoreBe32(out + 8 * b, r[b]);
        StoreBe32(out + 8 * b + 4, l[b]);
    }
}

// One block held as its two big-endian words: IP, `rounds(l, r)` on the
// one-block halves (leaving them unexchanged), the exchange and IP^-1.
template <class RunRounds>
inline void PermutedRounds(TBe32x2Block& block, RunRounds rounds)
{
    uint32_t l[1] = {block.w[0]};
    uint32_t r[1] = {block.w[1]};
    InitialPermutation(l[0], r[0]);
    rounds(l, r);
    FinalPermutation(r[0], l[0]);
    block = {{r[0], l[0]}};
}

} // namespace Qvt::NativeCrypto::DesDetail
