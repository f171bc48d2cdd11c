// Packing a member's data: what the header records, the progress reports,
// a source that shrinks while it is packed, and stopping at a report's
// failure. (The packed bytes inflate in Python: see the archive tests.)
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "Base/Win32Error.h"
#include "Platform/Text/WindowsPath.h"
#include "Shared/FsArchive/FSMemberData.h"
#include "Shared/FsArchive/FileStream.h"
#include "Shared/FsArchive/tests/ArchiveTestSupport.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using test::CMemoryStream;

// The arguments of one progress call, kept by value so that whole sequences compare with ==.
struct Report {
    uint32_t flags;
    std::string text;
    uint32_t member;
    uint32_t overall;
    friend bool operator==(const Report&, const Report&) = default;
};

class RecordingProgress : public IFSProgress {
public:
    // Every call is recorded first; the call whose 1-based count equals failAt cancels, so failAt
    // 0 never cancels.
    CErrorState UpdateProgress(uint32_t flags, const char* text, uint32_t member, uint32_t overall) override
    {
        reports.push_back({flags, text, member, overall});
        return reports.size() == failAt ? CErrorState(eQvtError_Cancelled) : CErrorState();
    }
    std::vector<Report> reports;
    size_t failAt = 0; // the report (from 1) that answers -99987
};

class MemberData : public test::ArchiveTest {
protected:
    void SetUp() override
    {
        ArchiveTest::SetUp();
        ASSERT_TRUE(mCompress.Init(1, 3, true).IsntError());
        // The header that packing fills with sizes and CRC.
        ASSERT_TRUE(mMember.Init("member", 0, 0x20).IsntError());
    }

    // The source starts at position 0; packed bytes go to target at its current position.
    CErrorState Pack(const std::vector<uint8_t>& data, CMemoryStream& target)
    {
        CMemoryStream source(data);
        return PackMemberData(mMember, mCompress, source, target, mProgress);
    }

    CCompressContext mCompress;
    CFSMemberHeader mMember;
    RecordingProgress mProgress;
};

TEST_F(MemberData, RecordsSizesAndCRCOfOneZlibStream)
{
    // Sizes around 65536, the piece length seen in the reads below: one byte, exactly one piece,
    // one byte over, several pieces.
    for (size_t size : {size_t{1}, size_t{65536}, size_t{65537}, size_t{200000}}) {
        const auto data = test::PatternBytes(size, static_cast<uint32_t>(size));
        // 300 filler bytes come before the write position, so the packed stream must begin at
        // offset 300 and leave the prefix alone.
        CMemoryStream target(std::vector<uint8_t>(300, 0xAB));
        target.SetPosition(300);
        ASSERT_TRUE(Pack(data, target).IsntError()) << size;
        EXPECT_EQ(mMember.GetUncompressedSize(), size);
        EXPECT_EQ(mMember.GetStoredSize(), target.bytes.size() - 300);
        // Must equal zlib's CRC-32 of the whole input, seeded with 0.
        EXPECT_EQ(mMember.GetCRC32(), ::crc32(0, data.data(), static_cast<uInt>(size)));
        std::vector<uint8_t> inflated(size);
        uLongf length = static_cast<uLongf>(size);
        // uncompress returns Z_OK only if the appended bytes form one complete zlib stream.
        ASSERT_EQ(::uncompress(inflated.data(), &length, target.bytes.data() + 300,
                               static_cast<uLong>(target.bytes.size() - 300)),
                  Z_OK);
        EXPECT_EQ(inflated, data) << size;
    }
}

