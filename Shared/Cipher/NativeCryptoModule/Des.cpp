/*
 * Implements DES block encryption and decryption, plus CBC, CFB and OFB encryption, over the
 * tables, key schedule and rounds in DesRounds.h. SetKey fills mRoundKeys, which every block call
 * reads. Plain block calls pass 8-byte blocks in groups through the IP, rounds and IP^-1 pipeline.
 * The chained modes send one block at a time through the forward cipher.
 */
#include "Shared/Cipher/NativeCryptoModule/Des.h"

#include <type_traits>

#include "Shared/Cipher/NativeCryptoModule/BlockChains.h"
#include "Shared/Cipher/NativeCryptoModule/BlockGroups.h"
#include "Shared/Cipher/NativeCryptoModule/CipherBytes.h"
#include "Shared/Cipher/NativeCryptoModule/DesRounds.h"

namespace Qvt::NativeCrypto {
namespace {

// N blocks move together through IP, the 16 rounds and the exchange plus IP^-1. All N are read
// before any is written, which is why out may equal in.
template <bool kDecrypt, size_t N>
void CryptGroup(const uint32_t* roundKeys, const uint8_t* in, uint8_t* out)
{
    uint32_t l[N];
    uint32_t r[N];
    DesDetail::LoadBlocks(in, l, r);
    DesDetail::Rounds<kDecrypt>(l, r, roundKeys);
    DesDetail::StoreBlocks(l, r, out);
}

// RunInGroups hands over the group size as a type, and its ::value becomes the compile-time N of
// CryptGroup.
template <bool kDecrypt>
void Crypt(const uint32_t* roundKeys, const uint8_t* in, uint8_t* out, size_t blockCount)
{
    RunInGroups<4>(in, out, blockCount, [roundKeys](auto n, const uint8_t* groupIn, uint8_t* groupOut) {
        CryptGroup<kDecrypt, decltype(n)::value>(roundKeys, groupIn, groupOut);
    });
}

// Every mode runs only the forward rounds. The chained block is handled alone because each block's
// input depends on the one before it.
template <EChain kChain>
void EncryptDesChain(const uint32_t* roundKeys, uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount)
{
    EncryptChain<kChain, TBe32x2Block>(chain, in, out, blockCount, [roundKeys](TBe32x2Block& block) {
        DesDetail::PermutedRounds(block, [roundKeys](uint32_t(&l)[1], uint32_t(&r)[1]) {
            DesDetail::Rounds<false>(l, r, roundKeys);
        });
    });
}

} // namespace

CDes::~CDes()
{
    // Clears the key schedule so no round key outlives the object.
    WipeSecret(mRoundKeys, sizeof mRoundKeys);
}

void CDes::SetKey(const uint8_t* keyBuffer)
{
    // Ties the member's size to the schedule's word count, so ExpandKey cannot write past
    // mRoundKeys.
    static_assert(std::extent_v<decltype(mRoundKeys)> == DesDetail::kRoundKeyWords);
    DesDetail::ExpandKey(keyBuffer, mRoundKeys);
}

void CDes::EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    Crypt<false>(mRoundKeys, in, out, blockCount);
}

void CDes::DecryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    // The same path as encryption; Rounds<true> takes the round keys from last to first.
    Crypt<true>(mRoundKeys, in, out, blockCount);
}


void CDes::EncryptCbc(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    EncryptDesChain<EChain::Cbc>(mRoundKeys, chain, in, out, blockCount);
}

void CDes::EncryptCfb(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    EncryptDesChain<EChain::Cfb>(mRoundKeys, chain, in, out, blockCount);
}

void CDes::EncryptOfb(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    EncryptDesChain<EChain::Ofb>(mRoundKeys, chain, in, out, blockCount);
}

} // namespace Qvt::NativeCrypto
