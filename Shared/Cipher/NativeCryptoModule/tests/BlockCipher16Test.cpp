// What every 16-byte-block primitive must do whatever its algorithm: undo
// itself, work in place, treat a run of blocks as that many single blocks,
// and leave no key material behind.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "Shared/Cipher/NativeCryptoModule/Aes256.h"
#include "Shared/Cipher/NativeCryptoModule/Cast256.h"
#include "Shared/Cipher/NativeCryptoModule/Rc6.h"
#include "Shared/Cipher/NativeCryptoModule/Twofish256.h"
#include "Shared/Cipher/NativeCryptoModule/tests/Cipher16Testing.h"

namespace Qvt::NativeCrypto {
namespace {

using test::Bytes;

// Each primitive as its cipher class keys it from the 32-byte key.
struct AesInstructions {
    // PrimitiveName returns kName, so this string labels each typed instantiation in the test
    // output.
    static constexpr const char* kName = "AesInstructions";
    using Cipher = CAes256;
    // SetUp consults Available to decide whether to skip. Only the instruction-based AES path
    // depends on the CPU.
    static bool Available() { return CAes256::CpuHasAesInstructions(); }
    static void Key(CAes256& c, const uint8_t* key) { c.SetKey(key); }
};
struct AesTables {
    static constexpr const char* kName = "AesTables";
    using Cipher = CAes256;
    static bool Available() { return true; }
    static void Key(CAes256& c, const uint8_t* key)
    {
        // The path is forced before the key is set. DestructionLeavesNoKeyMaterial repeats this
        // call on its unkeyed object so that both objects carry the same path selection.
        c.ForceTablePath();
        c.SetKey(key);
    }
};
struct Cast256 {
    static constexpr const char* kName = "Cast256";
    using Cipher = CCast256;
    static bool Available() { return true; }
    static void Key(CCast256& c, const uint8_t* key) { c.SetKey(key); }
};
struct Twofish256 {
    static constexpr const char* kName = "Twofish256";
    using Cipher = CTwofish256;
    static bool Available() { return true; }
    static void Key(CTwofish256& c, const uint8_t* key) { c.SetKey(key); }
};
struct Rc6 {
    static constexpr const char* kName = "Rc6";
    using Cipher = CRc6;
    static bool Available() { return true; }
    // RC6 is the one primitive given an explicit length, kImageKeyBytes, so only that prefix of
    // the 32-byte buffer is passed as key.
    static void Key(CRc6& c, const uint8_t* key) { c.SetKey(key, CRc6::kImageKeyBytes); }
};

// Every primitive is handed a 32-byte random key buffer.
constexpr size_t kKeyBytes = 32;

template <class T>
class BlockCipher16 : public ::testing::Test {
protected:
    using Cipher = typename T::Cipher;
    static constexpr size_t kBlock = Cipher::kBlockSize;
    // The static_assert makes instantiating the suite with a primitive whose block is not 16 bytes
    // a compile error, so the block arithmetic below can assume 16.
    static_assert(kBlock == 16);

    void SetUp() override
    {
        // Skipping inside SetUp stops the test body from running, so no cipher is ever keyed on a
        // CPU without the instructions.
        if (!T::Available())
            GTEST_SKIP() << "not available on this CPU";
    }

