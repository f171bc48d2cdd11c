// The cipher stream's long writes, whose runs are encrypted on a second
// thread while the run before goes down: the lower stream gets the bytes a
// write in short pieces gives, in runs, and a failed run leaves the position
// behind the last run written with the second thread done.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Shared/Cipher/tests/CipherTestSupport.h"
#include "Shared/Image/QvCipherStream.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/tests/ProbeStream.h"
#include "Shared/Image/tests/StreamTestSupport.h"

namespace Qvt {
namespace {

using test::Bytes;
using test::CProbeStream;
using test::RandomBytes;

constexpr uint32_t B = CIPHER_BLOCK_SIZE;
constexpr uint32_t kRun = CQvCipherStream::kBlocksPerRun * B;

// A cipher stream over a probe that keeps the bytes in memory, starting
// with one block (so that a write may begin inside it).
struct SStack {
    SStack(int32_t cipherId, int32_t modeId, const Bytes& keyExport, bool aside = true) : mountInfo(new CQvtFileDiskMountInfo)
    {
        mountInfo->SetCipherAlgorithm(static_cast<uint32_t>(cipherId));
        mountInfo->SetCipherMode(static_cast<uint32_t>(modeId));
        probe = new CProbeStream(mountInfo.get(), Bytes(B, 0));
        auto* cipher = new CQvCipherStream(mountInfo.get(), keyExport.data(), kCipherKeyExportSize);
        stream.reset(cipher);
        EXPECT_TRUE(stream->IsntError());
        if (aside)
            cipher->EncryptRunsAside();
        stream->AttachLowerStream(probe);
    }
    CErrorState WriteAt(uint64_t position, const uint8_t* bytes, uint32_t length)
    {
        stream->SetPosition(position);
        return stream->Write(length, bytes);
    }

    std::unique_ptr<CQvtFileDiskMountInfo> mountInfo;
    std::unique_ptr<CQvtStream> stream;
    CProbeStream* probe; // owned by the stream
};

using CipherStreamRuns = test::StreamTest;

TEST_F(CipherStreamRuns, ALongWriteStoresTheBytesShortWritesStore)
{
    const std::pair<int32_t, int32_t> kinds[] = {{AES_ALGORITHM, CBC_MODE}, {TWOFISH_ALGORITHM, CBC_MODE},
                                                 {AES_ALGORITHM, CFB_MODE}, {DES_ALGORITHM, ECB_MODE}};
    for (const auto& [cipherId, modeId] : kinds) {
        SCOPED_TRACE(testing::Message() << cipherId << "/" << modeId);
        const Bytes keyExport = test::KeyExport(cipherId, modeId, RandomBytes(128, 5), RandomBytes(16, 6));
        // Two and a half runs and a few bytes, from inside a block.
        const Bytes plain = RandomBytes(5 * kRun / 2 + 700, 7);
        SStack longWrite(cipherId, modeId, keyExport);
        ASSERT_TRUE(longWrite.WriteAt(300, plain.data(), static_cast<uint32_t>(plain.size())).IsntError());
        EXPECT_EQ(longWrite.stream->Position(), 300 + plain.size());

        SStack shortWrites(cipherId, modeId, keyExport, false);
        for (uint32_t at = 0; at < plain.size(); at += 3 * B) {
            const uint32_t piece = std::min<uint32_t>(3 * B, static_cast<uint32_t>(plain.size()) - at);
            ASSERT_TRUE(shortWrites.WriteAt(300 + at, plain.data() + at, piece).IsntError());
        }
        EXPECT_EQ(longWrite.probe->Bytes(), shortWrites.probe->Bytes());

        // The whole blocks went down run by run.
        size_t runs = 0;
        for (const CProbeStream::Call& call : longWrite.probe->Calls())
            runs += call.write && call.length == kRun;
        EXPECT_EQ(runs, 2u);
    }
}

TEST_F(CipherStreamRuns, AFailedRunLeavesThePositionBehindTheRunBefore)
{
    const Bytes keyExport = test::KeyExport(AES_ALGORITHM, CBC_MODE, RandomBytes(128, 8), RandomBytes(16, 9));
    SStack stack(AES_ALGORITHM, CBC_MODE, keyExport);
    stack.probe->FailWhen([](const CProbeStream::Call& call) {
        return call.write && call.position == 2 * kRun ? CErrorState(eQvtError_FileWrite, 28) : CErrorState();
    });
    const Bytes plain = RandomBytes(4 * kRun, 10);
    EXPECT_EQ(stack.WriteAt(0, plain.data(), static_cast<uint32_t>(plain.size())), CErrorState(eQvtError_FileWrite, 28));
    EXPECT_EQ(stack.stream->Position(), 2 * kRun);
    // The stream goes on writing after the failure.
    stack.probe->FailWhen({});
    EXPECT_TRUE(stack.WriteAt(2 * kRun, plain.data() + 2 * kRun, 2 * kRun).IsntError());
    SStack whole(AES_ALGORITHM, CBC_MODE, keyExport, false);
    ASSERT_TRUE(whole.WriteAt(0, plain.data(), static_cast<uint32_t>(plain.size())).IsntError());
    EXPECT_EQ(stack.probe->Bytes(), whole.probe->Bytes());
}

} // namespace
} // namespace Qvt
