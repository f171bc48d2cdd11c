// The cipher stream over the file-set stream on real data files: partial
// blocks at either end of a write, the 64-block limit per lower call, the
// length rules, a model run for every cipher and mode checked against sector
// encryption of the plaintext, and AES-CBC checked against Crypto++.
#include <gtest/gtest.h>

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Shared/Cipher/tests/CipherTestSupport.h"
#include "Shared/Image/QvCipherStream.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/QvtFileSetStream.h"
#include "Shared/Image/tests/ProbeStream.h"
#include "Shared/Image/tests/StreamTestSupport.h"
#include "TestSupport/MemoryHook.h"

namespace Qvt {
namespace {

using test::Bytes;
using test::CProbeStream;
using test::RandomBytes;

constexpr uint32_t B = CIPHER_BLOCK_SIZE;

// A file disk whose data files hold a cipher stream, with a probe between
// the cipher stream and the file-set stream that counts and can fail the
// cipher stream's calls.
class CipherStream : public test::StreamTest {
protected:
    void SetUp() override
    {
        StreamTest::SetUp();
        mMountInfo = std::make_unique<CQvtFileDiskMountInfo>();
    }
    void TearDown() override
    {
        mStream.reset();
        mMountInfo.reset();
        StreamTest::TearDown();
    }

    void Build(int32_t cipherId, int32_t modeId, const std::vector<uint64_t>& fileSizes,
               uint32_t seed = 1)
    {
        mMountInfo->SetCipherAlgorithm(static_cast<uint32_t>(cipherId));
        mMountInfo->SetCipherMode(static_cast<uint32_t>(modeId));
        PlanFiles(*mMountInfo, fileSizes);
        ASSERT_TRUE(mMountInfo->FileInfoSet().OpenFiles(CFILE_CREATE_ALWAYS).IsntError());
        mKeyExport = test::KeyExport(cipherId, modeId, RandomBytes(128, seed), RandomBytes(16, seed + 1));

        auto* fileSet = new CQvtFileSetStream(mMountInfo.get(), 0);
        mProbe = new CProbeStream(mMountInfo.get());
        mProbe->AttachLowerStream(fileSet);
        mStream.reset(new CQvCipherStream(mMountInfo.get(), mKeyExport.data(), kCipherKeyExportSize));
        ASSERT_TRUE(mStream->IsntError());
        mStream->AttachLowerStream(mProbe);
    }

    CErrorState WriteAt(uint64_t position, const Bytes& bytes)
    {
        mStream->SetPosition(position);
        return mStream->Write(static_cast<uint32_t>(bytes.size()), bytes.data());
    }
    Bytes ReadAt(uint64_t position, uint32_t length)
    {
        Bytes out(length);
        mStream->SetPosition(position);
        EXPECT_TRUE(mStream->Read(length, out.data()).IsntError());
        return out;
    }

    // Sector encryption of `plain` (whole blocks) from sector `first`, with
    // a context keyed like the stream's.
    Bytes Encrypted(const Bytes& plain, uint64_t first = 0)
    {
        CCipherContext context(static_cast<int32_t>(mMountInfo->CipherAlgorithm()),
                               static_cast<int32_t>(mMountInfo->CipherMode()));
        EXPECT_TRUE(context.ImportKey(mKeyExport.data(), kCipherKeyExportSize).IsntError());
        Bytes out(plain.size());
        EXPECT_TRUE(context.EncryptSectors(first, B, out.data(), plain.data(), static_cast<uint32_t>(plain.size() / B))
                        .IsntError());
        return out;
    }
    Bytes Decrypted(const Bytes& cipher, uint64_t first)
    {
        CCipherContext context(static_cast<int32_t>(mMountInfo->CipherAlgorithm()),
                               static_cast<int32_t>(mMountInfo->CipherMode()));
        EXPECT_TRUE(context.ImportKey(mKeyExport.data(), kCipherKeyExportSize).IsntError());
        Bytes out(cipher.size());
        EXPECT_TRUE(context.DecryptSectors(first, B, out.data(), cipher.data(), static_cast<uint32_t>(cipher.size() / B))
                        .IsntError());
        return out;
    }

