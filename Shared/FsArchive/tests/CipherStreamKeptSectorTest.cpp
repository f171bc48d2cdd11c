// The cipher stream's kept sector: writes that go on inside the sector
// written last do not read it back, and the bytes stored are those a
// stream reading everything back would write.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Shared/FsArchive/CipherStream.h"
#include "Shared/FsArchive/tests/ArchiveTestSupport.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using test::CMemoryStream;
using Transfer = CMemoryStream::Transfer;

class CipherStreamKeptSector : public test::ArchiveTest {
protected:
    void SetUp() override
    {
        ArchiveTest::SetUp();
        test::MakeAESContext(mContext);
        ASSERT_TRUE(mStream.Init(mContext).IsntError());
    }

    CMemoryStream& AttachMemory(std::vector<uint8_t> bytes)
    {
        auto* inner = new CMemoryStream(std::move(bytes));
        mStream.Attach(inner);
        return *inner;
    }

    void WriteAt(uint64_t position, const std::vector<uint8_t>& data)
    {
        mStream.SetPosition(position);
        ASSERT_TRUE(mStream.Write(static_cast<uint32_t>(data.size()), data.data()).IsntError());
    }

    // The plain text of `count` bytes at `position`, read back through a
    // second stream under the same key.
    std::vector<uint8_t> PlainAt(CMemoryStream& inner, uint64_t position, uint32_t count)
    {
        CCipherStream reader;
        EXPECT_TRUE(reader.Init(mContext).IsntError());
        reader.Attach(new CMemoryStream(inner.bytes));
        std::vector<uint8_t> plain(count);
        uint32_t moved = 0;
        reader.SetPosition(position);
        EXPECT_TRUE(reader.Read(count, plain.data(), moved).IsntError());
        return plain;
    }

    CCipherContext mContext;
    CCipherStream mStream;
};

TEST_F(CipherStreamKeptSector, WritesGoingOnInTheLastSectorReadNothingBack)
{
    CMemoryStream& inner = AttachMemory(std::vector<uint8_t>(4096));
    std::vector<uint8_t> model(4096, 0);
    // A header, its data, the header again: the pattern of a member.
    const std::vector<std::pair<uint64_t, std::vector<uint8_t>>> writes = {
        {1000, std::vector<uint8_t>(100, 1)},
        {1100, std::vector<uint8_t>(300, 2)},
        {1400, std::vector<uint8_t>(900, 3)},
        {1000, std::vector<uint8_t>(100, 4)},
    };
    // Only the first sector of all is read, then the one the header patch
    // goes back to (written before the last).
    const std::vector<std::vector<Transfer>> expected = {
        {{'R', 512, 512}, {'W', 512, 512}, {'R', 1024, 512}, {'W', 1024, 512}},
        {{'W', 1024, 512}},
        {{'W', 1024, 512}, {'W', 1536, 512}, {'R', 2048, 512}, {'W', 2048, 512}},
        {{'R', 512, 512}, {'W', 512, 512}, {'R', 1024, 512}, {'W', 1024, 512}},
    };
    uint64_t end = 0;
    for (size_t i = 0; i < writes.size(); ++i) {
        SCOPED_TRACE(i);
        inner.transfers.clear();
        WriteAt(writes[i].first, writes[i].second);
        std::copy(writes[i].second.begin(), writes[i].second.end(), model.begin() + writes[i].first);
        EXPECT_EQ(inner.transfers, expected[i]);
        // The bytes written so far (the rest was never encrypted).
        end = std::max<uint64_t>(end, writes[i].first + writes[i].second.size());
        EXPECT_EQ(PlainAt(inner, 1000, static_cast<uint32_t>(end - 1000)),
                  std::vector<uint8_t>(model.begin() + 1000, model.begin() + static_cast<ptrdiff_t>(end)));
    }
}

TEST_F(CipherStreamKeptSector, WholeSectorsOverItAndANewInnerStreamForgetIt)
{
    CMemoryStream& inner = AttachMemory(std::vector<uint8_t>(4096));
    WriteAt(1000, std::vector<uint8_t>(100, 1));
    // Whole sectors over the kept one: the next patch of it reads it back.
    WriteAt(1024, std::vector<uint8_t>(1024, 2));
    inner.transfers.clear();
    WriteAt(1100, std::vector<uint8_t>(10, 3));
    EXPECT_EQ(inner.transfers, (std::vector<Transfer>{{'R', 1024, 512}, {'W', 1024, 512}}));
    std::vector<uint8_t> model(1024, 2);
    std::fill(model.begin() + 76, model.begin() + 86, 3);
    EXPECT_EQ(PlainAt(inner, 1024, 1024), model);

    // Another inner stream: nothing kept holds for it.
    delete mStream.Detach();
    CMemoryStream& other = AttachMemory(std::vector<uint8_t>(4096));
    WriteAt(1100, std::vector<uint8_t>(10, 4));
    EXPECT_EQ(other.transfers, (std::vector<Transfer>{{'R', 1024, 512}, {'W', 1024, 512}}));
}

} // namespace
} // namespace Qvt