    // Each test gets a new fixture, so every test starts from this same fixed seed and its keys
    // and data repeat from run to run.
    std::mt19937 mRng{0xB10C};
};

using Primitives = ::testing::Types<AesInstructions, AesTables, Cast256, Twofish256, Rc6>;
struct PrimitiveName {
    template <class T>
    static std::string GetName(int) { return T::kName; }
};
TYPED_TEST_SUITE(BlockCipher16, Primitives, PrimitiveName);

TYPED_TEST(BlockCipher16, DecryptionInvertsEncryption)
{
    // Each trial draws a fresh key and 37 blocks, that is 592 bytes.
    for (int trial = 0; trial < 16; ++trial) {
        const Bytes key = test::RandomBytes(this->mRng, kKeyBytes);
        const Bytes plain = test::RandomBytes(this->mRng, 37 * this->kBlock);
        typename TestFixture::Cipher cipher;
        TypeParam::Key(cipher, key.data());
        const Bytes encrypted = test::EncryptAll(cipher, plain);
        // The inequality keeps an identity "encryption" from passing the round trip that follows.
        EXPECT_NE(encrypted, plain);
        EXPECT_EQ(test::DecryptAll(cipher, encrypted), plain);
    }
}

TYPED_TEST(BlockCipher16, InPlaceEqualsOutOfPlace)
{
    const Bytes key = test::RandomBytes(this->mRng, kKeyBytes);
    const Bytes plain = test::RandomBytes(this->mRng, 21 * this->kBlock);
    // 21 blocks of 16 bytes make 336 bytes, and 336 / 16 gives back 21.
    const size_t blocks = plain.size() / this->kBlock;
    typename TestFixture::Cipher cipher;
    TypeParam::Key(cipher, key.data());

    Bytes buffer = plain;
    // The same pointer is given as both input and output, so the primitive must finish reading
    // each block before it overwrites it.
    cipher.EncryptBlocks(buffer.data(), buffer.data(), blocks);
    EXPECT_EQ(buffer, test::EncryptAll(cipher, plain));
    cipher.DecryptBlocks(buffer.data(), buffer.data(), blocks);
    EXPECT_EQ(buffer, plain);
}

TYPED_TEST(BlockCipher16, RunOfBlocksEqualsSingleBlocks)
{
    const Bytes key = test::RandomBytes(this->mRng, kKeyBytes);
    typename TestFixture::Cipher cipher;
    TypeParam::Key(cipher, key.data());
    // The counts include zero and values on either side of 8 and 16. With 0 the loops do nothing
    // and EncryptAll must return an empty vector.
    for (size_t blocks : {0u, 1u, 2u, 7u, 8u, 9u, 16u, 17u, 31u}) {
        const Bytes plain = test::RandomBytes(this->mRng, blocks * this->kBlock);
        Bytes single(plain.size());
        for (size_t i = 0; i < blocks; ++i)
            cipher.EncryptBlocks(plain.data() + i * this->kBlock, single.data() + i * this->kBlock, 1);
        const Bytes run = test::EncryptAll(cipher, plain);
        EXPECT_EQ(run, single) << blocks;

        Bytes back(plain.size());
        for (size_t i = 0; i < blocks; ++i)
            cipher.DecryptBlocks(run.data() + i * this->kBlock, back.data() + i * this->kBlock, 1);
        EXPECT_EQ(test::DecryptAll(cipher, run), back) << blocks;
        // This closes the loop: the one-by-one decryption must also restore the original
        // plaintext.
        EXPECT_EQ(back, plain) << blocks;
    }
}

// After destruction the object's storage holds the same bytes as that of an
// object that never had a key: nothing of the schedule survives.
TYPED_TEST(BlockCipher16, DestructionLeavesNoKeyMaterial)
{
    using Cipher = typename TestFixture::Cipher;
    const Bytes key = test::RandomBytes(this->mRng, kKeyBytes);

    // The storage is zeroed before construction, so any byte the constructor never writes is equal
    // in both buffers and cannot cause a mismatch.
    alignas(Cipher) unsigned char keyed[sizeof(Cipher)] = {};
    auto* cipher = new (keyed) Cipher;
    TypeParam::Key(*cipher, key.data());
    // The destructor is called explicitly, and the raw storage stays readable afterwards for the
    // comparison below.
    cipher->~Cipher();

    alignas(Cipher) unsigned char unkeyed[sizeof(Cipher)] = {};
    auto* fresh = new (unkeyed) Cipher;
    // The fresh object gets the same forced path as the keyed one but never receives a key, so
    // only key-dependent bytes could differ.
    if constexpr (std::is_same_v<TypeParam, AesTables>)
        fresh->ForceTablePath();
    fresh->~Cipher();

    // The whole sizeof(Cipher) bytes of each buffer are compared, padding included.
    EXPECT_EQ(std::memcmp(keyed, unkeyed, sizeof(Cipher)), 0);
}

} // namespace
} // namespace Qvt::NativeCrypto
