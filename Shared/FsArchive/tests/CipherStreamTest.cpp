// The stream family: the cipher stream's sector handling seen through a
// recording inner stream, its bytes checked against AES-256 in ECB from
// Crypto++, short reads, and the file stream's positions.
#include <gtest/gtest.h>

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "Platform/Text/WindowsPath.h"
#include "Shared/FsArchive/CipherStream.h"
#include "Shared/FsArchive/FileStream.h"
#include "Shared/FsArchive/tests/ArchiveTestSupport.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using test::CMemoryStream;
using Transfer = CMemoryStream::Transfer;

// Crypto++'s AES-256 in ECB under the context's key, over whole blocks.
std::vector<uint8_t> CryptoPPDecrypt(const CCipherContext& context, const std::vector<uint8_t>& data)
{
    uint8_t key[128];
    context.GetKey(key);
    CryptoPP::ECB_Mode<CryptoPP::AES>::Decryption aes(key, 32);
    std::vector<uint8_t> plain(data.size() / 16 * 16);
    aes.ProcessData(plain.data(), data.data(), plain.size());
    return plain;
}

class CipherStream : public test::ArchiveTest {
protected:
    void SetUp() override
    {
        ArchiveTest::SetUp();
        test::MakeAESContext(mContext);
        ASSERT_TRUE(mStream.Init(mContext).IsntError());
    }

    // Attaches a memory stream the test keeps a pointer to; the cipher
    // stream owns it.
    CMemoryStream& AttachMemory(std::vector<uint8_t> bytes = {})
    {
        auto* inner = new CMemoryStream(std::move(bytes));
        mStream.Attach(inner);
        return *inner;
    }

    CErrorState WriteAt(uint64_t position, const std::vector<uint8_t>& data)
    {
        mStream.SetPosition(position);
        return mStream.Write(static_cast<uint32_t>(data.size()), data.data());
    }

    CCipherContext mContext;
    CCipherStream mStream;
};

TEST_F(CipherStream, PatchesOnlyThePartlyCoveredSectors)
{
    CMemoryStream& inner = AttachMemory(std::vector<uint8_t>(4096));

    // 100 bytes at 1000 end in the next sector: both are read back.
    ASSERT_TRUE(WriteAt(1000, std::vector<uint8_t>(100, 7)).IsntError());
    EXPECT_EQ(inner.transfers, (std::vector<Transfer>{
                                   {'R', 512, 512}, {'W', 512, 512}, {'R', 1024, 512}, {'W', 1024, 512}}));
    EXPECT_EQ(mStream.GetPosition(), 1100u);

    // 2048 bytes at 1024: four whole sectors in one write, nothing read.
    inner.transfers.clear();
    ASSERT_TRUE(WriteAt(1024, std::vector<uint8_t>(2048, 9)).IsntError());
    EXPECT_EQ(inner.transfers, (std::vector<Transfer>{{'W', 1024, 2048}}));

    // 1 MiB on a sector boundary: 32 writes of 64 sectors.
    inner.transfers.clear();
    ASSERT_TRUE(WriteAt(8192, test::PatternBytes(1 << 20, 3)).IsntError());
    ASSERT_EQ(inner.transfers.size(), 32u);
    for (uint32_t i = 0; i < 32; ++i)
        EXPECT_EQ(inner.transfers[i], (Transfer{'W', 8192 + i * 32768ull, 32768})) << i;
    EXPECT_EQ(mStream.GetHighWater(), 8192u + (1 << 20));

    // Reads: 1 MiB in 32 reads, a straddling range in one read of the
    // sectors that hold it.
    inner.transfers.clear();
    std::vector<uint8_t> back(1 << 20);
    uint32_t moved = 0;
    mStream.SetPosition(8192);
    ASSERT_TRUE(mStream.Read(static_cast<uint32_t>(back.size()), back.data(), moved).IsntError());
    EXPECT_EQ(moved, back.size());
    EXPECT_EQ(back, test::PatternBytes(1 << 20, 3));
    EXPECT_EQ(inner.transfers.size(), 32u);
    inner.transfers.clear();
    mStream.SetPosition(1000);
    ASSERT_TRUE(mStream.Read(1600, back.data(), moved).IsntError());
    EXPECT_EQ(inner.transfers, (std::vector<Transfer>{{'R', 512, 2560}}));
}

TEST_F(CipherStream, CountZeroMovesNothing)
{
    CMemoryStream& inner = AttachMemory(std::vector<uint8_t>(1024));
    uint8_t byte = 0;
    uint32_t moved = 99;
    mStream.SetPosition(700);
    EXPECT_TRUE(mStream.Write(0, &byte).IsntError());
    EXPECT_TRUE(mStream.Read(0, &byte, moved).IsntError());
    EXPECT_EQ(moved, 0u);
    EXPECT_TRUE(inner.transfers.empty());
    EXPECT_EQ(mStream.GetPosition(), 700u);
}

