#include "Shared/Cipher/NativeCryptoModule/Des.h"

#include <type_traits>

#include "Shared/Cipher/NativeCryptoModule/BlockGroups.h"
#include "Shared/Cipher/NativeCryptoModule/CipherBytes.h"
#include "Shared/Cipher/NativeCryptoModule/DesRounds.h"

namespace Qvt::NativeCrypto {
namespace {

template <bool kDecrypt, size_t N>
void CryptGroup(const uint32_t* roundKeys, const uint8_t* in, uint8_t* out)
{
    uint32_t l[N];
    uint32_t r[N];
    DesDetail::LoadBlocks(in, l, r);
    DesDetail::Rounds<kDecrypt>(l, r, roundKeys);
    DesDetail::StoreBlocks(l, r, out);
}

template <bool kDecrypt>
void Crypt(const uint32_t* roundKeys, const uint8_t* in, uint8_t* out, size_t blockCount)
{
    RunInGroups<4>(in, out, blockCount, [roundKeys](auto n, const uint8_t* groupIn, uint8_t* groupOut) {
        CryptGroup<kDecrypt, decltype(n)::value>(roundKeys, groupIn, groupOut);
    });
}

} // namespace

CDes::~CDes()
{
    WipeSecret(mRoundKeys, sizeof mRoundKeys);
}

void CDes::SetKey(const uint8_t* keyBuffer)
{
    static_assert(std::extent_v<decltype(mRoundKeys)> == DesDetail::kRoundKeyWords);
    DesDetail::ExpandKey(keyBuffer, mRoundKeys);
}

void CDes::EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    Crypt<false>(mRoundKeys, in, out, blockCount);
}

void CDes::DecryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount) const
{
    Crypt<true>(mRoundKeys, in, out, blockCount);
}

} // namespace Qvt::NativeCrypto
