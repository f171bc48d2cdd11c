// The serial chains of CBC and CFB encryption and of OFB for the
// table-and-arithmetic primitives, run on the words the primitive computes
// with.
//
// Each block of these chains waits for the one before, so the time per block
// is the primitive's latency. The chaining value therefore never leaves the
// processor's registers: it is loaded once as words, combined with each
// plaintext block as words, and stored once at the end. Going through memory
// instead would add a reload per block, and a wide load of bytes just written
// narrowly stalls until those stores retire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Shared/Cipher/NativeCryptoModule/CipherBytes.h"

namespace Qvt::NativeCrypto {

// A block as kCount words of the Word type, each in the given byte order.
template <class Word, size_t kCount, bool kBigEndian>
struct TWordBlock {
    static_assert(std::is_same_v<Word, uint16_t> || std::is_same_v<Word, uint32_t>);
    static constexpr size_t kBytes = kCount * sizeof(Word);

    Word w[kCount];

    static TWordBlock Load(const uint8_t* p)
    {
        TWordBlock block;
        for (size_t i = 0; i < kCount; ++i, p += sizeof(Word)) {
            if constexpr (std::is_same_v<Word, uint16_t>)
                block.w[i] = LoadBe16(p);
            else
                block.w[i] = kBigEndian ? LoadBe32(p) : LoadLe32(p);
        }
        return block;
    }

    void Store(uint8_t* p) const
    {
        for (size_t i = 0; i < kCount; ++i, p += sizeof(Word)) {
            if constexpr (std::is_same_v<Word, uint16_t>)
                StoreBe16(p, w[i]);
            else if constexpr (kBigEndian)
                StoreBe32(p, w[i]);
            else
                StoreLe32(p, w[i]);
        }
    }

    friend TWordBlock operator^(TWordBlock a, const TWordBlock& b)
    {
        for (size_t i = 0; i < kCount; ++i)
            a.w[i] = static_cast<Word>(a.w[i] ^ b.w[i]);
        return a;
    }
};

// The word layouts in use. Only big-endian 16-bit words exist.
using TBe16x4Block = TWordBlock<uint16_t, 4, true>;
using TBe32x2Block = TWordBlock<uint32_t, 2, true>;
using TLe32x2Block = TWordBlock<uint32_t, 2, false>;
using TBe32x4Block = TWordBlock<uint32_t, 4, true>;
using TLe32x4Block = TWordBlock<uint32_t, 4, false>;

enum class EChain { Cbc, Cfb, Ofb };

// `blockCount` blocks of CBC (C = E(chain ^ P)) or CFB (C = E(chain) ^ P)
// encryption, or of OFB (chain = E(chain), C = chain ^ P, which decrypts as
// well); `chain` ends as the last ciphertext block (OFB: keystream block) and
// out may equal in. `encrypt(block)` encrypts one block of words in place.
template <EChain kChain, class Block, class EncryptBlock>
inline void EncryptChain(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount,
                         EncryptBlock encrypt)
{
    Block c = Block::Load(chain);
    for (; blockCount; --blockCount, in += Block::kBytes, out += Block::kBytes) {
        const Block p = Block::Load(in);
        if constexpr (kChain == EChain::Cbc) {
            c = c ^ p;
            encrypt(c);
            c.Store(out);
        } else if constexpr (kChain == EChain::Cfb) {
            encrypt(c);
            c = c ^ p;
            c.Store(out);
        } else {
            encrypt(c);
            (c ^ p).Store(out);
        }
    }
    c.Store(chain);
}

} // namespace Qvt::NativeCrypto
