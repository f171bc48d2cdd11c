/*
 * Implements three-key triple DES on 8-byte blocks. SetKey expands each 8-byte third of the key
 * into its own row of mRoundKeys, and every block and chaining method only reads those rows.
 * Independent blocks go through CryptGroup, which RunInGroups<4> feeds with a group size fixed at
 * compile time. CBC, CFB and OFB go through EncryptChain one block at a time, since each block
 * needs the previous result. The destructor wipes the round keys.
 */
#include "Shared/Cipher/NativeCryptoModule/TripleDes.h"

#include <type_traits>

#include "Shared/Cipher/NativeCryptoModule/BlockChains.h"
#include "Shared/Cipher/NativeCryptoModule/BlockGroups.h"
#include "Shared/Cipher/NativeCryptoModule/CipherBytes.h"
#include "Shared/Cipher/NativeCryptoModule/DesRounds.h"

namespace Qvt::NativeCrypto {
namespace {

using DesDetail::Rounds;

// The final permutation of one DES and the initial permutation of the next
// cancel, so the three run back to back on the same halves; each hands the
// next its halves exchanged, as its output block would carry them.
// Encryption is E1, D2, E3; decryption D3, E2, D1.
template <bool kDecrypt, size_t N>
void CryptGroup(const uint32_t (&roundKeys)[3][32], const uint8_t* in, uint8_t* out)
{
    // Outer key rows: encryption uses row 0 then row 2, and decryption uses row 2 then row 0. The
    // middle stage always uses row 1.
    const int first = kDecrypt ? 2 : 0;
    const int last = kDecrypt ? 0 : 2;
    uint32_t l[N];
    uint32_t r[N];
    DesDetail::LoadBlocks(in, l, r);
    Rounds<kDecrypt>(l, r, roundKeys[first]);
    // The middle DES always runs in the opposite direction to the two outer ones, so with three
    // equal keys the first two stages cancel.
    Rounds<!kDecrypt>(r, l, roundKeys[1]);
    Rounds<kDecrypt>(l, r, roundKeys[last]);
    DesDetail::StoreBlocks(l, r, out);
}

template <bool kDecrypt>
void Crypt(const uint32_t (&roundKeys)[3][32], const uint8_t* in, uint8_t* out, size_t blockCount)
{
    // decltype(n)::value turns the group's block count into the template argument, so CryptGroup's
    // arrays are sized at compile time.
    RunInGroups<4>(in, out, blockCount, [&roundKeys](auto n, const uint8_t* groupIn, uint8_t* groupOut) {
        CryptGroup<kDecrypt, decltype(n)::value>(roundKeys, groupIn, groupOut);
    });
}

template <EChain kChain>
void EncryptTripleDesChain(const uint32_t (&roundKeys)[3][32], uint8_t* chain, const uint8_t* in, uint8_t* out,
                      size_t blockCount)
{
    // Only the encrypt direction (E1, D2, E3) is needed here. Each chained block is one big-endian
    // word pair that goes through the same three round runs as CryptGroup.
    EncryptChain<kChain, TBe32x2Block>(chain, in, out, blockCount, [&roundKeys](TBe32x2Block& block) {
        DesDetail::PermutedRounds(block, [&roundKeys](uint32_t(&l)[1], uint32_t(&r)[1]) {
            Rounds<false>(l, r, roundKeys[0]);
            Rounds<true>(r, l, roundKeys[1]);
            Rounds<false>(l, r, roundKeys[2]);
        });
    });
}

} // namespace

CTripleDes::~CTripleDes()
{
    // Clears all three round-key rows, since they are derived from the key.
    WipeSecret(mRoundKeys, sizeof mRoundKeys);
}

void CTripleDes::SetKey(const uint8_t* keyBuffer)
{
    // Guards the inner dimension of 32 words against the expansion's size, because ExpandKey
    // writes a whole row.
    static_assert(std::extent_v<decltype(mRoundKeys), 1> == DesDetail::kRoundKeyWords);
    // Key k comes from bytes 8k to 8k + 7; for example, k = 2 reads bytes 16 to 23.
    for (int k = 0; k < 3; ++k)
        DesDetail::ExpandKey(keyBuffer + 8 * k, mRoundKeys[k]);
}

void CTripleDes::EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    Crypt<false>(mRoundKeys, in, out, blockCount);
}

void CTripleDes::DecryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    Crypt<true>(mRoundKeys, in, out, blockCount);
}


void CTripleDes::EncryptCbc(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    EncryptTripleDesChain<EChain::Cbc>(mRoundKeys, chain, in, out, blockCount);
}

void CTripleDes::EncryptCfb(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    EncryptTripleDesChain<EChain::Cfb>(mRoundKeys, chain, in, out, blockCount);
}

void CTripleDes::EncryptOfb(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    EncryptTripleDesChain<EChain::Ofb>(mRoundKeys, chain, in, out, blockCount);
}

} // namespace Qvt::NativeCrypto