// Random writes over a file that already holds bytes (as a stub does), then
// random reads: the file is AES-256 ECB of a plain model in which every byte
// outside the writes keeps its value and bytes past the file's old end that
// a patched sector takes in are zero.
TEST_F(CipherStream, RandomWritesAndReadsFollowAPlainModel)
{
    const std::vector<uint8_t> original = test::PatternBytes(20000, 11); // 39 sectors and 32 bytes
    CMemoryStream& inner = AttachMemory(original);
    std::vector<uint8_t> model = CryptoPPDecrypt(mContext, original);
    ASSERT_EQ(model.size(), original.size());

    std::mt19937 random(5);
    for (int i = 0; i < 300; ++i) {
        // Start anywhere up to the file's end, so that no write leaves a gap.
        const uint64_t position = random() % (inner.bytes.size() + 1);
        const uint32_t count = random() % 3000;
        const auto data = test::PatternBytes(count, static_cast<uint32_t>(i));
        ASSERT_TRUE(WriteAt(position, data).IsntError()) << position << " " << count;
        if (count == 0)
            continue;
        const uint64_t sectorsEnd = (position + count + 511) / 512 * 512;
        if (model.size() < sectorsEnd)
            model.resize(sectorsEnd, 0);
        std::copy(data.begin(), data.end(), model.begin() + static_cast<std::ptrdiff_t>(position));
        ASSERT_EQ(inner.bytes.size(), std::max<size_t>(inner.bytes.size(), sectorsEnd));
    }
    EXPECT_EQ(CryptoPPDecrypt(mContext, inner.bytes), model);

    for (int i = 0; i < 300; ++i) {
        const uint64_t position = random() % (model.size() + 600);
        const uint32_t count = random() % 40000;
        std::vector<uint8_t> got(count, 0xEE);
        uint32_t moved = 0;
        mStream.SetPosition(position);
        ASSERT_TRUE(mStream.Read(count, got.data(), moved).IsntError());
        const uint64_t held = position < model.size() ? std::min<uint64_t>(model.size() - position, count) : 0;
        ASSERT_EQ(moved, held) << position << " " << count;
        std::vector<uint8_t> expected(count, 0);
        std::copy_n(model.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(position, model.size())), held,
                    expected.begin());
        ASSERT_EQ(got, expected) << position << " " << count;
        EXPECT_EQ(mStream.GetPosition(), position + count);
    }
}

TEST_F(CipherStream, ReportsTheBytesTheInnerStreamHeld)
{
    // 700 bytes: one whole sector and 188 bytes of the next.
    CMemoryStream& inner = AttachMemory();
    ASSERT_TRUE(WriteAt(0, test::PatternBytes(700, 4)).IsntError());
    inner.bytes.resize(700);
    const struct {
        uint64_t position;
        uint32_t count;
        uint32_t moved;
    } cases[] = {{0, 700, 700}, {0, 5000, 700}, {100, 1000, 600}, {600, 512, 100}, {699, 2, 1},
                 {700, 10, 0},  {1024, 100, 0}, {5000, 40000, 0}, {512, 188, 188}};
    for (const auto& c : cases) {
        std::vector<uint8_t> got(c.count, 0xEE);
        uint32_t moved = 12345;
        mStream.SetPosition(c.position);
        ASSERT_TRUE(mStream.Read(c.count, got.data(), moved).IsntError());
        EXPECT_EQ(moved, c.moved) << c.position << " " << c.count;
        EXPECT_TRUE(std::all_of(got.begin() + c.moved, got.end(), [](uint8_t b) { return b == 0; }))
            << c.position << " " << c.count;
    }
}

TEST_F(CipherStream, AnInnerFailureFailsTheOperationAndKeepsThePosition)
{
    CMemoryStream& inner = AttachMemory(std::vector<uint8_t>(4096, 1));
    // The tail sector cannot be read: the write fails instead of patching
    // zeros into it.
    inner.failReadAt = 1536;
    EXPECT_EQ(WriteAt(1024, std::vector<uint8_t>(600, 2)), CErrorState(eQvtError_FileRead, 23));
    EXPECT_EQ(mStream.GetPosition(), 1024u);
    EXPECT_EQ(inner.transfers.back(), (Transfer{'R', 1536, 512}));
    // The head sector, likewise.
    inner.failReadAt = 512;
    EXPECT_EQ(WriteAt(1000, std::vector<uint8_t>(10, 2)), CErrorState(eQvtError_FileRead, 23));
    inner.failReadAt.reset();
    inner.failWriteAt = 2048;
    EXPECT_EQ(WriteAt(2048, std::vector<uint8_t>(512, 2)), CErrorState(eQvtError_FileWrite, 112));
    std::vector<uint8_t> got(100, 0xEE);
    uint32_t moved = 1;
    inner.failReadAt = 0;
    mStream.SetPosition(10);
    EXPECT_EQ(mStream.Read(100, got.data(), moved), CErrorState(eQvtError_FileRead, 23));
    EXPECT_EQ(moved, 0u);
    EXPECT_EQ(got, std::vector<uint8_t>(100, 0));
    EXPECT_EQ(mStream.GetPosition(), 10u);
}