TEST_F(MemberData, AnEmptySourceStoresNothing)
{
    // Stale header values, which packing an empty source must reset to zero.
    mMember.SetCRC32(77);
    mMember.SetStoredSize(5);
    CMemoryStream target;
    ASSERT_TRUE(Pack({}, target).IsntError());
    // An empty source causes no write to the target at all.
    EXPECT_TRUE(target.transfers.empty());
    EXPECT_EQ(mMember.GetUncompressedSize(), 0u);
    EXPECT_EQ(mMember.GetStoredSize(), 0u);
    EXPECT_EQ(mMember.GetCRC32(), 0u);
    // Even with no data there is a report at 0 and a final report at 100.
    EXPECT_EQ(mProgress.reports, (std::vector<Report>{{4, "", 0, 0}, {4, "", 100, 0}}));
}

TEST_F(MemberData, ReportsEachPieceAndReadsFromTheSourcesPosition)
{
    // 200000 bytes from position 1000 of the source: four pieces.
    CMemoryStream source(test::PatternBytes(201000, 1));
    // Reading must start at the source's current position, not at 0.
    source.SetPosition(1000);
    CMemoryStream target;
    ASSERT_TRUE(PackMemberData(mMember, mCompress, source, target, mProgress).IsntError());
    // Percent after each piece, rounded down: 65536/200000 gives 32, 131072 gives 65, 196608 gives
    // 98, then 100 after the last piece and 100 again at the end.
    EXPECT_EQ(mProgress.reports, (std::vector<Report>{{4, "", 0, 0},
                                                      {4, "", 32, 0},
                                                      {4, "", 65, 0},
                                                      {4, "", 98, 0},
                                                      {4, "", 100, 0},
                                                      {4, "", 100, 0}}));
    // The last read takes what remains: 200000 - 3*65536 = 3392 bytes.
    EXPECT_EQ(source.transfers, (std::vector<CMemoryStream::Transfer>{
                                    {'R', 1000, 65536}, {'R', 66536, 65536}, {'R', 132072, 65536}, {'R', 197608, 3392}}));
    EXPECT_EQ(mMember.GetUncompressedSize(), 200000u);
}

TEST_F(MemberData, StopsAtTheFirstFailure)
{
    // Cancel at the second piece: no further piece is read.
    CMemoryStream source(test::PatternBytes(300000, 2));
    CMemoryStream target;
    // Report 1 is the start and each later one follows a piece, so report 3 comes after the second
    // read and cancels before a third.
    mProgress.failAt = 3;
    EXPECT_EQ(PackMemberData(mMember, mCompress, source, target, mProgress), CErrorState(eQvtError_Cancelled));
    EXPECT_EQ(source.transfers.size(), 2u);
    // A cancelled pack leaves the recorded size at 0.
    EXPECT_EQ(mMember.GetUncompressedSize(), 0u);

    // Random data fills the output buffer at once: its first write fails.
    mProgress.failAt = 0;
    CMemoryStream failing;
    failing.failWriteAt = 0;
    CMemoryStream random(test::PatternBytes(300000, 3));
    // The write's error code comes back unchanged inside the returned state.
    EXPECT_EQ(PackMemberData(mMember, mCompress, random, failing, mProgress), CErrorState(eQvtError_FileWrite, 112));
}

TEST_F(MemberData, ASourceCutAfterItsSizeWasTakenFails)
{
    const std::string host = test::StateRootPath() + "/source";
    std::ofstream(host, std::ios::binary) << std::string(100000, 's');
    std::string path;
    ASSERT_TRUE(Text::WindowsPathFromHost(host, path).IsntError());
    CFileStream source;
    // Write sharing lets the file be shortened while this handle is open.
    ASSERT_TRUE(source.Open(path.c_str(), CFILE_READ_ONLY | CFILE_SHARE_WRITE).IsntError());
    // Cut to 70000 bytes after opening, so reading the 100000 bytes taken as the size must fail at
    // end of file rather than pack a short member.
    std::filesystem::resize_file(host, 70000);

    CMemoryStream target;
    EXPECT_EQ(PackMemberData(mMember, mCompress, source, target, mProgress),
              CErrorState(eQvtError_FileRead, Win32::ERROR_HANDLE_EOF));
}

} // namespace
} // namespace Qvt