    std::unique_ptr<CQvtFileDiskMountInfo> mMountInfo; // made once the platform factory exists
    Bytes mKeyExport;
    std::unique_ptr<CQvtStream> mStream;
    CProbeStream* mProbe = nullptr; // owned by the stack
};

TEST_F(CipherStream, AWriteAcrossABlockBoundaryChangesOnlyItsBytes)
{
    Build(AES_ALGORITHM, CBC_MODE, {4096});
    Bytes plain = RandomBytes(2 * B, 7);
    ASSERT_TRUE(WriteAt(0, plain).IsntError());
    const Bytes before = FileBytes("data0");

    const Bytes three = {0xA1, 0xB2, 0xC3};
    mProbe->ClearCalls();
    ASSERT_TRUE(WriteAt(510, three).IsntError());
    EXPECT_EQ(mStream->Position(), 513u);
    EXPECT_EQ(mStream->Length(), 2 * B);
    std::copy(three.begin(), three.end(), plain.begin() + 510);

    // Block 0 takes 2 bytes, block 1 the last: each read, merged, written.
    ASSERT_EQ(mProbe->Calls().size(), 4u);
    EXPECT_FALSE(mProbe->Calls()[0].write);
    EXPECT_EQ(mProbe->Calls()[1].position, 0u);
    EXPECT_FALSE(mProbe->Calls()[2].write);
    EXPECT_EQ(mProbe->Calls()[3].position, B);
    EXPECT_EQ(ReadAt(0, 2 * B), plain);
    EXPECT_EQ(FileBytes("data0"), Encrypted(plain));
    EXPECT_NE(FileBytes("data0"), before);
}

TEST_F(CipherStream, AShortWriteAtTheAlignedEndWritesOneWholeBlockOfZerosBehindIt)
{
    Build(TWOFISH_ALGORITHM, CFB_MODE, {4096});
    ASSERT_TRUE(WriteAt(0, RandomBytes(2 * B, 3)).IsntError());
    const Bytes hundred = RandomBytes(100, 4);
    mProbe->ClearCalls();
    ASSERT_TRUE(WriteAt(2 * B, hundred).IsntError());

    EXPECT_EQ(mStream->Length(), 2 * B + 100);
    EXPECT_EQ(mMountInfo->DataStreamLength(), 2 * B + 100);
    ASSERT_EQ(mProbe->CountCalls(true), 1u);
    EXPECT_EQ(mProbe->Calls().back().length, B);
    const Bytes file = FileBytes("data0");
    ASSERT_EQ(file.size(), 3 * B);
    Bytes expected = hundred;
    expected.resize(B, 0);
    EXPECT_EQ(Decrypted(Bytes(file.begin() + 2 * B, file.end()), 2), expected);
}

TEST_F(CipherStream, SixtyFiveBlocksAreWrittenInTwoCallsAndReadInOne)
{
    Build(DES_ALGORITHM, OFB_MODE, {65 * B});
    const Bytes plain = RandomBytes(65 * B, 5);
    ASSERT_TRUE(WriteAt(0, plain).IsntError());
    ASSERT_EQ(mProbe->Calls().size(), 2u);
    EXPECT_EQ(mProbe->Calls()[0].length, 64 * B);
    EXPECT_EQ(mProbe->Calls()[1].position, 64 * B);
    EXPECT_EQ(mProbe->Calls()[1].length, B);

    mProbe->ClearCalls();
    EXPECT_EQ(ReadAt(0, 65 * B), plain);
    ASSERT_EQ(mProbe->Calls().size(), 1u);
    EXPECT_EQ(mProbe->Calls()[0].length, 65 * B);
}

TEST_F(CipherStream, AFailedReadOfTheWholeBlocksLeavesThePositionBehindTheHead)
{
    Build(AES_ALGORITHM, CBC_MODE, {8 * B});
    const Bytes plain = RandomBytes(8 * B, 13);
    ASSERT_TRUE(WriteAt(0, plain).IsntError());
    mProbe->ClearCalls();
    mProbe->FailWhen([](const CProbeStream::Call& call) {
        return !call.write && call.length > B ? CErrorState(eQvtError_FileRead, 5) : CErrorState();
    });

    // The head block's bytes arrive; the run of whole blocks behind them
    // fails as a whole, and the tail block is never read.
    Bytes out(4 * B);
    mStream->SetPosition(100);
    EXPECT_EQ(mStream->Read(4 * B, out.data()), CErrorState(eQvtError_FileRead, 5));
    EXPECT_EQ(mStream->Position(), B);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + (B - 100)), Bytes(plain.begin() + 100, plain.begin() + B));
    EXPECT_EQ(mProbe->CountCalls(false), 2u);
}

