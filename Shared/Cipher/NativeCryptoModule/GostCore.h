// GOST 28147-89 in electronic-codebook use, as one core parameterised by its
// substitution table and by the byte order of the block's two halves. The
// image format's configuration is CGost (Gost.h); the tests instantiate a
// second one that matches other published implementations.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "Shared/Cipher/NativeCryptoModule/BlockChains.h"
#include "Shared/Cipher/NativeCryptoModule/BlockGroups.h"
#include "Shared/Cipher/NativeCryptoModule/CipherBytes.h"

namespace Qvt::NativeCrypto {

// Eight rows of sixteen 4-bit values; row j substitutes bits 4j to 4j + 3 of
// a 32-bit word (row 0 the lowest four bits).
struct GostSubstitution {
    uint8_t rows[8][16];
};

// The tables K1 to K8 of the GOST R 34.11-94 test parameter set, as published.
inline constexpr GostSubstitution kGostTestParameterSet = {{
    {4, 10, 9, 2, 13, 8, 0, 14, 6, 11, 1, 12, 7, 15, 5, 3},  // K1
    {14, 11, 4, 12, 6, 13, 15, 10, 2, 3, 8, 1, 0, 7, 5, 9},  // K2
    {5, 8, 1, 13, 10, 3, 4, 2, 14, 15, 12, 7, 6, 0, 9, 11},  // K3
    {7, 13, 10, 1, 0, 8, 9, 15, 14, 4, 6, 12, 11, 2, 5, 3},  // K4
    {6, 12, 7, 1, 5, 15, 13, 8, 4, 10, 9, 14, 0, 3, 11, 2},  // K5
    {4, 11, 10, 0, 7, 2, 1, 13, 3, 6, 8, 5, 9, 12, 15, 14},  // K6
    {13, 11, 4, 1, 3, 15, 5, 9, 0, 10, 14, 7, 6, 8, 2, 12},  // K7
    {1, 15, 13, 0, 5, 7, 10, 4, 9, 2, 3, 14, 6, 11, 8, 12},  // K8
}};

// How the 8-byte block holds the halves N1 (bytes 0 to 3) and N2 (bytes 4 to
// 7); the output is N2 then N1 in the same order.
enum class EGostHalfOrder { BigEndian, LittleEndian };

template <const GostSubstitution& kSubstitution, EGostHalfOrder kHalfOrder>
class TGostCore {
public:
    static constexpr size_t kBlockSize = 8;
    static constexpr size_t kKeySize = 32;

    TGostCore() = default;
    ~TGostCore() { WipeSecret(mKey, sizeof mKey); }
    TGostCore(const TGostCore&) = delete;
    TGostCore& operator=(const TGostCore&) = delete;

    // Reads kKeySize bytes as the eight key words K0 to K7, little-endian.
    void SetKey(const uint8_t* keyBuffer)
    {
        Tables(); // built at the first key setup
        for (int i = 0; i < 8; ++i)
            mKey[i] = LoadLe32(keyBuffer + 4 * i);
    }

    // `blockCount` blocks, each on its own; `out` may equal `in`.
    // Encryption takes K0 to K7 three times, then K7 to K0.
    void EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount) const
    {
        RunInGroups<4>(in, out, blockCount, [this](auto n, const uint8_t* groupIn, uint8_t* groupOut) {
            this->template CryptGroup<false, decltype(n)::value>(groupIn, groupOut);
        });
    }

