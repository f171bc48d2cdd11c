// Helpers of the cipher framework's tests: the factory's lifetime around a
// test, deterministic random bytes, and Crypto++ as the oracle for every
// cipher in every mode, given the same 128-byte key buffer and register.
#pragma once

#include <cryptopp/aes.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/cast.h>
#include <cryptopp/des.h>
#include <cryptopp/idea.h>
#include <cryptopp/modes.h>
#include <cryptopp/rc6.h>
#include <cryptopp/twofish.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Cipher/NativeCryptoModule/Gost.h"
#include "Shared/Cipher/NativeCryptoModule/tests/CryptoppOracle.h"

namespace Qvt::test {

// The cipher factory exists for the life of the fixture.
class CipherFactoryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CCipherFactory::CreateInstance().IsntError()); }
    void TearDown() override { CCipherFactory::DestroyInstance(); }
};

inline Bytes RandomBytes(size_t size, uint32_t seed)
{
    std::mt19937 generator(seed);
    Bytes out(size);
    for (uint8_t& b : out)
        b = static_cast<uint8_t>(generator());
    return out;
}

inline std::string Hex(const uint8_t* data, size_t size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return out;
}
inline std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }

inline constexpr int32_t kBlockCipherIds[] = {
    DES_ALGORITHM,      IDEA_ALGORITHM,     AES_ALGORITHM,        GOST_ALGORITHM, CAST256_ALGORITHM,
    TWOFISH_ALGORITHM,  BLOWFISH_ALGORITHM, TRIPLE_DES_ALGORITHM, RC6_ALGORITHM,
};
inline constexpr int32_t kModeIds[] = {ECB_MODE, CBC_MODE, CFB_MODE, OFB_MODE};

inline const char* CipherName(int32_t id)
{
    CCipherFactory::CipherInfo info;
    return CCipherFactory::Instance()->FindCipherInfo(id, &info) ? info.name : "?";
}
inline const char* ModeName(int32_t id)
{
    CCipherFactory::CipherModeInfo info;
    return CCipherFactory::Instance()->FindModeInfo(id, &info) ? info.name : "?";
}

namespace oracle {

// Crypto++'s GOST has another substitution table and byte order, so the
// external-cipher modes run over our GOST primitive (checked against its own
// reference on its own) instead.
class GostBlockCipher final : public CryptoPP::BlockCipher {
public:
    GostBlockCipher(const uint8_t* key, bool forward) : mForward(forward) { mGost.SetKey(key); }

    void ProcessAndXorBlock(const CryptoPP::byte* in, const CryptoPP::byte* xorBlock,
                            CryptoPP::byte* out) const override
    {
        uint8_t block[8];
        if (mForward)
            mGost.EncryptBlocks(in, block, 1);
        else
            mGost.DecryptBlocks(in, block, 1);
        for (int i = 0; i < 8; ++i)
            out[i] = block[i] ^ (xorBlock ? xorBlock[i] : 0);
    }
    unsigned int BlockSize() const override { return 8; }
    bool IsForwardTransformation() const override { return mForward; }
    size_t MinKeyLength() const override { return 32; }
    size_t MaxKeyLength() const override { return 32; }
    size_t DefaultKeyLength() const override { return 32; }
    size_t GetValidKeyLength(size_t) const override { return 32; }
    IV_Requirement IVRequirement() const override { return NOT_RESYNCHRONIZABLE; }

protected:
    void UncheckedSetKey(const CryptoPP::byte*, unsigned int, const CryptoPP::NameValuePairs&) override {}

private:
    NativeCrypto::CGost mGost;
    bool mForward;
};

template <class Mode>
Bytes Run(Mode&& mode, const Bytes& in)
{
    Bytes out(in.size());
    if (!in.empty())
        mode.ProcessData(out.data(), in.data(), in.size());
    return out;
}

template <class C>
Bytes RunStandard(int32_t modeId, bool encrypt, const uint8_t* key, size_t keyLength,
                  const uint8_t* iv, const Bytes& in)
{
    using namespace CryptoPP;
    switch (modeId) {
    case ECB_MODE:
        return encrypt ? Run(typename ECB_Mode<C>::Encryption(key, keyLength), in)
                       : Run(typename ECB_Mode<C>::Decryption(key, keyLength), in);
    case CBC_MODE:
        return encrypt ? Run(typename CBC_Mode<C>::Encryption(key, keyLength, iv), in)
                       : Run(typename CBC_Mode<C>::Decryption(key, keyLength, iv), in);
    case CFB_MODE:
        return encrypt ? Run(typename CFB_Mode<C>::Encryption(key, keyLength, iv), in)
                       : Run(typename CFB_Mode<C>::Decryption(key, keyLength, iv), in);
    default:
        return encrypt ? Run(typename OFB_Mode<C>::Encryption(key, keyLength, iv), in)
                       : Run(typename OFB_Mode<C>::Decryption(key, keyLength, iv), in);
    }
}

// The modes over cipher objects of our making (the external-cipher modes).
inline Bytes RunExternal(int32_t modeId, bool encrypt, CryptoPP::BlockCipher& forward,
                         CryptoPP::BlockCipher& backward, const uint8_t* iv, const Bytes& in)
{
    using namespace CryptoPP;
    switch (modeId) {
    case ECB_MODE:
        return encrypt ? Run(ECB_Mode_ExternalCipher::Encryption(forward), in)
                       : Run(ECB_Mode_ExternalCipher::Decryption(backward), in);
    case CBC_MODE:
        return encrypt ? Run(CBC_Mode_ExternalCipher::Encryption(forward, iv), in)
                       : Run(CBC_Mode_ExternalCipher::Decryption(backward, iv), in);
    case CFB_MODE:
        return encrypt ? Run(CFB_Mode_ExternalCipher::Encryption(forward, iv), in)
                       : Run(CFB_Mode_ExternalCipher::Decryption(forward, iv), in);
    default:
        return encrypt ? Run(OFB_Mode_ExternalCipher::Encryption(forward, iv), in)
                       : Run(OFB_Mode_ExternalCipher::Decryption(forward, iv), in);
    }
}

} // namespace oracle