TEST_F(CipherStream, ReadsEndAtTheLength)
{
    Build(AES_ALGORITHM, ECB_MODE, {4096});
    const Bytes plain = RandomBytes(1000, 6);
    ASSERT_TRUE(WriteAt(0, plain).IsntError());
    ASSERT_EQ(mStream->Length(), 1000u);

    EXPECT_EQ(ReadAt(300, 700), Bytes(plain.begin() + 300, plain.end()));
    EXPECT_EQ(mStream->Position(), 1000u);

    Bytes out(701);
    mStream->SetPosition(300);
    EXPECT_EQ(mStream->Read(701, out.data()).ErrorCode(), eQvtError_EndOfStream);
    EXPECT_EQ(mStream->Position(), 300u);
}

TEST_F(CipherStream, AFailedReadOfTheTailBlockFailsTheWriteAndWritesNothing)
{
    Build(AES_ALGORITHM, CBC_MODE, {4096});
    ASSERT_TRUE(WriteAt(0, RandomBytes(2 * B, 8)).IsntError());
    const Bytes before = FileBytes("data0");
    mProbe->ClearCalls();
    mProbe->FailWhen([](const CProbeStream::Call& call) {
        return call.write ? CErrorState() : CErrorState(eQvtError_FileRead, 5);
    });

    // 100 bytes at the start of block 1, whose other bytes cannot be read.
    EXPECT_EQ(WriteAt(B, RandomBytes(100, 9)), CErrorState(eQvtError_FileRead, 5));
    EXPECT_EQ(mProbe->CountCalls(true), 0u);
    EXPECT_EQ(FileBytes("data0"), before);
    EXPECT_EQ(mStream->Length(), 2 * B);
    EXPECT_EQ(mMountInfo->DataStreamLength(), 2 * B);

    // Only a block wholly beyond the data starts as zeros: the lower read's
    // end of stream is no failure there.
    mProbe->FailWhen({});
    EXPECT_TRUE(WriteAt(2 * B, RandomBytes(10, 10)).IsntError());
    EXPECT_EQ(mStream->Length(), 2 * B + 10);
}

// Random reads and writes against a flat plaintext model, for every cipher
// and mode, over data files whose boundaries fall inside blocks. The data
// files must end up holding exactly the sector encryption of the model.
class CipherStreamModel : public CipherStream,
                          public testing::WithParamInterface<std::tuple<int32_t, int32_t>> {};

TEST_P(CipherStreamModel, DataFilesHoldTheSectorEncryptionOfThePlaintext)
{
    const auto [cipherId, modeId] = GetParam();
    const std::vector<uint64_t> sizes = {5000, 3000, 40000};
    constexpr uint64_t kMaxEnd = 47000;
    const uint32_t seed = static_cast<uint32_t>(cipherId * 16 + modeId);
    Build(cipherId, modeId, sizes, seed);

    std::mt19937 random(seed);
    auto uniform = [&](uint64_t lo, uint64_t hi) {
        return std::uniform_int_distribution<uint64_t>(lo, hi)(random);
    };
    Bytes model; // the plaintext, whole blocks; bytes behind the length as the stream keeps them
    uint64_t length = 0;
    for (int op = 0; op < 40; ++op) {
        const uint64_t position = uniform(0, length);
        if (op % 3 != 2) {
            // Short pieces, and runs of whole blocks with or without a tail.
            const uint64_t size =
                uniform(0, 1) ? uniform(1, 700) : B * uniform(1, 12) + uniform(0, 1) * uniform(1, 511);
            const uint32_t n = static_cast<uint32_t>(std::min(size, kMaxEnd - position));
            const Bytes data = RandomBytes(n, seed * 1000 + op);
            ASSERT_TRUE(WriteAt(position, data).IsntError()) << "op " << op;
            const uint64_t end = position + n;
            if (end > length)
                length = end;
            model.resize((length + B - 1) / B * B, 0);
            std::copy(data.begin(), data.end(), model.begin() + position);
        } else {
            const uint32_t n = static_cast<uint32_t>(uniform(0, length - position));
            ASSERT_EQ(ReadAt(position, n), Bytes(model.begin() + position, model.begin() + position + n))
                << "op " << op;
        }
        ASSERT_EQ(mStream->Length(), length);
    }
    EXPECT_EQ(mMountInfo->DataStreamLength(), length);
    EXPECT_EQ(mMountInfo->FileInfoSet().TotalFileStreamSize(), model.size());

    const Bytes encrypted = Encrypted(model);
    uint64_t start = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const uint64_t end = std::min<uint64_t>(start + sizes[i], encrypted.size());
        const Bytes expected =
            start < end ? Bytes(encrypted.begin() + start, encrypted.begin() + end) : Bytes();
        EXPECT_EQ(FileBytes("data" + std::to_string(i)), expected) << "data file " << i;
        start += sizes[i];
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCipherAndMode, CipherStreamModel,
                         testing::Combine(testing::ValuesIn(test::kBlockCipherIds),
                                          testing::ValuesIn(test::kModeIds)));