    // Decryption takes K0 to K7 once, then K7 to K0 three times.
    void DecryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount) const
    {
        RunInGroups<4>(in, out, blockCount, [this](auto n, const uint8_t* groupIn, uint8_t* groupOut) {
            this->template CryptGroup<true, decltype(n)::value>(groupIn, groupOut);
        });
    }

    // CBC (C = E(chain ^ P)) and CFB (C = E(chain) ^ P) encryption of
    // `blockCount` blocks, and OFB (chain = E(chain), C = chain ^ P, its own
    // inverse); `chain` ends as the last ciphertext block (OFB: keystream
    // block), and out may equal in.
    void EncryptCbc(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const
    {
        EncryptChainWords<EChain::Cbc>(chain, in, out, blockCount);
    }
    void EncryptCfb(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const
    {
        EncryptChainWords<EChain::Cfb>(chain, in, out, blockCount);
    }
    void EncryptOfb(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const
    {
        EncryptChainWords<EChain::Ofb>(chain, in, out, blockCount);
    }

    // The round function f: every 4-bit group substituted by its row, the
    // word rotated left by 11 bits.
    static uint32_t RoundFunction(uint32_t x) { return F(Tables(), x); }

private:
    // Four 256-entry tables, one per byte of the word: entry b holds the two
    // rows of that byte applied to b, in place and already rotated.
    struct STables {
        uint32_t byte[4][256];
    };

    static STables MakeTables()
    {
        STables t{};
        for (int i = 0; i < 4; ++i) {
            for (uint32_t b = 0; b < 256; ++b) {
                const uint32_t substituted = uint32_t{kSubstitution.rows[2 * i + 1][b >> 4]} << 4
                                           | kSubstitution.rows[2 * i][b & 15];
                t.byte[i][b] = std::rotl(substituted << (8 * i), 11);
            }
        }
        return t;
    }

    // Made once per process, at first use; the initialisation of a function's
    // static is thread-safe.
    static const STables& Tables()
    {
        static const STables tables = MakeTables();
        return tables;
    }

    // For one block, whose steps each wait for the one before, the four
    // lookups run fastest as one chain; for blocks side by side, as two
    // pairs, which the empty asm keeps the compiler from folding back into a
    // chain.
    template <size_t kBlocks = 1>
    static uint32_t F(const STables& t, uint32_t x)
    {
        uint32_t high = t.byte[3][x >> 24] ^ t.byte[2][x >> 16 & 0xFF];
        uint32_t low = t.byte[1][x >> 8 & 0xFF] ^ t.byte[0][x & 0xFF];
        if constexpr (kBlocks > 1)
            asm("" : "+r"(high), "+r"(low));
        return high ^ low;
    }

    // N blocks side by side (see BlockGroups.h) as their halves: 32 steps, in
    // which the odd steps change N2 and the even steps N1. Always inlined, so
    // the halves stay in registers rather than passing through memory by
    // reference.
    template <bool kDecrypt, size_t N>
    [[gnu::always_inline]] void CryptHalves(uint32_t (&n1)[N], uint32_t (&n2)[N]) const
    {
        const STables& t = Tables();
        // Two steps: N2 changes by key k1, then N1 by key k2.
        auto steps = [&](uint32_t k1, uint32_t k2) {
            for (size_t b = 0; b < N; ++b)
                n2[b] ^= F<N>(t, n1[b] + k1);
            for (size_t b = 0; b < N; ++b)
                n1[b] ^= F<N>(t, n2[b] + k2);
        };
        // A pass takes the keys in a fixed order, so that every step's key
        // is known when the code is made.
        auto forward = [&] {
            for (int step = 0; step < 8; step += 2)
                steps(mKey[step], mKey[step + 1]);
        };
        auto backward = [&] {
            for (int step = 7; step > 0; step -= 2)
                steps(mKey[step], mKey[step - 1]);
        };
        forward();
        if constexpr (kDecrypt) {
            backward();
            backward();
        } else {
            forward();
            forward();
        }
        backward();
    }

    template <bool kDecrypt, size_t N>
    void CryptGroup(const uint8_t* in, uint8_t* out) const
    {
        uint32_t n1[N];
        uint32_t n2[N];
        for (size_t b = 0; b < N; ++b) {
            n1[b] = LoadHalf(in + 8 * b);
            n2[b] = LoadHalf(in + 8 * b + 4);
        }
        CryptHalves<kDecrypt>(n1, n2);
        for (size_t b = 0; b < N; ++b) {
            StoreHalf(out + 8 * b, n2[b]);
            StoreHalf(out + 8 * b + 4, n1[b]);
        }
    }

    // The block as (N1, N2) in the halves' byte order.
    using THalvesBlock = TWordBlock<uint32_t, 2, kHalfOrder == EGostHalfOrder::BigEndian>;

    template <EChain kChain>
    void EncryptChainWords(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const
    {
        EncryptChain<kChain, THalvesBlock>(chain, in, out, blockCount, [this](THalvesBlock& block) {
            uint32_t n1[1] = {block.w[0]};
            uint32_t n2[1] = {block.w[1]};
            CryptHalves<false>(n1, n2);
            block = {{n2[0], n1[0]}};
        });
    }

    static uint32_t LoadHalf(const uint8_t* p)
    {
        return kHalfOrder == EGostHalfOrder::BigEndian ? LoadBe32(p) : LoadLe32(p);
    }

    static void StoreHalf(uint8_t* p, uint32_t v)
    {
        if constexpr (kHalfOrder == EGostHalfOrder::BigEndian)
            StoreBe32(p, v);
        else
            StoreLe32(p, v);
    }

    uint32_t mKey[8] = {};
};

} // namespace Qvt::NativeCrypto