TEST_F(CipherStream, NeedsAKeyAndAnInnerStream)
{
    CCipherStream stream;
    CCipherContext unkeyed(AES_ALGORITHM, ECB_MODE);
    ASSERT_TRUE(unkeyed.IsntError());
    EXPECT_EQ(stream.Init(unkeyed), CErrorState(eQvtError_InvalidArgument));
    EXPECT_EQ(stream.Init(CCipherContext()), CErrorState(eQvtError_InvalidArgument));
    EXPECT_FALSE(stream.IsInitialized());

    uint8_t buffer[16] = {};
    uint32_t moved = 0;
    stream.Attach(new CMemoryStream(std::vector<uint8_t>(512)));
    EXPECT_EQ(stream.Write(16, buffer), CErrorState(eQvtError_InvalidArgument));
    EXPECT_EQ(stream.Read(16, buffer, moved), CErrorState(eQvtError_InvalidArgument));
    delete stream.Detach();

    ASSERT_TRUE(stream.Init(mContext).IsntError());
    EXPECT_EQ(stream.Write(16, buffer), CErrorState(eQvtError_InvalidArgument));
    EXPECT_EQ(stream.Flush(), CErrorState(eQvtError_InvalidArgument));

    // A second Init takes the new context's key.
    CCipherContext other;
    test::MakeAESContext(other, 77);
    auto* inner = new CMemoryStream;
    stream.Attach(inner);
    ASSERT_TRUE(stream.Init(other).IsntError());
    stream.SetPosition(0);
    const auto plain = test::PatternBytes(512, 8);
    ASSERT_TRUE(stream.Write(512, plain.data()).IsntError());
    EXPECT_EQ(CryptoPPDecrypt(other, inner->bytes), plain);
    ASSERT_TRUE(stream.Flush().IsntError());
    EXPECT_EQ(inner->flushes, 1);
}

TEST_F(CipherStream, DestroysTheStreamStillAttached)
{
    bool destroyed = false;
    {
        CCipherStream stream;
        auto* inner = new CMemoryStream;
        inner->destroyed = &destroyed;
        stream.Attach(inner);
    }
    EXPECT_TRUE(destroyed);

    destroyed = false;
    CMemoryStream* kept = nullptr;
    {
        CCipherStream stream;
        auto* inner = new CMemoryStream;
        inner->destroyed = &destroyed;
        stream.Attach(inner);
        kept = static_cast<CMemoryStream*>(stream.Detach());
        EXPECT_EQ(stream.Detach(), nullptr);
    }
    EXPECT_FALSE(destroyed);
    delete kept;
    EXPECT_TRUE(destroyed);
}

class FileStream : public test::ArchiveTest {
protected:
    std::string Path(const char* name)
    {
        std::string windows;
        EXPECT_TRUE(Text::WindowsPathFromHost(test::StateRootPath() + "/" + name, windows).IsntError());
        return windows;
    }
};

TEST_F(FileStream, StartsAtZeroWithTheFileSizeAsHighWater)
{
    const std::string host = test::StateRootPath() + "/held";
    std::ofstream(host, std::ios::binary) << std::string(1000, 'a');

    CFileStream stream;
    ASSERT_TRUE(stream.IsntError());
    ASSERT_TRUE(stream.Open(Path("held").c_str(), 0).IsntError());
    EXPECT_EQ(stream.GetPosition(), 0u);
    EXPECT_EQ(stream.GetHighWater(), 1000u);

    std::vector<uint8_t> buffer(100, 0xEE);
    uint32_t moved = 0;
    stream.SetPosition(950);
    ASSERT_TRUE(stream.Read(100, buffer.data(), moved).IsntError());
    EXPECT_EQ(moved, 50u);
    EXPECT_EQ(buffer[49], 'a');
    EXPECT_EQ(buffer[50], 0);
    EXPECT_EQ(stream.GetPosition(), 1050u);

    // Writing inside keeps the high-water position; past it raises it.
    stream.SetPosition(10);
    ASSERT_TRUE(stream.Write(5, "bbbbb").IsntError());
    EXPECT_EQ(stream.GetHighWater(), 1000u);
    stream.SetPosition(1200);
    ASSERT_TRUE(stream.Write(5, "ccccc").IsntError());
    EXPECT_EQ(stream.GetPosition(), 1205u);
    EXPECT_EQ(stream.GetHighWater(), 1205u);
    ASSERT_TRUE(stream.Flush().IsntError());
    ASSERT_TRUE(stream.Close().IsntError());
    EXPECT_EQ(std::filesystem::file_size(host), 1205u);

    EXPECT_EQ(stream.Read(1, buffer.data(), moved), CErrorState(eQvtError_InvalidArgument));
    EXPECT_EQ(stream.Open(Path("missing").c_str(), CFILE_READ_ONLY).ErrorCode(), eQvtError_FileOpen);
}

} // namespace
} // namespace Qvt