// With IV bytes 0, 4, 8 and 12 zero, sector 0 chains from sixteen zero
// bytes and sector 1 from sixteen 0x01 bytes: AES-256 in CBC mode from
// Crypto++ must give the data file's bytes.
TEST_F(CipherStream, AESCBCSectorsMatchCryptoppFromTheirSectorIVs)
{
    Bytes key = RandomBytes(128, 21);
    Bytes iv = RandomBytes(16, 22);
    for (int i : {0, 4, 8, 12})
        iv[i] = 0;
    mMountInfo->SetCipherAlgorithm(AES_ALGORITHM);
    mMountInfo->SetCipherMode(CBC_MODE);
    PlanFiles(*mMountInfo, {2 * B});
    ASSERT_TRUE(mMountInfo->FileInfoSet().OpenFiles(CFILE_CREATE_ALWAYS).IsntError());
    mKeyExport = test::KeyExport(AES_ALGORITHM, CBC_MODE, key, iv);
    mStream.reset(new CQvCipherStream(mMountInfo.get(), mKeyExport.data(), kCipherKeyExportSize));
    mStream->AttachLowerStream(new CQvtFileSetStream(mMountInfo.get(), 0));

    const Bytes plain = RandomBytes(2 * B, 23);
    ASSERT_TRUE(WriteAt(0, plain).IsntError());

    Bytes expected(2 * B);
    for (uint8_t sector : {0, 1}) {
        const Bytes sectorIV(16, sector);
        CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption aes(key.data(), 32, sectorIV.data());
        aes.ProcessData(expected.data() + sector * B, plain.data() + sector * B, B);
    }
    EXPECT_EQ(FileBytes("data0"), expected);
}

TEST_F(CipherStream, TheWorkBufferIsZeroWhenReleased)
{
    test::ScopedMemoryHook hook;
    Build(AES_ALGORITHM, CBC_MODE, {4096});
    ASSERT_TRUE(WriteAt(0, RandomBytes(1000, 12)).IsntError());
    (void)ReadAt(10, 900);
    mStream.reset();
    size_t workBuffers = 0;
    for (const auto& block : hook.Freed()) {
        if (block.size == CQvCipherStream::kBlocksPerCall * B) {
            ++workBuffers;
            EXPECT_TRUE(block.IsZero());
        }
    }
    EXPECT_EQ(workBuffers, 1u);
}

TEST_F(CipherStream, AKeyExportTooShortStaysInThePair)
{
    mMountInfo->SetCipherAlgorithm(AES_ALGORITHM);
    const Bytes shortExport(kCipherKeyExportSize - 1);
    CQvCipherStream stream(mMountInfo.get(), shortExport.data(), static_cast<uint32_t>(shortExport.size()));
    EXPECT_EQ(stream.ErrorCode(), eQvtError_BufferTooSmall);

    mMountInfo->SetCipherAlgorithm(42);
    const Bytes keyExport(kCipherKeyExportSize);
    CQvCipherStream unknown(mMountInfo.get(), keyExport.data(), kCipherKeyExportSize);
    EXPECT_EQ(unknown.ErrorCode(), eQvtError_CipherUnsupported);
}

} // namespace
} // namespace Qvt
