// The CBC and CFB encryption chains and OFB that the primitives run
// themselves, against Crypto++'s modes driven by the same primitive's block
// encryption (checked against Crypto++'s own algorithms elsewhere): split over
// two calls that carry the chaining value, and in place.
#include <crypto++/modes.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Shared/Cipher/NativeCryptoModule/Blowfish.h"
#include "Shared/Cipher/NativeCryptoModule/Cast256.h"
#include "Shared/Cipher/NativeCryptoModule/Des.h"
#include "Shared/Cipher/NativeCryptoModule/Gost.h"
#include "Shared/Cipher/NativeCryptoModule/Idea.h"
#include "Shared/Cipher/NativeCryptoModule/Rc6.h"
#include "Shared/Cipher/NativeCryptoModule/TripleDes.h"
#include "Shared/Cipher/NativeCryptoModule/Twofish256.h"
#include "Shared/Cipher/NativeCryptoModule/tests/CryptoppOracle.h"

namespace Qvt::NativeCrypto {
namespace {

using test::Bytes;

// One of our primitives as a Crypto++ block cipher, so that Crypto++'s modes
// can drive its single-block encryption.
template <class Primitive>
class CryptoppView final : public CryptoPP::BlockCipher {
public:
    explicit CryptoppView(const Primitive& primitive) : mPrimitive(primitive) {}

    void ProcessAndXorBlock(const CryptoPP::byte* in, const CryptoPP::byte* xorBlock,
                            CryptoPP::byte* out) const override
    {
        mPrimitive.EncryptBlocks(in, out, 1);
        for (size_t i = 0; xorBlock && i < Primitive::kBlockSize; ++i)
            out[i] ^= xorBlock[i];
    }
    unsigned int BlockSize() const override { return Primitive::kBlockSize; }
    bool IsForwardTransformation() const override { return true; }
    std::string AlgorithmName() const override { return "primitive under test"; }

    // Keyed already; Crypto++ never keys it.
    size_t MinKeyLength() const override { return 0; }
    size_t MaxKeyLength() const override { return 0; }
    size_t DefaultKeyLength() const override { return 0; }
    size_t GetValidKeyLength(size_t) const override { return 0; }
    IV_Requirement IVRequirement() const override { return NOT_RESYNCHRONIZABLE; }

protected:
    void UncheckedSetKey(const CryptoPP::byte*, unsigned int, const CryptoPP::NameValuePairs&) override {}

private:
    const Primitive& mPrimitive;
};

// Keys a primitive from a 32-byte key buffer as its cipher class does.
template <class Primitive>
void Key(Primitive& primitive, const Bytes& keyBuffer)
{
    if constexpr (requires { primitive.SetKey(keyBuffer.data()); })
        primitive.SetKey(keyBuffer.data());
    else if constexpr (requires { Primitive::kImageKeyBytes; })
        primitive.SetKey(keyBuffer.data(), Primitive::kImageKeyBytes);
    else
        primitive.SetKey(keyBuffer.data(), Primitive::kKeySize);
}

Bytes RandomBytes(std::mt19937& rng, size_t size)
{
    Bytes out(size);
    for (auto& b : out)
        b = static_cast<uint8_t>(rng());
    return out;
}

Bytes Xor(const Bytes& a, const Bytes& b)
{
    Bytes out(a.size());
    for (size_t i = 0; i < a.size(); ++i)
        out[i] = a[i] ^ b[i];
    return out;
}

// Crypto++'s mode over `cipher`, encrypting `plain` from `iv`.
template <class Mode>
Bytes CryptoppEncrypt(CryptoPP::BlockCipher& cipher, const Bytes& iv, const Bytes& plain)
{
    Bytes out(plain.size());
    typename Mode::Encryption(cipher, iv.data()).ProcessData(out.data(), plain.data(), plain.size());
    return out;
}

template <class Primitive>
class EncryptChain : public ::testing::Test {};

using Primitives = ::testing::Types<CIdea, CTwofish256, CBlowfish, CCast256, CDes, CTripleDes, CGost, CRc6>;
TYPED_TEST_SUITE(EncryptChain, Primitives);

TYPED_TEST(EncryptChain, ChainsLikeCryptoppsCbcCfbAndOfb)
{
    using Primitive = TypeParam;
    constexpr size_t kBlock = Primitive::kBlockSize;
    using Chain = void (Primitive::*)(uint8_t*, const uint8_t*, uint8_t*, size_t) const;
    struct Case {
        const char* name;
        Chain chain;
        Bytes (*cryptopp)(CryptoPP::BlockCipher&, const Bytes& iv, const Bytes& plain);
    };
    const Case cases[] = {
        {"CBC", &Primitive::EncryptCbc, CryptoppEncrypt<CryptoPP::CBC_Mode_ExternalCipher>},
        {"CFB", &Primitive::EncryptCfb, CryptoppEncrypt<CryptoPP::CFB_Mode_ExternalCipher>},
        {"OFB", &Primitive::EncryptOfb, CryptoppEncrypt<CryptoPP::OFB_Mode_ExternalCipher>},
    };

    std::mt19937 rng(0xC4A1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes key = RandomBytes(rng, 32);
        const Bytes iv = RandomBytes(rng, kBlock);
        const Bytes plain = RandomBytes(rng, 11 * kBlock);
        Primitive primitive;
        Key(primitive, key);
        CryptoppView<Primitive> view(primitive);
        const Bytes expected = c.cryptopp(view, iv, plain);
        ASSERT_NE(expected, plain);

        Bytes chain = iv;
        Bytes out(plain.size());
        (primitive.*c.chain)(chain.data(), plain.data(), out.data(), 3);
        (primitive.*c.chain)(chain.data(), plain.data() + 3 * kBlock, out.data() + 3 * kBlock, 8);
        EXPECT_EQ(out, expected);
        // CBC and CFB end on the last ciphertext block, OFB on the last
        // keystream block.
        const Bytes& last = c.chain == &Primitive::EncryptOfb ? Xor(out, plain) : out;
        EXPECT_EQ(chain, Bytes(last.end() - kBlock, last.end()));

        Bytes inPlace = plain;
        chain = iv;
        (primitive.*c.chain)(chain.data(), inPlace.data(), inPlace.data(), 11);
        EXPECT_EQ(inPlace, expected) << "in place";

        // No blocks: nothing is read or written, the chain stays.
        chain = iv;
        (primitive.*c.chain)(chain.data(), nullptr, nullptr, 0);
        EXPECT_EQ(chain, iv);
    }
}

} // namespace
} // namespace Qvt::NativeCrypto
