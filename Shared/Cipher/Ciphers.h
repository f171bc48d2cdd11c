// The ten cipher classes of the factory table: NULL, which copies the data,
// and one class per block-cipher primitive of NativeCryptoModule. The block
// ciphers share one template; a class departs from it only where its key
// setup does. Everything here is inline, so a build instantiates only the
// classes its cipher table names.
#pragma once

#include <cstring>

#include "Base/QvtAssert.h"
#include "Shared/Cipher/Cipher.h"
#include "Shared/Cipher/NativeCryptoModule/Aes256.h"
#include "Shared/Cipher/NativeCryptoModule/Blowfish.h"
#include "Shared/Cipher/NativeCryptoModule/Cast256.h"
#include "Shared/Cipher/NativeCryptoModule/Des.h"
#include "Shared/Cipher/NativeCryptoModule/Gost.h"
#include "Shared/Cipher/NativeCryptoModule/Idea.h"
#include "Shared/Cipher/NativeCryptoModule/Rc6.h"
#include "Shared/Cipher/NativeCryptoModule/TripleDes.h"
#include "Shared/Cipher/NativeCryptoModule/Twofish256.h"

namespace Qvt {

// No encryption: blocks of one byte, copied. Needs no key.
class CNullCipher final : public CCipher {
public:
    uint32_t GetEncryptSize() const override { return 1; }
    uint32_t GetDecryptSize() const override { return 1; }
    uint32_t GetKeySize() const override { return 0; }
    uint32_t GetIVSize() const override { return 0; }

    void Encrypt(uint8_t* out, const uint8_t* in, uint32_t blocks) const override
    {
        QVT_ASSERT(out && in);
        if (out != in)
            std::memmove(out, in, blocks);
    }
    void Decrypt(uint8_t* out, const uint8_t* in, uint32_t blocks) const override
    {
        Encrypt(out, in, blocks);
    }

protected:
    void SetupKey(const uint8_t*) override {}
};

// A block cipher over one primitive: its block is the IV size, and its key
// size is the number of key-buffer bytes the class reports (and key
// generation, wrapping and export carry). The primitive wipes its own key
// schedule when it dies.
template <class Primitive, uint32_t KeySize = Primitive::kKeySize>
class TNativeCipher : public CCipher {
public:
    static constexpr uint32_t kBlockSize = Primitive::kBlockSize;
    static constexpr uint32_t kKeySize = KeySize;
    static_assert(kBlockSize <= kMaxCipherBlockSize && KeySize <= kCipherKeySize);
    static_assert(KeySize % kBlockSize == 0, "key wrapping encrypts the key block by block");

    uint32_t GetEncryptSize() const override { return kBlockSize; }
    uint32_t GetDecryptSize() const override { return kBlockSize; }
    uint32_t GetKeySize() const override { return KeySize; }
    uint32_t GetIVSize() const override { return kBlockSize; }

    void Encrypt(uint8_t* out, const uint8_t* in, uint32_t blocks) const override
    {
        QVT_ASSERT(IsKeyAttached());
        QVT_ASSERT(in && out);
        mPrimitive.EncryptBlocks(in, out, blocks);
    }
    void Decrypt(uint8_t* out, const uint8_t* in, uint32_t blocks) const override
    {
        QVT_ASSERT(IsKeyAttached());
        QVT_ASSERT(in && out);
        mPrimitive.DecryptBlocks(in, out, blocks);
    }

    // Every primitive runs the serial encryption chains itself; a primitive
    // that also has its own CBC decryption gets that too.
    bool EncryptCbc(uint8_t* ivs, uint8_t* out, const uint8_t* in, uint32_t blocks) const override
    {
        return RunChain(&Primitive::EncryptCbc, ivs, out, in, blocks);
    }
    bool EncryptCfb(uint8_t* ivs, uint8_t* out, const uint8_t* in, uint32_t blocks) const override
    {
        return RunChain(&Primitive::EncryptCfb, ivs, out, in, blocks);
    }
    bool EncryptOfb(uint8_t* ivs, uint8_t* out, const uint8_t* in, uint32_t blocks) const override
    {
        return RunChain(&Primitive::EncryptOfb, ivs, out, in, blocks);
    }
    bool EncryptCbcLanes(uint8_t* ivs, uint8_t* out, const uint8_t* in, uint32_t lanes,
                         uint32_t laneBytes) const override
    {
        if constexpr (requires { &Primitive::EncryptCbcLanes; }) {
            QVT_ASSERT(IsKeyAttached());
            QVT_ASSERT(ivs && in && out && laneBytes % kBlockSize == 0);
            mPrimitive.EncryptCbcLanes(ivs, in, out, lanes, laneBytes);
            return true;
        }
        return false;
    }
    bool DecryptCbc(uint8_t* ivs, uint8_t* out, const uint8_t* in, uint32_t blocks) const override
    {
        if constexpr (requires { &Primitive::DecryptCbc; })
            return RunChain(&Primitive::DecryptCbc, ivs, out, in, blocks);
        return false;
    }

protected:
    // A primitive whose key setup takes a length is given the key size.
    void SetupKey(const uint8_t* key) override
    {
        if constexpr (requires { mPrimitive.SetKey(key, kKeySize); })
            mPrimitive.SetKey(key, kKeySize);
        else
            mPrimitive.SetKey(key);
    }

    Primitive mPrimitive;

private:
    using Chain = void (Primitive::*)(uint8_t*, const uint8_t*, uint8_t*, size_t) const;

    bool RunChain(Chain chain, uint8_t* ivs, uint8_t* out, const uint8_t* in, uint32_t blocks) const
    {
        QVT_ASSERT(IsKeyAttached());
        QVT_ASSERT(ivs && in && out);
        (mPrimitive.*chain)(ivs, in, out, blocks);
        return true;
    }
};

class CDESCipher final : public TNativeCipher<NativeCrypto::CDes> {};
class CIDEACipher final : public TNativeCipher<NativeCrypto::CIdea> {};
class CAESCipher final : public TNativeCipher<NativeCrypto::CAes256> {};
class CGOSTCipher final : public TNativeCipher<NativeCrypto::CGost> {};
class CCastCipher final : public TNativeCipher<NativeCrypto::CCast256> {};
class CTwofishCipher final : public TNativeCipher<NativeCrypto::CTwofish256> {};
class CBlowfishCipher final : public TNativeCipher<NativeCrypto::CBlowfish> {};
class C3DESCipher final : public TNativeCipher<NativeCrypto::CTripleDes> {};

// RC6's key setup takes the key length b in bytes, and this class has always
// passed 4: only key bytes 0 to 3 key the cipher, although the class reports
// (and carries) 32 key bytes. Stored images depend on it.
class CRC6Cipher final : public TNativeCipher<NativeCrypto::CRc6, 32> {
protected:
    void SetupKey(const uint8_t* key) override
    {
        mPrimitive.SetKey(key, NativeCrypto::CRc6::kImageKeyBytes);
    }
};

} // namespace Qvt