// What our cipher `cipherId` in mode `modeId` makes of `in`, according to
// Crypto++: the key buffer's bytes as each class uses them, `iv` as the
// starting register (one block; ignored by ECB, and may be null there).
inline Bytes CryptoppMode(int32_t cipherId, int32_t modeId, bool encrypt, const uint8_t* key,
                          const uint8_t* iv, const Bytes& in)
{
    using namespace CryptoPP;
    switch (cipherId) {
    case DES_ALGORITHM:
        return oracle::RunStandard<DES>(modeId, encrypt, key, 8, iv, in);
    case IDEA_ALGORITHM:
        return oracle::RunStandard<IDEA>(modeId, encrypt, key, 16, iv, in);
    case AES_ALGORITHM:
        return oracle::RunStandard<AES>(modeId, encrypt, key, 32, iv, in);
    case GOST_ALGORITHM: {
        oracle::GostBlockCipher forward(key, true), backward(key, false);
        return oracle::RunExternal(modeId, encrypt, forward, backward, iv, in);
    }
    case CAST256_ALGORITHM: {
        // Ours reads every 32-bit word little-endian. Reversing the bytes of
        // each word commutes with XOR, so it carries through every mode.
        const Bytes revKey = Rev32(Bytes(key, key + 32));
        const Bytes revIV = iv ? Rev32(Bytes(iv, iv + 16)) : Bytes(16);
        return Rev32(oracle::RunStandard<CAST256>(modeId, encrypt, revKey.data(), 32, revIV.data(),
                                                  Rev32(in)));
    }
    case TWOFISH_ALGORITHM:
        return oracle::RunStandard<Twofish>(modeId, encrypt, key, 32, iv, in);
    case BLOWFISH_ALGORITHM:
        return oracle::RunStandard<Blowfish>(modeId, encrypt, key, 32, iv, in);
    case TRIPLE_DES_ALGORITHM:
        return oracle::RunStandard<DES_EDE3>(modeId, encrypt, key, 24, iv, in);
    case RC6_ALGORITHM: {
        // Keyed by its first 4 bytes only, a length that Crypto++'s public
        // keying refuses; its unchecked key setup is the published one.
        RC6::Encryption forward;
        RC6::Decryption backward;
        forward.UncheckedSetKey(key, 4, g_nullNameValuePairs);
        backward.UncheckedSetKey(key, 4, g_nullNameValuePairs);
        return oracle::RunExternal(modeId, encrypt, forward, backward, iv, in);
    }
    }
    ADD_FAILURE() << "no oracle for cipher " << cipherId;
    return {};
}

} // namespace Qvt::test
