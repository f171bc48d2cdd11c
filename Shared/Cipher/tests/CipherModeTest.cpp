// The four chaining modes over every cipher: against Crypto++'s modes with
// the same key and register, and the properties callers rely on (the register
// a call leaves, in-place use, empty runs).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "Shared/Cipher/CipherModes.h"
#include "Shared/Cipher/tests/CipherTestSupport.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::test {
namespace {

// Deleter for ModePtr, so a mode made by the factory is deleted through a CCipherMode pointer when
// the handle goes out of scope.
struct DeleteMode {
    void operator()(CCipherMode* m) const { delete m; }
};
using ModePtr = std::unique_ptr<CCipherMode, DeleteMode>;

// Creates the mode over a new cipher and attaches key and IV to the mode's cipher; on failure the
// error is recorded and a null handle returned, which callers assert on.
ModePtr MakeKeyedMode(int32_t cipherId, int32_t modeId, const Bytes& key, const Bytes& iv)
{
    CCipherMode* mode = nullptr;
    EXPECT_TRUE(CCipherFactory::Instance()->CreateCipherMode(modeId, cipherId, &mode).IsntError());
    if (mode != nullptr)
        mode->Cipher()->AttachKey(key.data(), iv.data());
    return ModePtr(mode);
}

// One run of a mode: the output and the register it leaves.
struct ModeRun {
    // Sized to the input, since every mode writes exactly as many bytes as it reads.
    Bytes out;
    // The register after the call, for checking or passing into the next call.
    Bytes ivs;
};

// The register is taken by value, so the caller's copy is never changed; the call updates this
// copy in place and it comes back in ModeRun.
ModeRun RunMode(CCipherMode& mode, bool encrypt, Bytes ivs, const Bytes& in)
{
    ModeRun run{Bytes(in.size()), std::move(ivs)};
    if (encrypt)
        mode.Encrypt(run.ivs.data(), run.out.data(), in.data(), static_cast<uint32_t>(in.size()));
    else
        mode.Decrypt(run.ivs.data(), run.out.data(), in.data(), static_cast<uint32_t>(in.size()));
    return run;
}

using CipherModes = CipherFactoryTest;

TEST_F(CipherModes, EveryCipherInEveryModeAgreesWithCryptopp)
{
    for (int32_t cipherId : kBlockCipherIds) {
        for (int32_t modeId : kModeIds) {
            // The seed 10 * cipherId + modeId gives each pair its own key, for example AES in OFB
            // gets seed 33.
            const Bytes key = RandomBytes(128, 10 * cipherId + modeId);
            ModePtr mode = MakeKeyedMode(cipherId, modeId, key, RandomBytes(16, 1));
            ASSERT_TRUE(mode);
            const uint32_t block = mode->Cipher()->GetEncryptSize();
            // One block, a few, a whole sector, and runs across the 512-byte
            // chunks of the decrypting directions.
            for (uint32_t length : {block, 5 * block, 512u, 512 + 3 * block, 2048 + block}) {
                for (bool encrypt : {true, false}) {
                    SCOPED_TRACE(testing::Message() << CipherName(cipherId) << " " << ModeName(modeId)
                                                    << (encrypt ? " encrypt " : " decrypt ") << length);
                    const Bytes in = RandomBytes(length, length + cipherId);
                    // The register is one cipher block long, as the reference mode expects.
                    const Bytes ivs = RandomBytes(block, length ^ 0x55);
                    const ModeRun ours = RunMode(*mode, encrypt, ivs, in);
                    // Both outputs are compared as hex so a mismatch prints readable bytes.
                    EXPECT_EQ(Hex(ours.out), Hex(CryptoppMode(cipherId, modeId, encrypt, key.data(),
                                                             ivs.data(), in)));
                }
            }
        }
    }
}

// Over every cipher, NULL included, in every mode and both directions.
TEST_F(CipherModes, CallsChainThroughTheRegisterAndWorkInPlace)
{
    // Identifiers run from NO_ALGORITHM to RC6_ALGORITHM, covering all ten factory rows in order.
    for (int32_t cipherId = NO_ALGORITHM; cipherId <= RC6_ALGORITHM; ++cipherId) {
        for (int32_t modeId : kModeIds) {
            ModePtr mode = MakeKeyedMode(cipherId, modeId, RandomBytes(128, cipherId), RandomBytes(16, 2));
            ASSERT_TRUE(mode);
            const uint32_t block = mode->Cipher()->GetEncryptSize();
            const uint32_t ivsSize = mode->GetIvsBufferSize();
            // ECB keeps no register, so its buffer is 0 bytes; the chaining modes keep one block.
            EXPECT_EQ(ivsSize, modeId == ECB_MODE ? 0 : block);
            const Bytes in = RandomBytes(1040, 3); // a whole number of blocks for 1, 8 and 16
            const Bytes ivs = RandomBytes(ivsSize, 4);
            for (bool encrypt : {true, false}) {
                SCOPED_TRACE(testing::Message() << CipherName(cipherId) << " " << ModeName(modeId)
                                                << (encrypt ? " encrypt" : " decrypt"));
                const ModeRun whole = RunMode(*mode, encrypt, ivs, in);

                // 528 is 33 blocks of 16, 66 of 8 and 528 of 1, so both halves are whole blocks
                // for every cipher.
                const uint32_t half = 528; // whole blocks, past the first 512-byte chunk
                const ModeRun first = RunMode(*mode, encrypt, ivs, Bytes(in.begin(), in.begin() + half));
                // The second half starts from the register the first half left, which must
                // reproduce the single whole-buffer call.
                const ModeRun second = RunMode(*mode, encrypt, first.ivs, Bytes(in.begin() + half, in.end()));
                Bytes joined = first.out;
                joined.insert(joined.end(), second.out.begin(), second.out.end());
                EXPECT_EQ(joined, whole.out) << "two calls passing the register on";
                EXPECT_EQ(second.ivs, whole.ivs);

                // Output and input share one buffer, so a mode must read each block before
                // overwriting it.
                Bytes inPlace = in;
                Bytes inPlaceIvs = ivs;
                if (encrypt)
                    mode->Encrypt(inPlaceIvs.data(), inPlace.data(), inPlace.data(), 1040);
                else
                    mode->Decrypt(inPlaceIvs.data(), inPlace.data(), inPlace.data(), 1040);
                EXPECT_EQ(inPlace, whole.out) << "in place";
                EXPECT_EQ(inPlaceIvs, whole.ivs);

                // A zero-length run must change neither the register nor the 0xCC output buffer.
                Bytes emptyRunIvs = ivs;
                Bytes untouched(16, 0xCC);
                if (encrypt)
                    mode->Encrypt(emptyRunIvs.data(), untouched.data(), in.data(), 0);
                else
                    mode->Decrypt(emptyRunIvs.data(), untouched.data(), in.data(), 0);
                EXPECT_EQ(emptyRunIvs, ivs) << "an empty run keeps the register";
                EXPECT_EQ(untouched, Bytes(16, 0xCC));

                // Running the other direction from the starting register over the output must give
                // back the input.
                const ModeRun back = RunMode(*mode, !encrypt, ivs, whole.out);
                EXPECT_EQ(back.out, in) << "the other direction inverts";
            }
        }
    }
}

// 64 bytes of plaintext is 4 AES blocks, so the last ciphertext block is bytes 48..63.
TEST_F(CipherModes, RegisterEndsAsTheLastCiphertextOrKeystreamBlock)
{
    for (int32_t modeId : {CBC_MODE, CFB_MODE, OFB_MODE}) {
        SCOPED_TRACE(ModeName(modeId));
        ModePtr mode = MakeKeyedMode(AES_ALGORITHM, modeId, RandomBytes(128, 9), RandomBytes(16, 9));
        const Bytes plain = RandomBytes(64, 10);
        const ModeRun encrypted = RunMode(*mode, true, RandomBytes(16, 11), plain);
        const Bytes lastCipher(encrypted.out.end() - 16, encrypted.out.end());
        // In OFB ciphertext is plaintext XOR keystream, so XORing the last ciphertext block with
        // plaintext 48..63 recovers the keystream block the register should hold.
        if (modeId == OFB_MODE) {
            Bytes keystream(16);
            CCipherMode::XorBuffers(keystream.data(), lastCipher.data(), plain.data() + 48, 16);
            EXPECT_EQ(encrypted.ivs, keystream);
        } else {
            EXPECT_EQ(encrypted.ivs, lastCipher);
        }
        // Decrypting leaves the same register.
        EXPECT_EQ(RunMode(*mode, false, RandomBytes(16, 11), encrypted.out).ivs, encrypted.ivs);
    }
}

// The plaintext is one random 16-byte block doubled, so only ECB, with no register, should give
// two equal ciphertext blocks.
TEST_F(CipherModes, OnlyChainingModesHideRepeatedBlocks)
{
    for (int32_t modeId : kModeIds) {
        SCOPED_TRACE(ModeName(modeId));
        ModePtr mode = MakeKeyedMode(AES_ALGORITHM, modeId, RandomBytes(128, 12), RandomBytes(16, 12));
        Bytes plain = RandomBytes(16, 13);
        plain.insert(plain.end(), plain.begin(), plain.end());
        const Bytes out = RunMode(*mode, true, RandomBytes(16, 14), plain).out;
        EXPECT_EQ(std::equal(out.begin(), out.begin() + 16, out.begin() + 16), modeId == ECB_MODE);
    }
}

// OFB's keystream depends only on key and register, so encrypting again from the same register
// XORs the keystream back off.
TEST_F(CipherModes, OFBEncryptingTwiceRestoresThePlaintext)
{
    ModePtr mode = MakeKeyedMode(TWOFISH_ALGORITHM, OFB_MODE, RandomBytes(128, 15), RandomBytes(16, 15));
    const Bytes plain = RandomBytes(96, 16);
    const Bytes ivs = RandomBytes(16, 17);
    EXPECT_EQ(RunMode(*mode, true, ivs, RunMode(*mode, true, ivs, plain).out).out, plain);
}

// A 16-byte "cipher" that counts its calls.
class CountingCipher final : public CCipher {
public:
    // One 16-byte block for data, key and IV, matching the register size the modes use here.
    uint32_t GetEncryptSize() const override { return 16; }
    uint32_t GetDecryptSize() const override { return 16; }
    uint32_t GetKeySize() const override { return 16; }
    uint32_t GetIVSize() const override { return 16; }
    void Encrypt(uint8_t* out, const uint8_t* in, uint32_t blocks) const override
    {
        ++encrypts;
        Transform(out, in, blocks);
    }
    void Decrypt(uint8_t* out, const uint8_t* in, uint32_t blocks) const override
    {
        ++decrypts;
        Transform(out, in, blocks);
    }
    // Mutable because Encrypt and Decrypt are const members.
    mutable int encrypts = 0;
    mutable int decrypts = 0;

protected:
    // No key schedule is needed, since Transform uses no key.
    void SetupKey(const uint8_t*) override {}

private:
    // Maps each byte b to b * 5 + 1 modulo 256, for example 0 to 1 and 51 to 0; 5 is odd, so the
    // map is one-to-one.
    static void Transform(uint8_t* out, const uint8_t* in, uint32_t blocks)
    {
        for (uint32_t i = 0; i < blocks * 16; ++i)
            out[i] = static_cast<uint8_t>(in[i] * 5 + 1);
    }
};

TEST_F(CipherModes, CFBAndOFBNeverCallTheCiphersDecryption)
{
    for (int32_t modeId : {CFB_MODE, OFB_MODE}) {
        SCOPED_TRACE(ModeName(modeId));
        // CreateMode takes this ready-made cipher, and the raw pointer is kept to read the
        // counters after both runs.
        CountingCipher* cipher = new CountingCipher;
        CCipherMode* created = nullptr;
        ASSERT_TRUE(CCipherFactory::Instance()->CreateMode(modeId, cipher, &created).IsntError());
        ModePtr mode(created);
        const Bytes data = RandomBytes(1024, 18);
        // Both directions run from a zero register over the same 1024 bytes, 64 blocks.
        RunMode(*mode, true, Bytes(16), data);
        RunMode(*mode, false, Bytes(16), data);
        EXPECT_GT(cipher->encrypts, 0);
        // CFB and OFB use the cipher's forward direction for decrypting too, so the decrypt
        // counter must stay at zero.
        EXPECT_EQ(cipher->decrypts, 0);
    }
}

TEST_F(CipherModes, XorBuffersCoversEveryByteOfOddLengths)
{
    const Bytes a = RandomBytes(23, 19);
    const Bytes b = RandomBytes(23, 20);
    // Lengths 0 through 23 cover every tail size; the 24-byte destination starts as 0xAA, so bytes
    // from n on must keep it.
    for (uint32_t n = 0; n <= 23; ++n) {
        Bytes dest(24, 0xAA);
        CCipherMode::XorBuffers(dest.data(), a.data(), b.data(), n);
        for (uint32_t i = 0; i < 24; ++i)
            EXPECT_EQ(dest[i], i < n ? a[i] ^ b[i] : 0xAA) << n << " " << i;
    }
}

// 12 bytes is not a multiple of DES's 8-byte block, and with throwing asserts each mode must
// refuse it in both directions.
TEST_F(CipherModes, LengthsThatAreNotWholeBlocksAreProgrammingErrors)
{
    ScopedThrowingAsserts asserts;
    for (int32_t modeId : kModeIds) {
        ModePtr mode = MakeKeyedMode(DES_ALGORITHM, modeId, RandomBytes(128, 21), RandomBytes(16, 21));
        uint8_t ivs[8] = {};
        uint8_t data[16] = {};
        EXPECT_THROW(mode->Encrypt(ivs, data, data, 12), AssertionFailure) << ModeName(modeId);
        EXPECT_THROW(mode->Decrypt(ivs, data, data, 12), AssertionFailure) << ModeName(modeId);
    }
}

} // namespace
} // namespace Qvt::test
